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

// The text up to the second and the zone's offset, for one second: readings come many a second,
// and the calendar and zone lookup costs several times what the rest does. A tzset() that changes
// the zone changes tzname and timezone, which are part of the key.
struct SecondTexts {
    std::int64_t seconds = 0;
    const char* zone[2] = {nullptr, nullptr};
    long standardOffset = 0;
    bool valid = false;
    std::string date;   // 2026-12-12T09:03:07.
    std::string offset; // +08:00
};

bool fillSecond(SecondTexts& texts, std::int64_t seconds) {
    const auto clock = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&clock, &local))
        return false;
    const long offset = local.tm_gmtoff;
    const long offsetMinutes = (offset < 0 ? -offset : offset) / 60;
    std::string& date = texts.date;
    date.clear();
    appendPadded(date, local.tm_year + 1900L, 4);
    date += '-';
    appendPadded(date, local.tm_mon + 1, 2);
    date += '-';
    appendPadded(date, local.tm_mday, 2);
    date += 'T';
    appendPadded(date, local.tm_hour, 2);
    date += ':';
    appendPadded(date, local.tm_min, 2);
    date += ':';
    appendPadded(date, local.tm_sec, 2);
    date += '.';
    texts.offset.clear();
    texts.offset += offset < 0 ? '-' : '+';
    appendPadded(texts.offset, offsetMinutes / 60, 2);
    texts.offset += ':';
    appendPadded(texts.offset, offsetMinutes % 60, 2);
    texts.seconds = seconds;
    texts.zone[0] = tzname[0];
    texts.zone[1] = tzname[1];
    texts.standardOffset = timezone;
    texts.valid = true;
    return true;
}

} // namespace

std::string isoLocalTime(std::int64_t TimeMs) {
    const std::int64_t seconds = floorDivide(TimeMs, 1000);
    const auto millis = static_cast<int>(TimeMs - seconds * 1000);
    thread_local SecondTexts last;
    const bool same = last.valid && last.seconds == seconds && last.zone[0] == tzname[0] &&
                      last.zone[1] == tzname[1] && last.standardOffset == timezone;
    if (!same && !fillSecond(last, seconds))
        return {};
    std::string text;
    text.reserve(last.date.size() + 3 + last.offset.size());
    text += last.date;
    appendPadded(text, millis, 3);
    text += last.offset;
    return text;
}
