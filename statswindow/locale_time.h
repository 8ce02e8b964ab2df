// The record file's time text read back as the locale's date-time text that wrote it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

// GBK text in the form DateTimeToStr makes (the date alone at midnight), as milliseconds since
// the epoch; nothing when it does not read.
std::optional<std::int64_t> readLocaleDateTime(std::string_view Gbk);

// The same reading with the locale and formats as they are now, for another thread to use: each
// reader keeps its own last text.
std::function<std::optional<std::int64_t>(std::string_view Gbk)> localeTimeReader();
