// A million readings: the memory the series takes, and the trend chart's redraw of all of them
// (reduction to pixel columns, the chart's update and its paint), on the offscreen platform.
#include "proc_figures.h"

#include "Vcl.h"
#include "trend_chart.h"
#include "weight_series.h"

#include <QChart>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Readings = 1'000'000;
constexpr int Redraws = 20;

double millisecondsSince(Clock::time_point Start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
}

void fill(WeightSeries& Series) {
    ShownReading reading;
    reading.balance = "1";
    char raw[12];
    const auto start = std::chrono::system_clock::now();
    for (int i = 0; i < Readings; ++i) {
        std::snprintf(raw, sizeof raw, "+%09.4fg", 100.0 + (i % 977) * 0.0001 + (i / 1000) * 0.01);
        reading.raw.assign(raw, 11);
        reading.time = start + std::chrono::milliseconds(20LL * i);
        Series.add(reading);
    }
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TApplication app(argc, argv);
    installFontSubstitutions();

    const long before = rssAnonKb();
    WeightSeries series;
    const auto filling = Clock::now();
    fill(series);
    const double fillMs = millisecondsSince(filling);
    const long after = rssAnonKb();
    std::printf("== a million readings ==\n");
    std::printf("  series memory            %.1f MiB (RssAnon %+ld kB; at most 64 MiB)\n",
                static_cast<double>(after - before) / 1024, after - before);
    std::printf("  adding                   %.0f ns per reading\n", fillMs * 1e6 / Readings);

    TrendChart chart;
    chart.resize(760, 360);
    chart.show();
    QImage canvas(chart.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times;
    for (int i = 0; i < Redraws; ++i) {
        const auto start = Clock::now();
        chart.draw(series);
        QPainter painter(&canvas);
        chart.render(&painter);
        painter.end();
        times.push_back(millisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    std::printf("  chart redraw             median %.1f ms, max %.1f ms over %d redraws "
                "(%lld points drawn for %.0f pixel columns; well under 50 ms wanted)\n",
                times[times.size() / 2], times.back(), Redraws,
                static_cast<long long>(chart.pointCount()), chart.chart()->plotArea().width());
    return 0;
}
