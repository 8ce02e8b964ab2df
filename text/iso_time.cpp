#include "iso_time.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <ctime>

namespace {

std::int64_t floorDivide(std::int64_t Value, std::int64_t Divisor) {
    const std::int64_t quotient = Value / Divisor;
    return (Value % Divisor != 0 && (Value < 0) != (Divisor < 0)) ? quotient - 1 : quotient;
}

// As printf's %0Nd: at least Width characters, the sign among them, zeros between.
void appendPadded(std::string& Out, long Value, int Width) {
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, Value < 0 ? -Value : Value).ptr;
    if (Value < 0) {
        Out += '-';
        --Width;
    }
    Out.append(static_cast<std::size_t>(std::max<long>(0, Width - (end - text))), '0');
    Out.append(text, end);
}

} // namespace

// Every published reading carries one of these: digits written in place, not through printf's
// format parsing.
std::string isoLocalTime(std::int64_t TimeMs) {
    const std::int64_t seconds = floorDivide(TimeMs, 1000);
    const auto millis = static_cast<int>(TimeMs - seconds * 1000);
    const auto clock = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&clock, &local))
        return {};
    const long offset = local.tm_gmtoff;
    const long offsetMinutes = (offset < 0 ? -offset : offset) / 60;
    std::string text;
    text.reserve(32);
    appendPadded(text, local.tm_year + 1900L, 4);
    text += '-';
    appendPadded(text, local.tm_mon + 1, 2);
    text += '-';
    appendPadded(text, local.tm_mday, 2);
    text += 'T';
    appendPadded(text, local.tm_hour, 2);
    text += ':';
    appendPadded(text, local.tm_min, 2);
    text += ':';
    appendPadded(text, local.tm_sec, 2);
    text += '.';
    appendPadded(text, millis, 3);
    text += offset < 0 ? '-' : '+';
    appendPadded(text, offsetMinutes / 60, 2);
    text += ':';
    appendPadded(text, offsetMinutes % 60, 2);
    return text;
}
