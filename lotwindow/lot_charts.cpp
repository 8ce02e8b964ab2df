/*
 * Paints the lot's charts: a histogram of values in round-width bins, and an x̄–R chart made of
 * two stacked line charts. frameWithValueAxis serves both: it draws the title, grid and value
 * labels and returns the inner rectangle the caller plots into, where Plot turns a value into a y.
 * Each public function saves the painter first and restores it last, so its pens and brushes stay
 * local, and the font in force at the call sizes every label.
 */
#include "lot_charts.h"

#include "axis_ticks.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {

constexpr int MaxTicks = 6;
constexpr int MaxBins = 30;

// Maps a value onto area's height, low at the bottom edge and high at the top; high must differ
// from low. Example: bottom 200, height 100, low 0, high 10: 5 lands at 200 − 0.5 × 100 = 150.
struct Plot {
    QRectF area;
    double low = 0;
    double high = 1;
    double y(double Value) const {
        return area.bottom() - (Value - low) / (high - low) * area.height();
    }
};

// The value axis on the left with its round ticks, and the frame; returns the plot's inner area.
QRectF frameWithValueAxis(QPainter& Painter, const QRectF& Area, double Low, double High,
                          const QString& Title, int Ticks = MaxTicks) {
    const QFontMetricsF metrics(Painter.font());
    const AxisTicks ticks = roundTicks(Low, High, Ticks);
    // The widest tick label sets the left margin; the top margin keeps one text line for the title
    // and the bottom one a line for labels the caller draws below the frame.
    double labelWidth = 0;
    for (const double tick : ticks.values)
        labelWidth = std::max(
            labelWidth, metrics.horizontalAdvance(QString::number(tick, 'f', ticks.decimals)));
    // Room on the right for half of a label centred on the frame's edge.
    const QRectF inner =
        Area.adjusted(labelWidth + 8, metrics.height() + 4, -16, -metrics.height() - 4);
    Painter.drawText(QPointF(Area.left(), Area.top() + metrics.ascent()), Title);
    Plot plot{inner, Low, High};
    // Pen width 0 is cosmetic, one device pixel at any painter scale; grid lines go first in grey,
    // then labels in black, each roughly centred on its tick.
    Painter.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 0));
    for (const double tick : ticks.values) {
        const double y = plot.y(tick);
        Painter.drawLine(QPointF(inner.left(), y), QPointF(inner.right(), y));
    }
    Painter.setPen(QPen(Qt::black, 0));
    for (const double tick : ticks.values) {
        const QString text = QString::number(tick, 'f', ticks.decimals);
        const double y = plot.y(tick);
        Painter.drawText(QPointF(inner.left() - 4 - metrics.horizontalAdvance(text),
                                 y + metrics.ascent() / 2 - 1),
                         text);
    }
    Painter.drawRect(inner);
    return inner;
}

void verticalLine(QPainter& Painter, const QRectF& Inner, double X, const ChartLine& Line) {
    Painter.setPen(QPen(Line.colour, 0, Qt::DashLine));
    Painter.drawLine(QPointF(X, Inner.top()), QPointF(X, Inner.bottom()));
    Painter.drawText(QPointF(X + 2, Inner.top() + QFontMetricsF(Painter.font()).ascent()),
                     Line.label);
}

} // namespace

void drawHistogram(QPainter& Painter, const QRectF& Area, const std::vector<double>& Values,
                   const std::vector<ChartLine>& Lines, const QString& Unit) {
    Painter.save();
    // The span covers every value and every line, so each line falls inside the bins; with no
    // values it starts from 0 … 1.
    double low = Values.empty() ? 0 : *std::min_element(Values.begin(), Values.end());
    double high = Values.empty() ? 1 : *std::max_element(Values.begin(), Values.end());
    for (const ChartLine& line : Lines) {
        low = std::min(low, line.value);
        high = std::max(high, line.value);
    }
    // An empty span would divide by zero in the mappings below; one unit more keeps them defined.
    if (!(high > low))
        high = low + 1;
    // Bins of a round width, so that their edges read as numbers.
    const AxisTicks binTicks = roundTicks(low, high, MaxBins);
    const double width = binTicks.step > 0 ? binTicks.step : 1;
    // first is the bin edge at or below low. Example: width 0.5, low 498.3, high 503.1: first
    // 498.0, (503.1 − 498.0) / 0.5 = 10.2, so 11 bins. The 1e-9 lifts an exact quotient: with high
    // 503.0 the quotient 10 gives 11 bins, so the top value gets a bin starting at it.
    const double first = std::floor(low / width) * width;
    const auto binCount =
        static_cast<std::size_t>(std::max(1.0, std::ceil((high - first) / width + 1e-9)));
    std::vector<int> bins(binCount, 0);
    for (const double value : Values) {
        // A value's bin is its offset from first in widths, truncated; the clamp keeps either end
        // inside 0 … binCount − 1.
        const auto bin = static_cast<std::size_t>(
            std::clamp((value - first) / width, 0.0, static_cast<double>(binCount - 1)));
        ++bins[bin];
    }
    const int most = bins.empty() ? 1 : std::max(1, *std::max_element(bins.begin(), bins.end()));
    // Counts are whole: no tick between two of them.
    // The last line, below the value labels, names what they measure.
    const double titleLine = QFontMetricsF(Painter.font()).height();
    // The count axis runs 0 … most, with one text line kept below for the axis title. Example:
    // most 2 asks for 3 ticks (0, 1, 2); from most 5 on, MaxTicks caps it.
    const QRectF inner = frameWithValueAxis(Painter, Area.adjusted(0, 0, 0, -titleLine), 0, most,
                                            QStringLiteral("件数"), std::min(MaxTicks, most + 1));
    const double left = first;
    const double right = first + width * static_cast<double>(binCount);
    auto x = [&](double Value) {
        return inner.left() + (Value - left) / (right - left) * inner.width();
    };
    Painter.setPen(QPen(QColor(0x33, 0x55, 0x99), 0));
    Painter.setBrush(QColor(0x88, 0xaa, 0xdd));
    for (std::size_t i = 0; i < binCount; ++i) {
        // A bar's height is its share of most, so the tallest reaches the frame's top; empty bins
        // draw nothing.
        if (bins[i] == 0)
            continue;
        const double from = x(first + width * static_cast<double>(i));
        const double to = x(first + width * static_cast<double>(i + 1));
        const double top = inner.bottom() - bins[i] * inner.height() / most;
        Painter.drawRect(QRectF(QPointF(from, top), QPointF(to, inner.bottom())));
    }
    Painter.setBrush(Qt::NoBrush);
    for (const ChartLine& line : Lines)
        verticalLine(Painter, inner, x(line.value), line);
    // The value axis below: round ticks over the bins' span.
    Painter.setPen(QPen(Qt::black, 0));
    const QFontMetricsF metrics(Painter.font());
    // The ticks below use the bars' own x mapping over whole bins, each with a 3-unit mark and a
    // label centred under it.
    const AxisTicks ticks = roundTicks(left, right, MaxTicks);
    for (const double tick : ticks.values) {
        const QString text = QString::number(tick, 'f', ticks.decimals);
        Painter.drawLine(QPointF(x(tick), inner.bottom()), QPointF(x(tick), inner.bottom() + 3));
        Painter.drawText(QPointF(x(tick) - metrics.horizontalAdvance(text) / 2,
                                 inner.bottom() + 3 + metrics.ascent()),
                         text);
    }
    const QString title = QStringLiteral("净重 (%1)").arg(Unit);
    Painter.drawText(QPointF(inner.center().x() - metrics.horizontalAdvance(title) / 2,
                             Area.bottom() - metrics.descent()),
                     title);
    Painter.restore();
}

namespace {

void drawOneChart(QPainter& Painter, const QRectF& Area, const QString& Title,
                  const std::vector<double>& Points, const std::vector<bool>& Flagged,
                  double Centre, double Upper, double Lower) {
    // The range takes in the limits, the centre and every point, then 5% of itself at each end.
    // Example: 10 … 20 gives room 0.5 and an axis of 9.5 … 20.5.
    double low = std::min(Lower, Centre);
    double high = std::max(Upper, Centre);
    for (const double point : Points) {
        low = std::min(low, point);
        high = std::max(high, point);
    }
    if (!(high > low))
        high = low + 1;
    const double room = (high - low) * 0.05;
    const QRectF inner = frameWithValueAxis(Painter, Area, low - room, high + room, Title);
    const Plot plot{inner, low - room, high + room};
    // Points spread evenly over the width less 6 units at each side; a single point sits at the
    // centre. Example: width 412 and 5 points puts them 100 apart from left + 6.
    auto x = [&](std::size_t Index) {
        return Points.size() < 2 ? inner.center().x()
                                 : inner.left() + 6 +
                                       (inner.width() - 12) * static_cast<double>(Index) /
                                           static_cast<double>(Points.size() - 1);
    };
    const QFontMetricsF metrics(Painter.font());
    // Each limit is a red line across the frame, labelled at its right end just above it, the
    // value to six significant digits.
    auto limit = [&](double Value, const QString& Name, Qt::PenStyle Style) {
        Painter.setPen(QPen(QColor(0x99, 0x33, 0x33), 0, Style));
        Painter.drawLine(QPointF(inner.left(), plot.y(Value)),
                         QPointF(inner.right(), plot.y(Value)));
        Painter.drawText(
            QPointF(inner.right() - metrics.horizontalAdvance(Name) - 2, plot.y(Value) - 2), Name);
    };
    limit(Upper, QStringLiteral("UCL %1").arg(Upper, 0, 'g', 6), Qt::DashLine);
    limit(Centre, QStringLiteral("CL %1").arg(Centre, 0, 'g', 6), Qt::SolidLine);
    limit(Lower, QStringLiteral("LCL %1").arg(Lower, 0, 'g', 6), Qt::DashLine);
    Painter.setPen(QPen(QColor(0x33, 0x55, 0x99), 0));
    QPainterPath path;
    for (std::size_t i = 0; i < Points.size(); ++i) {
        const QPointF at(x(i), plot.y(Points[i]));
        if (i == 0)
            path.moveTo(at);
        else
            path.lineTo(at);
    }
    Painter.drawPath(path);
    // Markers go over the joined path; Flagged needs one entry per point. Flagged points become
    // red squares numbered from 1 by position.
    for (std::size_t i = 0; i < Points.size(); ++i) {
        const QPointF at(x(i), plot.y(Points[i]));
        if (Flagged[i]) {
            Painter.setPen(QPen(QColor(0xc6, 0x28, 0x28), 0));
            Painter.setBrush(QColor(0xc6, 0x28, 0x28));
            Painter.drawRect(QRectF(at - QPointF(3, 3), QSizeF(6, 6)));
            Painter.drawText(at + QPointF(4, -4), QString::number(i + 1));
        } else {
            Painter.setPen(QPen(QColor(0x33, 0x55, 0x99), 0));
            Painter.setBrush(QColor(0x33, 0x55, 0x99));
            Painter.drawEllipse(at, 2, 2);
        }
    }
    Painter.setBrush(Qt::NoBrush);
}

} // namespace

void drawControlChart(QPainter& Painter, const QRectF& Area, const ControlChart& Chart,
                      const QString& Unit) {
    Painter.save();
    std::vector<double> means;
    std::vector<double> ranges;
    std::vector<bool> meanFlags;
    std::vector<bool> rangeFlags;
    // A mean is flagged when outside its limits or when any rule bit is set; a range only when
    // outside its limits.
    for (const Subgroup& group : Chart.subgroups) {
        means.push_back(group.mean);
        ranges.push_back(group.range);
        meanFlags.push_back(group.meanOutside || group.rules != 0);
        rangeFlags.push_back(group.rangeOutside);
    }
    // Means take the upper 60% of Area, ranges the rest, 4 units apart each side of the split.
    // Example: top 0, height 230: split 138, means 0 … 134, ranges 142 … 230.
    const double split = Area.top() + Area.height() * 0.6;
    drawOneChart(Painter, QRectF(Area.topLeft(), QPointF(Area.right(), split - 4)),
                 QStringLiteral("子组平均值 x̄ (%1)").arg(Unit), means, meanFlags, Chart.grandMean,
                 Chart.meanUpper, Chart.meanLower);
    drawOneChart(Painter, QRectF(QPointF(Area.left(), split + 4), Area.bottomRight()),
                 QStringLiteral("极差 R (%1)").arg(Unit), ranges, rangeFlags, Chart.meanRange,
                 Chart.rangeUpper, Chart.rangeLower);
    Painter.restore();
}
