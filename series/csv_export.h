// The series as a CSV file a spreadsheet opens at once: UTF-8 with a byte-order mark, CR LF,
// fields quoted where RFC 4180 needs it.
#pragma once

#include "weight_series.h"

#include <cstdint>
#include <optional>
#include <string>

// Every reading of the series, all segments, under the header 时间,天平编号,重量,单位,原始读数.
std::string seriesCsv(const WeightSeries& Series);

// The weight with its own decimals and "." as the point.
std::string plainDecimal(double Value, int Decimals);
// The field as it stands, or quoted with its quotes doubled when it holds a comma, a quote, CR
// or LF.
std::string csvField(const std::string& Utf8);
