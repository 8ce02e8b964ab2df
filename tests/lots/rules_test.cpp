/*
 * Checks the numeric rules that lot verdicts rest on: the tolerable deficiency T for a nominal in
 * any unit, the zone a package falls in, the sample plan for a lot size, Student t quantiles and
 * the k factor behind the mean limit. Each test walks band boundaries or reference values, so a
 * change to any table shows up as a named case.
 */
#include "sampling_plan.h"
#include "t_quantile.h"
#include "tolerable_error.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Shorthand for parsing a literal quantity the test knows to be valid.
DecimalQuantity q(const char* Text) {
    return DecimalQuantity::parse(Text).value();
}

// Both sides of every band's boundary: a percentage rounds up to the next 0.1 g.
TEST(TolerableError, EveryBandAndBothSidesOfEachBoundary) {
    // Fixed bands give 4.5, 9, 15 and 150 g; between them a percentage applies, e.g. 100.1 × 4.5 %
    // = 4.5045 rounds up to 4.6 and 300.1 × 3 % = 9.003 to 9.1.
    const struct {
        const char* nominal;
        const char* tolerance;
    } cases[] = {
        {"1", "0.1"},         {"5", "0.5"},        {"49.9", "4.5"},      {"50", "4.5"},
        {"50.1", "4.5"},      {"99.9", "4.5"},     {"100", "4.5"},       {"100.1", "4.6"},
        {"150", "6.8"},       {"199.9", "9.0"},    {"200", "9.0"},       {"200.1", "9.0"},
        {"299.9", "9.0"},     {"300", "9.0"},      {"300.1", "9.1"},     {"499.9", "15.0"},
        {"500", "15.0"},      {"500.1", "15.0"},   {"999.9", "15.0"},    {"1000", "15.0"},
        {"1000.1", "15.1"},   {"9999.9", "150.0"}, {"10000", "150.0"},   {"10000.1", "150.0"},
        {"14999.9", "150.0"}, {"15000", "150.0"},  {"15000.1", "150.1"}, {"25000", "250.0"},
    };
    for (const auto& c : cases) {
        const auto tolerance = tolerableError(q(c.nominal), MassUnit::g);
        ASSERT_TRUE(tolerance) << c.nominal;
        EXPECT_EQ(*tolerance, q(c.tolerance)) << c.nominal << " g gives " << tolerance->text();
    }
}

TEST(TolerableError, OtherUnitsGoThroughGramsAndBack) {
    // 0.5 kg is 500 g, so T is 15 g, written back as 0.0150 kg; 12.5 kg gives 150 g, that is
    // 0.1500 kg.
    EXPECT_EQ(tolerableError(q("0.5"), MassUnit::kg)->text(), "0.0150");
    EXPECT_EQ(tolerableError(q("12.5"), MassUnit::kg)->text(), "0.1500");
    // 9 % of 0.25 g is 0.0225 g, rounded up to the next 0.1 g.
    EXPECT_EQ(tolerableError(q("250"), MassUnit::mg)->text(), "100");
    // Zero and negative nominals give no tolerance.
    EXPECT_FALSE(tolerableError(q("0"), MassUnit::g));
    EXPECT_FALSE(tolerableError(q("-5"), MassUnit::g));
}

TEST(TolerableError, ZonesBelowQnLessTAndQnLessTwoT) {
    const DecimalQuantity nominal = q("500");
    const DecimalQuantity t = q("15.0");
    // The limits belong to the better zone: exactly Qn − T = 485 is good and exactly Qn − 2T = 470
    // is still only T1 short.
    EXPECT_EQ(packageZone(q("485.0"), nominal, t), PackageZone::good);
    EXPECT_EQ(packageZone(q("484.9"), nominal, t), PackageZone::t1Short);
    EXPECT_EQ(packageZone(q("470.0"), nominal, t), PackageZone::t1Short);
    EXPECT_EQ(packageZone(q("469.99"), nominal, t), PackageZone::t2Short);
    EXPECT_EQ(packageZoneText(PackageZone::t2Short), "T2 不足");
    EXPECT_EQ(packageZoneText(PackageZone::t1Short), "T1 不足");
    EXPECT_EQ(packageZoneText(PackageZone::good), "合格");
}

TEST(SamplingPlan, LotSizeBandsOfEachPlan) {
    const struct {
        PlanKind kind;
        std::uint64_t lotSize;
        std::uint64_t sample, accept, reject, combined, combinedAccept;
    } cases[] = {
        {PlanKind::nonDestructiveDouble, 100, 30, 1, 3, 60, 4},
        {PlanKind::nonDestructiveDouble, 500, 30, 1, 3, 60, 4},
        {PlanKind::nonDestructiveDouble, 501, 50, 2, 5, 100, 6},
        {PlanKind::nonDestructiveDouble, 3200, 50, 2, 5, 100, 6},
        {PlanKind::nonDestructiveDouble, 3201, 80, 3, 7, 160, 8},
        {PlanKind::nonDestructiveSingle, 100, 50, 3, 4, 0, 0},
        {PlanKind::nonDestructiveSingle, 500, 50, 3, 4, 0, 0},
        {PlanKind::nonDestructiveSingle, 501, 80, 5, 6, 0, 0},
        {PlanKind::nonDestructiveSingle, 3200, 80, 5, 6, 0, 0},
        {PlanKind::nonDestructiveSingle, 3201, 125, 7, 8, 0, 0},
        {PlanKind::nonDestructiveSingle, 1000000, 125, 7, 8, 0, 0},
        {PlanKind::destructive, 100, 20, 1, 2, 0, 0},
        {PlanKind::destructive, 50000, 20, 1, 2, 0, 0},
    };
    for (const auto& c : cases) {
        // Double plans draw 30, 50 or 80 with a combined sample twice that, and single plans draw
        // 50, 80 or 125, with band edges at 500/501 and 3200/3201; the destructive plan draws 20
        // at both sizes shown.
        const SamplingPlan plan = planFor(c.kind, c.lotSize);
        const std::string label =
            std::string(planKindText(c.kind)) + " " + std::to_string(c.lotSize);
        EXPECT_FALSE(plan.wholeLot) << label;
        EXPECT_EQ(plan.sampleSize, c.sample) << label;
        EXPECT_EQ(plan.acceptAtMost, c.accept) << label;
        EXPECT_EQ(plan.rejectAtLeast, c.reject) << label;
        EXPECT_EQ(plan.hasSecondSample, c.combined != 0) << label;
        EXPECT_EQ(plan.combinedSize, c.combined) << label;
        EXPECT_EQ(plan.combinedAcceptAtMost, c.combinedAccept) << label;
    }
}

TEST(SamplingPlan, ALotUnderAHundredIsCheckedInFull) {
    for (const PlanKind kind :
         {PlanKind::nonDestructiveSingle, PlanKind::nonDestructiveDouble, PlanKind::destructive}) {
        // Integer division gives 0 for 1 and 39, 1 for 40 (40 × 25 / 1000) and 2 for 99.
        for (const std::uint64_t size : {1, 39, 40, 99}) {
            const SamplingPlan plan = planFor(kind, size);
            EXPECT_TRUE(plan.wholeLot);
            EXPECT_EQ(plan.sampleSize, size);
            EXPECT_FALSE(plan.hasSecondSample);
            // At most 2.5 % short by more than T.
            EXPECT_EQ(plan.acceptAtMost, size * 25 / 1000) << size;
        }
    }
}

TEST(TQuantile, MatchesPublishedValues) {
    // Each tolerance follows the precision of its reference value, and the lower tail mirrors the
    // upper one.
    EXPECT_NEAR(tQuantile(0.995, 1), 63.656741, 1e-5);
    EXPECT_NEAR(tQuantile(0.995, 2), 9.924843, 1e-6);
    EXPECT_NEAR(tQuantile(0.975, 10), 2.228139, 1e-6);
    EXPECT_NEAR(tQuantile(0.995, 29), 2.756386, 1e-6);
    EXPECT_NEAR(tQuantile(0.995, 1000), 2.580755, 1e-5);
    EXPECT_NEAR(tQuantile(0.005, 29), -2.756386, 1e-6);
    // A probability of 1, or zero degrees of freedom, has no quantile and yields NaN.
    EXPECT_TRUE(std::isnan(tQuantile(1, 5)));
    EXPECT_TRUE(std::isnan(tQuantile(0.995, 0)));
}

TEST(KFactor, AgreesWithTheTabulatedFactors) {
    const struct {
        int n;
        double k;
    } cases[] = {{20, 0.640}, {30, 0.503}, {50, 0.379}, {80, 0.295}, {125, 0.234}};
    // The reference k values agree with t(0.995, n − 1) / √n, e.g. 2.756386 / √30 ≈ 0.503 using
    // the quantile checked above.
    for (const auto& c : cases)
        EXPECT_NEAR(kFactor(c.n), c.k, 0.0005) << c.n;
    // A single package leaves no spread to scale, so no factor is given.
    EXPECT_TRUE(std::isnan(kFactor(1)));
}

} // namespace
