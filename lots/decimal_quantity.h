// Weights as exact decimals: whole units of 10^-scale in 64 bits, read from a reply's text and
// never through a double, so that a verdict turns on the digits the balance wrote.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class MassUnit { mg, g, kg };

// "mg", "g" or "kg" exactly as a balance or the set-up form writes them; nothing for any other.
std::optional<MassUnit> massUnitFrom(std::string_view Text);
std::string_view massUnitText(MassUnit Unit);

class DecimalQuantity {
public:
    // Room for 18 digits after the point; more would not fit 64-bit units anyway.
    static constexpr int MaxScale = 18;

    DecimalQuantity() = default;
    // Nothing when Scale lies outside 0..MaxScale.
    static std::optional<DecimalQuantity> fromUnits(std::int64_t Units, int Scale);
    // An optional sign, digits with at most one point, blanks around; as typed or as a balance
    // writes its number. Nothing for anything else or more digits than 64 bits hold.
    static std::optional<DecimalQuantity> parse(std::string_view Text);

    std::int64_t units() const { return units_; }
    int scale() const { return scale_; }
    bool isNegative() const { return units_ < 0; }
    bool isZero() const { return units_ == 0; }

    // The same value with Scale digits after the point: nothing when that would lose digits or
    // overflow.
    std::optional<DecimalQuantity> withScale(int Scale) const;
    // Rounded half away from zero to Scale digits (or widened to them).
    std::optional<DecimalQuantity> roundedTo(int Scale) const;
    // Rounded towards +infinity to Scale digits.
    std::optional<DecimalQuantity> roundedUpTo(int Scale) const;
    // "-12.30": every digit of the scale, a leading zero before the point, '-' for a negative.
    std::string text() const;

    // Values compare exactly whatever their scales: 1.50 == 1.5.
    friend std::strong_ordering operator<=>(const DecimalQuantity& A, const DecimalQuantity& B);
    friend bool operator==(const DecimalQuantity& A, const DecimalQuantity& B);

private:
    std::int64_t units_ = 0;
    int scale_ = 0;
};

// Exact sums and differences at the larger scale; nothing on overflow.
std::optional<DecimalQuantity> add(const DecimalQuantity& A, const DecimalQuantity& B);
std::optional<DecimalQuantity> subtract(const DecimalQuantity& A, const DecimalQuantity& B);
// Value × Numerator / 100, rounded up to Scale digits: a percentage of a quantity.
std::optional<DecimalQuantity> percentRoundedUp(const DecimalQuantity& Value,
                                                const DecimalQuantity& Percent, int Scale);
// The same quantity in another unit, exactly (the scale moves by three digits a step).
std::optional<DecimalQuantity> convert(const DecimalQuantity& Value, MassUnit From, MassUnit To);

// A weight reply's number and unit read from its bytes (ShownReading::raw), with the same
// acceptance as parseWeight: nothing for a reply that is not a number followed by a unit.
struct ExactWeight {
    DecimalQuantity value;
    std::string unit;
};
std::optional<ExactWeight> parseExactWeight(std::string_view Raw);
