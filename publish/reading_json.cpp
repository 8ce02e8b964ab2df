#include "reading_json.h"

#include "gbk_text.h"
#include "iso_time.h"
#include "json_string.h"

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

// GBK bytes that do not decode become U+FFFD.
void appendGbkJsonString(std::string& out, const std::string& gbkText) {
    appendJsonString(out, gbkToUtf8(gbkText));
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
    appendGbkJsonString(out, reading.balance);
    out += ",\"raw\":";
    appendGbkJsonString(out, reading.raw);
    out += ",\"value\":";
    if (weight)
        appendJsonNumber(out, *weight);
    else
        out += "null";
    out += ",\"unit\":";
    if (weight)
        appendGbkJsonString(out, weight->unit);
    else
        out += "null";
    out += ",\"source\":\"";
    out += sourceName(reading.source);
    out += "\"}";
    return out;
}
