/*
 * Checks DecimalQuantity, an exact decimal whose text keeps the decimals it was given, against
 * typed text, arithmetic, rounding, percentages, unit changes and a balance's reply bytes.
 * Operations that would overflow or drop digits return an empty optional instead of a wrong value.
 */
#include "decimal_quantity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

DecimalQuantity q(const char* Text) {
    return DecimalQuantity::parse(Text).value();
}

// Text keeps the typed decimals but drops a plus sign and leading zeros. The largest whole number
// accepted is INT64_MAX and the finest scale is eighteen decimals, and one step past either is
// refused, as are exponents, commas and full-width digits.
TEST(DecimalQuantity, ParsesTypedAndWrittenNumbersExactly) {
    const struct {
        const char* text;
        std::optional<std::string> written;
    } cases[] = {
        {"500", "500"},
        {" 499.80 ", "499.80"},
        {"+0012.3456", "12.3456"},
        {"-0.5", "-0.5"},
        {".5", "0.5"},
        {"7.", "7"},
        {"0.000000000000000001", "0.000000000000000001"},
        {"9223372036854775807", "9223372036854775807"},
        {"9223372036854775808", std::nullopt},
        {"0.0000000000000000001", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1e3", std::nullopt},
        {"12,5", std::nullopt},
        {"１２", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<DecimalQuantity> value = DecimalQuantity::parse(c.text);
        ASSERT_EQ(value.has_value(), c.written.has_value()) << c.text;
        if (value) {
            EXPECT_EQ(value->text(), *c.written) << c.text;
        }
    }
}

TEST(DecimalQuantity, ComparesAndAddsAcrossScalesWithoutRounding) {
    EXPECT_EQ(q("1.50"), q("1.5"));
    // Both texts become the same double, so only an exact comparison can order them.
    EXPECT_LT(q("0.1"), q("0.10000000000000001"));
    EXPECT_GT(q("-0.001"), q("-0.01"));
    EXPECT_EQ(add(q("0.1"), q("0.2"))->text(), "0.3");
    // A difference takes the finer scale, so 500 − 15.0 is 485.0.
    EXPECT_EQ(subtract(q("500"), q("15.0"))->text(), "485.0");
    EXPECT_EQ(subtract(q("0"), q("0.0001"))->text(), "-0.0001");
    EXPECT_FALSE(add(q("9223372036854775807"), q("1")));
    EXPECT_FALSE(subtract(q("-9223372036854775807"), q("2")));
    EXPECT_EQ(DecimalQuantity::fromUnits(INT64_MIN, 0)->text(), "-9223372036854775808");
}

TEST(DecimalQuantity, RoundsAsAskedAndRefusesToLoseDigitsSilently) {
    // roundedUpTo goes toward +∞, so −4.49 becomes −4.4; roundedTo takes halves away from zero, so
    // 2.45 becomes 2.5 and −2.45 becomes −2.5.
    EXPECT_EQ(q("4.491").roundedUpTo(1)->text(), "4.5");
    EXPECT_EQ(q("4.5").roundedUpTo(1)->text(), "4.5");
    EXPECT_EQ(q("-4.49").roundedUpTo(1)->text(), "-4.4");
    EXPECT_EQ(q("2.45").roundedTo(1)->text(), "2.5");
    EXPECT_EQ(q("-2.45").roundedTo(1)->text(), "-2.5");
    EXPECT_EQ(q("2.44").roundedTo(1)->text(), "2.4");
    // withScale only adds zeros: 2.55 at one decimal would lose its 5, and 9223372036854775807
    // with one more decimal no longer fits, so both results are empty.
    EXPECT_EQ(q("2.5").withScale(3)->text(), "2.500");
    EXPECT_FALSE(q("2.55").withScale(1));
    EXPECT_FALSE(q("9223372036854775807").withScale(1));
}

TEST(DecimalQuantity, PercentagesAreExactBeforeRoundingUp) {
    // 4.5 % of 100.1 is exactly 4.5045, which rounds up to 4.6; 4.5 % of 100 is exactly 4.5 and
    // stays.
    EXPECT_EQ(percentRoundedUp(q("100.1"), q("4.5"), 1)->text(), "4.6");
    EXPECT_EQ(percentRoundedUp(q("100"), q("4.5"), 1)->text(), "4.5");
    EXPECT_EQ(percentRoundedUp(q("250"), q("5"), 4)->text(), "12.5000");
}

TEST(DecimalQuantity, ConvertsBetweenUnitsExactly) {
    // Each step between units moves the decimal point by three places and keeps the digits, so
    // 15.0 g is 0.0150 kg; unit names are case-sensitive.
    EXPECT_EQ(convert(q("0.5"), MassUnit::kg, MassUnit::g)->text(), "500");
    EXPECT_EQ(convert(q("250"), MassUnit::mg, MassUnit::g)->text(), "0.250");
    EXPECT_EQ(convert(q("0.1"), MassUnit::g, MassUnit::mg)->text(), "100");
    EXPECT_EQ(convert(q("15.0"), MassUnit::g, MassUnit::kg)->text(), "0.0150");
    EXPECT_EQ(convert(q("3"), MassUnit::kg, MassUnit::mg)->text(), "3000000");
    EXPECT_EQ(massUnitFrom("kg"), MassUnit::kg);
    EXPECT_FALSE(massUnitFrom("KG"));
    EXPECT_FALSE(massUnitFrom("ct"));
}

// A reply is a sign, digits padded with zeros or spaces, and a unit. OVERLOAD or a control byte
// among the digits gives no weight, and the literal is split after \x01 because a hex escape would
// otherwise take in the 02.
TEST(DecimalQuantity, ReadsAReplysNumberFromItsBytes) {
    const struct {
        const char* raw;
        std::optional<std::string> value;
        std::string unit;
    } cases[] = {
        {"+0499.8   g", "499.8", "g"},
        {"-0012.5000g", "-12.5000", "g"},
        {"+ 001.2345g", "1.2345", "g"},
        {"+.5000    g", "0.5000", "g"},
        {"+1234567.kg", "1234567", "kg"},
        // Digits a double would round: 0.1 + 0.2 must not become 0.30000000000000004.
        {"+0.30000000000000001g", "0.30000000000000001", "g"},
        {"  OVERLOAD ", std::nullopt, ""},
        {"+0010.0\x01"
         "02g",
         std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const std::optional<ExactWeight> weight = parseExactWeight(c.raw);
        ASSERT_EQ(weight.has_value(), c.value.has_value()) << c.raw;
        if (!weight)
            continue;
        EXPECT_EQ(weight->value.text(), *c.value) << c.raw;
        EXPECT_EQ(weight->unit, c.unit) << c.raw;
    }
}

} // namespace
