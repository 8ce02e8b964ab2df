#include "stats_window.h"

#include "AtomicFile.h"
#include "Dialogs.h"
#include "MessageBox.h"
#include "QtText.h"
#include "chain_check.h"
#include "chart_image.h"
#include "csv_export.h"
#include "gbk_text.h"
#include "locale_time.h"
#include "record_reader.h"
#include "statistics_text.h"
#include "trend_chart.h"
#include "weight_series.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Ten updates a second at most, whatever the reading rate: a reading alone shows at once, a
// stream of them at the pace of the eye. The chart costs more than the figures to repaint and
// follows at half their pace.
constexpr int RefreshPeriodMs = 100;
constexpr int ChartPeriodMs = 200;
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

StatsWindow::~StatsWindow() = default;

void StatsWindow::build() {
    auto* grid = new QGridLayout;
    for (std::size_t i = 0; i < figures.size(); ++i) {
        figures[i] = new QLabel(this);
        figures[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A fixed size: a new figure ten times a second repaints its label, not the window.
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
    if (!chartDrawn.isValid() || chartDrawn.hasExpired(ChartPeriodMs)) {
        redrawChart();
        chartDrawn.start();
    }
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

} // namespace

void StatsWindow::exportCsv() {
    TSaveDialog dialog(nullptr);
    dialog.SetFilter(utf8ToGbk("CSV 文件|*.csv|所有文件|*"));
    if (!dialog.Execute())
        return;
    const std::string path = dialog.FileName();
    std::string reason;
    if (!saveFileAtomically(path, seriesCsv(series), reason))
        reportWriteFailure(path, reason);
    else if (onExported)
        onExported(path);
}

void StatsWindow::exportImage() {
    TSaveDialog dialog(nullptr);
    dialog.SetFilter(utf8ToGbk("PNG 图片|*.png|SVG 图片|*.svg"));
    if (!dialog.Execute())
        return;
    const std::string path = chartImagePath(dialog.FileName());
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

void StatsWindow::openRecordFile() {
    TOpenDialog dialog(nullptr);
    dialog.SetFilter(utf8ToGbk("记录文件|*.TXT *.txt|所有文件|*"));
    if (!dialog.Execute())
        return;
    const std::string path = dialog.FileName();
    std::string bytes;
    std::string reason;
    if (!readWholeFile(path, bytes, reason)) {
        ShowErrorBox(utf8ToGbk("无法读取记录文件：") + pathText(path) + "\n" + reason);
        return;
    }
    auto read = std::make_unique<WeightSeries>();
    const std::uint64_t unrecognisedLines = readRecordLines(bytes, &readLocaleDateTime, *read);
    auto* window =
        new StatsWindow(std::move(read), unrecognisedLines, pathText(baseName(path)), this);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->onExported = onExported;
    // A file kept with a chain carries the verifier's verdict, and one not intact says so at once.
    const std::optional<ChainVerdict> verdict = verdictBeside(path, bytes);
    if (verdict)
        window->setWindowTitle(window->windowTitle() + " - " +
                               QString::fromStdString(verdict->text));
    window->show();
    if (verdict && verdict->exitStatus() != 0)
        ShowErrorBox(utf8ToGbk("记录链检查：" + verdict->text));
}
