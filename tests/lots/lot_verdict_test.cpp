/*
 * Checks lot judging on capture lists built with addPackages, where each call appends a run of
 * packages of one net weight. Cases sit at each plan's acceptance and rejection numbers, on either
 * side of the mean limit, and on whole-lot inspection, voids and averaged tare, so each case
 * states the counts and figures the verdict must report. The JSON payload and the capture digest
 * are checked for what they carry and for what changes them.
 */
#include "lot_captures.h"
#include "lot_verdict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Reasons = std::vector<std::string>;

// Builds lot settings for a plan and lot size; the nominal defaults to 500 g.
LotSettings lot(PlanKind Plan, std::uint64_t LotSize, const char* Nominal = "500") {
    LotSettings settings;
    settings.product = "大米";
    settings.nominal = DecimalQuantity::parse(Nominal).value();
    settings.lotSize = LotSize;
    settings.plan = Plan;
    return settings;
}

// Qn 500 g: T is 15 g, so 485 g and 470 g are the limits.
TEST(LotVerdict, SinglePlanCountsShortfallsAgainstItsAcceptanceNumber) {
    // Lot size 200 gives a single sample of 50 that accepts up to 3 T1 shortfalls and rejects at
    // 4.
    const LotSettings settings = lot(PlanKind::nonDestructiveSingle, 200);
    const struct {
        int shortT1;
        int shortT2;
        LotState state;
        Reasons reasons;
    } cases[] = {
        {0, 0, LotState::accepted, {}},
        {3, 0, LotState::accepted, {}},
        {4, 0, LotState::rejected, {"T1 不足 4 件，多于 3 件"}},
        {0, 1, LotState::rejected, {"T2 不足 1 件"}},
        {3, 2, LotState::rejected, {"T2 不足 2 件", "T1 不足 5 件，多于 3 件"}},
    };
    for (const auto& c : cases) {
        std::vector<LotCapture> captures;
        // 480.0 lies between the two limits and 469.9 below 470; the rest of the 50 are good
        // packages of 503.0.
        addPackages(captures, c.shortT1, "480.0");
        addPackages(captures, c.shortT2, "469.9");
        addPackages(captures, 50 - c.shortT1 - c.shortT2, "503.0");
        const LotVerdict verdict = judgeLot(settings, captures);
        EXPECT_EQ(verdict.state, c.state) << c.shortT1 << " " << c.shortT2;
        EXPECT_EQ(verdict.reasons, c.reasons) << c.shortT1 << " " << c.shortT2;
        // t1Short counts the T2 packages too: in the last case 3 + 2 = 5, which is the number the
        // reason reports.
        EXPECT_EQ(verdict.figures.t1Short, static_cast<std::uint64_t>(c.shortT1 + c.shortT2));
        EXPECT_EQ(verdict.figures.t2Short, static_cast<std::uint64_t>(c.shortT2));
    }
}

TEST(LotVerdict, TheMeanMustReachQnLessKTimesS) {
    std::vector<LotCapture> captures;
    addPackages(captures, 25, "498.0");
    addPackages(captures, 25, "499.0");
    const LotVerdict verdict = judgeLot(lot(PlanKind::nonDestructiveSingle, 200), captures);
    EXPECT_EQ(verdict.state, LotState::rejected);
    // s = 0.50508, k(50) = 0.379: the limit 499.8086 is shown rounded up.
    EXPECT_EQ(verdict.reasons, Reasons{"平均值 498.5 g 低于 499.9 g"});
    // Each figure has its own rounding: the mean and s to two places, the limit to one place.
    EXPECT_EQ(verdict.figures.mean->text(), "498.50");
    EXPECT_EQ(verdict.figures.standardDeviation->text(), "0.51");
    EXPECT_EQ(verdict.figures.meanLimit->text(), "499.9");

    // Either side of the limit: with s = 0.50508 it lies at 499.8086, between the means 499.9
    // and 499.8.
    for (const auto& [low, high, state] : {std::tuple{"499.4", "500.4", LotState::accepted},
                                           std::tuple{"499.3", "500.3", LotState::rejected}}) {
        std::vector<LotCapture> near;
        addPackages(near, 25, low);
        addPackages(near, 25, high);
        EXPECT_EQ(judgeLot(lot(PlanKind::nonDestructiveSingle, 200), near).state, state) << low;
    }
}

TEST(LotVerdict, DoublePlanAsksForTheSecondSampleBetweenAcceptAndReject) {
    // Lot size 300 gives a first sample of 30 that accepts at 1 and rejects at 3, and a combined
    // 60 that accepts at 4.
    const LotSettings settings = lot(PlanKind::nonDestructiveDouble, 300);
    std::vector<LotCapture> captures;
    addPackages(captures, 2, "480.0");
    addPackages(captures, 28, "503.0");
    LotVerdict verdict = judgeLot(settings, captures);
    // Two shortfalls lie between 1 and 3, so 30 more packages are asked for.
    EXPECT_EQ(verdict.state, LotState::needSecondSample);
    EXPECT_EQ(lotStateText(verdict.state), "需要第二样本");
    EXPECT_EQ(verdict.stillNeeded, 30u);

    std::vector<LotCapture> accepted = captures;
    addPackages(accepted, 2, "480.0");
    addPackages(accepted, 28, "503.0");
    verdict = judgeLot(settings, accepted);
    // Four shortfalls in 60 meet the combined limit of 4; five, below, exceed it.
    EXPECT_EQ(verdict.state, LotState::accepted);
    EXPECT_EQ(verdict.figures.counted, 60u);

    std::vector<LotCapture> rejected = captures;
    addPackages(rejected, 3, "480.0");
    addPackages(rejected, 27, "503.0");
    verdict = judgeLot(settings, rejected);
    EXPECT_EQ(verdict.state, LotState::rejected);
    EXPECT_EQ(verdict.reasons, Reasons{"T1 不足 5 件，多于 4 件"});
}

TEST(LotVerdict, DoublePlanDecidesOnTheFirstSampleOutsideTheGap) {
    const LotSettings settings = lot(PlanKind::nonDestructiveDouble, 300);
    std::vector<LotCapture> good;
    addPackages(good, 1, "480.0");
    addPackages(good, 29, "503.0");
    EXPECT_EQ(judgeLot(settings, good).state, LotState::accepted);

    std::vector<LotCapture> bad;
    addPackages(bad, 3, "480.0");
    addPackages(bad, 27, "503.0");
    const LotVerdict verdict = judgeLot(settings, bad);
    EXPECT_EQ(verdict.state, LotState::rejected);
    // Three shortfalls reach the reject number; the reason names 2, one below that number, and not
    // the accept number 1.
    EXPECT_EQ(verdict.reasons, Reasons{"T1 不足 3 件，多于 2 件"});
}

TEST(LotVerdict, AT2ShortfallRejectsAtOnceAndVoidsDoNotCount) {
    // Lot size 1000 on the destructive plan gives a sample of 20 that rejects at 2 T1 shortfalls.
    const LotSettings settings = lot(PlanKind::destructive, 1000);
    std::vector<LotCapture> captures;
    addPackages(captures, 5, "503.0");
    addPackages(captures, 1, "400.0");
    // One T2 shortfall rejects after only six packages, before the sample is complete.
    LotVerdict verdict = judgeLot(settings, captures);
    EXPECT_EQ(verdict.state, LotState::rejected);
    EXPECT_EQ(verdict.reasons, Reasons{"T2 不足 1 件"});

    captures.back().voided = true;
    verdict = judgeLot(settings, captures);
    // With the short package voided, 5 count and 20 − 5 = 15 remain, while the voided one is
    // tallied in figures.voided.
    EXPECT_EQ(verdict.state, LotState::needMore);
    EXPECT_EQ(verdict.stillNeeded, 15u);
    EXPECT_EQ(verdict.figures.voided, 1u);
    addPackages(captures, 15, "503.0");
    EXPECT_EQ(judgeLot(settings, captures).state, LotState::accepted);
}

TEST(LotVerdict, PackagesBeyondThePlanAreLeftOut) {
    std::vector<LotCapture> captures;
    addPackages(captures, 20, "503.0");
    addPackages(captures, 5, "480.0");
    // The destructive sample is 20, so the five short packages after it are ignored.
    const LotVerdict verdict = judgeLot(lot(PlanKind::destructive, 1000), captures);
    EXPECT_EQ(verdict.state, LotState::accepted);
    EXPECT_EQ(verdict.figures.counted, 20u);
}

TEST(LotVerdict, ASmallLotIsWeighedInFullAndItsMeanMustReachQn) {
    // Ten is under a hundred, so all ten are weighed, none may be T1 short (10 × 25 / 1000 = 0)
    // and the mean is held to Qn itself.
    const LotSettings settings = lot(PlanKind::nonDestructiveSingle, 10);
    std::vector<LotCapture> captures;
    addPackages(captures, 9, "500.0");
    EXPECT_EQ(judgeLot(settings, captures).state, LotState::needMore);
    addPackages(captures, 1, "499.9");
    LotVerdict verdict = judgeLot(settings, captures);
    EXPECT_EQ(verdict.state, LotState::rejected);
    // (9 × 500.0 + 499.9) / 10 = 499.99, below 500.00.
    EXPECT_EQ(verdict.reasons, Reasons{"平均值 499.99 g 低于 500.00 g"});
    captures.back().net = DecimalQuantity::parse("500.0").value();
    EXPECT_EQ(judgeLot(settings, captures).state, LotState::accepted);
}

TEST(LotVerdict, AnAveragedTareIsMeasuredFirst) {
    LotSettings settings = lot(PlanKind::destructive, 1000);
    settings.tareMethod = TareMethod::averaged;
    // Ten tare weighings must come before packages; with nine the verdict waits for one more and
    // tareFor gives no tare.
    settings.tareSamples = 10;
    std::vector<LotCapture> captures;
    addPackages(captures, 5, "12.3", CaptureKind::tare);
    addPackages(captures, 4, "12.4", CaptureKind::tare);
    LotVerdict verdict = judgeLot(settings, captures);
    EXPECT_EQ(verdict.state, LotState::needTare);
    EXPECT_EQ(verdict.stillNeeded, 1u);
    EXPECT_FALSE(tareFor(settings, captures));
    addPackages(captures, 1, "12.4", CaptureKind::tare);
    // (5 × 12.3 + 5 × 12.4) / 10 = 12.35.
    EXPECT_EQ(tareFor(settings, captures)->text(), "12.35");
    verdict = judgeLot(settings, captures);
    EXPECT_EQ(verdict.state, LotState::needMore);
    // With the tare known, the full destructive sample of 20 is still needed.
    EXPECT_EQ(verdict.stillNeeded, 20u);
}

TEST(LotVerdict, VerdictJsonCarriesTheFiguresAndReasons) {
    std::vector<LotCapture> captures;
    addPackages(captures, 20, "503.0");
    const LotSettings settings = lot(PlanKind::destructive, 1000);
    // Twenty good packages give an accepted verdict with no reasons; the JSON must carry the lot
    // id, the verdict text, an empty reasons array and the digest under sha256.
    const std::string json = verdictJson(7, settings, judgeLot(settings, captures),
                                         "2026-12-13T10:00:00Z", capturesDigest(captures));
    EXPECT_NE(json.find("\"lot\":7"), std::string::npos) << json;
    EXPECT_NE(json.find("\"verdict\":\"合格\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"reasons\":[]"), std::string::npos) << json;
    EXPECT_NE(json.find("\"sha256\":\"" + capturesDigest(captures) + "\""), std::string::npos);
}

TEST(LotCapture, TheDigestCoversEveryFieldIncludingVoids) {
    std::vector<LotCapture> captures;
    addPackages(captures, 3, "503.0");
    const std::string digest = capturesDigest(captures);
    // 64 characters, the length of a SHA-256 digest written in hex.
    EXPECT_EQ(digest.size(), 64u);
    captures[1].voided = true;
    captures[1].voidReason = "掉地上";
    const std::string voided = capturesDigest(captures);
    EXPECT_NE(voided, digest);
    captures[1].voidReason = "掉地上了";
    EXPECT_NE(capturesDigest(captures), voided);
    captures[1].voided = false;
    captures[1].voidReason.clear();
    captures[2].net = DecimalQuantity::parse("503.00").value();
    // The void flag, its reason text and the net's written form each change the digest; 503.00
    // differs from 503.0 only in its text.
    EXPECT_NE(capturesDigest(captures), digest);
}

} // namespace
