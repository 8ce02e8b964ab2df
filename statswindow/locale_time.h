// The record file's time text read back as the locale's date-time text that wrote it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// GBK text in the form DateTimeToStr makes (the date alone at midnight), as milliseconds since
// the epoch; nothing when it does not read.
std::optional<std::int64_t> readLocaleDateTime(std::string_view Gbk);
