#include "iso_time.h"

#include <cstdio>
#include <ctime>

namespace {

std::int64_t floorDivide(std::int64_t Value, std::int64_t Divisor) {
    const std::int64_t quotient = Value / Divisor;
    return (Value % Divisor != 0 && (Value < 0) != (Divisor < 0)) ? quotient - 1 : quotient;
}

} // namespace

// Every published reading carries one of these, so the common years skip printf's format parsing.
std::string isoLocalTime(std::int64_t TimeMs) {
    const std::int64_t seconds = floorDivide(TimeMs, 1000);
    const auto millis = static_cast<int>(TimeMs - seconds * 1000);
    const auto clock = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&clock, &local))
        return {};
    const long offset = local.tm_gmtoff;
    const long offsetMinutes = (offset < 0 ? -offset : offset) / 60;
    const int year = local.tm_year + 1900;
    char text[48];
    if (year < 0 || year > 9999 || offsetMinutes / 60 > 99) {
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", year,
                      local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                      millis, offset < 0 ? '-' : '+', offsetMinutes / 60, offsetMinutes % 60);
        return text;
    }
    char* at = text;
    const auto digits = [&at](long value, int width) {
        for (int place = width - 1; place >= 0; --place, value /= 10)
            at[place] = static_cast<char>('0' + value % 10);
        at += width;
    };
    const auto mark = [&at](char c) { *at++ = c; };
    digits(year, 4);
    mark('-');
    digits(local.tm_mon + 1, 2);
    mark('-');
    digits(local.tm_mday, 2);
    mark('T');
    digits(local.tm_hour, 2);
    mark(':');
    digits(local.tm_min, 2);
    mark(':');
    digits(local.tm_sec, 2);
    mark('.');
    digits(millis, 3);
    mark(offset < 0 ? '-' : '+');
    digits(offsetMinutes / 60, 2);
    mark(':');
    digits(offsetMinutes % 60, 2);
    return std::string(text, at);
}
