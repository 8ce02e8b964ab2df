#include "terminal_qr.h"

#include <qrencode.h>

namespace {

constexpr int QuietZone = 2;

} // namespace

// Light modules are drawn, dark ones left blank: on the usual dark terminal the code reads as
// printed, and phone readers take the inverse as well.
std::string terminalQr(const std::string& Text) {
    QRcode* code = QRcode_encodeString(Text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code)
        return {};
    const int width = code->width;
    auto dark = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= width || y >= width)
            return false;
        return (code->data[y * width + x] & 1) != 0;
    };
    std::string out;
    for (int y = -QuietZone; y < width + QuietZone; y += 2) {
        for (int x = -QuietZone; x < width + QuietZone; ++x) {
            const bool top = !dark(x, y);
            const bool bottom = y + 1 < width + QuietZone && !dark(x, y + 1);
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += '\n';
    }
    QRcode_free(code);
    return out;
}
