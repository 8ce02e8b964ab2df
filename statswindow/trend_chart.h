// Weight against clock time for the current segment, drawn from the smallest and largest reading
// per pixel column so that a million readings cost no more than a few thousand points.
#pragma once

#include "column_reduce.h"

#include <QChartView>
#include <cstdint>
#include <optional>
#include <string>

class MinMaxLine;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;
class WeightSeries;

class TrendChart : public QChartView {
public:
    explicit TrendChart(QWidget* Parent = nullptr);

    // Room ahead on the time axis for readings still to come; a finished series has none.
    void setRoomAhead(bool Room) { roomAhead = Room; }

    // Takes the series' current segment as it is now.
    void draw(const WeightSeries& Series);
    // Points on the chart after the last draw: at most two per pixel column.
    qsizetype pointCount() const;
    // How often the line's points changed: a redraw that changes no column changes none.
    std::uint64_t lineChanges() const;

private:
    void placeAxes(const ChartExtent& Extent);
    void setTimeRange(qint64 FirstMs, qint64 LastMs);
    void setValueRange(double Low, double High);

    // Empty: it ties the axes to the chart and gives the theme's pen; the line is drawn by
    // minMax.
    QLineSeries* line;
    MinMaxLine* minMax;
    ChartColumns columns;
    QDateTimeAxis* timeAxis;
    QValueAxis* weightAxis;
    bool roomAhead = true;
    qint64 shownFirstMs = 0;
    qint64 shownLastMs = 0;
    double shownLow = 0;
    double shownHigh = 0;
    int shownDecimals = -1;
    int shownStepDecimals = 0;
    std::optional<std::string> shownUnit;
};
