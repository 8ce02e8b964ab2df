/*
 * Exact decimal arithmetic on 64-bit units and a scale: operations widen to 128 bits, align their
 * operands to a common scale and narrow back through fromWide, so a result that leaves 64 bits
 * comes back as nothing instead of wrapping. parse builds units digit by digit from text, the two
 * rounding methods share divideRounded, and convert moves the scale by three digits per unit step.
 */
#include "decimal_quantity.h"

#include "reading.h"

#include <limits>

namespace {

// Products of two 64-bit units, or of a unit and 10^18, fit here; wideTenTo is called with powers
// up to 36, still inside this range.
__extension__ typedef __int128 Wide;

// Called only with scale differences within 0..MaxScale, and 10^18 still fits 64 bits.
constexpr std::int64_t tenTo(int Power) {
    std::int64_t value = 1;
    for (int i = 0; i < Power; ++i)
        value *= 10;
    return value;
}

Wide wideTenTo(int Power) {
    Wide value = 1;
    for (int i = 0; i < Power; ++i)
        value *= 10;
    return value;
}

bool fits(Wide Value) {
    return Value >= std::numeric_limits<std::int64_t>::min() &&
           Value <= std::numeric_limits<std::int64_t>::max();
}

// Quotient rounded as asked; Divisor positive.
Wide divideRounded(Wide Value, Wide Divisor, bool HalfAwayFromZero) {
    // C++ division truncates towards zero, so the remainder carries Value's sign.
    Wide quotient = Value / Divisor;
    const Wide remainder = Value % Divisor;
    if (remainder == 0)
        return quotient;
    if (HalfAwayFromZero) {
        // 125/10 gives 12 with remainder 5; twice 5 reaches the divisor, so the result is 13, and
        // −125 gives −13.
        const Wide twice = (remainder < 0 ? -remainder : remainder) * 2;
        if (twice >= Divisor)
            quotient += Value < 0 ? -1 : 1;
        return quotient;
    }
    // Towards +infinity: truncation went down only for a positive value.
    return Value > 0 ? quotient + 1 : quotient;
}

std::optional<DecimalQuantity> fromWide(Wide Units, int Scale) {
    if (!fits(Units))
        return std::nullopt;
    return DecimalQuantity::fromUnits(static_cast<std::int64_t>(Units), Scale);
}

} // namespace

std::optional<MassUnit> massUnitFrom(std::string_view Text) {
    if (Text == "mg")
        return MassUnit::mg;
    if (Text == "g")
        return MassUnit::g;
    if (Text == "kg")
        return MassUnit::kg;
    return std::nullopt;
}

std::string_view massUnitText(MassUnit Unit) {
    switch (Unit) {
    case MassUnit::mg:
        return "mg";
    case MassUnit::g:
        return "g";
    case MassUnit::kg:
        return "kg";
    }
    return "g";
}

std::optional<DecimalQuantity> DecimalQuantity::fromUnits(std::int64_t Units, int Scale) {
    // Only the scale is checked; any 64-bit units are accepted.
    if (Scale < 0 || Scale > MaxScale)
        return std::nullopt;
    DecimalQuantity out;
    out.units_ = Units;
    out.scale_ = Scale;
    return out;
}

std::optional<DecimalQuantity> DecimalQuantity::parse(std::string_view Text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!Text.empty() && blank(Text.front()))
        Text.remove_prefix(1);
    while (!Text.empty() && blank(Text.back()))
        Text.remove_suffix(1);
    bool negative = false;
    if (!Text.empty() && (Text.front() == '+' || Text.front() == '-')) {
        negative = Text.front() == '-';
        Text.remove_prefix(1);
    }
    Wide units = 0;
    int scale = 0;
    int digits = 0;
    bool point = false;
    for (const char c : Text) {
        // A second point falls through to the last branch and rejects the text.
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            units = units * 10 + (c - '0');
            ++digits;
            // Trailing zeros keep their place: "1.50" reads as 150 at scale 2, and text() writes
            // it back as 1.50.
            scale += point ? 1 : 0;
            // Leading zeros cost nothing; only the value has to fit.
            if (units > std::numeric_limits<std::int64_t>::max() || scale > MaxScale)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    // Rejects an empty text, a bare sign or a lone point; "5." and ".5" pass.
    if (digits == 0)
        return std::nullopt;
    // The bound is checked on the magnitude, so the most negative 64-bit value cannot be read.
    return fromUnits(static_cast<std::int64_t>(negative ? -units : units), scale);
}

std::optional<DecimalQuantity> DecimalQuantity::withScale(int Scale) const {
    if (Scale < 0 || Scale > MaxScale)
        return std::nullopt;
    if (Scale >= scale_)
        return fromWide(Wide(units_) * wideTenTo(Scale - scale_), Scale);
    const std::int64_t divisor = tenTo(scale_ - Scale);
    // Narrowing must be exact: 1.50 to scale 1 is 1.5, but 1.55 gives nothing.
    if (units_ % divisor != 0)
        return std::nullopt;
    return fromUnits(units_ / divisor, Scale);
}

std::optional<DecimalQuantity> DecimalQuantity::roundedTo(int Scale) const {
    if (Scale < 0 || Scale > MaxScale)
        return std::nullopt;
    if (Scale >= scale_)
        return withScale(Scale);
    // To two digits, 2.345 gives 2.35 and −2.345 gives −2.35.
    return fromWide(divideRounded(units_, tenTo(scale_ - Scale), true), Scale);
}

std::optional<DecimalQuantity> DecimalQuantity::roundedUpTo(int Scale) const {
    if (Scale < 0 || Scale > MaxScale)
        return std::nullopt;
    if (Scale >= scale_)
        return withScale(Scale);
    // 2.341 gives 2.35, while −2.349 gives −2.34 because the truncated quotient is already the
    // upper one.
    return fromWide(divideRounded(units_, tenTo(scale_ - Scale), false), Scale);
}

std::string DecimalQuantity::text() const {
    // The magnitude as unsigned: the most negative value has no positive counterpart.
    std::uint64_t magnitude =
        units_ < 0 ? 0 - static_cast<std::uint64_t>(units_) : static_cast<std::uint64_t>(units_);
    std::string digits = std::to_string(magnitude);
    // Units 5 at scale 3: "5" is padded to "0005", then the point goes three digits from the end,
    // giving "0.005".
    if (static_cast<int>(digits.size()) <= scale_)
        digits.insert(0, static_cast<std::size_t>(scale_) + 1 - digits.size(), '0');
    if (scale_ > 0)
        digits.insert(digits.size() - static_cast<std::size_t>(scale_), 1, '.');
    return units_ < 0 ? "-" + digits : digits;
}

std::strong_ordering operator<=>(const DecimalQuantity& A, const DecimalQuantity& B) {
    const int scale = A.scale_ > B.scale_ ? A.scale_ : B.scale_;
    // Aligned in 128 bits, so the widest shift, 10^18 on a 64-bit value, cannot overflow.
    const Wide a = Wide(A.units_) * wideTenTo(scale - A.scale_);
    const Wide b = Wide(B.units_) * wideTenTo(scale - B.scale_);
    return a < b ? std::strong_ordering::less
                 : (a > b ? std::strong_ordering::greater : std::strong_ordering::equal);
}

bool operator==(const DecimalQuantity& A, const DecimalQuantity& B) {
    return (A <=> B) == std::strong_ordering::equal;
}

std::optional<DecimalQuantity> add(const DecimalQuantity& A, const DecimalQuantity& B) {
    const int scale = A.scale() > B.scale() ? A.scale() : B.scale();
    // 1.5 + 0.25 is 150 + 25 = 175 at scale 2, which is 1.75.
    return fromWide(Wide(A.units()) * wideTenTo(scale - A.scale()) +
                        Wide(B.units()) * wideTenTo(scale - B.scale()),
                    scale);
}

std::optional<DecimalQuantity> subtract(const DecimalQuantity& A, const DecimalQuantity& B) {
    const int scale = A.scale() > B.scale() ? A.scale() : B.scale();
    return fromWide(Wide(A.units()) * wideTenTo(scale - A.scale()) -
                        Wide(B.units()) * wideTenTo(scale - B.scale()),
                    scale);
}

std::optional<DecimalQuantity> percentRoundedUp(const DecimalQuantity& Value,
                                                const DecimalQuantity& Percent, int Scale) {
    if (Scale < 0 || Scale > DecimalQuantity::MaxScale)
        return std::nullopt;
    // Value × Percent has scale a + b; dividing by 100 adds two digits more.
    const int productScale = Value.scale() + Percent.scale() + 2;
    // Value 250.0 and Percent 2.5 give product 2500 × 25 = 62500 at scale 4; at Scale 2 the drop
    // is 2, leaving 625, which is 6.25.
    const Wide product = Wide(Value.units()) * Wide(Percent.units());
    if (Scale >= productScale) {
        const Wide widened = product * wideTenTo(Scale - productScale);
        return fromWide(widened, Scale);
    }
    const int drop = productScale - Scale;
    if (drop > 36)
        return fromWide(product > 0 ? 1 : 0, Scale);
    return fromWide(divideRounded(product, wideTenTo(drop), false), Scale);
}

std::optional<DecimalQuantity> convert(const DecimalQuantity& Value, MassUnit From, MassUnit To) {
    const auto steps = [](MassUnit Unit) {
        return Unit == MassUnit::mg ? 0 : (Unit == MassUnit::g ? 1 : 2);
    };
    // mg, g and kg are steps 0, 1 and 2, so kg to g gives shift 3 and g to kg gives −3.
    const int shift = 3 * (steps(From) - steps(To));
    if (shift == 0)
        return Value;
    // 1.250 kg to g is units 1250 at scale 0, which is 1250 g.
    if (shift > 0) {
        // To a smaller unit: fewer digits after the point, or more units.
        if (Value.scale() >= shift)
            return DecimalQuantity::fromUnits(Value.units(), Value.scale() - shift);
        // 1.5 kg to g is 15 × 10^2 = 1500 at scale 0.
        return fromWide(Wide(Value.units()) * wideTenTo(shift - Value.scale()), 0);
    }
    // To a larger unit the scale grows: 1250 g to kg is 1250 at scale 3, which is 1.250; nothing
    // comes back past MaxScale.
    return DecimalQuantity::fromUnits(Value.units(), Value.scale() - shift);
}

std::optional<ExactWeight> parseExactWeight(std::string_view Raw) {
    const std::optional<WeightValue> weight = parseWeight(Raw);
    if (!weight)
        return std::nullopt;
    // The number is read from its text, never through a double; a reply that parseWeight accepts
    // still fails here when its number breaks parse's rules or needs more than 64 bits.
    const std::optional<DecimalQuantity> value = DecimalQuantity::parse(weight->number);
    if (!value)
        return std::nullopt;
    return ExactWeight{*value, weight->unit};
}
