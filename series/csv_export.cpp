#include "csv_export.h"

#include "gbk_text.h"
#include "iso_time.h"

#include <charconv>
#include <cmath>

std::string plainDecimal(double Value, int Decimals) {
    // A reading of zero written with a minus sign is still zero.
    if (Value == 0)
        Value = 0;
    // The largest double in full, with the most decimals an entry keeps.
    char text[512];
    const auto result =
        std::to_chars(text, text + sizeof text, Value, std::chars_format::fixed, Decimals);
    if (result.ec != std::errc())
        return {};
    std::string out(text, result.ptr);
    // Rounding may leave "-0.0000" for a tiny negative value.
    if (out.front() == '-' && out.find_first_not_of("-0.") == std::string::npos)
        out.erase(0, 1);
    return out;
}

std::string csvField(const std::string& Utf8) {
    if (Utf8.find_first_of(",\"\r\n") == std::string::npos)
        return Utf8;
    std::string out = "\"";
    for (const char c : Utf8) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string seriesCsv(const WeightSeries& Series) {
    std::string out = "\xEF\xBB\xBF时间,天平编号,重量,单位,原始读数\r\n";
    out.reserve(out.size() + Series.size() * 72);
    for (std::size_t i = 0; i < Series.size(); ++i) {
        const SeriesReading reading = Series.at(i);
        if (reading.timeMs)
            out += isoLocalTime(*reading.timeMs);
        out += ',';
        out += csvField(gbkToUtf8(reading.balance));
        out += ',';
        out += plainDecimal(reading.value, reading.decimals);
        out += ',';
        out += csvField(gbkToUtf8(reading.unit));
        out += ',';
        out += csvField(gbkToUtf8(reading.raw));
        out += "\r\n";
    }
    return out;
}
