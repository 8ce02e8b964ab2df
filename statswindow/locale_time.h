// The record file's time text read back as the locale's date-time text that wrote it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

// A reader of GBK text in the form DateTimeToStr makes (the date alone at midnight), as
// milliseconds since the epoch, nothing when it does not read; with the locale and formats as
// they are when it is made, so that another thread may use it. Each reader keeps its own last
// text.
std::function<std::optional<std::int64_t>(std::string_view Gbk)> localeTimeReader();
