// The receiver's table applied one byte at a time, written apart from the link's fast paths, for
// the tests and the fuzzer to check them against.
#pragma once

#include "frame_format.h"

#include <cstdint>
#include <vector>

struct ReferenceReceiver {
    explicit ReferenceReceiver(const FrameFormat& format) : fmt(format) {}

    FrameFormat fmt;
    bool inFrame = false;
    bool escapePending = false;
    std::vector<std::uint8_t> gathered;
    // The open frame's bytes on the line from the head that began it; whether it restarted after
    // payload or overran the package size; and, for the frame last handed out, its line bytes
    // (0 when it was odd).
    std::uint32_t frameBytes = 0;
    bool oddFrame = false;
    std::uint32_t finishedLineBytes = 0;

    // Calls out(payload) for each frame that ends.
    template <typename Out> void feed(std::uint8_t b, Out&& out) {
        const auto append = [&] {
            payloadSinceHead = true;
            if (gathered.size() < fmt.packageSize)
                gathered.push_back(b);
            else
                oddFrame = true;
        };
        if (inFrame)
            ++frameBytes;
        if (!escapePending && b == fmt.head) {
            if (!inFrame) {
                frameBytes = 1;
                oddFrame = false;
            } else if (payloadSinceHead) {
                oddFrame = true;
            }
            payloadSinceHead = false;
            gathered.clear();
            inFrame = true;
        } else if (inFrame && escapePending) {
            append();
            escapePending = false;
        } else if (inFrame && b == fmt.ctrl) {
            escapePending = true;
        } else if (inFrame && b == fmt.tail) {
            finishedLineBytes = oddFrame ? 0 : frameBytes;
            out(gathered);
            gathered.clear();
            inFrame = false;
            frameBytes = 0;
            oddFrame = false;
        } else if (inFrame) {
            append();
            escapePending = false;
        } else if (escapePending) {
            escapePending = false;
        } else {
            escapePending = b == fmt.ctrl;
        }
    }

    void reset() {
        inFrame = escapePending = oddFrame = payloadSinceHead = false;
        frameBytes = 0;
        gathered.clear();
    }

private:
    bool payloadSinceHead = false;
};
