/*
 * Turns record-file bytes into series entries. feed splits the bytes at CR or LF, gathers a line
 * across pieces in partial and drops any line past LongestLine; each finished non-empty line goes
 * to takeLine, which splits it, parses the weight, reads its time with the locale reader and then
 * readNumericDateTime, and adds it to Into. finish must follow the last feed to count a cut-off
 * last line. readNumericDateTime checks each field's shape and range, then lets mktime confirm the
 * date exists.
 */
#include "record_reader.h"

#include "record_line.h"

#include <charconv>
#include <ctime>
#include <utility>

namespace {

// Reads an unsigned number of 1 to Max digits at Text's start.
bool takeNumber(std::string_view& Text, int MaxDigits, int& Out) {
    std::size_t digits = 0;
    while (digits < Text.size() && digits < static_cast<std::size_t>(MaxDigits) &&
           Text[digits] >= '0' && Text[digits] <= '9')
        ++digits;
    if (digits == 0)
        return false;
    // Cannot fail: at most four digits, all decimal, always fit an int.
    std::from_chars(Text.data(), Text.data() + digits, Out);
    Text.remove_prefix(digits);
    return true;
}

bool take(std::string_view& Text, char Expected) {
    if (Text.empty() || Text.front() != Expected)
        return false;
    Text.remove_prefix(1);
    return true;
}

} // namespace

std::optional<std::int64_t> readNumericDateTime(std::string_view Text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Four digits: "5/6/24" is a locale's month, day and year, not the year 5.
    const std::size_t before = Text.size();
    // Exactly four digits, so "24-5-6" is refused.
    if (!takeNumber(Text, 4, year) || before - Text.size() != 4)
        return std::nullopt;
    // The separator is remembered so the second one must match: "2024-05/06" is refused.
    const char separator = Text.empty() ? '\0' : Text.front();
    if (separator != '-' && separator != '/')
        return std::nullopt;
    Text.remove_prefix(1);
    if (!takeNumber(Text, 2, month) || !take(Text, separator) || !takeNumber(Text, 2, day))
        return std::nullopt;
    if (!Text.empty()) {
        // At least one space between date and time, then any number more.
        if (!take(Text, ' '))
            return std::nullopt;
        while (take(Text, ' ')) {
        }
        // One or two digits per field, so "9:5:3" reads as 09:05:03; all three fields are required
        // and nothing may follow.
        if (!takeNumber(Text, 2, hour) || !take(Text, ':') || !takeNumber(Text, 2, minute) ||
            !take(Text, ':') || !takeNumber(Text, 2, second) || !Text.empty())
            return std::nullopt;
    }
    // Days up to 31 pass here; the month's real length is checked after mktime.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    // mktime's -1 is also the second before 1970 under UTC: only a failure leaves the week day
    // unset.
    local.tm_wday = -1;
    const std::time_t seconds = std::mktime(&local);
    // mktime moves 31 April on to 1 May: such a date was never written.
    if ((seconds == static_cast<std::time_t>(-1) && local.tm_wday == -1) || local.tm_mday != day ||
        local.tm_mon != month - 1)
        return std::nullopt;
    // Whole seconds only.
    return static_cast<std::int64_t>(seconds) * 1000;
}

RecordLineReader::RecordLineReader(TimeTextReader LocaleTime, WeightSeries& Into)
    : localeTime(std::move(LocaleTime)), into(Into) {}

void RecordLineReader::feed(std::string_view Bytes) {
    while (!Bytes.empty()) {
        // CR LF yields an empty line between CR and LF, which is skipped below: "a\r\nb" takes "a"
        // at the CR, skips the empty line at the LF, then holds "b". The same holds when CR and LF
        // fall in different pieces.
        const std::size_t end = Bytes.find_first_of("\r\n");
        const std::string_view piece = Bytes.substr(0, end);
        // Once a line overflows, its bytes are discarded up to its line end and it is counted
        // once.
        if (!overlong && partial.size() + piece.size() > LongestLine) {
            overlong = true;
            partial.clear();
        }
        if (!overlong)
            partial.append(piece);
        if (end == std::string_view::npos)
            return;
        // Drops one line-end byte.
        Bytes.remove_prefix(end + 1);
        if (overlong)
            ++unrecognised_;
        else if (!partial.empty())
            takeLine(partial);
        partial.clear();
        overlong = false;
    }
}

void RecordLineReader::finish() {
    if (overlong || !partial.empty())
        ++unrecognised_;
    partial.clear();
    overlong = false;
}

void RecordLineReader::takeLine(std::string_view Line) {
    const std::optional<RecordLineFields> record = splitRecordLine(Line);
    if (!record) {
        ++unrecognised_;
        return;
    }
    const std::optional<WeightValue> weight = parseWeight(record->weight);
    if (!weight) {
        // Counted by the series as not a number, not as unrecognised.
        into.countNotANumber();
        return;
    }
    // An empty function means no locale reader.
    std::optional<std::int64_t> time = localeTime ? localeTime(record->time) : std::nullopt;
    if (!time)
        time = readNumericDateTime(record->time);
    // An untimed entry keeps the whole line as raw, so its unreadable time stays visible.
    into.add(time, record->balance, time ? record->weight : Line, *weight);
}

std::uint64_t readRecordLines(std::string_view Bytes, const TimeTextReader& LocaleTime,
                              WeightSeries& Into) {
    RecordLineReader reader(LocaleTime, Into);
    reader.feed(Bytes);
    reader.finish();
    return reader.unrecognised();
}
