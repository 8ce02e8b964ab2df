#include "min_max_line.h"

#include <QPainter>
#include <QStyleOptionGraphicsItem>
#include <algorithm>

namespace {

// Above the axes' lines and labels, level with QtCharts' own series, below the legend.
constexpr double SeriesZValue = 4;
// Strips of the line repainted apart; beyond that many, the whole plot area at once.
constexpr std::size_t MostStrips = 16;
// Strips closer than this (pixels) are repainted as one.
constexpr double StripGap = 8;

} // namespace

MinMaxLine::MinMaxLine(QGraphicsItem* Parent) : QGraphicsItem(Parent) {
    setZValue(SeriesZValue);
    // The exposed rectangle lets a repaint of a strip draw only the segments in it.
    setFlag(ItemUsesExtendedStyleOption);
}

void MinMaxLine::setPoints(const std::vector<ChartPoint>& Points) {
    if (Points == points)
        return;
    markChanges(points, Points);
    points = Points;
    ++changes;
}

// A live series changes the line at its ends, and mostly at the newest: only the strips around
// points that came or went are repainted, not the thousand segments between (Qt unites an
// item's strips, so changes at both ends repaint the span between). The two lists are walked in
// step by time; a point found in both is unchanged, and each other point's strip reaches to its
// neighbours, whose segments to it change with it.
void MinMaxLine::markChanges(const std::vector<ChartPoint>& Before,
                             const std::vector<ChartPoint>& After) {
    const std::optional<Mapping> mapping = currentMapping();
    if (!mapping) {
        update();
        return;
    }
    strips.clear();
    auto mark = [&](const std::vector<ChartPoint>& Points, std::size_t Index) {
        const double left = mapping->x(Points[Index > 0 ? Index - 1 : Index].timeMs);
        const double right =
            mapping->x(Points[Index + 1 < Points.size() ? Index + 1 : Index].timeMs);
        // With the clock set back a point need not lie between its neighbours.
        const double self = mapping->x(Points[Index].timeMs);
        const double from = std::min({left, right, self});
        const double to = std::max({left, right, self});
        if (!strips.empty() && from <= strips.back().second + StripGap &&
            to >= strips.back().first - StripGap) {
            strips.back().first = std::min(strips.back().first, from);
            strips.back().second = std::max(strips.back().second, to);
        } else {
            strips.emplace_back(from, to);
        }
    };
    std::size_t before = 0;
    std::size_t after = 0;
    while ((before < Before.size() || after < After.size()) && strips.size() <= MostStrips) {
        const bool bothLeft = before < Before.size() && after < After.size();
        if (bothLeft && Before[before] == After[after]) {
            ++before;
            ++after;
            continue;
        }
        const bool beforeFirst =
            after == After.size() || (bothLeft && Before[before].timeMs <= After[after].timeMs);
        const bool afterFirst =
            before == Before.size() || (bothLeft && After[after].timeMs <= Before[before].timeMs);
        if (beforeFirst)
            mark(Before, before++);
        if (afterFirst)
            mark(After, after++);
    }
    if (strips.size() > MostStrips) {
        update();
        return;
    }
    // The pen reaches past the points: half its width and its square cap.
    const double reach = std::max(1.0, pen.widthF()) + 1;
    for (const auto& [from, to] : strips)
        update(QRectF(from - reach, area.top(), to - from + 2 * reach, area.height()));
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

std::optional<MinMaxLine::Mapping> MinMaxLine::currentMapping() const {
    const double timeSpan = ranges.lastMs - ranges.firstMs;
    const double valueSpan = ranges.high - ranges.low;
    if (area.isEmpty() || !(timeSpan > 0) || !(valueSpan > 0))
        return std::nullopt;
    return Mapping{area, ranges, area.width() / timeSpan, area.height() / valueSpan};
}

void MinMaxLine::paint(QPainter* Painter, const QStyleOptionGraphicsItem* Option, QWidget*) {
    const std::optional<Mapping> mapping = currentMapping();
    if (points.empty() || !mapping)
        return;
    // Segments wholly outside the repainted part would be clipped away: they are not drawn.
    const double reach = std::max(1.0, pen.widthF()) + 1;
    const QRectF exposed = Option ? Option->exposedRect : area;
    const double left = exposed.left() - reach;
    const double right = exposed.right() + reach;
    segments.clear();
    QPointF from = mapping->place(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) {
        const QPointF to = mapping->place(points[i]);
        if (std::max(from.x(), to.x()) >= left && std::min(from.x(), to.x()) <= right)
            segments.append(QLineF(from, to));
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
