// A million readings: the memory the series takes, and the trend chart's redraw of all of them
// (reduction to pixel columns, the chart's update and its paint), on the offscreen platform.
#include "proc_figures.h"

#include "DateTimeText.h"
#include "Vcl.h"
#include "column_reduce.h"
#include "csv_export.h"
#include "gbk_text.h"
#include "locale_time.h"
#include "record_file_read.h"
#include "record_reader.h"
#include "trend_chart.h"
#include "weight_series.h"

#include <QChart>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// The readings are 20 ms apart (see fill), so a million of them span 20,000 s of measuring.
constexpr int Readings = 1'000'000;
// Each timing is taken this many times and the median printed is element 10 of the sorted 20, the
// upper of the two middle values.
constexpr int Redraws = 20;

// The thread's own CPU time: on a shared machine the wall clock also counts other processes.
double cpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // Seconds and nanoseconds joined into milliseconds, e.g. 2 s and 500,000 ns give 2000.5 ms.
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double millisecondsSince(Clock::time_point Start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - Start).count();
}

// Fills the series with Readings readings from balance "1", 20 ms apart from now, with weights
// that vary at both the fourth decimal and the second.
void fill(WeightSeries& Series) {
    ShownReading reading;
    reading.balance = "1";
    char raw[12];
    const auto start = std::chrono::system_clock::now();
    for (int i = 0; i < Readings; ++i) {
        // The weight is 100 + (i % 977) × 0.0001 + (i / 1000) × 0.01, zero-padded to nine
        // characters with four decimals: i = 999,999 gives 100 + 0.0528 + 9.99, i.e.
        // "+0110.0428g". The largest value stays under 111, so the text is always 11 characters
        // and fits raw with its terminator.
        std::snprintf(raw, sizeof raw, "+%09.4fg", 100.0 + (i % 977) * 0.0001 + (i / 1000) * 0.01);
        // Only the 11 visible characters are kept; the terminating zero is left out.
        reading.raw.assign(raw, 11);
        reading.time = start + std::chrono::milliseconds(20LL * i);
        Series.add(reading);
    }
}

// A record file far beyond the series' bound, read from disk as the window reads it: memory
// stays at the bound plus a constant, whatever the file's size.
bool readLargeFile(const std::string& HundredThousandLines) {
    // 15 copies of 100,000 lines make a 1.5-million-line file.
    constexpr int Copies = 15;
    char path[] = "/tmp/weighdisplay-bench-record-XXXXXX";
    // mkstemp writes the real name into path, which is why the same buffer is later handed to
    // unlink.
    const int fd = mkstemp(path);
    if (fd < 0)
        return false;
    // A short write counts as a failure too; the file is closed and removed before returning
    // false.
    for (int i = 0; i < Copies; ++i)
        if (write(fd, HundredThousandLines.data(), HundredThousandLines.size()) !=
            static_cast<ssize_t>(HundredThousandLines.size())) {
            close(fd);
            unlink(path);
            return false;
        }
    close(fd);
    // Taken after the file is written and closed, so the delta covers only the series and the
    // reader, not the text passed in.
    const long before = rssAnonKb();
    WeightSeries into;
    RecordFileProgress progress;
    const auto start = Clock::now();
    const RecordFileRead read = readRecordFile(path, localeTimeReader(), into, progress);
    const double ms = millisecondsSince(start);
    const long after = rssAnonKb();
    unlink(path);
    std::printf("== a record file of %d lines (%.0f MB) from disk ==\n"
                "  read                     %.0f ms (%zu readings kept, %llu dropped)\n"
                "  memory                   RssAnon %+ld kB (the series' bound plus a constant)\n",
                Copies * 100'000, static_cast<double>(progress.bytesRead) / 1e6, ms, into.size(),
                static_cast<unsigned long long>(into.dropped()), after - before);
    // The exit status of the whole benchmark rests on this: only a read status counts as success.
    return read.status == RecordFileStatus::read;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TApplication app(argc, argv);
    installFontSubstitutions();

    // The difference in anonymous resident memory around the fill is what the series itself costs.
    const long before = rssAnonKb();
    WeightSeries series;
    const auto filling = Clock::now();
    fill(series);
    const double fillMs = millisecondsSince(filling);
    const long after = rssAnonKb();
    std::printf("== a million readings ==\n");
    std::printf("  series memory            %.1f MiB (RssAnon %+ld kB; at most 64 MiB)\n",
                static_cast<double>(after - before) / 1024, after - before);
    // Milliseconds to nanoseconds per reading: 200 ms for a million readings prints 200 ns.
    std::printf("  adding                   %.0f ns per reading\n", fillMs * 1e6 / Readings);

    std::vector<double> reductions;
    for (int i = 0; i < Redraws; ++i) {
        const double start = cpuMilliseconds();
        // The extent and reduction cover the whole series, index 0 to size, squeezed into 640
        // pixel columns.
        const ChartExtent extent = chartExtent(series, 0, series.size());
        const auto points = reduceToColumns(series, 0, series.size(), extent, 640);
        reductions.push_back(cpuMilliseconds() - start);
        // An empty reduction means nothing would be drawn; the benchmark then ends with status 1.
        if (points.empty())
            return 1;
    }
    std::sort(reductions.begin(), reductions.end());
    std::printf("  reduction to 640 columns median %.2f ms CPU\n",
                reductions[reductions.size() / 2]);

    // The CSV export copies the series on the window's thread and writes it on its own.
    const double copyStart = cpuMilliseconds();
    // Copied first and timed apart, since only this copy runs on the window's thread; the CSV text
    // is then built from the copy.
    const WeightSeries copy(series);
    const double copyMs = cpuMilliseconds() - copyStart;
    const double csvStart = cpuMilliseconds();
    const std::size_t csvBytes = seriesCsv(copy).size();
    std::printf("  CSV export               copy %.0f ms CPU on the window's thread, %.0f ms CPU "
                "for %.0f MB of rows on its own\n",
                copyMs, cpuMilliseconds() - csvStart, static_cast<double>(csvBytes) / 1e6);

    TrendChart chart;
    chart.resize(760, 360);
    chart.show();
    // The canvas matches the chart's size, so render paints the whole widget into it without
    // scaling.
    QImage canvas(chart.size(), QImage::Format_ARGB32_Premultiplied);
    std::vector<double> times;
    std::vector<double> cpuTimes;
    std::vector<double> drawCpuTimes;
    for (int i = 0; i < Redraws; ++i) {
        const auto start = Clock::now();
        const double cpuStart = cpuMilliseconds();
        // CPU is read after draw and again after the paint, so drawCpuTimes holds the update alone
        // and cpuTimes the update plus the paint.
        chart.draw(series);
        drawCpuTimes.push_back(cpuMilliseconds() - cpuStart);
        QPainter painter(&canvas);
        chart.render(&painter);
        painter.end();
        times.push_back(millisecondsSince(start));
        cpuTimes.push_back(cpuMilliseconds() - cpuStart);
    }
    // Kept before sorting, since the sort loses the order of the runs.
    const double firstDrawCpu = drawCpuTimes.front();
    std::sort(times.begin(), times.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    std::sort(drawCpuTimes.begin(), drawCpuTimes.end());
    std::printf("  chart update             median %.2f ms CPU (reduction and the line's points, "
                "without the paint; at most 1 ms wanted), the first %.2f ms\n",
                drawCpuTimes[drawCpuTimes.size() / 2], firstDrawCpu);
    std::printf(
        "  chart redraw             median %.1f ms CPU (%.1f ms wall), max %.1f ms wall over "
        "%d redraws (%lld points drawn for %.0f pixel columns; well under 50 ms wanted)\n",
        cpuTimes[cpuTimes.size() / 2], times[times.size() / 2], times.back(), Redraws,
        static_cast<long long>(chart.pointCount()), chart.chart()->plotArea().width());

    // The live window's redraw: a reading joins the full series between redraws and the oldest
    // drops out, so the line changes at both ends.
    std::vector<double> liveDrawCpu;
    std::vector<double> liveRedrawCpu;
    // Continues the series' clock 20 ms after its last reading, matching the spacing fill used.
    std::int64_t nextMs = *series.at(series.size() - 1).timeMs;
    for (int i = 0; i < Redraws; ++i) {
        nextMs += 20;
        // The value cycles through three weights, so consecutive redraws do not see the same
        // newest point.
        series.add(nextMs, "1", "+0100.0500g", {100.05 + (i % 3) * 0.0001, 4, "g"});
        const double cpuStart = cpuMilliseconds();
        chart.draw(series);
        liveDrawCpu.push_back(cpuMilliseconds() - cpuStart);
        QPainter painter(&canvas);
        chart.render(&painter);
        painter.end();
        liveRedrawCpu.push_back(cpuMilliseconds() - cpuStart);
    }
    std::sort(liveDrawCpu.begin(), liveDrawCpu.end());
    std::sort(liveRedrawCpu.begin(), liveRedrawCpu.end());
    std::printf("  live redraw              median %.2f ms CPU, of which the update %.2f ms (a new "
                "reading turning the full series over before each; at most 1 ms wanted)\n",
                liveRedrawCpu[liveRedrawCpu.size() / 2], liveDrawCpu[liveDrawCpu.size() / 2]);

    // A record file of a long auto-save: read back through the locale's date-time text.
    constexpr int RecordLines = 100'000;
    std::string record;
    const QDateTime first(QDate(2026, 12, 12), QTime(9, 0, 0));
    // Each line carries GBK-encoded labels around the locale's text of a time 20 ms after the
    // previous one.
    for (int i = 0; i < RecordLines; ++i)
        record += utf8ToGbk("测量时间:") + DateTimeToStr(first.addMSecs(20LL * i)) +
                  utf8ToGbk(",天平编号=1,重量:+12.3456g\r\n");
    WeightSeries read;
    const auto reading = Clock::now();
    // Read from memory here; the same text is written to disk 15 times over by readLargeFile.
    readRecordLines(record, localeTimeReader(), read);
    std::printf(
        "== a record file of %d lines ==\n  read back                %.0f ms (%zu readings)\n",
        RecordLines, millisecondsSince(reading), read.size());
    return readLargeFile(record) ? 0 : 1;
}
