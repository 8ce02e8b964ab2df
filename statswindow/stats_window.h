// "称重统计": the statistics and the trend chart of a series' current segment, its CSV export,
// and the way into record files. Not modal; each record file opens a further one of its own.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;
class TrendChart;
class WeightSeries;

class StatsWindow : public QWidget {
    Q_OBJECT

public:
    // The live window over a series that lives on without it.
    StatsWindow(WeightSeries& Series, QWidget* Parent = nullptr);
    // A record file's window, which owns what was read; Unrecognised lines are shown.
    StatsWindow(std::unique_ptr<WeightSeries> Read, std::uint64_t Unrecognised,
                const std::string& FileNameGbk, QWidget* Parent = nullptr);
    ~StatsWindow() override;

    // A reading joined or left: the figures follow at most ten times a second, the chart five.
    void seriesChanged();

    // A line for the state of publishing the readings (GBK), hidden until first set.
    void showPublishingState(const std::string& Gbk);
    // A line for the replies the link dropped while the window fell behind (GBK), hidden until
    // first set.
    void showDroppedReadings(const std::string& Gbk);

    // What the buttons do.
    void clearSeries();
    void exportCsv();
    void exportImage();
    void openRecordFile();

    // Told of each file an export wrote, with its path; record files' windows inherit it.
    std::function<void(const std::string& Path)> onExported;

    TrendChart& chart() const { return *trend; }
    QPushButton* clearButton() const { return clear; }
    QPushButton* csvButton() const { return csv; }
    QPushButton* imageButton() const { return image; }
    QPushButton* recordButton() const { return record; }

protected:
    void showEvent(QShowEvent* Event) override;

private:
    StatsWindow(WeightSeries* Series, std::unique_ptr<WeightSeries>&& Owned, QWidget* Parent);
    void build();
    void showFigures();
    void redrawChart();
    void refresh();

    std::unique_ptr<WeightSeries> owned;
    WeightSeries& series;

    std::array<QLabel*, 7> figures{};
    QLabel* notCounted = nullptr;
    QLabel* dropped = nullptr;
    QLabel* unrecognised = nullptr;
    QLabel* publishing = nullptr;
    QLabel* linkDropped = nullptr;
    TrendChart* trend = nullptr;
    QPushButton* clear = nullptr;
    QPushButton* image = nullptr;
    QPushButton* csv = nullptr;
    QPushButton* record = nullptr;

    QTimer pacer;
    QElapsedTimer chartDrawn;
    std::uint64_t shownRevision = UINT64_MAX;
    std::uint64_t drawnRevision = UINT64_MAX;
};
