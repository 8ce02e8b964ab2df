// The sampling plans for a lot of prepackages: the sample sizes and the counts of packages short
// by more than T that accept or reject the lot.
#pragma once

#include <cstdint>
#include <string_view>

enum class PlanKind { nonDestructiveSingle, nonDestructiveDouble, destructive };

std::string_view planKindText(PlanKind Kind);

struct SamplingPlan {
    // A lot under 100 packages is checked in full: the sample is the whole lot.
    bool wholeLot = false;
    std::uint64_t sampleSize = 0;
    // At most this many T1 shortfalls accept on the (first) sample.
    std::uint64_t acceptAtMost = 0;
    // At least this many reject; between the two a double plan asks for a second sample.
    std::uint64_t rejectAtLeast = 0;
    // A double plan's second stage: the first and second samples together.
    bool hasSecondSample = false;
    std::uint64_t combinedSize = 0;
    std::uint64_t combinedAcceptAtMost = 0;
};

// Nothing sensible exists for a lot size of 0: the set-up refuses it before a plan is asked for.
SamplingPlan planFor(PlanKind Kind, std::uint64_t LotSize);
