// "称重统计": the statistics and the trend chart of a series' current segment, its CSV export,
// and the way into record files. Not modal; each record file opens a further one of its own.
#pragma once

#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class BackgroundTask;
class QLabel;
class QPushButton;
class TrendChart;
class WeightSeries;
struct RecordFileRead;
struct ChainVerdict;
struct RecordFileProgress;

class StatsWindow : public QWidget {
    Q_OBJECT

public:
    // The live window over a series that lives on without it.
    StatsWindow(WeightSeries& Series, QWidget* Parent = nullptr);
    // A record file's window, which owns what was read; Unrecognised lines are shown.
    StatsWindow(std::unique_ptr<WeightSeries> Read, std::uint64_t Unrecognised,
                const std::string& FileNameGbk, QWidget* Parent = nullptr);
    ~StatsWindow() override;

    // A reading joined or left: figures and chart follow at most five times a second.
    void seriesChanged();

    // A line for the state of publishing the readings (GBK), hidden until first set.
    void showPublishingState(const std::string& Gbk);
    // A line for the replies the link dropped while the window fell behind (GBK), hidden until
    // first set.
    void showDroppedReadings(const std::string& Gbk);

    // The path of the record file the readings are written to, or empty: exports never replace
    // it. Record files' windows opened from here ask the same.
    using RecordFileInUse = std::function<std::string()>;
    void setRecordFileInUse(RecordFileInUse Query);

    // True while a CSV file is written or a record file read on a thread of its own.
    bool busy() const;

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
    // The record file's reading under way, or nothing.
    QProgressDialog* readingProgress() const { return readingDialog; }

    // Reads a record file's time texts in place of the locale's reader (for tests).
    using TimeReader = std::function<std::optional<std::int64_t>(std::string_view Gbk)>;
    static void setTimeReaderForTesting(TimeReader Reader);

protected:
    void showEvent(QShowEvent* Event) override;

private:
    StatsWindow(WeightSeries* Series, std::unique_ptr<WeightSeries>&& Owned, QWidget* Parent);
    void build();
    void showFigures();
    void redrawChart();
    void refresh();
    bool mayReplace(const std::string& Path);
    void csvWritten(const std::string& Path, const std::string& Reason);
    void recordFileRead(const std::string& Path, const std::optional<ChainVerdict>& Verdict);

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

    RecordFileInUse recordFileInUse;
    std::unique_ptr<BackgroundTask> csvTask;
    QPointer<QProgressDialog> csvDialog;
    // The record file's reading: what it reads into, its progress, its outcome.
    std::unique_ptr<WeightSeries> reading;
    std::unique_ptr<RecordFileProgress> readingState;
    std::unique_ptr<RecordFileRead> readingOutcome;
    std::unique_ptr<BackgroundTask> readingTask;
    QPointer<QProgressDialog> readingDialog;
    QTimer readingPacer;

    QTimer pacer;
    std::uint64_t shownRevision = UINT64_MAX;
    std::uint64_t drawnRevision = UINT64_MAX;
};
