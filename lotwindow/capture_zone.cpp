/*
 * Decides a capture's zone text and tone, from the prepackage T or the checkweighing limits chosen
 * once from the lot's mode.
 */
#include "capture_zone.h"

#include "tolerable_error.h"

ZoneJudge::ZoneJudge(const LotSettings& Settings) : settings(Settings) {
    // One branch runs, so at most one of tolerance_ and limits_ is set; a prepackage Qn with no T
    // leaves both empty.
    if (settings.mode == LotMode::prepackage)
        tolerance_ = tolerableError(settings.nominal, settings.unit);
    else
        limits_ = toleranceLimits(settings);
}

ZoneText ZoneJudge::of(const LotCapture& Capture) const {
    // Tare weighings are never judged against T or the limits.
    if (Capture.kind == CaptureKind::tare)
        return {"空包装", ZoneTone::neutral};
    if (tolerance_) {
        const PackageZone zone = packageZone(Capture.net, settings.nominal, *tolerance_);
        const ZoneTone tone = zone == PackageZone::good      ? ZoneTone::good
                              : zone == PackageZone::t1Short ? ZoneTone::warning
                                                             : ZoneTone::bad;
        return {std::string(packageZoneText(zone)), tone};
    }
    if (limits_) {
        const PieceZone zone = pieceZone(Capture.net, *limits_);
        return {std::string(pieceZoneText(zone)),
                zone == PieceZone::good ? ZoneTone::good : ZoneTone::bad};
    }
    // Neither is set: an empty text with the neutral tone.
    return {};
}
