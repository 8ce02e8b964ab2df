/*
 * Maps a plan kind and a lot size to sample sizes and acceptance counts. Lots under 100 are
 * weighed in full; larger lots fall into one of three size bands that index the kind's tables.
 */
#include "sampling_plan.h"

std::string_view planKindText(PlanKind Kind) {
    switch (Kind) {
    case PlanKind::nonDestructiveSingle:
        return "非破坏性一次抽样";
    case PlanKind::nonDestructiveDouble:
        return "非破坏性二次抽样";
    case PlanKind::destructive:
        return "破坏性抽样";
    }
    return "";
}

SamplingPlan planFor(PlanKind Kind, std::uint64_t LotSize) {
    SamplingPlan plan;
    if (LotSize < 100) {
        // Every package is weighed; of them at most 2.5 % may fall short by more than T.
        plan.wholeLot = true;
        plan.sampleSize = LotSize;
        // Integer 2.5 %, rounded down: 99 packages allow 2, and 39 allow 0.
        plan.acceptAtMost = LotSize * 25 / 1000;
        plan.rejectAtLeast = plan.acceptAtMost + 1;
        return plan;
    }
    // The lot-size bands: 100-500, 501-3200, above 3200.
    const int band = LotSize <= 500 ? 0 : (LotSize <= 3200 ? 1 : 2);
    switch (Kind) {
    case PlanKind::nonDestructiveSingle: {
        constexpr std::uint64_t sizes[] = {50, 80, 125};
        constexpr std::uint64_t accept[] = {3, 5, 7};
        plan.sampleSize = sizes[band];
        plan.acceptAtMost = accept[band];
        plan.rejectAtLeast = accept[band] + 1;
        break;
    }
    case PlanKind::nonDestructiveDouble: {
        constexpr std::uint64_t sizes[] = {30, 50, 80};
        constexpr std::uint64_t accept[] = {1, 2, 3};
        constexpr std::uint64_t reject[] = {3, 5, 7};
        constexpr std::uint64_t combinedAccept[] = {4, 6, 8};
        plan.sampleSize = sizes[band];
        plan.acceptAtMost = accept[band];
        plan.rejectAtLeast = reject[band];
        plan.hasSecondSample = true;
        // The second sample is as large as the first. Example: band 1 weighs 50, then 100 in all,
        // accepting at most 6.
        plan.combinedSize = 2 * sizes[band];
        plan.combinedAcceptAtMost = combinedAccept[band];
        break;
    }
    case PlanKind::destructive:
        // The destructive plan ignores the band: 20 packages whatever the lot size.
        plan.sampleSize = 20;
        plan.acceptAtMost = 1;
        plan.rejectAtLeast = 2;
        break;
    }
    return plan;
}
