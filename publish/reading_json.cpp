#include "reading_json.h"

#include "gbk_text.h"
#include "iso_time.h"

#include <charconv>

namespace {

const char* sourceName(ReadingSource source) {
    switch (source) {
    case ReadingSource::manual:
        return "manual";
    case ReadingSource::automatic:
        return "auto";
    case ReadingSource::acknowledge:
        return "ack";
    }
    return "manual";
}

bool isAscii(const std::string& text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// A JSON string from GBK bytes: bytes that do not decode become U+FFFD, controls are escaped.
// ASCII, what a balance sends, is the same in both and skips the converter, which is costly.
std::string jsonString(const std::string& gbkText) {
    const std::string utf8 = isAscii(gbkText) ? gbkText : gbkToUtf8(gbkText);
    std::string out = "\"";
    for (const char c : utf8) {
        const auto code = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (code < 0x20 || code == 0x7f) {
            static constexpr char Hex[] = "0123456789abcdef";
            out += "\\u00";
            out += Hex[code >> 4];
            out += Hex[code & 0xF];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// As many decimals as the balance wrote, so 12.3456 is never 12.345600000000001; and a point
// whatever the locale, which JSON demands.
std::string jsonNumber(const WeightValue& weight) {
    char text[400];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, weight.value,
                                         std::chars_format::fixed, weight.decimals);
    return ec == std::errc() ? std::string(text, end) : std::string("null");
}

} // namespace

std::string readingJson(const ShownReading& reading, std::uint64_t seq) {
    const auto weight = parseWeight(reading.raw);
    std::string out = "{\"seq\":" + std::to_string(seq);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(reading.time.time_since_epoch());
    out += ",\"time\":\"" + isoLocalTime(millis.count()) + "\"";
    out += ",\"balance\":" + jsonString(reading.balance);
    out += ",\"raw\":" + jsonString(reading.raw);
    out += ",\"value\":" + (weight ? jsonNumber(*weight) : std::string("null"));
    out += ",\"unit\":" + (weight ? jsonString(weight->unit) : std::string("null"));
    out += ",\"source\":\"" + std::string(sourceName(reading.source)) + "\"}";
    return out;
}
