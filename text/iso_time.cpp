#include "iso_time.h"

#include <cstdio>
#include <ctime>

namespace {

std::int64_t floorDivide(std::int64_t Value, std::int64_t Divisor) {
    const std::int64_t quotient = Value / Divisor;
    return (Value % Divisor != 0 && (Value < 0) != (Divisor < 0)) ? quotient - 1 : quotient;
}

} // namespace

std::string isoLocalTime(std::int64_t TimeMs) {
    const std::int64_t seconds = floorDivide(TimeMs, 1000);
    const auto millis = static_cast<int>(TimeMs - seconds * 1000);
    const auto clock = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&clock, &local))
        return {};
    const long offset = local.tm_gmtoff;
    const long offsetMinutes = (offset < 0 ? -offset : offset) / 60;
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, millis, offset < 0 ? '-' : '+', offsetMinutes / 60,
                  offsetMinutes % 60);
    return text;
}
