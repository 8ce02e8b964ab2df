// One line of the record file, GBK, both ways: 测量时间:<time>,天平编号=<n>,重量:<weight>, ended
// by CR LF.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Every field goes in byte for byte as given: no blanks, quoting or escaping. Only the weight,
// which comes off the line and may be noise, is made fit first (see recordableText).
std::string recordLine(const std::string& TimeText, const std::string& BalanceNumber,
                       const std::string& WeightText);

// The fields of a line as written, its line end already taken off; nothing when the line is not
// a record line. They view Line's bytes.
struct RecordLineFields {
    std::string_view time;
    std::string_view balance;
    std::string_view weight;
};
std::optional<RecordLineFields> splitRecordLine(std::string_view Line);

// Text that keeps the line one whole line of GBK: each control byte and each byte that does not
// begin a GBK character becomes '?'; everything else is kept as it came.
std::string recordableText(std::string_view Text);
