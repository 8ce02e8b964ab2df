// One line of the record file, GBK: time, balance number and weight, ended by CR LF.
#pragma once

#include <string>

// Every field goes in byte for byte as given: no blanks, quoting or escaping.
std::string recordLine(const std::string& TimeText, const std::string& BalanceNumber,
                       const std::string& WeightText);
