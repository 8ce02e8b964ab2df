/*
 * Checks seriesCsv byte for byte, along with the isoLocalTime and plainDecimal helpers. The
 * fixture pins TZ so that local times come out the same on any machine, then restores whatever TZ
 * was there before. Cases cover cells quoted for commas, quotes and line breaks, a reading without
 * a time, GBK balance and raw text appearing in UTF-8, bytes that are not GBK, zones with unusual
 * offsets, dates before 1970 and after 9999, and a locale whose decimal separator is a comma.
 */
#include "csv_export.h"

#include "gbk_text.h"
#include "iso_time.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <locale>
#include <string>

namespace {

// Local time in a fixed zone, whatever the machine's, restored afterwards.
class CsvExport : public ::testing::Test {
protected:
    // tzset must follow setenv so that the C library's local-time conversion picks up the new
    // zone.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ"))
            savedZone = tz;
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
    }
    void TearDown() override {
        // When TZ was unset at the start, it is unset again rather than set to an empty value.
        if (savedZone)
            setenv("TZ", savedZone->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> savedZone;
};

// 2026-12-12 09:03:07.123 at +08:00.
constexpr std::int64_t morning = 1'797'037'387'123LL;

TEST_F(CsvExport, BytesExactBomHeaderQuotingAndCrLf) {
    WeightSeries series;
    series.add(morning, "1", "+0012.3456g", {12.3456, 4, "g"});
    series.add(morning + 877, utf8ToGbk("天平,2"), "-0000.5000g", {-0.5, 4, "g"});
    series.add(std::nullopt, "1", utf8ToGbk("测量时间:昨天,天平编号=1,重量:+1.0\"ct\""),
               {1.0, 1, "\"ct\""});
    series.add(morning, "1", "+12.3\r\n4  g", {12.3, 1, "g"});
    // A reading without a time leaves its first cell empty. Cells holding a comma, a quote or CR
    // LF are quoted, with inner quotes doubled. The weight takes the reading's decimals, so -0.5
    // at 4 becomes -0.5000. The second time is 877 ms after 07.123, which gives 08.000.
    const std::string expected =
        "\xEF\xBB\xBF"
        "时间,天平编号,重量,单位,原始读数\r\n"
        "2026-12-12T09:03:07.123+08:00,1,12.3456,g,+0012.3456g\r\n"
        "2026-12-12T09:03:08.000+08:00,\"天平,2\",-0.5000,g,-0000.5000g\r\n"
        ",1,1.0,\"\"\"ct\"\"\",\"测量时间:昨天,天平编号=1,重量:+1.0\"\"ct\"\"\"\r\n"
        "2026-12-12T09:03:07.123+08:00,1,12.3,g,\"+12.3\r\n4  g\"\r\n";
    EXPECT_EQ(seriesCsv(series), expected);
}

TEST_F(CsvExport, BytesThatAreNotGbkStillTakeACell) {
    WeightSeries series;
    series.add(morning, "1",
               "+1.0\xFF"
               "g",
               {1.0, 1, "g"});
    const std::string csv = seriesCsv(series);
    // The undecodable byte still leaves a cell in place, found by its leading comma and the
    // expected bytes.
    EXPECT_NE(csv.find(",+1.0\xEF\xBF\xBD"), std::string::npos) << csv;
}

TEST_F(CsvExport, AWesternZoneAndTimesBeforeTheEpochRound) {
    setenv("TZ", "America/St_Johns", 1);
    tzset();
    // Newfoundland: half-hour offset, 3:30 behind UTC in winter.
    EXPECT_EQ(isoLocalTime(morning), "2026-12-11T21:33:07.123-03:30");
    setenv("TZ", "UTC", 1);
    tzset();
    // One millisecond before the epoch shows as 23:59:59.999 of the day before, so negative times
    // are floored rather than truncated toward 1970.
    EXPECT_EQ(isoLocalTime(-1), "1969-12-31T23:59:59.999+00:00");
    // A year past 9999 is written with all five of its digits.
    EXPECT_EQ(isoLocalTime(253402300800005), "10000-01-01T00:00:00.005+00:00");
    setenv("TZ", "Asia/Kathmandu", 1);
    tzset();
    EXPECT_EQ(isoLocalTime(morning), "2026-12-12T06:48:07.123+05:45");
}

TEST_F(CsvExport, APointWhateverTheLocale) {
    // Both the C locale and the global C++ locale are set, because formatting could consult either
    // one.
    const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
    ASSERT_NE(german, nullptr) << "the de_DE.UTF-8 locale is missing (./dev setup makes it)";
    std::locale::global(std::locale("de_DE.UTF-8"));
    WeightSeries series;
    series.add(morning, "1", "+1234.5678g", {1234.5678, 4, "g"});
    const std::string csv = seriesCsv(series);
    // Both locales are restored before the checks, so later tests run in the classic locale.
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
    EXPECT_NE(csv.find(",1234.5678,g,"), std::string::npos) << csv;
    // A value that rounds to zero at 4 decimals prints with no minus sign.
    EXPECT_EQ(plainDecimal(-0.00001, 4), "0.0000");
}

} // namespace
