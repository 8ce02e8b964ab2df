#include "reading.h"

#include <charconv>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A control byte, or the "?" the record file writes for one: noise on the line, not a unit.
bool isNoise(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == '?';
}

// Text without digits or noise; a rest with any of them means the reply is not a number.
bool isUnit(std::string_view text) {
    for (const char c : text)
        if (isDigit(c) || isNoise(c))
            return false;
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<WeightValue> parseWeight(std::string_view raw) {
    std::size_t at = 0;
    while (at < raw.size() && isBlank(raw[at]))
        ++at;
    bool negative = false;
    if (at < raw.size() && (raw[at] == '+' || raw[at] == '-')) {
        negative = raw[at] == '-';
        ++at;
        while (at < raw.size() && isBlank(raw[at]))
            ++at;
    }
    const std::size_t numberStart = at;
    int digits = 0;
    int decimals = 0;
    bool point = false;
    for (; at < raw.size(); ++at) {
        if (isDigit(raw[at])) {
            ++digits;
            decimals += point ? 1 : 0;
        } else if (raw[at] == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    if (digits == 0)
        return std::nullopt;
    // from_chars takes neither a leading '+' nor a bare trailing point, and ignores the locale.
    std::string number(raw.substr(numberStart, at - numberStart));
    if (number.back() == '.')
        number.pop_back();
    if (number.front() == '.')
        number.insert(number.begin(), '0');
    const std::string_view unit = trimmed(raw.substr(at));
    if (!isUnit(unit))
        return std::nullopt;
    WeightValue out;
    // A record line may hold more digits than a double takes: such a weight is not a number.
    if (std::from_chars(number.data(), number.data() + number.size(), out.value).ec != std::errc())
        return std::nullopt;
    if (negative)
        out.value = -out.value;
    out.decimals = decimals;
    out.number = negative ? "-" + number : number;
    out.unit = std::string(unit);
    return out;
}
