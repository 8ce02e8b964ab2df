/*
 * Checks the checkweigh arithmetic. toleranceLimits turns Qn and its tolerances, in percent or
 * absolute, into limits, and pieceZone sorts a net weight against them. checkweighSummary counts
 * the zones and builds an X̄–R chart with rule flags and capability indices. chartConstants gives
 * A2, D3, D4 and d2 for a subgroup size, and subgroups builds five-piece subgroups with chosen
 * means and a range of exactly 1.0, so that every limit can be worked by hand.
 */
#include "checkweigh.h"
#include "lot_captures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// value() throws on text that does not parse, so only valid literals may be passed.
DecimalQuantity q(const char* Text) {
    return DecimalQuantity::parse(Text).value();
}

LotSettings checkweigh(const char* Target, const char* Lower, const char* Upper, ToleranceKind Kind,
                       int Subgroup = 5) {
    LotSettings settings;
    settings.mode = LotMode::checkweigh;
    settings.nominal = q(Target);
    settings.lowerTolerance = q(Lower);
    settings.upperTolerance = q(Upper);
    settings.toleranceKind = Kind;
    settings.subgroupSize = Subgroup;
    return settings;
}

TEST(Checkweigh, PiecesAgainstTheLimitsWhichCountAsGood) {
    // 5 % below 250 is 237.5 and 2.5 % above is 256.25; both limits count as good, and 0.01 past
    // either is out.
    const auto limits = toleranceLimits(checkweigh("250", "5", "2.5", ToleranceKind::percent));
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->lower, q("237.5"));
    EXPECT_EQ(limits->upper, q("256.25"));
    EXPECT_EQ(pieceZone(q("237.5"), *limits), PieceZone::good);
    EXPECT_EQ(pieceZone(q("237.49"), *limits), PieceZone::under);
    EXPECT_EQ(pieceZone(q("256.25"), *limits), PieceZone::good);
    EXPECT_EQ(pieceZone(q("256.26"), *limits), PieceZone::over);
    EXPECT_EQ(pieceZoneText(PieceZone::under), "欠重");
    EXPECT_EQ(pieceZoneText(PieceZone::over), "超重");
    const auto absolute =
        toleranceLimits(checkweigh("10.00", "0.05", "0.10", ToleranceKind::absolute));
    EXPECT_EQ(absolute->lower, q("9.95"));
    EXPECT_EQ(absolute->upper, q("10.10"));
}

// chartConstants must return exactly these factors for sizes 2 to 10 and nothing for sizes outside
// them.
TEST(Checkweigh, ChartConstantsForEverySubgroupSize) {
    const struct {
        int n;
        double a2, d3, d4, d2;
    } table[] = {
        {2, 1.880, 0, 3.267, 1.128},      {3, 1.023, 0, 2.575, 1.693},
        {4, 0.729, 0, 2.282, 2.059},      {5, 0.577, 0, 2.115, 2.326},
        {6, 0.483, 0, 2.004, 2.534},      {7, 0.419, 0.076, 1.924, 2.704},
        {8, 0.373, 0.136, 1.864, 2.847},  {9, 0.337, 0.184, 1.816, 2.970},
        {10, 0.308, 0.223, 1.777, 3.078},
    };
    for (const auto& row : table) {
        const auto c = chartConstants(row.n);
        ASSERT_TRUE(c) << row.n;
        EXPECT_DOUBLE_EQ(c->a2, row.a2);
        EXPECT_DOUBLE_EQ(c->d3, row.d3);
        EXPECT_DOUBLE_EQ(c->d4, row.d4);
        EXPECT_DOUBLE_EQ(c->d2, row.d2);
    }
    EXPECT_FALSE(chartConstants(1));
    EXPECT_FALSE(chartConstants(11));
}

// Subgroups of five whose means are Means[i] and whose ranges are all 1.0: the pieces are
// mean - 0.5, mean, mean, mean, mean + 0.5.
std::vector<LotCapture> subgroups(const std::vector<double>& Means) {
    std::vector<LotCapture> captures;
    for (const double mean : Means)
        for (const double offset : {-0.5, 0.0, 0.0, 0.0, 0.5}) {
            char text[32];
            // Two decimals keep the texts exact: 99.95 gives 99.45, 99.95, 99.95, 99.95 and
            // 100.45, and the offsets cancel, so the mean is the one asked for.
            std::snprintf(text, sizeof text, "%.2f", mean + offset);
            addPackages(captures, 1, text);
        }
    return captures;
}

TEST(Checkweigh, LimitsFromTheFirstTwentySubgroupsAndTheWesternElectricRules) {
    // Twenty subgroups around 100.00 set the limits: x̄ = 100, R̄ = 1, so σ of a mean is
    // A2·R̄/3 = 0.1923 and the limits are 100 ± 0.577.
    std::vector<double> means;
    for (int i = 0; i < 20; ++i)
        means.push_back(i % 2 ? 100.05 : 99.95);
    // Index of the first subgroup after the twenty that set the limits.
    const std::size_t base = means.size();
    means.push_back(100.70); // +0: rule 1, beyond 3σ
    means.insert(means.end(), {99.95, 100.05});
    means.push_back(100.40); // +3: beyond 2σ, alone
    means.push_back(99.95);
    means.push_back(100.40); // +5: rule 2, two of three beyond 2σ
    for (int i = 0; i < 4; ++i)
        means.push_back(99.75); // +6..+9: beyond 1σ below; +9 completes four of five
    means.push_back(99.95);
    for (int i = 0; i < 8; ++i)
        means.push_back(100.10); // +11..+18: above the centre; +18 completes eight in a row

    const CheckweighSummary summary =
        checkweighSummary(checkweigh("100", "1", "1", ToleranceKind::absolute), subgroups(means));
    const ControlChart& chart = summary.chart;
    ASSERT_EQ(chart.subgroups.size(), means.size());
    // Only the first twenty of the thirty-nine subgroups set the limits, since the later means
    // would otherwise move the grand mean away from 100.
    EXPECT_EQ(chart.limitSubgroups, 20);
    EXPECT_NEAR(chart.grandMean, 100.0, 1e-9);
    EXPECT_NEAR(chart.meanRange, 1.0, 1e-9);
    EXPECT_NEAR(chart.meanUpper, 100.577, 1e-9);
    EXPECT_NEAR(chart.meanLower, 99.423, 1e-9);
    // For subgroups of five the range limits are D4·R̄ = 2.115 and D3·R̄ = 0.
    EXPECT_NEAR(chart.rangeUpper, 2.115, 1e-9);
    EXPECT_NEAR(chart.rangeLower, 0.0, 1e-9);

    for (std::size_t i = 0; i < base; ++i)
        EXPECT_EQ(chart.subgroups[i].rules, 0u) << i;
    EXPECT_TRUE(chart.subgroups[base].meanOutside);
    EXPECT_TRUE(chart.subgroups[base].rules & 1u);
    // One bit per rule, 1, 2, 4 and 8, set only on the subgroup that completes the pattern. With σ
    // = 0.1923 the 2σ line is 100.385 and the 1σ line below is 99.808.
    const RuleFlags expected[] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 8};
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(chart.subgroups[base + i].rules, expected[i]) << "+" << i;
    // A rule can flag a mean that still lies within the control limits.
    EXPECT_FALSE(chart.subgroups[base + 5].meanOutside);
    for (const Subgroup& group : chart.subgroups)
        EXPECT_FALSE(group.rangeOutside);
}

TEST(Checkweigh, CapabilityFromTheRangesAndFromTheOverallDeviation) {
    std::vector<double> means(4, 100.0);
    const CheckweighSummary summary =
        checkweighSummary(checkweigh("100", "3", "1.5", ToleranceKind::absolute), subgroups(means));
    ASSERT_TRUE(summary.capability);
    // σ = R̄/d2 = 1/2.326; the tolerance is 97 .. 101.5 around a mean of 100.
    const double sigma = 1 / 2.326;
    // Cp divides the tolerance width 101.5 − 97 = 4.5 by 6σ; Cpk divides the nearer side, 101.5 −
    // 100 = 1.5, by 3σ.
    EXPECT_NEAR(summary.capability->cp, 4.5 / (6 * sigma), 1e-9);
    EXPECT_NEAR(summary.capability->cpk, 1.5 / (3 * sigma), 1e-9);
    // Twenty pieces: eight at ±0.5 from the mean, twelve on it.
    const double s = std::sqrt(2.0 / 19);
    EXPECT_NEAR(summary.capability->pp, 4.5 / (6 * s), 1e-9);
    EXPECT_NEAR(summary.capability->ppk, 1.5 / (3 * s), 1e-9);
    EXPECT_EQ(summary.good, 20u);
}

TEST(Checkweigh, CountsZonesLeavingVoidsOutAndWaitsForACompleteSubgroup) {
    std::vector<LotCapture> captures;
    // Against 9.95 .. 10.10, 9.90 is under, 10.00 is good and 10.20 is over.
    addPackages(captures, 2, "9.90");
    addPackages(captures, 1, "10.00");
    addPackages(captures, 1, "10.20");
    // The voided 9.90 is counted only as voided, which leaves one under.
    captures[0].voided = true;
    const CheckweighSummary summary =
        checkweighSummary(checkweigh("10.00", "0.05", "0.10", ToleranceKind::absolute), captures);
    EXPECT_EQ(summary.under, 1u);
    EXPECT_EQ(summary.good, 1u);
    EXPECT_EQ(summary.over, 1u);
    EXPECT_EQ(summary.voided, 1u);
    // Three pieces that count fall short of a subgroup of five, so there is no chart and no
    // capability.
    EXPECT_TRUE(summary.chart.subgroups.empty());
    EXPECT_FALSE(summary.capability);
}

} // namespace
