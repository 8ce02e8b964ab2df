// One line of the record file, GBK: time, balance number and weight, ended by CR LF.
#pragma once

#include <string>
#include <string_view>

// Every field goes in byte for byte as given: no blanks, quoting or escaping. Only the weight,
// which comes off the line and may be noise, is made fit first (see recordableText).
std::string recordLine(const std::string& TimeText, const std::string& BalanceNumber,
                       const std::string& WeightText);

// Text that keeps the line one whole line of GBK: each control byte and each byte that does not
// begin a GBK character becomes '?'; everything else is kept as it came.
std::string recordableText(std::string_view Text);
