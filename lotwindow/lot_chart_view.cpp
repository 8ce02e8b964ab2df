/*
 * Keeps a copy of the lot's summary, mode and unit, all replaced together by setSummary, which
 * schedules a repaint. Each paint fills the widget white, then draws the nets' histogram in
 * prepackage mode and the control chart otherwise, inset 6 pixels.
 */
#include "lot_chart_view.h"

#include <QPainter>

LotChartView::LotChartView(QWidget* Parent) : QWidget(Parent) {
    setMinimumSize(360, 200);
}

void LotChartView::setSummary(const LotSummary& Summary, LotMode Mode, const QString& Unit) {
    summary = Summary;
    mode = Mode;
    unit = Unit;
    update();
}

void LotChartView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const QRectF area = QRectF(rect()).adjusted(6, 6, -6, -6);
    if (mode == LotMode::prepackage)
        drawHistogram(painter, area, summary.nets, summary.lines, unit);
    else
        drawControlChart(painter, area, summary.chart, unit);
}
