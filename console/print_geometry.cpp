#include "print_geometry.h"

#include <cstdint>

namespace {

// Inches per centimetre as the 64-bit-mantissa value nearest 1/2.54, a little below it: at
// multiples of 127 dpi a margin comes out one dot short of an exact 2 cm, as printouts always
// have. The product is formed in this precision before it is truncated.
constexpr long double InchesPerCm = 0.39370078740157479763L;
constexpr int ImagePixelsPerInch = 96;

std::int32_t twoCentimetres(int dpi) {
    return static_cast<std::int32_t>(2.0L * dpi * InchesPerCm);
}

std::int32_t dotsOf(int pixels, int dpi) {
    return static_cast<std::int32_t>(std::int64_t{pixels} * dpi / ImagePixelsPerInch);
}

} // namespace

TRect printRect(int imageWidth, int imageHeight, int dpiX, int dpiY) {
    const std::int32_t left = twoCentimetres(dpiX);
    const std::int32_t top = twoCentimetres(dpiY);
    return {left, top, left + dotsOf(imageWidth, dpiX), top + dotsOf(imageHeight, dpiY)};
}
