/*
 * Checks CaptureRule, which takes one package each time readings stay within a band above a
 * threshold for a number of readings in a row, and then takes nothing until a reading falls below
 * the threshold. defaultCaptureRule derives those settings from Qn and the number of decimals
 * read. Each case runs a fresh rule. Readings go to offer, which returns the weight it takes. A
 * reply that is not a weight goes to interrupt, which breaks the current run but does not end the
 * wait for removal.
 */
#include "capture_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A reading, or a reply that was not a weight of the lot's unit.
constexpr const char* NotAWeight = "x";

// The readings each case offers, and the ones it captures.
struct RuleCase {
    const char* name;
    std::vector<const char*> readings;
    std::vector<std::string> captured;
};

TEST(CaptureRule, TakesAPackageOnceItIsSteadyAboveTheThreshold) {
    // Qn 500.0 g read to 0.1 g: threshold 250.00 g, band 0.2 g, three readings in a row.
    const CaptureRuleSettings settings =
        defaultCaptureRule(DecimalQuantity::parse("500").value(), 1);
    // Half of 500 at one decimal is 250.0, and the band 0.2 is two steps of 0.1.
    EXPECT_EQ(settings.threshold.text(), "250.0");
    EXPECT_EQ(settings.band.text(), "0.2");
    EXPECT_EQ(settings.readingsInRow, 3);
    // The weight taken is the reading that completes the run: 500.1, 500.0 and 500.2 span 0.2,
    // inside the band, and give 500.2, while 500.0, 500.2 and 500.4 span 0.4 and give nothing.
    const RuleCase cases[] = {
        {"noise on an empty pan", {"0.0", "0.1", "-0.1", "0.2", "0.0", "0.1", "0.0"}, {}},
        {"a package put on and left",
         {"0.0", "312.4", "498.9", "500.1", "500.0", "500.2", "500.1"},
         {"500.2"}},
        {"swinging more than the band", {"499.0", "500.0", "499.0", "500.0", "499.0"}, {}},
        {"a slow drift within the band", {"500.0", "500.1", "500.2", "500.3"}, {"500.2"}},
        {"a drift faster than the band", {"500.0", "500.2", "500.4", "500.6", "500.8"}, {}},
        {"put on and taken off quickly", {"0.0", "500.0", "500.0", "0.0", "500.0", "0.0"}, {}},
        {"two packages in a row",
         {"500.0", "500.0", "500.0", "0.0", "498.7", "498.7", "498.8"},
         {"500.0", "498.8"}},
        {"a second package on top of the first",
         {"500.0", "500.0", "500.0", "1000.0", "1000.0", "1000.0", "1000.0"},
         {"500.0"}},
        {"the threshold itself is not above it", {"250.0", "250.0", "250.0", "250.0"}, {}},
        {"a reply that is not a weight breaks the run",
         {"500.0", "500.0", NotAWeight, "500.0", "500.0", "500.0"},
         {"500.0"}},
        {"a package taken still has to come off",
         {"500.0", "500.0", "500.0", NotAWeight, "500.0", "500.0", "500.0"},
         {"500.0"}},
    };
    for (const RuleCase& c : cases) {
        // A fresh rule for each case, so a wait for removal left by one case does not swallow the
        // next.
        CaptureRule rule(settings);
        std::vector<std::string> captured;
        for (const char* reading : c.readings) {
            // Checked before parsing, since the marker does not parse and value() would throw.
            if (std::string(reading) == NotAWeight) {
                rule.interrupt();
                continue;
            }
            if (const auto taken = rule.offer(DecimalQuantity::parse(reading).value()))
                captured.push_back(taken->text());
        }
        EXPECT_EQ(captured, c.captured) << c.name;
    }
}

TEST(CaptureRule, SettingsOtherThanTheDefaults) {
    CaptureRuleSettings settings;
    settings.threshold = DecimalQuantity::parse("5").value();
    settings.band = DecimalQuantity::parse("0.001").value();
    settings.readingsInRow = 1;
    CaptureRule rule(settings);
    // With one reading in a row, a single reading above 5 is taken at once.
    EXPECT_TRUE(rule.offer(DecimalQuantity::parse("10.0004").value()));
    EXPECT_TRUE(rule.waitingForRemoval());
    EXPECT_FALSE(rule.offer(DecimalQuantity::parse("10.0004").value()));
    // 4.9999 is below the threshold of 5 and ends the wait, so the same 10.000x weight can be
    // taken again.
    EXPECT_FALSE(rule.offer(DecimalQuantity::parse("4.9999").value()));
    EXPECT_FALSE(rule.waitingForRemoval());
    EXPECT_TRUE(rule.offer(DecimalQuantity::parse("10.0005").value()));
}

} // namespace
