/*
 * A table of raw balance texts passed through parseWeight. A text must be an optional sign, digits
 * with at most one point, then a unit with its spaces trimmed. The decimals are the number of
 * digits after the point. A second point, two signs, no digits, an overlong number, or a control
 * byte or '?' in the text must all parse to nothing. A tab is trimmed, and bytes above 0x7F are
 * kept as the unit.
 */
#include "reading.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// An empty value marks a text that must not parse. decimals and unit are then not checked.
struct WeightCase {
    std::string raw;
    std::optional<double> value;
    int decimals;
    std::string unit;
};

TEST(ParseWeight, SignDigitsAndPointThenTheTrimmedUnit) {
    const WeightCase cases[] = {
        {"+0012.3456g", 12.3456, 4, "g"},
        {"-0012.5000g", -12.5, 4, "g"},
        {"+ 001.2345g", 1.2345, 4, "g"},
        {"  12.345 ct", 12.345, 3, "ct"},
        {"+00000000kg", 0.0, 0, "kg"},
        {"+0000000000", 0.0, 0, ""},
        {"00001.2345g", 1.2345, 4, "g"},
        {"+1234567.g ", 1234567.0, 0, "g"},
        {"+.5000    g", 0.5, 4, "g"},
        {"+12.34.56 g", std::nullopt, 0, ""},
        {"+0010.0\x01"
         "02g",
         std::nullopt, 0, ""},
        {"+0010.00?2g", std::nullopt, 0, ""},
        {"+0010.0002\x7F", std::nullopt, 0, ""},
        {"+0010.0002g\r", std::nullopt, 0, ""},
        {"+0010.0002g?", std::nullopt, 0, ""},
        {"+0010.0002 g", 10.0002, 4, "g"},
        {"+0010.0002\t", 10.0002, 4, ""},
        {"+0010.0002\xBF\xCB", 10.0002, 4, "\xBF\xCB"},
        {"  OVERLOAD ", std::nullopt, 0, ""},
        {"+ .   g    ", std::nullopt, 0, ""},
        {"           ", std::nullopt, 0, ""},
        {"--12.0    g", std::nullopt, 0, ""},
        {"+" + std::string(400, '9') + "g", std::nullopt, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        const auto parsed = parseWeight(c.raw);
        // This assertion stops the row before an unexpected success or failure could lead to
        // dereferencing an empty result.
        ASSERT_EQ(parsed.has_value(), c.value.has_value());
        if (!parsed)
            continue;
        EXPECT_DOUBLE_EQ(parsed->value, *c.value);
        EXPECT_EQ(parsed->decimals, c.decimals);
        EXPECT_EQ(parsed->unit, c.unit);
    }
}

} // namespace
