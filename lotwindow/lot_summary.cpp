/*
 * Turns a lot's record and captures into text lines, a verdict with its reasons, and chart data,
 * for both the window and the report. summarise writes the product and id line, then hands the
 * same LotSummary to prepackage or checkweigh according to the lot's mode, and each appends its
 * own lines. prepackage takes its verdict from judgeLot, while checkweigh builds one from the
 * under, good and over counts of checkweighSummary. For a closed lot, the verdict it was closed
 * with then replaces the computed one, and decided is set to true.
 */
#include "lot_summary.h"

#include <cmath>
#include <cstdio>

namespace {

// An absent figure shows as "--" instead of a number, so the line can still be built before that
// figure exists.
std::string optionalText(const std::optional<DecimalQuantity>& Value, const std::string& Unit) {
    return Value ? Value->text() + " " + Unit : std::string("--");
}

// Infinite and NaN indices print as "--". Other values get two decimals, so 1.3333 shows as 1.33,
// and snprintf keeps the text within the buffer.
std::string capabilityText(double Value) {
    if (!std::isfinite(Value))
        return "--";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", Value);
    return text;
}

// Divides the units by ten to the power of the scale, so 5003 units at scale 1 give 500.3. The
// result is used here only for the histogram's nets and the reference lines; the text lines keep
// the exact text().
double toDouble(const DecimalQuantity& Value) {
    return static_cast<double>(Value.units()) / std::pow(10.0, Value.scale());
}

// The whole verdict is kept in judged. Its sampling plan gives the plan line, which marks
// whole-lot inspection and adds the combined size when a second sample exists.
void prepackage(const LotRecord& Lot, const std::vector<LotCapture>& Captures,
                LotSummary& Summary) {
    const LotSettings& settings = Lot.settings;
    const std::string unit(massUnitText(settings.unit));
    const LotVerdict verdict = judgeLot(settings, Captures);
    Summary.judged = verdict;
    const SamplingPlan& plan = verdict.plan;
    Summary.setupLines.push_back("标称量 Qn：" + settings.nominal.text() + " " + unit + "    T：" +
                                 verdict.tolerance.text() + " " + unit);
    std::string planLine = "抽样方案：" + std::string(planKindText(settings.plan)) + "    批量：" +
                           std::to_string(settings.lotSize) + "    样本：";
    planLine += plan.wholeLot ? "全检 " + std::to_string(plan.sampleSize) + " 件"
                              : std::to_string(plan.sampleSize) + " 件";
    if (plan.hasSecondSample)
        planLine += "（合计 " + std::to_string(plan.combinedSize) + " 件）";
    Summary.setupLines.push_back(planLine);
    // The verdict's average tare takes precedence. A fixed tare from the settings is shown only
    // when there is no average, and with neither there is no tare line.
    if (verdict.averageTare)
        Summary.setupLines.push_back("平均皮重：" + verdict.averageTare->text() + " " + unit);
    else if (settings.tareMethod == TareMethod::fixed)
        Summary.setupLines.push_back("固定皮重：" + settings.fixedTare.text() + " " + unit);

    const LotFigures& figures = verdict.figures;
    Summary.figureLines.push_back("已计入：" + std::to_string(figures.counted) + " 件    作废：" +
                                  std::to_string(figures.voided) + " 件    T1 不足：" +
                                  std::to_string(figures.t1Short) + " 件    T2 不足：" +
                                  std::to_string(figures.t2Short) + " 件");
    Summary.figureLines.push_back(
        "平均值：" + optionalText(figures.mean, unit) + "    标准偏差 s：" +
        optionalText(figures.standardDeviation, unit) + "    平均值下限 Qn − k·s：" +
        optionalText(figures.meanLimit, unit));
    Summary.verdict = lotStateText(verdict.state);
    // Only accepted or rejected counts as settled; any other state makes closeLot ask before
    // closing.
    Summary.decided = verdict.state == LotState::accepted || verdict.state == LotState::rejected;
    Summary.reasons = verdict.reasons;
    // The count names empty packages in the needTare state and items otherwise, so stillNeeded 3
    // in needTare reads "还需称 3 个空包装".
    if (!Summary.decided && verdict.stillNeeded > 0)
        Summary.reasons.push_back("还需称 " + std::to_string(verdict.stillNeeded) +
                                  (verdict.state == LotState::needTare ? " 个空包装" : " 件"));

    // Only the package captures that countedCaptures returns feed the histogram.
    for (const LotCapture* capture : countedCaptures(Captures, CaptureKind::package))
        Summary.nets.push_back(toDouble(capture->net));
    const double qn = toDouble(settings.nominal);
    const double t = toDouble(verdict.tolerance);
    // Reference lines at Qn, Qn−T and Qn−2T: with Qn 500 and T 15 they fall at 500, 485 and 470.
    Summary.lines = {{qn, QStringLiteral("Qn"), QColor(0x1b, 0x7f, 0x3a)},
                     {qn - t, QStringLiteral("Qn−T"), QColor(0xc7, 0x7c, 0x00)},
                     {qn - 2 * t, QStringLiteral("Qn−2T"), QColor(0xc6, 0x28, 0x28)}};
}

void checkweigh(const LotRecord& Lot, const std::vector<LotCapture>& Captures,
                LotSummary& Summary) {
    const LotSettings& settings = Lot.settings;
    const std::string unit(massUnitText(settings.unit));
    const CheckweighSummary summary = checkweighSummary(settings, Captures);
    // Percent tolerances are labelled " %", any other kind with the lot's unit.
    const std::string kind = settings.toleranceKind == ToleranceKind::percent ? " %" : " " + unit;
    Summary.setupLines.push_back("目标值：" + settings.nominal.text() + " " + unit +
                                 "    下公差：" + settings.lowerTolerance.text() + kind +
                                 "    上公差：" + settings.upperTolerance.text() + kind +
                                 "    子组大小：" + std::to_string(settings.subgroupSize));
    // The accepted range line appears only when toleranceLimits yields limits.
    if (const auto limits = toleranceLimits(settings))
        Summary.setupLines.push_back("合格范围：" + limits->lower.text() + " – " +
                                     limits->upper.text() + " " + unit);
    Summary.figureLines.push_back("欠重：" + std::to_string(summary.under) + " 件    合格：" +
                                  std::to_string(summary.good) + " 件    超重：" +
                                  std::to_string(summary.over) + " 件    作废：" +
                                  std::to_string(summary.voided) + " 件    子组：" +
                                  std::to_string(summary.chart.subgroups.size()));
    if (summary.capability)
        Summary.figureLines.push_back("Cp：" + capabilityText(summary.capability->cp) +
                                      "    Cpk：" + capabilityText(summary.capability->cpk) +
                                      "    Pp：" + capabilityText(summary.capability->pp) +
                                      "    Ppk：" + capabilityText(summary.capability->ppk));
    // A subgroup adds one however many of its mean, range or rule flags are set, because the ||
    // yields 0 or 1.
    std::size_t flagged = 0;
    for (const Subgroup& group : summary.chart.subgroups)
        flagged += group.meanOutside || group.rangeOutside || group.rules != 0;
    if (flagged > 0)
        Summary.figureLines.push_back("控制图：" + std::to_string(flagged) + " 个子组失控");
    // Voided captures are not part of weighed, so a lot with only voided captures still reads
    // "尚无称量".
    const std::uint64_t weighed = summary.under + summary.good + summary.over;
    Summary.decided = weighed > 0;
    const bool good = summary.under == 0 && summary.over == 0;
    Summary.verdict = weighed == 0 ? "尚无称量" : good ? "合格" : "不合格";
    if (summary.under > 0)
        Summary.reasons.push_back("欠重 " + std::to_string(summary.under) + " 件");
    if (summary.over > 0)
        Summary.reasons.push_back("超重 " + std::to_string(summary.over) + " 件");
    // With nothing weighed, good is true, so judged.state is accepted while verdict reads "尚无称量"
    // and decided is false.
    Summary.judged.state = good ? LotState::accepted : LotState::rejected;
    Summary.judged.reasons = Summary.reasons;
    Summary.judged.figures.counted = weighed;
    Summary.judged.figures.voided = summary.voided;
    Summary.chart = summary.chart;
}

} // namespace

LotSummary summarise(const LotRecord& Lot, const std::vector<LotCapture>& Captures) {
    LotSummary summary;
    summary.setupLines.push_back("产品：" + Lot.settings.product + "    批次编号：" +
                                 std::to_string(Lot.id));
    if (Lot.settings.mode == LotMode::prepackage)
        prepackage(Lot, Captures, summary);
    else
        checkweigh(Lot, Captures, summary);
    // A closed lot keeps the verdict it was closed with.
    if (Lot.closed) {
        // Only the verdict text and decided change here; the lines, reasons, judged and chart stay
        // as recomputed from the captures.
        summary.verdict = Lot.verdict;
        summary.decided = true;
    }
    return summary;
}
