// A lot of prepackages judged from its settings and captures (voided ones left out): where it
// stands, its figures, what the plan still needs, and the reasons in words.
#pragma once

#include "lot_capture.h"
#include "lot_settings.h"
#include "sampling_plan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class LotState {
    // An averaged tare still lacks empty packages.
    needTare,
    // The (first) sample is not complete.
    needMore,
    // A double plan's first sample lies between accept and reject: "需要第二样本".
    needSecondSample,
    accepted,
    rejected
};

// "合格", "不合格", "需要第二样本", or what is still to weigh.
std::string lotStateText(LotState State);

struct LotFigures {
    std::uint64_t counted = 0;
    std::uint64_t voided = 0;
    std::uint64_t t1Short = 0; // below Qn - T, T2 shortfalls included
    std::uint64_t t2Short = 0; // below Qn - 2T
    // Exact mean and sample deviation rounded for showing (one digit more than the nets);
    // nothing below one (mean) or two (deviation) counted packages.
    std::optional<DecimalQuantity> mean;
    std::optional<DecimalQuantity> standardDeviation;
    // Qn - k·s, rounded up to the nets' digits, once there is a deviation.
    std::optional<DecimalQuantity> meanLimit;
};

struct LotVerdict {
    LotState state = LotState::needMore;
    SamplingPlan plan;
    DecimalQuantity tolerance; // T
    // The averaged tare once measured (zero otherwise).
    std::optional<DecimalQuantity> averageTare;
    LotFigures figures;
    // Packages (or empty packages, for needTare) still to weigh for the next decision.
    std::uint64_t stillNeeded = 0;
    // Every reason for a rejection, in words ("T2 不足 1 件", "T1 不足 6 件，多于 5 件",
    // "平均值 498.7 g 低于 499.1 g"); empty otherwise.
    std::vector<std::string> reasons;
};

// For "定量包装" lots. A capture of the wrong kind for the stage is still counted where it
// belongs; more packages than the plan asks for are judged as weighed.
LotVerdict judgeLot(const LotSettings& Settings, const std::vector<LotCapture>& Captures);

// The tare to take off the next package: the fixed one, the averaged one once measured, else
// zero; nothing while an averaged tare still lacks empty packages.
std::optional<DecimalQuantity> tareFor(const LotSettings& Settings,
                                       const std::vector<LotCapture>& Captures);

// A closed lot's verdict as the JSON sent (retained) to <Topic>/lot/<lot id>.
std::string verdictJson(std::int64_t LotId, const LotSettings& Settings, const LotVerdict& Verdict,
                        const std::string& Closed, const std::string& CapturesDigest);
