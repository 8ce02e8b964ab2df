// A lot's captures as a CSV file a spreadsheet opens at once: UTF-8 with a byte-order mark, CR
// LF, fields quoted where RFC 4180 needs it. Voided captures are kept, with their reason.
#pragma once

#include "lot_store.h"

#include <string>
#include <vector>

std::string capturesCsv(const LotRecord& Lot, const std::vector<LotCapture>& Captures);
