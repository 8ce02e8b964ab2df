// JSON strings, the one writer for every message and trail line the program makes.
#pragma once

#include <string>
#include <string_view>

// Appends Utf8 as a JSON string with its quotes. Quotes, backslashes and control bytes are
// escaped; bytes that are not UTF-8 are kept as \u00XX, so the result is valid JSON whatever a
// file name or a reading holds.
void appendJsonString(std::string& Out, std::string_view Utf8);
// The same as a string of its own.
std::string jsonString(std::string_view Utf8);
