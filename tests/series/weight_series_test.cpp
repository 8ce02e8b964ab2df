/*
 * Checks WeightSeries, the bounded store of readings. Weight replies are kept with their parsed
 * value, decimals and unit, while acknowledgements and unparsable text are only tallied in
 * notCounted(). A change of unit starts a new segment, and segmentBegin() and the statistics
 * follow that segment. clear() resets every tally and moves the revision, and past the capacity
 * the oldest entries are dropped and counted.
 */
#include "weight_series.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stamps the reading Ms milliseconds after the epoch on balance "3", so timeMs and balance can be
// checked against known values.
ShownReading reply(const std::string& Raw, std::int64_t Ms = 0,
                   ReplyKind Kind = ReplyKind::weight) {
    ShownReading reading;
    reading.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(Ms));
    reading.balance = "3";
    reading.raw = Raw;
    reading.kind = Kind;
    return reading;
}

TEST(WeightSeries, EachWeightJoinsOnceAsReceivedOthersAreCounted) {
    WeightSeries series;
    series.add(reply("+0012.3456g", 1000));
    // The acknowledgement and the OVERLOAD text are not weights: they raise notCounted() to 2 and
    // leave size() at 2.
    series.add(reply("\x06", 1100, ReplyKind::acknowledge));
    series.add(reply("  OVERLOAD ", 1200));
    // A space between the sign and the digits still parses, giving -1.5, while raw keeps the text
    // exactly as received.
    series.add(reply("- 0001.50 g", 1300));
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series.notCounted(), 2u);
    const SeriesReading first = series.at(0);
    EXPECT_EQ(first.timeMs, 1000);
    EXPECT_EQ(first.balance, "3");
    EXPECT_EQ(first.raw, "+0012.3456g");
    EXPECT_DOUBLE_EQ(first.value, 12.3456);
    EXPECT_EQ(first.decimals, 4);
    EXPECT_EQ(first.unit, "g");
    EXPECT_DOUBLE_EQ(series.at(1).value, -1.5);
    EXPECT_EQ(series.at(1).raw, "- 0001.50 g");
}

TEST(WeightSeries, AnotherUnitStartsASegmentTheStatisticsFollowIt) {
    WeightSeries series;
    const std::vector<std::string> raws = {"+0001.0000g",  "+0003.0000g", "+00005.000ct",
                                           "+00007.000ct", "  OVERLOAD ", "+0002.0000g"};
    std::vector<std::size_t> begins;
    for (const auto& raw : raws) {
        series.add(reply(raw));
        begins.push_back(series.segmentBegin());
    }
    // Each entry is segmentBegin() after one add. The switch to ct moves it to 2, OVERLOAD is not
    // stored and leaves it there, and the return to g opens a third segment at index 4.
    EXPECT_EQ(begins, (std::vector<std::size_t>{0, 0, 2, 2, 2, 4}));
    EXPECT_EQ(series.segmentCount(), 3u);
    EXPECT_EQ(series.segmentUnit(), "g");
    EXPECT_EQ(series.segmentStatistics().count, 1u);
    EXPECT_DOUBLE_EQ(series.segmentStatistics().mean, 2.0);
    EXPECT_EQ(series.size(), 5u) << "every segment stays in the series";
    EXPECT_EQ(series.notCounted(), 1u);
}

TEST(WeightSeries, ClearStartsANewSeries) {
    WeightSeries series(2);
    for (int i = 0; i < 4; ++i)
        series.add(reply("+0001.0000g"));
    series.add(reply("  OVERLOAD "));
    ASSERT_EQ(series.dropped(), 2u);
    const auto before = series.revision();
    series.clear();
    EXPECT_NE(series.revision(), before);
    EXPECT_EQ(series.size(), 0u);
    EXPECT_EQ(series.dropped(), 0u);
    EXPECT_EQ(series.notCounted(), 0u);
    EXPECT_EQ(series.segmentStatistics().count, 0u);
    series.add(reply("+00002.000ct"));
    EXPECT_EQ(series.segmentUnit(), "ct");
    EXPECT_EQ(series.segmentCount(), 1u);
}

TEST(WeightSeries, TheBoundDropsTheOldestAndCountsThemLongTextsIncluded) {
    WeightSeries series(3);
    for (int i = 0; i < 7; ++i) {
        const std::string raw =
            i % 2 ? "a whole record line, longer than a reply " + std::to_string(i)
                  : "+000" + std::to_string(i) + ".0000g";
        // This add takes time, balance, raw text and the parsed value directly, so long record
        // lines are stored like replies. Seven adds into three places drop four, which leaves i =
        // 4, 5 and 6.
        series.add(i, "1", raw, {static_cast<double>(i), 4, "g"});
    }
    EXPECT_EQ(series.dropped(), 4u);
    ASSERT_EQ(series.size(), 3u);
    EXPECT_EQ(series.at(0).raw, "+0004.0000g");
    EXPECT_EQ(series.at(1).raw, "a whole record line, longer than a reply 5");
    EXPECT_EQ(series.at(2).raw, "+0006.0000g");
    EXPECT_EQ(series.segmentBegin(), 0u);
    EXPECT_EQ(series.segmentStatistics().count, 3u);
    EXPECT_DOUBLE_EQ(series.segmentStatistics().minimum, 4.0);
}

TEST(WeightSeries, HoldsAMillionBeforeTheOldestDrop) {
    WeightSeries series;
    for (int i = 0; i < 1'000'000; ++i)
        series.add(reply("+0012.3456g", i));
    series.add(reply("+0012.3456g", 1'000'000));
    // After 1,000,001 adds there is exactly one drop, so DefaultCapacity is a million and the
    // oldest reading left has timeMs 1.
    EXPECT_EQ(series.size(), WeightSeries::DefaultCapacity);
    EXPECT_EQ(series.dropped(), 1u);
    EXPECT_EQ(series.at(0).timeMs, 1);
}

} // namespace
