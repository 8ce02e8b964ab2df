#include "stats_window.h"

#include "AtomicFile.h"
#include "Dialogs.h"
#include "MessageBox.h"
#include "QtText.h"
#include "background_task.h"
#include "chain_check.h"
#include "chart_image.h"
#include "csv_export.h"
#include "export_target.h"
#include "file_bytes.h"
#include "gbk_text.h"
#include "locale_time.h"
#include "record_file_read.h"
#include "statistics_text.h"
#include "system_reason.h"
#include "trend_chart.h"
#include "weight_series.h"

#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// The verdict on a record file kept with a chain; nothing for one without, or one that cannot be
// read again (its figures were read all the same).
std::optional<ChainVerdict> chainVerdictOf(const std::string& Path) {
    if (!QFileInfo::exists(QFile::decodeName(QByteArray::fromStdString(Path + ".chain"))))
        return std::nullopt;
    std::string record;
    std::string reason;
    if (!readFileBytes(Path, record, reason))
        return std::nullopt;
    return verdictBeside(Path, record);
}

// Five updates a second at most, whatever the reading rate: a reading alone shows at once, a
// stream of them at the pace of the eye, figures and chart together. Figures that changed faster
// could not be read, and each change lays out and repaints its label.
constexpr int RefreshPeriodMs = 200;
// The progress of a record file's reading.
constexpr int ProgressPeriodMs = 100;
constexpr int FigureWidth = 210;

const char* const FigureCaptions[] = {"个数",   "平均值", "标准偏差", "相对标准偏差",
                                      "最小值", "最大值", "极差"};

void setCaption(QLabel* Label, const QString& Text) {
    if (Label->text() == Text)
        return;
    Label->setText(Text);
    Label->setAccessibleName(Text);
}

QString captioned(const char* CaptionUtf8, const std::string& ValueGbk) {
    return QString::fromUtf8(CaptionUtf8) + QStringLiteral("：") + toQt(ValueGbk);
}

std::string baseName(const std::string& Path) {
    const std::size_t slash = Path.find_last_of('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

// A dialog for work that takes a while; it shows only once the work has taken that while.
constexpr int ProgressDelayMs = 300;
constexpr int ProgressSteps = 1000;

StatsWindow::TimeReader& timeReaderForTesting() {
    static StatsWindow::TimeReader installed;
    return installed;
}

} // namespace

StatsWindow::StatsWindow(WeightSeries& Series, QWidget* Parent)
    : StatsWindow(&Series, nullptr, Parent) {
    setWindowTitle(QStringLiteral("称重统计"));
}

StatsWindow::StatsWindow(std::unique_ptr<WeightSeries> Read, std::uint64_t Unrecognised,
                         const std::string& FileNameGbk, QWidget* Parent)
    : StatsWindow(Read.get(), std::move(Read), Parent) {
    setWindowTitle(QStringLiteral("称重统计 - ") + toQt(FileNameGbk));
    const QString text = QStringLiteral("%1 行无法识别").arg(Unrecognised);
    setCaption(unrecognised, text);
    unrecognised->setVisible(Unrecognised > 0);
    // A record file's readings are all there is: its chart ends at the last of them.
    trend->setRoomAhead(false);
}

// Owned by reference: Series is taken from it before it moves.
StatsWindow::StatsWindow(WeightSeries* Series, std::unique_ptr<WeightSeries>&& Owned,
                         QWidget* Parent)
    : QWidget(Parent, Qt::Window), owned(std::move(Owned)), series(*Series) {
    build();
    pacer.setSingleShot(true);
    pacer.setInterval(RefreshPeriodMs);
    connect(&pacer, &QTimer::timeout, this, [this] {
        if (shownRevision != series.revision() || drawnRevision != series.revision())
            refresh();
    });
    showFigures();
}

// A reading under way stops at its next piece; a CSV file being written is finished, so that no
// export the operator asked for is lost.
StatsWindow::~StatsWindow() {
    if (readingState)
        readingState->cancelled = true;
}

void StatsWindow::setRecordFileInUse(RecordFileInUse Query) {
    recordFileInUse = std::move(Query);
}

bool StatsWindow::busy() const {
    return (csvTask && csvTask->running()) || (readingTask && readingTask->running());
}

void StatsWindow::setTimeReaderForTesting(TimeReader Reader) {
    timeReaderForTesting() = std::move(Reader);
}

void StatsWindow::build() {
    auto* grid = new QGridLayout;
    for (std::size_t i = 0; i < figures.size(); ++i) {
        figures[i] = new QLabel(this);
        figures[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A fixed size: a new figure five times a second repaints its label, not the window.
        figures[i]->setFixedSize(FigureWidth, figures[i]->fontMetrics().height() + 4);
        const int row = static_cast<int>(i) < 4 ? 0 : 1;
        const int column = static_cast<int>(i) < 4 ? static_cast<int>(i) : static_cast<int>(i) - 4;
        grid->addWidget(figures[i], row, column);
    }
    notCounted = new QLabel(this);
    notCounted->setFixedSize(FigureWidth, notCounted->fontMetrics().height() + 4);
    dropped = new QLabel(this);
    dropped->hide();
    unrecognised = new QLabel(this);
    unrecognised->hide();
    grid->addWidget(notCounted, 1, 3);
    auto* counts = new QHBoxLayout;
    counts->addWidget(dropped);
    counts->addWidget(unrecognised);
    counts->addStretch();
    publishing = new QLabel(this);
    publishing->hide();
    linkDropped = new QLabel(this);
    linkDropped->hide();

    trend = new TrendChart(this);

    clear = new QPushButton(QStringLiteral("清空"), this);
    image = new QPushButton(QStringLiteral("导出图片…"), this);
    csv = new QPushButton(QStringLiteral("导出CSV…"), this);
    record = new QPushButton(QStringLiteral("打开记录文件…"), this);
    connect(clear, &QPushButton::clicked, this, [this] { clearSeries(); });
    connect(image, &QPushButton::clicked, this, [this] { exportImage(); });
    connect(csv, &QPushButton::clicked, this, [this] { exportCsv(); });
    connect(record, &QPushButton::clicked, this, [this] { openRecordFile(); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(clear);
    buttons->addStretch();
    buttons->addWidget(image);
    buttons->addWidget(csv);
    buttons->addWidget(record);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(counts);
    layout->addWidget(publishing);
    layout->addWidget(linkDropped);
    layout->addWidget(trend, 1);
    layout->addLayout(buttons);
    resize(880, 540);
}

void StatsWindow::showEvent(QShowEvent* Event) {
    QWidget::showEvent(Event);
    showFigures();
    redrawChart();
}

void StatsWindow::seriesChanged() {
    if (isVisible() && !pacer.isActive())
        refresh();
}

void StatsWindow::refresh() {
    showFigures();
    shownRevision = series.revision();
    redrawChart();
    pacer.start();
}

void StatsWindow::showFigures() {
    const StatisticsTexts texts =
        statisticsTexts(series.segmentStatistics(), series.segmentDecimals(), series.segmentUnit());
    const std::string* values[] = {&texts.count,
                                   &texts.mean,
                                   &texts.standardDeviation,
                                   &texts.relativeStandardDeviation,
                                   &texts.minimum,
                                   &texts.maximum,
                                   &texts.range};
    for (std::size_t i = 0; i < figures.size(); ++i)
        setCaption(figures[i], captioned(FigureCaptions[i], *values[i]));
    setCaption(notCounted, QStringLiteral("未计入：%1").arg(series.notCounted()));
    setCaption(dropped, QStringLiteral("已移出最早的读数：%1").arg(series.dropped()));
    dropped->setVisible(series.dropped() > 0);
}

void StatsWindow::redrawChart() {
    if (!isVisible() || drawnRevision == series.revision())
        return;
    trend->draw(series);
    drawnRevision = series.revision();
}

void StatsWindow::showPublishingState(const std::string& Gbk) {
    setCaption(publishing, toQt(Gbk));
    publishing->show();
}

void StatsWindow::showDroppedReadings(const std::string& Gbk) {
    setCaption(linkDropped, toQt(Gbk));
    linkDropped->show();
}

void StatsWindow::clearSeries() {
    series.clear();
    showFigures();
    redrawChart();
}

namespace {

void reportWriteFailure(const std::string& Path, const std::string& Reason) {
    ShowErrorBox(utf8ToGbk("无法写入文件：") + pathText(Path) + "\n" + Reason);
}

// Not modal: a modal one runs the event loop inside each setValue, where the reading's end could
// delete it under its own feet. busy() keeps a second reading or export from starting instead.
QProgressDialog* progressDialog(QWidget* Parent, const QString& Label, bool Cancellable) {
    auto* dialog = new QProgressDialog(Parent);
    dialog->setWindowModality(Qt::NonModal);
    dialog->setLabelText(Label);
    if (Cancellable)
        dialog->setCancelButtonText(QStringLiteral("取消"));
    else
        dialog->setCancelButton(nullptr);
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setMinimumDuration(ProgressDelayMs);
    return dialog;
}

} // namespace

// An existing file is replaced only when the operator says so, and never when it is the record
// file in use, one another copy holds, or not a regular file at all.
bool StatsWindow::mayReplace(const std::string& Path) {
    const std::string recordFile = recordFileInUse ? recordFileInUse() : std::string();
    if (const std::optional<std::string> refusal = exportRefusal(Path, recordFile)) {
        reportWriteFailure(Path, *refusal);
        return false;
    }
    if (!fileExists(Path))
        return true;
    const std::string question =
        utf8ToGbk("文件 ") + pathText(Path) + utf8ToGbk(" 已存在。\n要替换它吗？");
    return ShowQuestion(question, {utf8ToGbk("替换"), utf8ToGbk("取消")}) == 0;
}

// The rows are written from a copy on a thread of their own: a million of them take a while,
// and the readings go on meanwhile.
void StatsWindow::exportCsv() {
    if (busy())
        return;
    TSaveDialog dialog(nullptr);
    dialog.SetFilter(utf8ToGbk("CSV 文件|*.csv|所有文件|*"));
    if (!dialog.Execute())
        return;
    const std::string path = csvPath(dialog.FileName());
    if (!mayReplace(path))
        return;
    auto copy = std::make_shared<const WeightSeries>(series);
    auto reason = std::make_shared<std::string>();
    csvDialog = progressDialog(this, QStringLiteral("正在写入 CSV 文件…"), false);
    csvDialog->setRange(0, 0);
    csvDialog->setValue(0);
    csvTask = std::make_unique<BackgroundTask>(
        [path, copy, reason] {
            if (saveFileAtomically(path, seriesCsv(*copy), *reason))
                reason->clear();
        },
        [this, path, reason] { csvWritten(path, *reason); });
}

void StatsWindow::csvWritten(const std::string& Path, const std::string& Reason) {
    if (csvDialog)
        csvDialog->deleteLater();
    if (!Reason.empty())
        reportWriteFailure(Path, Reason);
    else if (onExported)
        onExported(Path);
}

void StatsWindow::exportImage() {
    TSaveDialog dialog(nullptr);
    dialog.SetFilter(utf8ToGbk("PNG 图片|*.png|SVG 图片|*.svg"));
    if (!dialog.Execute())
        return;
    const std::string path = chartImagePath(dialog.FileName());
    if (!mayReplace(path))
        return;
    drawnRevision = UINT64_MAX;
    redrawChart();
    const std::string bytes = chartImageBytes(*trend, path);
    if (bytes.empty()) {
        reportWriteFailure(path, utf8ToGbk("图片无法生成"));
        return;
    }
    std::string reason;
    if (!saveFileAtomically(path, bytes, reason))
        reportWriteFailure(path, reason);
    else if (onExported)
        onExported(path);
}

// Read on a thread of its own, a piece at a time, with a progress dialog that can stop it; the
// window it opens appears once the whole file is read.
void StatsWindow::openRecordFile() {
    if (busy())
        return;
    TOpenDialog dialog(nullptr);
    dialog.SetFilter(utf8ToGbk("记录文件|*.TXT *.txt|所有文件|*"));
    if (!dialog.Execute())
        return;
    const std::string path = dialog.FileName();
    reading = std::make_unique<WeightSeries>();
    readingState = std::make_unique<RecordFileProgress>();
    readingOutcome = std::make_unique<RecordFileRead>();
    TimeReader timeReader = timeReaderForTesting() ? timeReaderForTesting() : localeTimeReader();
    readingDialog = progressDialog(
        this, QStringLiteral("正在读取记录文件 %1…").arg(toQt(pathText(baseName(path)))), true);
    readingDialog->setRange(0, ProgressSteps);
    readingDialog->setValue(0);
    RecordFileProgress* state = readingState.get();
    connect(readingDialog, &QProgressDialog::canceled, this, [state] { state->cancelled = true; });
    connect(&readingPacer, &QTimer::timeout, readingDialog, [this, state] {
        const std::uint64_t size = state->size;
        const std::uint64_t done = std::min<std::uint64_t>(state->bytesRead, size);
        readingDialog->setValue(size == 0 ? 0 : static_cast<int>(done * ProgressSteps / size));
    });
    readingPacer.start(ProgressPeriodMs);
    auto verdict = std::make_shared<std::optional<ChainVerdict>>();
    readingTask = std::make_unique<BackgroundTask>(
        [path, timeReader = std::move(timeReader), into = reading.get(), state,
         outcome = readingOutcome.get(), verdict] {
            *outcome = readRecordFile(path, timeReader, *into, *state);
            if (outcome->status == RecordFileStatus::read)
                *verdict = chainVerdictOf(path);
        },
        [this, path, verdict] { recordFileRead(path, *verdict); });
}

void StatsWindow::recordFileRead(const std::string& Path,
                                 const std::optional<ChainVerdict>& Verdict) {
    readingPacer.stop();
    if (readingDialog)
        readingDialog->deleteLater();
    const RecordFileRead outcome = *readingOutcome;
    std::unique_ptr<WeightSeries> read = std::move(reading);
    switch (outcome.status) {
    case RecordFileStatus::cancelled:
        return;
    case RecordFileStatus::notRegularFile:
        ShowErrorBox(utf8ToGbk("无法读取记录文件：") + pathText(Path) + "\n" +
                     utf8ToGbk("不是普通文件，不能作为记录文件读取"));
        return;
    case RecordFileStatus::failed:
        ShowErrorBox(utf8ToGbk("无法读取记录文件：") + pathText(Path) + "\n" +
                     utf8ToGbk(systemReasonText(outcome.error)));
        return;
    case RecordFileStatus::read:
        break;
    }
    auto* window =
        new StatsWindow(std::move(read), outcome.unrecognised, pathText(baseName(Path)), this);
    window->setRecordFileInUse(recordFileInUse);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->onExported = onExported;
    // A file kept with a chain carries the verifier's verdict, and one not intact says so at once.
    if (Verdict)
        window->setWindowTitle(window->windowTitle() + " - " +
                               QString::fromStdString(Verdict->text));
    window->show();
    if (Verdict && Verdict->exitStatus() != 0)
        ShowErrorBox(utf8ToGbk("记录链检查：" + Verdict->text));
}
