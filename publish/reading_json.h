// One weight reading as the JSON object a broker's subscribers receive.
#pragma once

#include "reading.h"

#include <cstdint>
#include <string>

// {"seq":N,"time":"...","balance":"...","raw":"...","value":V,"unit":"...","source":"..."}:
// the local time with milliseconds and the UTC offset; balance and raw as UTF-8 from GBK; value
// and unit split as the statistics split them, both null when the reply holds no number.
std::string readingJson(const ShownReading& reading, std::uint64_t seq);
