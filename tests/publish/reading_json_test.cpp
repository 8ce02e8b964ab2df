// The message a subscriber receives for each reading.
#include "reading_json.h"

#include "gbk_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

namespace {

class ReadingJsonTest : public testing::Test {
protected:
    // Keeps both the value and whether TZ existed, because an unset TZ and an empty one are not
    // the same to the C library.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        savedTz = tz ? tz : "";
        hadTz = tz != nullptr;
        setenv("TZ", "Asia/Shanghai", 1);
        // tzset makes the C library reread TZ; without it, local-time conversion could keep the
        // previous zone.
        tzset();
    }
    // Restores the zone even after tests that change TZ themselves, so no test leaks its zone into
    // later ones.
    void TearDown() override {
        if (hadTz)
            setenv("TZ", savedTz.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Every reading shares the fixed instant and balance "1", so a test only varies the raw reply
    // and its source.
    static ShownReading reading(std::string raw, ReadingSource source) {
        ShownReading r;
        // 2026-12-12 01:03:07.123 UTC, 09:03:07.123 in Shanghai.
        r.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797037387123));
        r.balance = "1";
        r.raw = std::move(raw);
        r.source = source;
        return r;
    }
    std::string savedTz;
    bool hadTz = false;
};

TEST_F(ReadingJsonTest, AWeightReplyCarriesItsNumberUnitTimeAndSource) {
    EXPECT_EQ(readingJson(reading("+0012.3456g", ReadingSource::manual), 42),
              R"({"seq":42,"time":"2026-12-12T09:03:07.123+08:00","balance":"1",)"
              R"("raw":"+0012.3456g","value":12.3456,"unit":"g","source":"manual"})");
}

TEST_F(ReadingJsonTest, ValueAndSourceForEachKindOfReply) {
    struct Case {
        std::string raw;
        ReadingSource source;
        std::string part;
    };
    // The digits are kept as the reply wrote them (-2.0000 stays -2.0000, and 120 gets no point).
    // A reply with no number, such as OVERLOAD, gives null for both value and unit.
    const Case cases[] = {
        {"-0002.0000g", ReadingSource::automatic, R"("value":-2.0000,"unit":"g","source":"auto")"},
        {"+0000.0000g", ReadingSource::acknowledge, R"("value":0.0000,"unit":"g","source":"ack")"},
        {"+  120 pcs ", ReadingSource::manual, R"("value":120,"unit":"pcs")"},
        {"  OVERLOAD ", ReadingSource::automatic,
         R"("raw":"  OVERLOAD ","value":null,"unit":null)"},
        {std::string("+01\"\\\x01\x7f.0g", 10), ReadingSource::manual,
         R"("raw":"+01\"\\\u0001\u007f.0g")"},
    };
    for (const auto& c : cases) {
        const std::string json = readingJson(reading(c.raw, c.source), 1);
        EXPECT_NE(json.find(c.part), std::string::npos) << json;
    }
}

TEST_F(ReadingJsonTest, TextIsUtf8AndBytesThatAreNoTextStillMakeValidJson) {
    ShownReading r = reading("+0001.0000\xb8\xf6", ReadingSource::manual);
    r.balance = utf8ToGbk("三号");
    const std::string json = readingJson(r, 7);
    EXPECT_NE(json.find(R"("balance":"三号")"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("unit":"个")"), std::string::npos) << json;

    // 0xff alone does not decode, so its U+FFFD replacement appears as the UTF-8 bytes EF BF BD.
    r.raw = "+0001.0000\xff";
    EXPECT_NE(readingJson(r, 7).find("\xef\xbf\xbd"), std::string::npos)
        << "a byte that does not decode becomes U+FFFD";
}

// 01:03:07.005 UTC minus 3 h 30 min gives 21:33:07.005 on the previous day. This checks a negative
// half-hour offset and zero-padded milliseconds.
TEST_F(ReadingJsonTest, TimeZonesWestOfUtcAndMillisecondsBeforeTheEpochSecond) {
    setenv("TZ", "America/St_Johns", 1);
    tzset();
    const auto t = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797037387005));
    ShownReading r = reading("+0001.0000g", ReadingSource::manual);
    r.time = t;
    const std::string json = readingJson(r, 1);
    EXPECT_NE(json.find(R"("time":"2026-12-11T21:33:07.005-03:30")"), std::string::npos) << json;
}

// Qt sets the C locale from the environment: under a comma locale printf writes 12,3456.
TEST_F(ReadingJsonTest, NumbersKeepTheirPointUnderACommaLocale) {
    // Copied into a string because the pointer setlocale returns can be overwritten by the next
    // setlocale call.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "./dev setup makes the locale";
    const std::string json = readingJson(reading("-0012.3456g", ReadingSource::manual), 1);
    const std::string small = readingJson(reading("+0.001 kg", ReadingSource::manual), 2);
    // Restored before the checks, so a failed expectation still leaves the C locale as it was for
    // later tests.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_NE(json.find(R"("value":-12.3456,)"), std::string::npos) << json;
    // 0.001 kg checks that a small value with a space before its unit keeps its decimal point.
    EXPECT_NE(small.find(R"("value":0.001,)"), std::string::npos) << small;
}

} // namespace
