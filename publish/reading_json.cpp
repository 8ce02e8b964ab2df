#include "reading_json.h"

#include "gbk_text.h"

#include <cstdio>
#include <ctime>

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
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// As many decimals as the balance wrote, so 12.3456 is never 12.345600000000001.
std::string jsonNumber(const WeightValue& weight) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", weight.decimals, weight.value);
    return text;
}

} // namespace

std::string isoLocalTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto sinceEpoch = time.time_since_epoch();
    auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
    auto millis = duration_cast<milliseconds>(sinceEpoch - seconds).count();
    if (millis < 0) {
        millis += 1000;
        seconds -= std::chrono::seconds(1);
    }
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&t, &local);
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long absOffset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, static_cast<int>(millis),
                  offsetMinutes < 0 ? '-' : '+', absOffset / 60, absOffset % 60);
    return text;
}

std::string readingJson(const ShownReading& reading, std::uint64_t seq) {
    const auto weight = parseWeight(reading.raw);
    std::string out = "{\"seq\":" + std::to_string(seq);
    out += ",\"time\":\"" + isoLocalTime(reading.time) + "\"";
    out += ",\"balance\":" + jsonString(reading.balance);
    out += ",\"raw\":" + jsonString(reading.raw);
    out += ",\"value\":" + (weight ? jsonNumber(*weight) : std::string("null"));
    out += ",\"unit\":" + (weight ? jsonString(weight->unit) : std::string("null"));
    out += ",\"source\":\"" + std::string(sourceName(reading.source)) + "\"}";
    return out;
}
