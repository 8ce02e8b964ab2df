// One lot's report, painted page after page onto a printer or a PDF file: the set-up, the
// operator and times, the figures, a chart, the verdict with its reasons, and every capture,
// voided ones struck through with their reason. Pure painting: it may run off the window's
// thread.
#pragma once

#include "lot_store.h"

#include <string>
#include <vector>

class QPagedPaintDevice;

struct LotReportData {
    LotRecord lot;
    std::vector<LotCapture> captures;
    // The SHA-256 of the captures, printed when auditing is on; empty otherwise.
    std::string capturesDigest;
};

// False, and why (UTF-8), when the device could not be painted on.
bool renderLotReport(QPagedPaintDevice& Device, const LotReportData& Data, std::string& Why);
