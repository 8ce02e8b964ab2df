/*
 * Tests record reading. readNumericDateTime parses numeric dates, and readRecordLines and
 * RecordLineReader turn GBK record lines into WeightSeries readings. The fixture sets TZ to UTC so
 * that parsed local times equal timegm's results. A TimeTextReader callback gets the times the
 * numeric parser rejects, and a time neither can read is kept together with the whole line as raw
 * text. The streaming reader may receive its bytes in pieces of any size and must give the same
 * readings and counts however they are split and whatever their line ends.
 */
#include "record_reader.h"

#include "gbk_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

class RecordReader : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override {
        // TZ is unset afterwards, not restored to what it was.
        unsetenv("TZ");
        tzset();
    }
};

std::int64_t utcMs(int Y, int Mo, int D, int H, int Mi, int S) {
    std::tm t{};
    t.tm_year = Y - 1900;
    t.tm_mon = Mo - 1;
    t.tm_mday = D;
    t.tm_hour = H;
    t.tm_min = Mi;
    t.tm_sec = S;
    // timegm reads the fields as UTC regardless of TZ, and the seconds are scaled to milliseconds.
    return static_cast<std::int64_t>(timegm(&t)) * 1000;
}

// Joins the three GBK field labels with the given texts, which may be GBK or ASCII, and ends the
// line with CR LF.
std::string line(const std::string& Time, const std::string& Balance, const std::string& Weight) {
    return utf8ToGbk("测量时间:") + Time + utf8ToGbk(",天平编号=") + Balance + utf8ToGbk(",重量:") +
           Weight + "\r\n";
}

TEST_F(RecordReader, NumericDateTimesOfBothFormsAndTheDateAlone) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> ms;
    };
    // Accepted forms use '-' or '/' throughout, with an optional time and extra spaces before it.
    // Mixed separators, 30 February, hour 24, missing seconds, AM/PM and two-digit years are
    // refused. A time before the epoch gives negative milliseconds.
    const Case cases[] = {
        {"2024-5-6 9:03:07", utcMs(2024, 5, 6, 9, 3, 7)},
        {"2024/05/06 09:03:07", utcMs(2024, 5, 6, 9, 3, 7)},
        {"2024-5-6", utcMs(2024, 5, 6, 0, 0, 0)},
        {"2024-5-6  23:59:59", utcMs(2024, 5, 6, 23, 59, 59)},
        {"2024-5/6 9:03:07", std::nullopt},
        {"2024-2-30 9:03:07", std::nullopt},
        {"2024-5-6 24:00:00", std::nullopt},
        {"2024-5-6 9:03", std::nullopt},
        {"2024-5-6 9:03:07 PM", std::nullopt},
        {"5/6/24 9:03:07 AM", std::nullopt},
        {"5/6/24", std::nullopt},
        {"1969-12-31 23:59:59", -1000},
        {"1970-01-01 00:00:00", 0},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readNumericDateTime(c.text), c.ms);
    }
}

TEST_F(RecordReader, ATableOfLinesOddOnesIncluded) {
    const std::string unreadable = line("yesterday noon", "2", "+1.5000g");
    const std::string bytes =
        line("2024-5-6 9:03:07", "1", "+1.2345g") +                   // numeric form
        line("LOCALE", "1", "-0.5000g") +                             // the locale's own form
        unreadable +                                                  // time kept as raw text
        line("2024-5-6 9:03:09", "1", "  OVERLOAD ") +                // not a number
        "\r\n" +                                                      // blank: nothing to count
        "garbage without fields\r\n" +                                // not a record line
        utf8ToGbk("测量时间:2024-5-6 9:03:10,重量:+1.0g\r\n") +       // balance field missing
        line("2024/5/6 9:03:11", utf8ToGbk("甲,乙"), "+00002.00ct") + // LF only below
        utf8ToGbk("测量时间:2024-5-6 9:03:12,天平编号=1,重量:+3.0g\n");
    const TimeTextReader localeTime = [](std::string_view Text) -> std::optional<std::int64_t> {
        if (Text == "LOCALE")
            return 42;
        return std::nullopt;
    };
    WeightSeries series;
    // The two unrecognised lines are the garbage line and the line missing its balance. The blank
    // line counts as nothing. OVERLOAD is a record line but not a number, so it goes to notCounted
    // and adds no reading, which leaves five readings.
    EXPECT_EQ(readRecordLines(bytes, localeTime, series), 2u);
    EXPECT_EQ(series.notCounted(), 1u);
    ASSERT_EQ(series.size(), 5u);

    EXPECT_EQ(series.at(0).timeMs, utcMs(2024, 5, 6, 9, 3, 7));
    // When the time is read, raw is just the weight text.
    EXPECT_EQ(series.at(0).raw, "+1.2345g");
    EXPECT_DOUBLE_EQ(series.at(0).value, 1.2345);
    EXPECT_EQ(series.at(1).timeMs, 42);
    EXPECT_EQ(series.at(2).timeMs, std::nullopt);
    // When the time is read by neither parser nor callback, raw holds the whole line without its
    // CR LF.
    EXPECT_EQ(series.at(2).raw, unreadable.substr(0, unreadable.size() - 2));
    EXPECT_EQ(series.at(2).balance, "2");
    // The balance keeps its comma, because the field ends at the weight's label and not at a
    // comma.
    EXPECT_EQ(series.at(3).balance, utf8ToGbk("甲,乙"));
    EXPECT_EQ(series.at(3).unit, "ct");
    EXPECT_EQ(series.at(4).raw, "+3.0g");
    // The units run g, g, g, ct, g. Each change starts a segment, so the last one begins at index
    // 4.
    EXPECT_EQ(series.segmentBegin(), 4u);
}

// The same bytes, whole or cut into pieces anywhere, with each kind of line end: the same
// readings and counts. A last line without its line end was cut short as it was written.
TEST_F(RecordReader, LineEndsOfEveryKindAndPiecesOfAnySize) {
    // Every line up to its weight, so each case supplies only weights and line ends.
    const std::string g = utf8ToGbk("测量时间:2024-5-6 9:03:07,天平编号=1,重量:");
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t readings;
        std::uint64_t unrecognised;
        std::uint64_t notANumber;
    };
    // In the mixed case, CR LF counts as one line end and the other CRs and LFs form blank lines.
    // A final "+1.2" without its end is unrecognised even though it would parse. A line past
    // LongestLine is counted unrecognised instead of being kept whole.
    const Case cases[] = {
        {"CR LF", g + "+1.0g\r\n" + g + "+2.0g\r\n" + g + "+3.0g\r\n", 3, 0, 0},
        {"CR only", g + "+1.0g\r" + g + "+2.0g\r" + g + "+3.0g\r", 3, 0, 0},
        {"LF only", g + "+1.0g\n" + g + "+2.0g\n", 2, 0, 0},
        {"mixed, blank lines between", g + "+1.0g\r\r\n\n" + g + "+2.0g\n\r", 2, 0, 0},
        {"last line cut short", g + "+1.0g\r\n" + g + "+1.2", 1, 1, 0},
        {"a noise byte in a weight", g + "+1.0g\r\n" + g + "+1.0?2g\r\n" + g + "+1.2g\r\n", 2, 0,
         1},
        {"a line longer than any record line",
         g + "+1.0g\r\n" + std::string(3 * RecordLineReader::LongestLine, 'x') + "\r\n" + g +
             "+2.0g\r\n",
         2, 1, 0},
        {"an overlong last line without its end",
         g + "+1.0g\n" + std::string(RecordLineReader::LongestLine + 1, '\0'), 1, 1, 0},
    };
    for (const Case& c : cases) {
        // Pieces of the whole size, of one byte and of seven bytes split line ends and GBK
        // characters at every possible point.
        for (const std::size_t pieceSize : {c.bytes.size(), std::size_t{1}, std::size_t{7}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(pieceSize));
            WeightSeries series;
            RecordLineReader reader(nullptr, series);
            for (std::size_t at = 0; at < c.bytes.size(); at += pieceSize)
                reader.feed(std::string_view(c.bytes).substr(at, pieceSize));
            // finish handles a last line that has no line end, which the cases count as
            // unrecognised.
            reader.finish();
            EXPECT_EQ(series.size(), c.readings);
            EXPECT_EQ(reader.unrecognised(), c.unrecognised);
            EXPECT_EQ(series.notCounted(), c.notANumber);
            EXPECT_EQ(series.segmentCount(), c.readings > 0 ? 1u : 0u) << "one unit, one segment";
        }
    }
}

} // namespace
