// Captures for a test, from their nets as texts.
#pragma once

#include "lot_capture.h"

#include <initializer_list>
#include <string>
#include <vector>

// Numbers each capture by its place in Captures, so repeated calls keep counting on; net and gross
// are equal, and raw mimics a reply such as +9.90 g.
inline void addPackages(std::vector<LotCapture>& Captures, int Count, const char* Net,
                        CaptureKind Kind = CaptureKind::package) {
    for (int i = 0; i < Count; ++i) {
        LotCapture capture;
        capture.kind = Kind;
        capture.number = Captures.size() + 1;
        capture.net = capture.gross = DecimalQuantity::parse(Net).value();
        capture.raw = std::string("+") + Net + " g";
        Captures.push_back(capture);
    }
}
