// A capture's zone in words and the tone it is shown in: "T2 不足" red, "T1 不足" amber, "合格"
// green for prepackages; "欠重", "合格", "超重" for checkweighing; "空包装" for a tare weighing.
#pragma once

#include "checkweigh.h"
#include "lot_capture.h"
#include "lot_settings.h"

#include <optional>
#include <string>

enum class ZoneTone { neutral, good, warning, bad };

struct ZoneText {
    std::string text;
    ZoneTone tone = ZoneTone::neutral;
};

class ZoneJudge {
public:
    explicit ZoneJudge(const LotSettings& Settings);
    ZoneText of(const LotCapture& Capture) const;
    // T for prepackages; nothing for checkweighing or a Qn the table has no T for.
    const std::optional<DecimalQuantity>& tolerance() const { return tolerance_; }
    const std::optional<ToleranceLimits>& limits() const { return limits_; }

private:
    LotSettings settings;
    std::optional<DecimalQuantity> tolerance_;
    std::optional<ToleranceLimits> limits_;
};
