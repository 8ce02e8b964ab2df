// The little JSON the audit trail writes: strings and numbers, one object per line.
#pragma once

#include "json_string.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Members in order; each value already JSON.
using JsonMembers = std::vector<std::pair<std::string, std::string>>;
std::string jsonNumber(std::int64_t Value);
std::string jsonObject(const JsonMembers& Members);
