#include "trend_chart.h"

#include "QtText.h"
#include "axis_ticks.h"
#include "min_max_line.h"
#include "weight_series.h"

#include <QDateTime>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>
#include <algorithm>

TrendChart::TrendChart(QWidget* Parent)
    : QChartView(Parent), line(new QLineSeries), timeAxis(new QDateTimeAxis),
      weightAxis(new QValueAxis) {
    auto* chart = new QChart;
    chart->legend()->hide();
    chart->addSeries(line);
    timeAxis->setFormat(QStringLiteral("HH:mm:ss"));
    timeAxis->setTitleText(QStringLiteral("时间"));
    chart->addAxis(timeAxis, Qt::AlignBottom);
    chart->addAxis(weightAxis, Qt::AlignLeft);
    line->attachAxis(timeAxis);
    line->attachAxis(weightAxis);
    chart->setAnimationOptions(QChart::NoAnimation);
    setChart(chart);
    minMax = new MinMaxLine(chart);
    minMax->setPen(line->pen());
    minMax->setPlotArea(chart->plotArea());
    connect(chart, &QChart::plotAreaChanged, this,
            [this](const QRectF& Area) { minMax->setPlotArea(Area); });
    setRenderHint(QPainter::Antialiasing, false);
    setMinimumSize(480, 260);
}

namespace {

// Room ahead on the time axis and around the values: the axes then change a few times as the
// data grows, not at every redraw, and a chart whose axes stay is cheap to repaint.
constexpr double TimeRoomAhead = 0.25;
constexpr double TimeSlackBehind = 0.02;
constexpr double ValueRoom = 0.1;
constexpr qint64 ShortestTimeSpanMs = 10'000;
constexpr int EmptyChartDecimals = 2;
// Labels on the weight axis: few enough to read, enough to place a point by eye.
constexpr int WeightTicks = 6;

} // namespace

void TrendChart::draw(const WeightSeries& Series) {
    const std::size_t begin = Series.segmentBegin();
    const std::size_t end = Series.size();
    const ChartExtent extent = chartExtent(Series, begin, end);
    placeAxes(extent);
    ChartExtent columnsSpan = extent;
    columnsSpan.firstMs = shownFirstMs;
    columnsSpan.lastMs = shownLastMs;
    const int width = std::max(1, static_cast<int>(chart()->plotArea().width()));
    // A reading that changes no column's extremes changes nothing on screen: the line is left
    // alone, and nothing is painted again.
    minMax->setPoints(columns.update(Series, begin, end, columnsSpan, width));

    // The readings' own decimals: a spread in the fourth decimal must not show as equal labels.
    // The empty chart's 0 to 1 needs two of them for its quarter steps.
    const int decimals =
        std::max(extent.any ? Series.segmentDecimals() : EmptyChartDecimals, shownStepDecimals);
    if (decimals != shownDecimals) {
        shownDecimals = decimals;
        weightAxis->setLabelFormat(QStringLiteral("%.%1f").arg(decimals));
    }
    if (shownUnit != Series.segmentUnit()) {
        shownUnit = Series.segmentUnit();
        const QString unit = toQt(*shownUnit);
        weightAxis->setTitleText(unit.isEmpty() ? QStringLiteral("重量")
                                                : QStringLiteral("重量 (%1)").arg(unit));
    }
}

void TrendChart::placeAxes(const ChartExtent& Extent) {
    if (!Extent.any) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        setTimeRange(now - 60'000, now);
        setValueRange(0, 1);
        return;
    }
    const qint64 span = Extent.lastMs - Extent.firstMs;
    // A full series drops its oldest reading with every new one: the axis follows its start by
    // steps, not at every redraw.
    const bool startGone =
        Extent.firstMs < shownFirstMs || static_cast<double>(Extent.firstMs - shownFirstMs) >
                                             static_cast<double>(span) * TimeSlackBehind;
    if (startGone || Extent.lastMs > shownLastMs) {
        const double ahead = roomAhead ? 1 + TimeRoomAhead : 1;
        const auto room = static_cast<qint64>(static_cast<double>(span) * ahead);
        setTimeRange(Extent.firstMs,
                     Extent.firstMs + (roomAhead ? std::max(room, ShortestTimeSpanMs)
                                                 : std::max<qint64>(room, 1)));
    }
    const double low = Extent.minimum;
    const double high = Extent.maximum;
    // A flat line still gets an axis with room around it.
    const double spread = high > low ? high - low : std::max(std::abs(low) * 1e-6, 1e-4);
    const bool outside = low < shownLow || high > shownHigh;
    const bool tooWide = shownHigh - shownLow > spread * (1 + 2 * ValueRoom) * 3;
    if (outside || tooWide)
        setValueRange(low - spread * ValueRoom, high + spread * ValueRoom);
}

void TrendChart::setTimeRange(qint64 FirstMs, qint64 LastMs) {
    shownFirstMs = FirstMs;
    shownLastMs = LastMs;
    timeAxis->setFormat(LastMs - FirstMs > 86'400'000 ? QStringLiteral("yyyy-MM-dd HH:mm")
                                                      : QStringLiteral("HH:mm:ss"));
    timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(FirstMs),
                       QDateTime::fromMSecsSinceEpoch(LastMs));
    minMax->setRanges(
        {static_cast<double>(FirstMs), static_cast<double>(LastMs), shownLow, shownHigh});
}

void TrendChart::setValueRange(double Low, double High) {
    shownLow = Low;
    shownHigh = High;
    // Ticks at round steps from a round anchor, as people read a scale: 9.994, 9.996, 9.998.
    const AxisTicks ticks = roundTicks(Low, High, WeightTicks);
    if (!ticks.values.empty()) {
        weightAxis->setTickType(QValueAxis::TicksDynamic);
        weightAxis->setTickAnchor(ticks.values.front());
        weightAxis->setTickInterval(ticks.step);
        shownStepDecimals = ticks.decimals;
    }
    weightAxis->setRange(Low, High);
    minMax->setRanges(
        {static_cast<double>(shownFirstMs), static_cast<double>(shownLastMs), Low, High});
}

qsizetype TrendChart::pointCount() const {
    return minMax->pointCount();
}

std::uint64_t TrendChart::lineChanges() const {
    return minMax->pointChanges();
}
