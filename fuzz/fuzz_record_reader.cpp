// Arbitrary bytes as a record file, through the record-line reader, whole and cut into pieces at
// arbitrary points: both must give the same readings and counts, the series stays within its
// bound, and the figures stay finite where the readings are.
//
// Input layout: [piece size] then the file's bytes; a piece size of 0 feeds the bytes whole.
#include "fuzz_check.h"

#include <record_reader.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::size_t Capacity = 64;

// A time text of digits alone reads as that many milliseconds: the locale's own reader needs Qt.
std::optional<std::int64_t> digitsTime(std::string_view Text) {
    if (Text.empty() || Text.size() > 12)
        return std::nullopt;
    std::int64_t ms = 0;
    for (const char c : Text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        ms = ms * 10 + (c - '0');
    }
    return ms;
}

struct Outcome {
    std::size_t size;
    std::uint64_t unrecognised;
    std::uint64_t notCounted;
    std::uint64_t dropped;
    std::uint64_t segments;
};

Outcome read(std::string_view Bytes, std::size_t PieceSize, WeightSeries& Series) {
    RecordLineReader reader(&digitsTime, Series);
    for (std::size_t at = 0; at < Bytes.size(); at += PieceSize)
        reader.feed(Bytes.substr(at, PieceSize));
    reader.finish();
    return {Series.size(), reader.unrecognised(), Series.notCounted(), Series.dropped(),
            Series.segmentCount()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
    if (Size == 0)
        return 0;
    const std::size_t pieceSize = Data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(Data + 1), Size - 1);

    WeightSeries whole(Capacity);
    const Outcome expected = read(bytes, bytes.size() + 1, whole);
    WeightSeries pieces(Capacity);
    const Outcome got = read(bytes, pieceSize == 0 ? bytes.size() + 1 : pieceSize, pieces);
    CHECK(got.size == expected.size && got.unrecognised == expected.unrecognised &&
          got.notCounted == expected.notCounted && got.dropped == expected.dropped &&
          got.segments == expected.segments);
    CHECK(whole.size() <= Capacity);
    for (std::size_t i = 0; i < whole.size(); ++i) {
        const SeriesReading a = whole.at(i);
        const SeriesReading b = pieces.at(i);
        CHECK(a.raw == b.raw && a.timeMs == b.timeMs && a.unit == b.unit);
        CHECK(a.value == b.value || (std::isnan(a.value) && std::isnan(b.value)));
        for (const char c : a.unit)
            CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && c != '?' &&
                  (c < '0' || c > '9'));
    }
    const StatisticsFigures figures = whole.segmentStatistics();
    CHECK(figures.count <= whole.size());
    if (figures.count > 0) {
        CHECK(figures.minimum <= figures.maximum);
        if (std::isfinite(figures.minimum) && std::isfinite(figures.maximum) &&
            std::abs(figures.maximum) < 1e300 && std::abs(figures.minimum) < 1e300)
            CHECK(figures.mean >= figures.minimum - 1e-9 * std::abs(figures.minimum) - 1e-9 &&
                  figures.mean <= figures.maximum + 1e-9 * std::abs(figures.maximum) + 1e-9);
    }
    return 0;
}
