// Reading back the record files the window writes: GBK lines
// 测量时间:<time>,天平编号=<n>,重量:<weight>, ended by CR LF.
#pragma once

#include "weight_series.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Reads a time text (GBK) as milliseconds since the epoch, or nothing.
using TimeTextReader = std::function<std::optional<std::int64_t>(std::string_view Gbk)>;

// Y-M-D or Y/M/D, optionally followed by h:m:s, as local time.
std::optional<std::int64_t> readNumericDateTime(std::string_view Text);

// Record lines fed in pieces of any size, as a file is read: a line may span pieces. A line ends
// at LF, CR LF or a lone CR. Each record line joins Into, in order: its time read by LocaleTime,
// then by the numeric forms; a time neither reads keeps the line's place with no time and the
// whole line as its raw text. A weight that is not a number is counted as such. Memory stays
// constant: a line longer than any record line is counted without being held.
class RecordLineReader {
public:
    static constexpr std::size_t LongestLine = 4096;

    RecordLineReader(TimeTextReader LocaleTime, WeightSeries& Into);

    void feed(std::string_view Bytes);
    // The end of the bytes: a last line without its line end was cut short and is unreadable.
    void finish();
    // Non-empty lines that are not record lines.
    std::uint64_t unrecognised() const { return unrecognised_; }

private:
    void takeLine(std::string_view Line);

    TimeTextReader localeTime;
    WeightSeries& into;
    std::string partial;
    bool overlong = false;
    std::uint64_t unrecognised_ = 0;
};

// All of Bytes through a RecordLineReader; returns its count of unrecognised lines.
std::uint64_t readRecordLines(std::string_view Bytes, const TimeTextReader& LocaleTime,
                              WeightSeries& Into);
