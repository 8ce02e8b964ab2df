// A lot's set-up: the form's texts as typed, checked field by field into the settings a lot runs
// with.
#pragma once

#include "decimal_quantity.h"
#include "json_text.h"
#include "sampling_plan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// "定量包装": the legal check of a lot of prepackages. "检重": each piece against a target.
enum class LotMode { prepackage, checkweigh };
// "天平已去皮": readings are net. Fixed: one tare for every package. Averaged: the mean of empty
// packages weighed first.
enum class TareMethod { none, fixed, averaged };
enum class ToleranceKind { absolute, percent };

// The fewest empty packages an averaged tare is measured from.
inline constexpr int MinimumTareSamples = 10;
inline constexpr int DefaultSubgroupSize = 5;

// The form as typed (UTF-8); fields the mode does not use are not looked at.
struct LotForm {
    std::string product;
    std::string nominal;
    std::string unit = "g";
    TareMethod tareMethod = TareMethod::none;
    std::string fixedTare;
    std::string tareSamples = "10";
    LotMode mode = LotMode::prepackage;
    std::string lotSize;
    PlanKind plan = PlanKind::nonDestructiveSingle;
    std::string lowerTolerance;
    std::string upperTolerance;
    ToleranceKind toleranceKind = ToleranceKind::absolute;
    std::string subgroupSize = "5";
};

enum class LotField {
    product,
    nominal,
    unit,
    fixedTare,
    tareSamples,
    lotSize,
    lowerTolerance,
    upperTolerance,
    subgroupSize
};

struct FieldError {
    LotField field;
    // What is wrong, in words for beside the field (UTF-8).
    std::string message;
};

struct LotSettings {
    std::string product;
    // Qn, or the target for "检重"; positive, in `unit`.
    DecimalQuantity nominal;
    MassUnit unit = MassUnit::g;
    TareMethod tareMethod = TareMethod::none;
    // The fixed tare (zero otherwise), below Qn.
    DecimalQuantity fixedTare;
    int tareSamples = MinimumTareSamples;
    LotMode mode = LotMode::prepackage;
    std::uint64_t lotSize = 0;
    PlanKind plan = PlanKind::nonDestructiveSingle;
    // "检重": the tolerances below and above the target, not negative, as typed (absolute in
    // `unit`, or a percentage of the target).
    DecimalQuantity lowerTolerance;
    DecimalQuantity upperTolerance;
    ToleranceKind toleranceKind = ToleranceKind::absolute;
    int subgroupSize = DefaultSubgroupSize;
};

struct LotFormCheck {
    // Set when no field has an error.
    std::optional<LotSettings> settings;
    std::vector<FieldError> errors;
};

LotFormCheck validate(const LotForm& Form);

// "定量包装" or "检重".
std::string_view lotModeText(LotMode Mode);

// The settings as the members of a JSON object, for the audit trail's opening entry and the
// verdict sent to the broker; fields the mode does not use are left out.
JsonMembers settingsMembers(const LotSettings& Settings);
