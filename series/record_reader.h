// Reading back the record files the window writes: GBK lines
// 测量时间:<time>,天平编号=<n>,重量:<weight>, ended by CR LF.
#pragma once

#include "weight_series.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Reads a time text (GBK) as milliseconds since the epoch, or nothing.
using TimeTextReader = std::function<std::optional<std::int64_t>(std::string_view Gbk)>;

// Y-M-D or Y/M/D, optionally followed by h:m:s, as local time.
std::optional<std::int64_t> readNumericDateTime(std::string_view Text);

// Each record line joins Into, in order: its time read by LocaleTime, then by the numeric forms;
// a time neither reads keeps the line's place with no time and the whole line as its raw text.
// A weight that is not a number is counted as such. Returns the number of non-empty lines that
// are not record lines.
std::uint64_t readRecordLines(std::string_view Bytes, const TimeTextReader& LocaleTime,
                              WeightSeries& Into);

// The whole file's bytes; false with the system's reason when it cannot be read.
bool readWholeFile(const std::string& Path, std::string& Bytes, std::string& Reason);
