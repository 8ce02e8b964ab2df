// The little JSON the audit trail writes: strings and numbers, one object per line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A JSON string with its quotes. Bytes that are not UTF-8 are kept as \u00XX, so every line
// stays valid JSON whatever a file name holds.
std::string jsonString(std::string_view Utf8);

// The bytes of a string jsonString wrote, from the text between its quotes.
std::string jsonStringBytes(std::string_view Quoted);

// Members in order; each value already JSON.
using JsonMembers = std::vector<std::pair<std::string, std::string>>;
std::string jsonNumber(std::int64_t Value);
std::string jsonObject(const JsonMembers& Members);
