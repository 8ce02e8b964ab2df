// The record line both ways: what the window writes reads back field for field.
#include "record_line.h"

#include "gbk_text.h"

#include <gtest/gtest.h>

namespace {

// Shorthand that turns a UTF-8 literal into the GBK bytes the record file uses.
std::string gbk(const char* Utf8) {
    return utf8ToGbk(Utf8);
}

TEST(RecordLine, WhatIsWrittenReadsBackFieldForField) {
    struct Case {
        const char* what;
        std::string time;
        std::string balance;
        std::string weight;
        // The weight as the file keeps it.
        std::string kept;
    };
    const Case cases[] = {
        {"a reading", "2024-5-6 9:03:07", "1", "+1.2345g", "+1.2345g"},
        {"a locale's time", gbk("2024年5月6日 9:03:07"), "12", "-0.5000kg", "-0.5000kg"},
        {"empty fields", "", "", "", ""},
        {"a weight in GBK", "2024-5-6 9:03:07", "3", gbk("+12.00克"), gbk("+12.00克")},
        {"line noise", "2024-5-6 9:03:07", "1", std::string("+1.2\r\n3\0g", 9), "+1.2??3?g"},
        {"a cut character", "2024-5-6 9:03:07", "1", "+1.0\xB3", "+1.0?"},
        {"the weight's own field name in it", "2024-5-6 9:03:07", "1", gbk("+1g,重量:2g"),
         gbk("+1g,重量:2g")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The line must end in CR LF with no other CR or LF in it. The cases show CR, LF and NUL
        // in a weight becoming '?', as does a trailing byte that is not a whole GBK character.
        const std::string line = recordLine(c.time, c.balance, c.weight);
        ASSERT_GE(line.size(), 2u);
        EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
        const std::string_view body(line.data(), line.size() - 2);
        EXPECT_EQ(body.find_first_of("\r\n"), std::string_view::npos) << "one line";
        // Split without the line end. The weight runs to the end of the body, so its own field
        // name inside the weight stays part of it.
        const auto fields = splitRecordLine(body);
        ASSERT_TRUE(fields);
        EXPECT_EQ(fields->time, c.time);
        EXPECT_EQ(fields->balance, c.balance);
        EXPECT_EQ(fields->weight, c.kept);
    }
}

TEST(RecordLine, LinesOfOtherShapesAreNotRecordLines) {
    // An empty line, unrelated text, a missing balance, a missing weight, and a space before the
    // time field must each be rejected.
    for (const std::string& line :
         {std::string(), std::string("hello"), gbk("测量时间:2024-5-6,重量:+1g"),
          gbk("测量时间:2024-5-6,天平编号=1"), gbk(" 测量时间:2024-5-6,天平编号=1,重量:+1g")})
        EXPECT_FALSE(splitRecordLine(line)) << gbkToUtf8(line);
}

} // namespace
