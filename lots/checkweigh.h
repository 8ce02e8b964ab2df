// "检重": each piece against a target with tolerances, the x̄–R chart of subgroups with the
// Western Electric rules, and the process capability against the tolerance limits.
#pragma once

#include "decimal_quantity.h"
#include "lot_capture.h"
#include "lot_settings.h"

#include <optional>
#include <string_view>
#include <vector>

enum class PieceZone { under, good, over };
// "欠重", "合格", "超重".
std::string_view pieceZoneText(PieceZone Zone);

struct ToleranceLimits {
    DecimalQuantity lower;
    DecimalQuantity upper;
};
// Target - lower and target + upper; a percentage is of the target, exactly.
std::optional<ToleranceLimits> toleranceLimits(const LotSettings& Settings);
// Below the lower limit "欠重", above the upper "超重"; on a limit "合格".
PieceZone pieceZone(const DecimalQuantity& Net, const ToleranceLimits& Limits);

// Control-chart constants by subgroup size n = 2..10 (NIST/SEMATECH e-Handbook).
struct ChartConstants {
    double a2 = 0;
    double d3 = 0;
    double d4 = 0;
    double d2 = 0;
};
std::optional<ChartConstants> chartConstants(int SubgroupSize);

// Which of the Western Electric rules a subgroup's mean breaks, as bits 1 << (rule - 1):
// 1, beyond 3σ; 2, two of three beyond 2σ on one side; 3, four of five beyond 1σ on one side;
// 4, eight in a row on one side of the centre line.
using RuleFlags = unsigned;

struct Subgroup {
    double mean = 0;
    double range = 0;
    // Outside the x̄ chart's limits, or the R chart's.
    bool meanOutside = false;
    bool rangeOutside = false;
    RuleFlags rules = 0;
};

struct ControlChart {
    int subgroupSize = 0;
    // Limits come from the first 20 complete subgroups, or from all while there are fewer.
    int limitSubgroups = 0;
    double grandMean = 0;
    double meanRange = 0;
    double meanUpper = 0;
    double meanLower = 0;
    double rangeUpper = 0;
    double rangeLower = 0;
    // Complete subgroups of consecutive counted pieces in capture order.
    std::vector<Subgroup> subgroups;
};

struct Capability {
    // Not a number where a deviation is zero or unknown.
    double cp = 0;
    double cpk = 0;
    double pp = 0;
    double ppk = 0;
};

struct CheckweighSummary {
    std::uint64_t under = 0;
    std::uint64_t good = 0;
    std::uint64_t over = 0;
    std::uint64_t voided = 0;
    ControlChart chart;
    // σ = R̄/d2 for Cp and Cpk, the overall s for Pp and Ppk; nothing before one complete
    // subgroup.
    std::optional<Capability> capability;
};

CheckweighSummary checkweighSummary(const LotSettings& Settings,
                                    const std::vector<LotCapture>& Captures);
