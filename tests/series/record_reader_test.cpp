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
    return static_cast<std::int64_t>(timegm(&t)) * 1000;
}

std::string line(const std::string& Time, const std::string& Balance, const std::string& Weight) {
    return utf8ToGbk("测量时间:") + Time + utf8ToGbk(",天平编号=") + Balance + utf8ToGbk(",重量:") +
           Weight + "\r\n";
}

TEST_F(RecordReader, NumericDateTimesOfBothFormsAndTheDateAlone) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> ms;
    };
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
        utf8ToGbk("测量时间:2024-5-6 9:03:12,天平编号=1,重量:+3.0g");
    const TimeTextReader localeTime = [](std::string_view Text) -> std::optional<std::int64_t> {
        if (Text == "LOCALE")
            return 42;
        return std::nullopt;
    };
    WeightSeries series;
    EXPECT_EQ(readRecordLines(bytes, localeTime, series), 2u);
    EXPECT_EQ(series.notCounted(), 1u);
    ASSERT_EQ(series.size(), 5u);

    EXPECT_EQ(series.at(0).timeMs, utcMs(2024, 5, 6, 9, 3, 7));
    EXPECT_EQ(series.at(0).raw, "+1.2345g");
    EXPECT_DOUBLE_EQ(series.at(0).value, 1.2345);
    EXPECT_EQ(series.at(1).timeMs, 42);
    EXPECT_EQ(series.at(2).timeMs, std::nullopt);
    EXPECT_EQ(series.at(2).raw, unreadable.substr(0, unreadable.size() - 2));
    EXPECT_EQ(series.at(2).balance, "2");
    EXPECT_EQ(series.at(3).balance, utf8ToGbk("甲,乙"));
    EXPECT_EQ(series.at(3).unit, "ct");
    EXPECT_EQ(series.at(4).raw, "+3.0g") << "the last line needs no line end";
    EXPECT_EQ(series.segmentBegin(), 4u);
}

} // namespace
