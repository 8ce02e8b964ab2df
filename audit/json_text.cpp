/*
 * Writes JSON numbers and objects with members in the given order, as {"a":1,"b":2}, with a comma
 * before every member after the first.
 */
#include "json_text.h"

std::string jsonNumber(std::int64_t Value) {
    return std::to_string(Value);
}

std::string jsonObject(const JsonMembers& Members) {
    std::string out = "{";
    for (const auto& [key, value] : Members) {
        if (out.size() > 1)
            out += ',';
        out += jsonString(key) + ":" + value;
    }
    return out + "}";
}
