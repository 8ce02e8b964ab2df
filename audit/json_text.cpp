#include "json_text.h"

namespace {

// The length of the UTF-8 sequence starting at I, or 0 when it is not one.
std::size_t sequenceLength(std::string_view Text, std::size_t I) {
    const auto lead = static_cast<unsigned char>(Text[I]);
    std::size_t length = 0;
    if (lead >= 0xc2 && lead <= 0xdf)
        length = 2;
    else if (lead >= 0xe0 && lead <= 0xef)
        length = 3;
    else if (lead >= 0xf0 && lead <= 0xf4)
        length = 4;
    if (length == 0 || I + length > Text.size())
        return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(Text[I + k]) & 0xc0) != 0x80)
            return 0;
    return length;
}

} // namespace

std::string jsonString(std::string_view Utf8) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < Utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(Utf8[i]);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x7f) {
            out += static_cast<char>(byte);
        } else if (byte >= 0x80) {
            if (const std::size_t length = sequenceLength(Utf8, i)) {
                out.append(Utf8.substr(i, length));
                i += length - 1;
                continue;
            }
            out += "\\u00";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        } else {
            out += "\\u00";
            out += digits[byte >> 4];
            out += digits[byte & 15];
        }
    }
    return out + "\"";
}

std::string jsonStringBytes(std::string_view Quoted) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string bytes;
    for (std::size_t i = 0; i < Quoted.size(); ++i) {
        if (Quoted[i] != '\\' || i + 1 >= Quoted.size()) {
            bytes += Quoted[i];
        } else if (Quoted[i + 1] == 'u' && i + 5 < Quoted.size() && Quoted[i + 2] == '0' &&
                   Quoted[i + 3] == '0' && nibble(Quoted[i + 4]) >= 0 &&
                   nibble(Quoted[i + 5]) >= 0) {
            bytes += static_cast<char>(nibble(Quoted[i + 4]) << 4 | nibble(Quoted[i + 5]));
            i += 5;
        } else {
            bytes += Quoted[++i];
        }
    }
    return bytes;
}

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
