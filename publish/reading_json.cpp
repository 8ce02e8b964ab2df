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
void appendJsonString(std::string& out, const std::string& gbkText) {
    const bool ascii = isAscii(gbkText);
    const std::string converted = ascii ? std::string() : gbkToUtf8(gbkText);
    const std::string& utf8 = ascii ? gbkText : converted;
    out += '"';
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
    out += '"';
}

// As many decimals as the balance wrote, so 12.3456 is never 12.345600000000001; and a point
// whatever the locale, which JSON demands.
void appendJsonNumber(std::string& out, const WeightValue& weight) {
    char text[400];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, weight.value,
                                         std::chars_format::fixed, weight.decimals);
    if (ec == std::errc())
        out.append(text, end);
    else
        out += "null";
}

void appendInteger(std::string& out, std::uint64_t value) {
    char text[24];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// A reading's message, with room for long texts, in one allocation; the window's thread builds
// one for every reading.
constexpr std::size_t UsualSize = 256;

} // namespace

std::string readingJson(const ShownReading& reading, std::uint64_t seq) {
    const auto weight = parseWeight(reading.raw);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(reading.time.time_since_epoch());
    std::string out;
    out.reserve(UsualSize + reading.balance.size() + reading.raw.size());
    out += "{\"seq\":";
    appendInteger(out, seq);
    out += ",\"time\":\"";
    out += isoLocalTime(millis.count());
    out += "\",\"balance\":";
    appendJsonString(out, reading.balance);
    out += ",\"raw\":";
    appendJsonString(out, reading.raw);
    out += ",\"value\":";
    if (weight)
        appendJsonNumber(out, *weight);
    else
        out += "null";
    out += ",\"unit\":";
    if (weight)
        appendJsonString(out, weight->unit);
    else
        out += "null";
    out += ",\"source\":\"";
    out += sourceName(reading.source);
    out += "\"}";
    return out;
}
