#include "min_max_line.h"

#include <QPainter>

namespace {

// Above the axes' lines and labels, level with QtCharts' own series, below the legend.
constexpr double SeriesZValue = 4;

} // namespace

MinMaxLine::MinMaxLine(QGraphicsItem* Parent) : QGraphicsItem(Parent) {
    setZValue(SeriesZValue);
}

void MinMaxLine::setPoints(const std::vector<ChartPoint>& Points) {
    if (Points == points)
        return;
    points = Points;
    ++changes;
    update();
}

void MinMaxLine::setPlotArea(const QRectF& Area) {
    if (Area == area)
        return;
    prepareGeometryChange();
    area = Area;
}

void MinMaxLine::setRanges(const PlotRanges& Ranges) {
    if (Ranges == ranges)
        return;
    ranges = Ranges;
    update();
}

void MinMaxLine::setPen(const QPen& Pen) {
    pen = Pen;
    update();
}

void MinMaxLine::paint(QPainter* Painter, const QStyleOptionGraphicsItem*, QWidget*) {
    const double timeSpan = ranges.lastMs - ranges.firstMs;
    const double valueSpan = ranges.high - ranges.low;
    if (points.empty() || area.isEmpty() || !(timeSpan > 0) || !(valueSpan > 0))
        return;
    const double xPerMs = area.width() / timeSpan;
    const double yPerValue = area.height() / valueSpan;
    auto place = [&](const ChartPoint& Point) {
        return QPointF(area.left() + (static_cast<double>(Point.timeMs) - ranges.firstMs) * xPerMs,
                       area.bottom() - (Point.value - ranges.low) * yPerValue);
    };
    segments.resize(static_cast<qsizetype>(points.size()) - 1);
    QPointF from = place(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) {
        const QPointF to = place(points[i]);
        segments[static_cast<qsizetype>(i) - 1] = QLineF(from, to);
        from = to;
    }
    Painter->save();
    Painter->setClipRect(area, Qt::IntersectClip);
    Painter->setPen(pen);
    // Separate segments: the raster engine draws a wide pen's lines without antialiasing on a fast
    // path, a polyline through its general stroker at twice the cost.
    Painter->drawLines(segments);
    Painter->restore();
}
