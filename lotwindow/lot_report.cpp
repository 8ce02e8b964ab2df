/*
 * Renders one lot's report onto a paged device through PageWriter, which tracks the current y in
 * points and starts a new page when the next line or block would cross the bottom margin.
 * renderLotReport writes title, set-up, operator, times, figures, verdict, optional digest, chart
 * and capture table in that order, chaining each step through ok so the first failure stops all
 * later painting. Figures and chart both come from one summarise call.
 */
#include "lot_report.h"

#include "capture_zone.h"
#include "lot_charts.h"
#include "lot_summary.h"

#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPainter>

namespace {

constexpr double Margin = 40;
constexpr double ChartHeight = 230;
constexpr int FontSize = 9;

QString qt(const std::string& Utf8) {
    return QString::fromStdString(Utf8);
}

QString timeText(std::chrono::system_clock::time_point Time) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Paints in points (1/72 inch) whatever the device's resolution, and starts a new page when a
// line would not fit.
class PageWriter {
public:
    PageWriter(QPagedPaintDevice& Device, QPainter& Painter) : device(Device), painter(Painter) {
        // Scales the painter so one unit is one point; width and height become the page in points.
        // Example: at 300 dpi the scale is 300 / 72 ≈ 4.17, so 2480 pixels wide is about 595
        // points.
        const double scale = Device.logicalDpiX() / 72.0;
        painter.scale(scale, scale);
        width = Device.width() / scale;
        height = Device.height() / scale;
        setFont(false);
        y = Margin;
        footer();
    }

    void setFont(bool Bold, int Size = FontSize, bool Fixed = false) {
        QFont font;
        // A digest is read character by character: no ligatures, every digit as wide.
        if (Fixed) {
            font.setFamily(QStringLiteral("monospace"));
            font.setStyleHint(QFont::Monospace);
        }
        // The pixel size is in points, through the scale set in the constructor.
        font.setPixelSize(Size);
        font.setBold(Bold);
        painter.setFont(font);
    }
    double lineHeight() const { return QFontMetricsF(painter.font()).height() + 2; }
    double left() const { return Margin; }
    double right() const { return width - Margin; }

    // Room for Height more on this page, or a new page.
    bool room(double Height) {
        // A failed newPage leaves y and page as they were and returns false, which ends the
        // caller's ok chain.
        if (y + Height <= height - Margin)
            return true;
        if (!device.newPage())
            return false;
        ++page;
        y = Margin;
        footer();
        return true;
    }
    bool line(const QString& Text) {
        if (!room(lineHeight()))
            return false;
        painter.drawText(QPointF(left(), y + QFontMetricsF(painter.font()).ascent()), Text);
        y += lineHeight();
        return true;
    }
    // Cells at the given left edges; those before Struck struck through.
    bool row(const std::vector<QString>& Cells, const std::vector<double>& Edges,
             std::size_t Struck = 0) {
        if (!room(lineHeight()))
            return false;
        const double baseline = y + QFontMetricsF(painter.font()).ascent();
        QFont font = painter.font();
        for (std::size_t i = 0; i < Cells.size(); ++i) {
            // Strike-out is set per cell on a copy of the font and cleared afterwards, so later
            // text is plain. Edges needs at least as many entries as Cells.
            font.setStrikeOut(i < Struck);
            painter.setFont(font);
            painter.drawText(QPointF(left() + Edges[i], baseline), Cells[i]);
        }
        font.setStrikeOut(false);
        painter.setFont(font);
        y += lineHeight();
        return true;
    }
    QRectF block(double Height) {
        if (!room(Height))
            return {};
        const QRectF area(left(), y, right() - left(), Height);
        y += Height;
        return area;
    }
    // No room check here: a gap near the bottom leaves the next line's check to break the page.
    void gap(double Height) { y += Height; }

private:
    void footer() {
        const QFont kept = painter.font();
        setFont(false, 8);
        // The page number sits half a margin above the bottom edge in 8-unit type; the caller's
        // font is put back after.
        painter.drawText(QPointF(left(), height - Margin / 2),
                         QStringLiteral("第 %1 页").arg(page));
        painter.setFont(kept);
    }

    QPagedPaintDevice& device;
    QPainter& painter;
    double width = 0;
    double height = 0;
    double y = 0;
    int page = 1;
};

} // namespace

bool renderLotReport(QPagedPaintDevice& Device, const LotReportData& Data, std::string& Why) {
    QPainter painter;
    if (!painter.begin(&Device)) {
        Why = "无法开始打印";
        return false;
    }
    const LotSettings& settings = Data.lot.settings;
    const LotSummary summary = summarise(Data.lot, Data.captures);
    const QString unit = qt(std::string(massUnitText(settings.unit)));
    const bool prepackage = settings.mode == LotMode::prepackage;
    PageWriter page(Device, painter);
    bool ok = true;

    page.setFont(true, 15);
    // && short-circuits, so once a step fails no later step paints anything.
    ok = ok &&
         page.line(prepackage ? QStringLiteral("定量包装检验报告") : QStringLiteral("检重报告"));
    page.setFont(false);
    for (const std::string& line : summary.setupLines)
        ok = ok && page.line(qt(line));
    ok = ok && page.line(QStringLiteral("操作员：%1@%2").arg(qt(Data.lot.user), qt(Data.lot.host)));
    ok = ok &&
         page.line(QStringLiteral("开始：%1    结束：%2")
                       .arg(timeText(Data.lot.opened), Data.lot.closed ? timeText(Data.lot.closedAt)
                                                                       : QStringLiteral("未结束")));
    page.gap(6);
    for (const std::string& line : summary.figureLines)
        ok = ok && page.line(qt(line));
    page.gap(6);
    page.setFont(true, 13);
    ok = ok && page.line(QStringLiteral("结论：") + qt(summary.verdict));
    page.setFont(false);
    for (const std::string& reason : summary.reasons)
        ok = ok && page.line(QStringLiteral("  · ") + qt(reason));
    if (!Data.capturesDigest.empty()) {
        ok = ok && page.line(QStringLiteral("记录 SHA-256："));
        page.setFont(false, FontSize, true);
        ok = ok && page.line(qt(Data.capturesDigest));
        page.setFont(false);
    }
    page.gap(8);

    // No block is asked for once ok is false; an invalid rectangle means the page could not be
    // broken.
    const QRectF chart = ok ? page.block(ChartHeight) : QRectF();
    ok = ok && chart.isValid();
    if (ok) {
        page.setFont(false, 8);
        if (prepackage)
            drawHistogram(painter, chart, summary.nets, summary.lines, unit);
        else
            drawControlChart(painter, chart, summary.chart, unit);
        page.setFont(false);
    }
    page.gap(10);

    // Left edges of the seven columns in points from the margin: number, time, gross, tare, net,
    // zone, void reason.
    const std::vector<double> edges = {0, 45, 150, 215, 275, 335, 390};
    page.setFont(true);
    ok = ok && page.row({QStringLiteral("序号"), QStringLiteral("时间"), QStringLiteral("毛重"),
                         QStringLiteral("皮重"), QStringLiteral("净重"), QStringLiteral("区域"),
                         QStringLiteral("作废原因")},
                        edges);
    const ZoneJudge zones(settings);
    for (const LotCapture& capture : Data.captures) {
        if (!ok)
            break;
        page.setFont(false);
        const QString number =
            (capture.kind == CaptureKind::tare ? QStringLiteral("空包装 ") : QString()) +
            QString::number(capture.number);
        // A voided row strikes its first six cells and leaves the reason plain; a tare capture's
        // number gets the 空包装 prefix.
        ok = page.row(
            {number, timeText(capture.time), qt(capture.gross.text()), qt(capture.tare.text()),
             qt(capture.net.text()), qt(zones.of(capture).text),
             capture.voided ? QStringLiteral("作废：") + qt(capture.voidReason) : QString()},
            edges, capture.voided ? 6 : 0);
    }
    // The painter is ended even after a failure; a failed end and an earlier failure give the same
    // message.
    if (!painter.end() || !ok) {
        Why = "报告无法写完";
        return false;
    }
    return true;
}
