/*
 * Tests the statistics window and its trend chart: the current segment's figures, drops past the
 * bound, what the chart draws and redraws, round weight-axis ticks, CSV and picture exports,
 * record files opened in windows of their own, the publishing label, and reading back times
 * written in the locale's format. Figures are checked through the accessible names of visible
 * labels. Where an update may be throttled, the tests wait with comesToShow instead of reading at
 * once.
 */
#include "stats_window_fixture.h"

#include "DateTimeText.h"
#include "gbk_text.h"
#include "locale_time.h"
#include "trend_chart.h"

#include <cmath>

#include <QApplication>
#include <QChart>
#include <QDateTimeAxis>
#include <QImage>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QValueAxis>

#include <functional>

namespace {

TEST_F(StatsWindowTest, FiguresOfTheCurrentSegmentEachAsCaptionAndValue) {
    StatsWindow window(series);
    window.show();
    // For 10.12, 10.14 and 10.16 g the mean is 10.140 and the sample deviation is 0.020, so the
    // relative deviation is 0.020 / 10.140 = 0.197% and the range is 0.04. Mean and deviation
    // carry one decimal more than the readings, and the overload is the one not counted.
    for (const char* raw : {"+0010.12  g", "+0010.14  g", "+0010.16  g"})
        weigh(raw, morning);
    weigh("  OVERLOAD ", morning);
    window.seriesChanged();
    const auto names = accessibleNames(window);
    for (const char* expected :
         {"个数：3", "平均值：10.140 g", "标准偏差：0.020 g", "相对标准偏差：0.197%",
          "最小值：10.12 g", "最大值：10.16 g", "极差：0.04 g", "未计入：1"}) {
        EXPECT_TRUE(has(names, expected)) << expected;
    }

    // A carat reading opens a new segment of one, where the standard deviation can't be computed
    // and shows as --.
    weigh("+0005.000ct", morning + 1000);
    window.seriesChanged();
    EXPECT_TRUE(comesToShow(window, "个数：1")) << "a new unit, a new segment";
    EXPECT_TRUE(has(accessibleNames(window), "标准偏差：--"));

    // Clear empties the shared series itself, not only what the window shows.
    window.clearButton()->click();
    EXPECT_EQ(series.size(), 0u);
    EXPECT_TRUE(has(accessibleNames(window), "个数：0"));
    EXPECT_TRUE(has(accessibleNames(window), "未计入：0"));
}

TEST_F(StatsWindowTest, ReadingsBeyondTheBoundAreSaidToHaveDropped) {
    WeightSeries small(3);
    StatsWindow window(small);
    window.show();
    for (int i = 0; i < 5; ++i) {
        // Five adds into a capacity of three drop two and leave three counted.
        small.add(morning + i, "1", "+1.0g", {1.0, 1, "g"});
        window.seriesChanged();
    }
    EXPECT_TRUE(comesToShow(window, "已移出最早的读数：2"));
    EXPECT_TRUE(has(accessibleNames(window), "个数：3"));
}

TEST_F(StatsWindowTest, TheChartDrawsInItsPlotArea) {
    StatsWindow window(series);
    window.show();
    // The empty chart is grabbed first, so the pixels that change inside the plot area can be
    // counted once points are drawn.
    const QImage empty = window.chart().grab().toImage();
    for (int i = 0; i < 200; ++i)
        weigh(i % 2 ? "+0010.0000g" : "+0012.0000g", morning + i * 100);
    window.seriesChanged();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.chart().pointCount() > 0; }, 5000));
    const QImage drawn = window.chart().grab().toImage();
    const QRectF plot = window.chart().chart()->plotArea();
    ASSERT_GT(plot.width(), 50);
    int changed = 0;
    for (int y = static_cast<int>(plot.top()); y < static_cast<int>(plot.bottom()); ++y)
        for (int x = static_cast<int>(plot.left()); x < static_cast<int>(plot.right()); ++x)
            changed += drawn.pixel(x, y) != empty.pixel(x, y);
    EXPECT_GT(changed, 200) << "the line shows in the plot area";
    // However many readings there are, the drawn point count stays within twice the plot's width
    // in pixels.
    EXPECT_LE(window.chart().pointCount(), 2 * static_cast<qsizetype>(plot.width()));
}

// With no reading yet, the weight axis must not repeat one label down its ticks.
// A full series turning over: the time axis follows its start by steps, not at every redraw.
// A reading that changes no column's extremes leaves the chart's line as it was.
TEST_F(StatsWindowTest, TheChartRedrawsOnlyWhatChanged) {
    auto reading = [](std::int64_t Ms, const char* Raw) {
        ShownReading out;
        out.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(Ms));
        out.raw = Raw;
        return out;
    };
    // A thousand readings one second apart fill the bound, so each later add drops the oldest.
    WeightSeries full(1000);
    for (int i = 0; i < 1000; ++i)
        full.add(reading(morning + 1000LL * i, i % 2 ? "+0010.0000g" : "+0012.0000g"));
    TrendChart chart;
    chart.resize(760, 360);
    chart.show();
    chart.draw(full);
    auto* time = static_cast<QDateTimeAxis*>(chart.chart()->axes(Qt::Horizontal).front());
    const QDateTime start = time->min();
    for (int i = 1000; i < 1010; ++i) {
        full.add(reading(morning + 1000LL * i, "+0011.0000g"));
        chart.draw(full);
    }
    EXPECT_EQ(time->min(), start) << "ten of a thousand readings gone: within the slack";
    for (int i = 1010; i < 1100; ++i) {
        full.add(reading(morning + 1000LL * i, "+0011.0000g"));
        chart.draw(full);
    }
    EXPECT_GT(time->min(), start) << "the start follows once the slack is used up";
    // After 1100 adds into 1000 places, the oldest held is reading 100, so the axis starts at
    // morning plus 100 s.
    EXPECT_EQ(time->min(), QDateTime::fromMSecsSinceEpoch(morning + 1000LL * 100));

    // Readings alternate between 10 and 12 g, so every column already spans 10 to 12. An 11 g
    // reading then changes no line, while 13 g is a new largest.
    WeightSeries growing;
    for (int i = 0; i < 10'000; ++i)
        growing.add(reading(morning + 100LL * i, i % 2 ? "+0010.0000g" : "+0012.0000g"));
    chart.draw(growing);
    const std::uint64_t changes = chart.lineChanges();
    growing.add(reading(morning + 100LL * 9'999 + 1, "+0011.0000g"));
    chart.draw(growing);
    EXPECT_EQ(chart.lineChanges(), changes) << "no column's extremes changed";
    growing.add(reading(morning + 100LL * 9'999 + 2, "+0013.0000g"));
    chart.draw(growing);
    EXPECT_EQ(chart.lineChanges(), changes + 1) << "a new largest reading shows";
}

// The line repaints only the strips around points that came or went: what is on screen after
// each change must be what a whole repaint of the chart gives.
TEST_F(StatsWindowTest, TheLinesRepaintedStripsMatchAWholeRepaint) {
    WeightSeries full(2000);
    std::int64_t next = morning;
    auto add = [&](double Value) {
        full.add(next, "1", "", {Value, 4, "g"});
        next += 1000;
    };
    // 1500 readings cycle through seven values from 10.00 to 10.06 in a bound of 2000. The five
    // single adds bring the total to 1505, and the last step's 600 adds pass the bound and drop
    // 105.
    for (int i = 0; i < 1500; ++i)
        add(10 + (i % 7) * 0.01);
    TrendChart chart;
    chart.resize(760, 360);
    chart.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&chart));
    // Draws and then lets pending paint events run several times, so the screen has caught up
    // before it is grabbed.
    auto settle = [&] {
        chart.draw(full);
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    };
    settle();
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"a new largest reading at the newest end", [&] { add(10.065); }},
        {"a new smallest reading at the newest end", [&] { add(9.995); }},
        {"a spike midway through a column", [&] { add(10.06); }},
        {"a reading after a pause: a long segment to it",
         [&] {
             next += 30'000;
             add(10.02);
         }},
        {"a reading from a clock set back, midway along the line",
         [&] {
             // The clock goes back 700 s for one reading, which puts it among the earlier points.
             // It is then restored, so later readings follow on from the newest.
             const std::int64_t now = next;
             next -= 700'000;
             add(10.07);
             next = now;
         }},
        {"the oldest readings dropped at the bound",
         [&] {
             for (int i = 0; i < 600; ++i)
                 add(10.03);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::uint64_t changes = chart.lineChanges();
        step.change();
        settle();
        EXPECT_GT(chart.lineChanges(), changes);
        // The screen's pixels, built up by partial repaints, are compared with a fresh full render
        // from grab(). Both are converted to RGB32 so that format differences don't count.
        const QImage onScreen = chart.screen()->grabWindow(chart.winId()).toImage();
        const QImage whole = chart.grab().toImage();
        ASSERT_EQ(onScreen.size(), whole.size());
        EXPECT_TRUE(onScreen.convertToFormat(QImage::Format_RGB32) ==
                    whole.convertToFormat(QImage::Format_RGB32));
    }
}

// The labels the weight axis shows: from its anchor, every interval, within its range.
QStringList weightLabels(const QValueAxis& Weight) {
    QStringList labels;
    const double step = Weight.tickInterval();
    // A tolerance of a billionth of a step keeps the first and last ticks when floating-point sums
    // land just outside min or max.
    for (double value = Weight.tickAnchor(); value <= Weight.max() + step * 1e-9; value += step)
        if (value >= Weight.min() - step * 1e-9)
            labels.append(QString::asprintf(Weight.labelFormat().toLatin1().constData(), value));
    return labels;
}

const QValueAxis* weightAxis(StatsWindow& Window) {
    const auto axes = Window.chart().chart()->axes(Qt::Vertical);
    // Returns null when the chart has no single vertical axis, or when that axis is not a value
    // axis.
    return axes.size() == 1 ? qobject_cast<QValueAxis*>(axes.front()) : nullptr;
}

TEST_F(StatsWindowTest, TheEmptyChartsWeightLabelsDiffer) {
    StatsWindow window(series);
    window.show();
    // With no readings the window picks some range for the axis, and that range must still give at
    // least two distinct labels.
    window.seriesChanged();
    const QValueAxis* weight = weightAxis(window);
    ASSERT_NE(weight, nullptr);
    QStringList labels = weightLabels(*weight);
    const auto count = labels.size();
    EXPECT_GE(count, 2);
    labels.removeDuplicates();
    EXPECT_EQ(labels.size(), count) << labels.join(' ').toStdString();
}

// Ticks as people read a scale: 9.994, 9.996, … rather than 9.9938, 9.9968, ….
TEST_F(StatsWindowTest, TheWeightAxisTicksAtRoundSteps) {
    weigh("+0009.9938g", morning);
    weigh("+0010.0056g", morning + 1000);
    StatsWindow window(series);
    window.show();
    window.seriesChanged();
    const QValueAxis* weight = weightAxis(window);
    ASSERT_NE(weight, nullptr);
    EXPECT_EQ(weight->tickType(), QValueAxis::TicksDynamic);
    const double step = weight->tickInterval();
    // The mantissa is the step divided by its power of ten: 0.002 / 0.001 = 2 passes, while 0.003
    // would not. The 1e-9 keeps log10 of an exact power of ten from flooring one power too low.
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    EXPECT_TRUE(std::abs(mantissa - 1) < 1e-6 || std::abs(mantissa - 2) < 1e-6 ||
                std::abs(mantissa - 5) < 1e-6)
        << step;
    // The anchor must be a whole number of steps, so ticks fall on multiples such as 9.994 rather
    // than on offsets from the lowest reading.
    const double anchorSteps = weight->tickAnchor() / step;
    EXPECT_NEAR(anchorSteps, std::round(anchorSteps), 1e-6);
    const QStringList labels = weightLabels(*weight);
    EXPECT_GE(labels.size(), 3);
    EXPECT_LE(labels.size(), 6);
    // 10.0000 lies between 9.9938 and 10.0056, so round steps make it a tick, printed with the
    // readings' four decimals.
    EXPECT_TRUE(labels.contains(QStringLiteral("10.0000"))) << labels.join(' ').toStdString();
}

TEST_F(StatsWindowTest, CsvWrittenWholeAndFailuresReportedWithPathAndReason) {
    weigh("+0012.3456g", morning);
    StatsWindow window(series);
    saveAs(dir.path("series.csv"));
    window.csvButton()->click();
    ASSERT_TRUE(finishes(window));
    // The file starts with the UTF-8 byte-order mark and uses CRLF line ends. Times have
    // milliseconds and the offset, and each row keeps both the parsed weight and the raw text.
    EXPECT_EQ(readFile(dir.path("series.csv")),
              "\xEF\xBB\xBF时间,天平编号,重量,单位,原始读数\r\n"
              "2026-12-12T09:03:07.123+08:00,1,12.3456,g,+0012.3456g\r\n");
    EXPECT_TRUE(messages.empty());

    // The folder doesn't exist, so the message must carry both the path and the system's reason
    // text.
    const std::string missing = dir.path("no such folder/series.csv");
    saveAs(missing);
    window.csvButton()->click();
    ASSERT_TRUE(finishes(window));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(missing), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("No such file or directory"), std::string::npos) << messages[0];

    // Returning nullopt stands for the operator cancelling the save dialog.
    TSaveDialog::setTestHook([](const std::string&) { return std::nullopt; });
    window.csvButton()->click();
    EXPECT_EQ(messages.size(), 1u) << "a cancel writes and says nothing";
}

TEST_F(StatsWindowTest, TheChartAsPngOrSvg) {
    weigh("+0012.3456g", morning);
    weigh("+0012.3466g", morning + 500);
    StatsWindow window(series);
    window.show();
    // No wait follows these picture clicks, so the file is read as soon as click() returns. A bare
    // name is saved as PNG at the chart widget's size, and a .svg name gives SVG.
    saveAs(dir.path("trend"));
    window.imageButton()->click();
    QImage png;
    ASSERT_TRUE(png.load(QString::fromStdString(dir.path("trend.png")), "PNG"));
    EXPECT_EQ(png.size(), window.chart().size());

    saveAs(dir.path("trend.svg"));
    window.imageButton()->click();
    const std::string svg = readFile(dir.path("trend.svg"));
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_EQ(svg.find("<image"), std::string::npos) << "the chart goes in as vectors";

    saveAs(dir.path("gone/trend.svg"));
    window.imageButton()->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(dir.path("gone/trend.svg")), std::string::npos);
}

TEST_F(StatsWindowTest, ARecordFileOpensAWindowOfItsOwn) {
    // There are two record lines, the second with slashes in its date, and two lines that are not
    // records. The mean of 1.2345 and 1.2355 is 1.23500, one decimal more than the readings.
    const std::string record = utf8ToGbk("测量时间:2026-12-12 9:03:07,天平编号=1,重量:+1.2345g\r\n"
                                         "测量时间:2026/12/12 9:03:08,天平编号=1,重量:+1.2355g\r\n"
                                         "垃圾\r\n"
                                         "另一行垃圾\r\n");
    writeFile(dir.path("data.TXT"), record);
    StatsWindow window(series);
    window.show();
    TOpenDialog::setTestHook([&](const std::string&) { return dir.path("data.TXT"); });
    window.recordButton()->click();
    ASSERT_TRUE(finishes(window));
    StatsWindow* opened = nullptr;
    for (StatsWindow* child : window.findChildren<StatsWindow*>())
        opened = child;
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(opened->isVisible());
    EXPECT_EQ(opened->windowTitle(), QStringLiteral("称重统计 - data.TXT"));
    const auto names = accessibleNames(*opened);
    EXPECT_TRUE(has(names, "2 行无法识别"));
    EXPECT_TRUE(has(names, "平均值：1.23500 g"));
    EXPECT_EQ(series.size(), 0u) << "the run's own series stays as it was";

    saveAs(dir.path("records.csv"));
    opened->csvButton()->click();
    ASSERT_TRUE(finishes(*opened));
    // Times read from the file have whole seconds only, so their milliseconds are written as .000.
    EXPECT_EQ(readFile(dir.path("records.csv")),
              "\xEF\xBB\xBF时间,天平编号,重量,单位,原始读数\r\n"
              "2026-12-12T09:03:07.000+08:00,1,1.2345,g,+1.2345g\r\n"
              "2026-12-12T09:03:08.000+08:00,1,1.2355,g,+1.2355g\r\n");
    opened->close();

    // A file that doesn't exist gives exactly one message, and that message contains its path.
    TOpenDialog::setTestHook([&](const std::string&) { return dir.path("absent.TXT"); });
    window.recordButton()->click();
    ASSERT_TRUE(finishes(window));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(dir.path("absent.TXT")), std::string::npos);
}

TEST_F(StatsWindowTest, PublishingStateHiddenUntilSet) {
    StatsWindow window(series);
    window.show();
    // The publishing label is hidden until it is set, so the visible label count grows by exactly
    // one.
    const std::size_t before = accessibleNames(window).size();
    window.showPublishingState(utf8ToGbk("发布：已连接"));
    const auto names = accessibleNames(window);
    EXPECT_EQ(names.size(), before + 1);
    EXPECT_TRUE(has(names, "发布：已连接"));
}

TEST(LocaleDateTime, ReadsBackWhatTheLocaleWrote) {
    // In each locale, times written by DateTimeToStr after loadFormatSettings must read back to
    // the same instant, including midnight and a leap day. Text that is not a time gives nullopt.
    for (const QLocale& locale : {QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::Chinese, QLocale::China),
                                  QLocale(QLocale::German, QLocale::Germany), QLocale::c()}) {
        SCOPED_TRACE(locale.name().toStdString());
        QLocale::setDefault(locale);
        loadFormatSettings();
        const auto readLocaleDateTime = localeTimeReader();
        for (const QDateTime& at : {QDateTime(QDate(2026, 12, 12), QTime(15, 3, 7)),
                                    QDateTime(QDate(2026, 12, 12), QTime(0, 0, 0)),
                                    QDateTime(QDate(2024, 2, 29), QTime(9, 0, 1))}) {
            const std::string text = DateTimeToStr(at);
            EXPECT_EQ(readLocaleDateTime(text), at.toMSecsSinceEpoch()) << gbkToUtf8(text);
        }
        EXPECT_EQ(readLocaleDateTime("not a time"), std::nullopt);
    }
    // The default locale and the format settings are global, so they are put back to C for the
    // tests that follow.
    QLocale::setDefault(QLocale::c());
    loadFormatSettings();
}

} // namespace
