/*
 * Picks the captures a statistic should count, and condenses the whole list, voids included, into
 * a hex digest of one text line per capture.
 */
#include "lot_capture.h"

#include "chain_text.h"
#include "digest.h"

namespace {

std::int64_t millisecondsOf(std::chrono::system_clock::time_point Time) {
    // Whole milliseconds since the clock's epoch, with any finer part truncated.
    return std::chrono::duration_cast<std::chrono::milliseconds>(Time.time_since_epoch()).count();
}

} // namespace

std::vector<const LotCapture*> countedCaptures(const std::vector<LotCapture>& Captures,
                                               CaptureKind Kind) {
    std::vector<const LotCapture*> counted;
    counted.reserve(Captures.size());
    for (const LotCapture& capture : Captures)
        if (!capture.voided && capture.kind == Kind)
            counted.push_back(&capture);
    // The pointers lead into Captures and hold only while that vector is not changed.
    return counted;
}

std::string capturesDigest(const std::vector<LotCapture>& Captures) {
    // Escaped fields between '|' keep each line, and so the digest, unambiguous.
    std::string text;
    for (const LotCapture& capture : Captures) {
        text += capture.kind == CaptureKind::tare ? "tare|" : "package|";
        // Values go through text(), so 1.5 and 1.50 are written differently and give different
        // digests.
        text += std::to_string(capture.number) + '|' +
                std::to_string(millisecondsOf(capture.time)) + '|' + escapeField(capture.raw) +
                '|' + capture.gross.text() + '|' + capture.tare.text() + '|' + capture.net.text() +
                '|';
        // Void fields appear only on a voided capture's line.
        if (capture.voided)
            text += "void|" + std::to_string(millisecondsOf(capture.voidTime)) + '|' +
                    escapeField(capture.voidReason);
        text += '\n';
    }
    return toHex(sha256(text));
}
