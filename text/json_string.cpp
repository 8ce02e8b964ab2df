#include "json_string.h"

#include "gbk_text.h"

namespace {

constexpr char Hex[] = "0123456789abcdef";

void appendEscapedByte(std::string& Out, unsigned char Byte) {
    Out += "\\u00";
    Out += Hex[Byte >> 4];
    Out += Hex[Byte & 15];
}

} // namespace

void appendJsonString(std::string& Out, std::string_view Utf8) {
    Out += '"';
    for (std::size_t i = 0; i < Utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(Utf8[i]);
        if (byte == '"' || byte == '\\') {
            Out += '\\';
            Out += static_cast<char>(byte);
        } else if (byte >= 0x20 && byte < 0x7f) {
            Out += static_cast<char>(byte);
        } else if (const std::size_t length = byte >= 0x80 ? utf8SequenceLength(Utf8, i) : 0) {
            Out.append(Utf8.substr(i, length));
            i += length - 1;
        } else {
            appendEscapedByte(Out, byte);
        }
    }
    Out += '"';
}

std::string jsonString(std::string_view Utf8) {
    std::string out;
    out.reserve(Utf8.size() + 2);
    appendJsonString(out, Utf8);
    return out;
}
