// The trend chart's line: the columns' points mapped into the plot area and drawn as segments.
// QLineSeries copies, lays out and strokes thousands of points at every change at a cost that
// outweighs the rest of the chart's redraw.
#pragma once

#include "column_reduce.h"

#include <QGraphicsItem>
#include <QLineF>
#include <QList>
#include <QPen>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// The data ranges the plot area shows: milliseconds since the epoch across, weight up.
struct PlotRanges {
    double firstMs = 0;
    double lastMs = 1;
    double low = 0;
    double high = 1;
    friend bool operator==(const PlotRanges&, const PlotRanges&) = default;
};

class MinMaxLine : public QGraphicsItem {
public:
    explicit MinMaxLine(QGraphicsItem* Parent);

    // Repaints only where the points differ from those shown.
    void setPoints(const std::vector<ChartPoint>& Points);
    void setPlotArea(const QRectF& Area);
    void setRanges(const PlotRanges& Ranges);
    void setPen(const QPen& Pen);

    qsizetype pointCount() const { return static_cast<qsizetype>(points.size()); }
    // How often the points shown changed.
    std::uint64_t pointChanges() const { return changes; }

    QRectF boundingRect() const override { return area; }
    void paint(QPainter* Painter, const QStyleOptionGraphicsItem* Option, QWidget* Widget) override;

private:
    // From data units to the chart's coordinates.
    struct Mapping {
        QRectF area;
        PlotRanges ranges;
        double xPerMs;
        double yPerValue;
        double x(std::int64_t TimeMs) const {
            return area.left() + (static_cast<double>(TimeMs) - ranges.firstMs) * xPerMs;
        }
        QPointF place(const ChartPoint& Point) const {
            return {x(Point.timeMs), area.bottom() - (Point.value - ranges.low) * yPerValue};
        }
    };
    std::optional<Mapping> currentMapping() const;
    void markChanges(const std::vector<ChartPoint>& Before, const std::vector<ChartPoint>& After);

    std::vector<ChartPoint> points;
    // Reused from change to change: the x ranges to repaint.
    std::vector<std::pair<double, double>> strips;
    // Reused from paint to paint: no allocation once it has held the most points.
    QList<QLineF> segments;
    QRectF area;
    PlotRanges ranges;
    QPen pen;
    std::uint64_t changes = 0;
};
