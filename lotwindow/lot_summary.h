// What a lot comes to, in words for the window and the report alike: its set-up, its figures,
// where it stands and why, and the data of its chart.
#pragma once

#include "checkweigh.h"
#include "lot_charts.h"
#include "lot_store.h"
#include "lot_verdict.h"

#include <string>
#include <vector>

struct LotSummary {
    std::vector<std::string> setupLines;
    std::vector<std::string> figureLines;
    // "合格", "不合格", "需要第二样本", or what is still to weigh.
    std::string verdict;
    // Settled: the lot may be closed with this verdict without a question.
    bool decided = false;
    std::vector<std::string> reasons;
    // The verdict as judged (a checkweighing lot's made from its zones), for the broker.
    LotVerdict judged;
    // The histogram's nets and lines, or the x̄–R chart.
    std::vector<double> nets;
    std::vector<ChartLine> lines;
    ControlChart chart;
};

LotSummary summarise(const LotRecord& Lot, const std::vector<LotCapture>& Captures);
