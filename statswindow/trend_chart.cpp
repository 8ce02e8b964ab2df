#include "trend_chart.h"

#include "QtText.h"
#include "column_reduce.h"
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
    // Thousands of points replaced ten times a second: OpenGL is not at hand everywhere, and
    // raster drawing of a few thousand points is cheap.
    line->setUseOpenGL(false);
    chart->setAnimationOptions(QChart::NoAnimation);
    setChart(chart);
    setRenderHint(QPainter::Antialiasing, false);
    setMinimumSize(480, 260);
}

void TrendChart::draw(const WeightSeries& Series) {
    const std::size_t begin = Series.segmentBegin();
    const std::size_t end = Series.size();
    const ChartExtent extent = chartExtent(Series, begin, end);
    const int columns = std::max(1, static_cast<int>(chart()->plotArea().width()));
    const std::vector<ChartPoint> points = reduceToColumns(Series, begin, end, extent, columns);
    QList<QPointF> shown;
    shown.reserve(static_cast<qsizetype>(points.size()));
    for (const ChartPoint& point : points)
        shown.append(QPointF(static_cast<double>(point.timeMs), point.value));
    line->replace(shown);

    // The readings' own decimals: a spread in the fourth decimal must not show as equal labels.
    weightAxis->setLabelFormat(QStringLiteral("%.%1f").arg(Series.segmentDecimals()));
    const QString unit = toQt(std::string(Series.segmentUnit()));
    weightAxis->setTitleText(unit.isEmpty() ? QStringLiteral("重量")
                                            : QStringLiteral("重量 (%1)").arg(unit));
    if (!extent.any) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(now - 60000),
                           QDateTime::fromMSecsSinceEpoch(now));
        weightAxis->setRange(0, 1);
        return;
    }
    // A single reading or a flat line still gets an axis with room around it.
    const qint64 first = extent.firstMs;
    const qint64 last = std::max(extent.lastMs, extent.firstMs + 1000);
    timeAxis->setFormat(last - first > 86'400'000 ? QStringLiteral("yyyy-MM-dd HH:mm")
                                                  : QStringLiteral("HH:mm:ss"));
    timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(first), QDateTime::fromMSecsSinceEpoch(last));
    double low = extent.minimum;
    double high = extent.maximum;
    const double margin = high > low ? (high - low) * 0.05 : std::max(std::abs(low) * 1e-6, 1e-4);
    weightAxis->setRange(low - margin, high + margin);
}

qsizetype TrendChart::pointCount() const {
    return line->count();
}
