/*
 * Builds a lot's captures as CSV text in memory: a header row, then one row per capture in the
 * order given, each ended by CR LF. The zone column comes from a ZoneJudge made from the lot's
 * settings, and the time column is local ISO time through isoTime.
 */
#include "lot_csv.h"

#include "capture_zone.h"
#include "csv_export.h"
#include "iso_time.h"

#include <chrono>

namespace {

// Truncates the time point to whole milliseconds since the epoch, the count isoLocalTime is given.
std::string isoTime(std::chrono::system_clock::time_point Time) {
    return isoLocalTime(
        std::chrono::duration_cast<std::chrono::milliseconds>(Time.time_since_epoch()).count());
}

} // namespace

std::string capturesCsv(const LotRecord& Lot, const std::vector<LotCapture>& Captures) {
    const ZoneJudge zones(Lot.settings);
    const std::string unit(massUnitText(Lot.settings.unit));
    std::string out = "\xEF\xBB\xBF";
    out += "序号,类别,时间,毛重,皮重,净重,单位,区域,作废,作废原因,原始读数\r\n";
    for (const LotCapture& capture : Captures) {
        const bool tare = capture.kind == CaptureKind::tare;
        out += std::to_string(capture.number) + ',';
        out += (tare ? "空包装" : "包装");
        out += ',' + isoTime(capture.time);
        out += ',' + capture.gross.text();
        out += ',' + capture.tare.text();
        out += ',' + capture.net.text();
        out += ',' + csvField(unit);
        out += ',' + csvField(zones.of(capture).text);
        out += ',' + std::string(capture.voided ? "是" : "");
        out += ',' + csvField(capture.voidReason);
        out += ',' + csvField(capture.raw) + "\r\n";
    }
    return out;
}
