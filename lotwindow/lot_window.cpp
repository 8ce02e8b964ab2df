/*
 * Runs one lot in a window with two pages in a stack: the set-up form at index 0 and the running
 * lot at index 1. A lot is opened in LotStore from the validated form. Scale readings then become
 * captures, either after the operator arms a single capture or through an automatic CaptureRule.
 * Each capture, void and close is written to the store first, and only then to lotCaptures, the
 * table and the figures, with an audit event sent through the hooks. A closed lot's verdict
 * payload goes to the publishVerdict hook, and verdicts the store still holds as pending are
 * handed on again at start or when a publisher appears. Reports and CSV files are produced in a
 * BackgroundTask from copies of the lot, one task at a time.
 */
#include "lot_window.h"

#include "AtomicFile.h"
#include "Dialogs.h"
#include "MessageBox.h"
#include "Printer.h"
#include "QtText.h"
#include "background_task.h"
#include "capture_display.h"
#include "capture_table.h"
#include "capture_zone.h"
#include "export_target.h"
#include "gbk_text.h"
#include "lot_chart_view.h"
#include "lot_csv.h"
#include "lot_history.h"
#include "lot_report.h"
#include "lot_setup_form.h"
#include "lot_summary.h"
#include "user_folders.h"
#include "who_where.h"

#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <charconv>

namespace {

QString qt(const std::string& Utf8) {
    return QString::fromStdString(Utf8);
}

// Builds from the view's data and size instead of relying on a terminating zero.
QString unitText(MassUnit Unit) {
    const std::string_view text = massUnitText(Unit);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Converts the time to whole milliseconds since the epoch, dropping any finer part, and formats it
// as ISO text.
std::string isoNow(std::chrono::system_clock::time_point Time) {
    return QDateTime::fromMSecsSinceEpoch(
               std::chrono::duration_cast<std::chrono::milliseconds>(Time.time_since_epoch())
                   .count())
        .toString(Qt::ISODate)
        .toStdString();
}

// Every message and question in this file passes through utf8ToGbk before reaching the dialog
// functions.
void errorBox(const std::string& Utf8) {
    ShowErrorBox(utf8ToGbk(Utf8));
}

} // namespace

// No store exists yet; start() opens it from the state folder, and until then startLot and
// showHistory do nothing.
LotWindow::LotWindow(std::string StateFolder, LotHooks Hooks, QWidget* Parent)
    : QWidget(Parent, Qt::Window), stateFolder(std::move(StateFolder)), hooks(std::move(Hooks)) {
    setWindowTitle(QStringLiteral("定量包装检验"));
    build();
}

// Shows one stored lot from a store that is already open and shared. stateFolder stays empty, so
// showLot keeps the new-lot button hidden as well.
LotWindow::LotWindow(std::shared_ptr<LotStore> Store, std::int64_t LotId, LotHooks Hooks,
                     QWidget* Parent)
    : QWidget(Parent, Qt::Window), hooks(std::move(Hooks)), store(std::move(Store)) {
    build();
    loadLot(LotId);
    setWindowTitle(QStringLiteral("定量包装检验 - 批次 %1").arg(LotId));
    newButton->hide();
    historyButton->hide();
}

// A report or CSV under way is finished: what the operator asked for is not lost.
LotWindow::~LotWindow() = default;

void LotWindow::build() {
    form = new LotSetupForm(this);
    // The form's start button, or Enter in a form field, goes to startLot.
    form->onStart = [this] { startLot(); };
    problem = new QLabel(this);
    problem->setStyleSheet(QStringLiteral("color: #b00020;"));
    problem->setWordWrap(true);
    problem->hide();

    auto* running = new QWidget(this);
    heading = new QLabel(running);
    heading->setWordWrap(true);
    display = new CaptureDisplay(running);
    noticeLine = new QLabel(running);
    noticeLine->setWordWrap(true);
    figureText = new QLabel(running);
    figureText->setWordWrap(true);
    figureText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    verdictText = new QLabel(running);
    verdictText->setWordWrap(true);
    QFont verdictFont = verdictText->font();
    verdictFont.setPointSize(verdictFont.pointSize() + 3);
    verdictFont.setBold(true);
    verdictText->setFont(verdictFont);
    chart = new LotChartView(running);
    model = new CaptureTable(this);
    table = new QTableView(running);
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    recordButton = new QPushButton(QStringLiteral("记入"), running);
    recordButton->setToolTip(QStringLiteral("下一个重量读数记为本件（Enter）"));
    automaticBox = new QCheckBox(QStringLiteral("自动"), running);
    threshold = new QLineEdit(running);
    band = new QLineEdit(running);
    // The automatic capture asks for three readings in a row unless the operator types another
    // count; makeRule accepts 1 to 100.
    run = new QLineEdit(QStringLiteral("3"), running);
    for (QLineEdit* field : {threshold, band, run})
        field->setMaximumWidth(90);
    // An empty band keeps the default band from defaultCaptureRule; the placeholder describes that
    // default.
    band->setPlaceholderText(QStringLiteral("末位 2 个单位"));
    voidButton = new QPushButton(QStringLiteral("作废…"), running);
    closeButton = new QPushButton(QStringLiteral("结束批次"), running);
    newButton = new QPushButton(QStringLiteral("新批次"), running);
    printButton = new QPushButton(QStringLiteral("打印报告…"), running);
    csvButton = new QPushButton(QStringLiteral("导出CSV…"), running);
    historyButton = new QPushButton(QStringLiteral("历史批次…"), this);
    connect(recordButton, &QPushButton::clicked, this, [this] { record(); });
    connect(automaticBox, &QCheckBox::toggled, this, [this](bool On) { setAutomatic(On); });
    // A changed threshold, band or run length counts from the next reading on.
    for (QLineEdit* field : {threshold, band, run})
        connect(field, &QLineEdit::editingFinished, this, [this] { rule.reset(); });
    // The selected table row is used directly as the index into lotCaptures, which the model is
    // given in showLot.
    connect(voidButton, &QPushButton::clicked, this, [this] {
        const QModelIndex current = table->currentIndex();
        if (!current.isValid() || lotCaptures.empty()) {
            say(QStringLiteral("请先在表中选中要作废的记录"));
            return;
        }
        const auto index = static_cast<std::size_t>(current.row());
        const LotCapture& chosen = lotCaptures[index];
        // Tares are named "空包装 N" and packages "第 N 件" in the prompt.
        const QString name =
            (chosen.kind == CaptureKind::tare ? QStringLiteral("空包装 ") : QStringLiteral("第 ")) +
            QString::number(chosen.number) +
            (chosen.kind == CaptureKind::tare ? QString() : QStringLiteral(" 件"));
        // A cancelled prompt voids nothing. A blank reason still reaches voidCapture, which
        // refuses it.
        if (const auto reason = reasonPrompt(name))
            voidCapture(index, *reason);
    });
    connect(closeButton, &QPushButton::clicked, this, [this] { closeLot(); });
    // Drops the lot from the window only and returns to the form; the store is not touched.
    connect(newButton, &QPushButton::clicked, this, [this] {
        lot.reset();
        lotCaptures.clear();
        pages->setCurrentIndex(0);
    });
    connect(printButton, &QPushButton::clicked, this, [this] { printReport(); });
    connect(csvButton, &QPushButton::clicked, this, [this] { exportCsv(); });
    connect(historyButton, &QPushButton::clicked, this, [this] { showHistory(); });
    // Return and keypad Enter both arm a capture, but only within the running page, so Enter on
    // the form still starts a lot.
    for (const auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), running);
        enter->setContext(Qt::WidgetWithChildrenShortcut);
        connect(enter, &QShortcut::activated, this, [this] { record(); });
    }

    // A cancelled dialog gives nullopt; otherwise the reason is trimmed before it is returned.
    reasonPrompt = [this](const QString& Capture) -> std::optional<std::string> {
        bool ok = false;
        const QString reason = QInputDialog::getText(this, QStringLiteral("作废"),
                                                     QStringLiteral("%1 作废的原因：").arg(Capture),
                                                     QLineEdit::Normal, QString(), &ok);
        if (!ok)
            return std::nullopt;
        return reason.trimmed().toStdString();
    };

    lotChooser = [this](const std::vector<LotListEntry>& Lots) { return chooseLot(this, Lots); };

    auto* capturing = new QHBoxLayout;
    capturing->addWidget(recordButton);
    capturing->addWidget(automaticBox);
    capturing->addWidget(new QLabel(QStringLiteral("负载阈值"), running));
    capturing->addWidget(threshold);
    capturing->addWidget(new QLabel(QStringLiteral("稳定范围"), running));
    capturing->addWidget(band);
    capturing->addWidget(new QLabel(QStringLiteral("连续读数"), running));
    capturing->addWidget(run);
    capturing->addStretch();
    capturing->addWidget(voidButton);
    auto* lotButtons = new QHBoxLayout;
    lotButtons->addWidget(closeButton);
    lotButtons->addWidget(newButton);
    lotButtons->addStretch();
    lotButtons->addWidget(printButton);
    lotButtons->addWidget(csvButton);
    auto* lower = new QSplitter(running);
    lower->addWidget(table);
    lower->addWidget(chart);
    lower->setStretchFactor(0, 3);
    lower->setStretchFactor(1, 2);
    auto* runningLayout = new QVBoxLayout(running);
    runningLayout->setContentsMargins(0, 0, 0, 0);
    runningLayout->addWidget(heading);
    runningLayout->addWidget(display);
    runningLayout->addWidget(noticeLine);
    runningLayout->addLayout(capturing);
    runningLayout->addWidget(verdictText);
    runningLayout->addWidget(figureText);
    runningLayout->addWidget(lower, 1);
    runningLayout->addLayout(lotButtons);

    pages = new QStackedWidget(this);
    pages->addWidget(form);
    pages->addWidget(running);
    auto* top = new QHBoxLayout;
    top->addWidget(problem, 1);
    top->addStretch();
    top->addWidget(historyButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(pages, 1);
    resize(980, 700);
}

// Opens the store in three steps: the state folder must be known, its private folders created,
// then lots.db opened. The first failure leaves store empty and puts the reason in storeProblem.
void LotWindow::start() {
    std::string why;
    if (stateFolder.empty()) {
        storeProblem = "无法确定程序的状态文件夹（未设置 HOME）";
    } else if (!makePrivateFolders(stateFolder, why)) {
        storeProblem = why;
    } else if (auto opened = LotStore::open(stateFolder + "/lots.db", why)) {
        store = std::move(opened);
    } else {
        storeProblem = why;
    }
    if (!store) {
        // Nothing may be captured that could be lost.
        problem->setText(QStringLiteral("无法打开批次记录 lots.db：") + qt(storeProblem) +
                         QStringLiteral("。不能开始批次。"));
        problem->show();
        // With no store, nothing can be started or looked up, so both buttons are disabled.
        form->start->setEnabled(false);
        historyButton->setEnabled(false);
        return;
    }
    // Pending verdicts go out before the open-lot question, so the question's dialog does not hold
    // them up.
    handOnWaitingVerdicts();
    if (const auto open = store->openLotId(why))
        offerOpenLot(*open);
}

// Answer 0 is "继续"; any other answer leaves the window on the form. A later startLot finds the
// same open lot and asks again.
void LotWindow::offerOpenLot(std::int64_t Id) {
    std::string why;
    const auto record = store->lot(Id, why);
    const auto taken = store->captures(Id, why);
    if (!record || !taken) {
        errorBox("无法读取未结束的批次：" + why);
        return;
    }
    const std::string question = "上次有一个批次未结束：" + record->settings.product + "，已记录 " +
                                 std::to_string(taken->size()) + " 次称量。\n要继续这个批次吗？";
    if (ShowQuestion(utf8ToGbk(question), {utf8ToGbk("继续"), utf8ToGbk("以后再说")}) == 0)
        loadLot(Id);
}

// Waiting verdicts are re-sent only when publishVerdict goes from unset to set. Replacing one
// publisher with another does not re-send them.
void LotWindow::setHooks(LotHooks Hooks) {
    const bool publishing = !hooks.publishVerdict && Hooks.publishVerdict;
    hooks = std::move(Hooks);
    if (publishing)
        handOnWaitingVerdicts();
}

// Only hands the payloads on, with the lot id as decimal text, and marks none as sent. If the
// store cannot list them, nothing is sent.
void LotWindow::handOnWaitingVerdicts() {
    if (!store || !hooks.publishVerdict)
        return;
    std::string why;
    if (const auto waiting = store->pendingVerdicts(why))
        for (const PendingVerdict& verdict : *waiting)
            hooks.publishVerdict(std::to_string(verdict.lotId), verdict.payload);
}

void LotWindow::verdictDelivered(const std::string& LotId) {
    if (!store)
        return;
    markVerdictSent(*store, LotId);
}

// LotId must be entirely a decimal int64: "12" marks lot 12, while "12x", "" or a value beyond
// int64 is ignored. A failed verdictSent is not reported.
void markVerdictSent(LotStore& Store, const std::string& LotId) {
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(LotId.data(), LotId.data() + LotId.size(), id);
    // Not an id of ours: nothing waits for it.
    if (error != std::errc() || end != LotId.data() + LotId.size())
        return;
    std::string why;
    Store.verdictSent(id, why);
}

std::optional<std::int64_t> LotWindow::lotId() const {
    return lot ? std::optional<std::int64_t>(lot->id) : std::nullopt;
}

// Captures are read only once the lot itself has been read. On success the lot replaces the
// current one, any armed capture is dropped, the automatic rule is rebuilt from the next reading,
// and the running page is shown.
bool LotWindow::loadLot(std::int64_t Id) {
    std::string why;
    auto record = store->lot(Id, why);
    auto taken = record ? store->captures(Id, why) : std::nullopt;
    if (!record || !taken) {
        errorBox("无法读取批次 " + std::to_string(Id) + "：" + why);
        return false;
    }
    lot = std::move(*record);
    lotCaptures = std::move(*taken);
    armed = false;
    rule.reset();
    showLot();
    return true;
}

// Field errors are shown, or cleared, before anything else is checked. If the store already has an
// open lot, the operator is offered that lot instead of a second one being opened.
bool LotWindow::startLot() {
    if (!store)
        return false;
    const LotFormCheck check = validate(form->form());
    form->showErrors(check.errors);
    if (!check.settings)
        return false;
    std::string why;
    if (const auto open = store->openLotId(why)) {
        offerOpenLot(*open);
        return false;
    }
    const auto now = std::chrono::system_clock::now();
    const auto id = store->openLot(*check.settings, systemUser(), hostName(), now, why);
    if (!id) {
        errorBox("无法开始批次：" + why);
        return false;
    }
    if (!loadLot(*id))
        return false;
    // The audit event carries the lot id first, followed by every settings member.
    JsonMembers members = {{"lot", jsonNumber(*id)}};
    const JsonMembers settings = settingsMembers(*check.settings);
    members.insert(members.end(), settings.begin(), settings.end());
    audit("lot-open", members);
    return true;
}

// Points the table at lotCaptures and enables the capturing controls only for an open lot.
void LotWindow::showLot() {
    model->reset(lot->settings, &lotCaptures);
    const bool open = !lot->closed;
    heading->setText(QStringLiteral("批次 %1：%2    %3 %4")
                         .arg(lot->id)
                         .arg(qt(lot->settings.product),
                              lot->settings.mode == LotMode::prepackage ? QStringLiteral("定量包装")
                                                                        : QStringLiteral("检重"),
                              open ? QStringLiteral("进行中") : QStringLiteral("已结束（只读）")));
    for (QWidget* control : std::initializer_list<QWidget*>{recordButton, automaticBox, threshold,
                                                            band, run, voidButton, closeButton})
        control->setEnabled(open);
    newButton->setVisible(!open && !stateFolder.empty());
    // Unchecking the box fires toggled, which turns automatic capture off through setAutomatic.
    automaticBox->setChecked(false);
    // The threshold field shows the default threshold at the nominal's scale. Clearing band means
    // the default band applies until the operator types one.
    threshold->setText(qt(
        defaultCaptureRule(lot->settings.nominal, lot->settings.nominal.scale()).threshold.text()));
    band->clear();
    display->clear();
    noticeLine->clear();
    if (!lotCaptures.empty())
        showCapture(lotCaptures.back());
    refreshFigures();
    pages->setCurrentIndex(1);
}

// Setup lines come before figure lines. The verdict is followed by each reason, joined with "；".
void LotWindow::refreshFigures() {
    const LotSummary summary = summarise(*lot, lotCaptures);
    QStringList lines;
    for (const std::string& line : summary.setupLines)
        lines << qt(line);
    for (const std::string& line : summary.figureLines)
        lines << qt(line);
    figureText->setText(lines.join('\n'));
    QString verdict = QStringLiteral("结论：") + qt(summary.verdict);
    for (const std::string& reason : summary.reasons)
        verdict += QStringLiteral("；") + qt(reason);
    verdictText->setText(verdict);
    verdictText->setAccessibleName(verdict);
    chart->setSummary(summary, lot->settings.mode, unitText(lot->settings.unit));
}

void LotWindow::showCapture(const LotCapture& Capture) {
    const ZoneJudge zones(lot->settings);
    const QString number = Capture.kind == CaptureKind::tare
                               ? QStringLiteral("空包装 %1").arg(Capture.number)
                               : QStringLiteral("第 %1 件").arg(Capture.number);
    ZoneText zone = zones.of(Capture);
    // A voided capture shows "已作废" in the neutral tone, whatever its zone.
    if (Capture.voided)
        zone = {"已作废", ZoneTone::neutral};
    display->showCapture(number, qt(Capture.net.text()) + ' ' + unitText(lot->settings.unit), zone);
}

// A problem is shown in the error colour. The accessible name carries the same text, so assistive
// tools read the notice too.
void LotWindow::say(const QString& Text, bool Problem) {
    noticeLine->setText(Text);
    noticeLine->setStyleSheet(Problem ? QStringLiteral("color: #b00020;") : QString());
    noticeLine->setAccessibleName(Text);
}

QString LotWindow::notice() const {
    return noticeLine->text();
}

QString LotWindow::figures() const {
    return verdictText->text() + '\n' + figureText->text();
}

// Arms exactly one capture: reading() clears armed on the next weight in the lot's unit. Nothing
// happens in automatic mode or on a closed lot.
void LotWindow::record() {
    if (!lot || lot->closed || automatic)
        return;
    armed = true;
    say(QStringLiteral("等待下一个重量读数…"));
}

// Re-entry through the toggled signal returns at the first check, because automatic already equals
// On.
void LotWindow::setAutomatic(bool On) {
    if (On == automatic || !lot)
        return;
    automatic = On;
    armed = false;
    rule.reset();
    recordButton->setEnabled(!On && !lot->closed);
    if (automaticBox->isChecked() != On)
        automaticBox->setChecked(On);
    say(On ? QStringLiteral("自动记入：放上包装，读数稳定后记入；取下后再放下一件") : QString());
}

// Starts from the default rule for the nominal at the reading's scale, then applies any typed
// threshold or band. A blank field keeps the default, while a negative or unparsable one stops the
// rule. The run count must be a whole number from 1 to 100, so "0", "101" or "3.5" is refused.
std::optional<CaptureRule> LotWindow::makeRule(int Scale) {
    CaptureRuleSettings settings = defaultCaptureRule(lot->settings.nominal, Scale);
    if (!threshold->text().trimmed().isEmpty()) {
        const auto typed = DecimalQuantity::parse(threshold->text().trimmed().toStdString());
        if (!typed || typed->isNegative()) {
            say(QStringLiteral("负载阈值不是有效的数：") + threshold->text(), true);
            return std::nullopt;
        }
        settings.threshold = *typed;
    }
    if (!band->text().trimmed().isEmpty()) {
        const auto typed = DecimalQuantity::parse(band->text().trimmed().toStdString());
        if (!typed || typed->isNegative()) {
            say(QStringLiteral("稳定范围不是有效的数：") + band->text(), true);
            return std::nullopt;
        }
        settings.band = *typed;
    }
    bool ok = false;
    const int count = run->text().trimmed().toInt(&ok);
    if (!ok || count < 1 || count > 100) {
        say(QStringLiteral("连续读数应为 1 到 100 的整数"), true);
        return std::nullopt;
    }
    settings.readingsInRow = count;
    return CaptureRule(settings);
}

// Ignores readings unless a capture is armed or automatic capture is on.
void LotWindow::reading(const ShownReading& Reading) {
    if (!lot || lot->closed || (!armed && !automatic))
        return;
    const auto weight =
        Reading.kind == ReplyKind::weight ? parseExactWeight(Reading.raw) : std::nullopt;
    // A reply that is not a weight interrupts the automatic rule's run. It leaves an armed capture
    // waiting for the next weight.
    if (!weight) {
        if (rule)
            rule->interrupt();
        if (armed)
            say(QStringLiteral("这个回复不是重量读数，未记入；等待下一个重量读数…"), true);
        return;
    }
    const auto unit = massUnitFrom(weight->unit);
    if (!unit || *unit != lot->settings.unit) {
        if (rule)
            rule->interrupt();
        say(QStringLiteral("读数的单位 %1 与批次的单位 %2 不同，未记入（请用“单位”换回 %2）")
                .arg(qt(weight->unit), unitText(lot->settings.unit)),
            true);
        return;
    }
    // An armed capture takes the first weight in the right unit, without any stability rule.
    if (armed) {
        armed = false;
        capture(*weight, Reading);
        return;
    }
    // The rule is built from the first usable reading, since it needs that reading's scale. It is
    // rebuilt after a reset, for example when a capture field is edited.
    if (!rule) {
        rule = makeRule(weight->value.scale());
        if (!rule) {
            // Switched off, with the reason left in view.
            const QString why = notice();
            automaticBox->setChecked(false);
            say(why, true);
            return;
        }
    }
    // offer returns true when the rule decides this reading is the one to capture.
    if (rule->offer(weight->value))
        capture(*weight, Reading);
}

// Until tareFor gives a tare, each reading is recorded as a tare with net equal to gross. After
// that, readings are packages with net = gross − tare, so 500.0 with a tare of 12.5 gives 487.5. A
// zero tare keeps the zero written at the reading's scale.
void LotWindow::capture(const ExactWeight& Weight, const ShownReading& Reading) {
    LotCapture taken;
    taken.time = Reading.time;
    taken.raw = Reading.raw;
    taken.gross = Weight.value;
    const auto tare = tareFor(lot->settings, lotCaptures);
    // No tare is written with the reading's digits, 0.0 beside 500.0.
    const auto none = DecimalQuantity::fromUnits(0, Weight.value.scale());
    taken.tare = none ? *none : DecimalQuantity();
    if (!tare) {
        taken.kind = CaptureKind::tare;
        taken.net = Weight.value;
    } else {
        taken.kind = CaptureKind::package;
        if (!tare->isZero())
            taken.tare = *tare;
        const auto net = subtract(Weight.value, *tare);
        // If the subtraction cannot be represented, the capture is not recorded and nothing is
        // stored.
        if (!net) {
            say(QStringLiteral("净重超出可计算的范围，未记入"), true);
            return;
        }
        taken.net = *net;
    }
    std::string why;
    // Committed before it is shown: what the operator saw survives a kill.
    if (!store->addCapture(lot->id, taken, why)) {
        say(QStringLiteral("未能保存这次称量，未记入：") + qt(why), true);
        return;
    }
    // The list, table and figures change only after the store has accepted the capture.
    lotCaptures.push_back(taken);
    model->rowAdded();
    table->scrollToBottom();
    showCapture(taken);
    say(automatic ? QStringLiteral("已记入；取下包装后再放下一件") : QString());
    refreshFigures();
}

// Refuses a closed lot, an index beyond the list, a capture that is already voided, and a reason
// that is blank after trimming. The store is updated before the in-memory capture, so a failed
// store write leaves the capture as it was.
bool LotWindow::voidCapture(std::size_t Index, const std::string& Reason) {
    if (!lot || lot->closed || Index >= lotCaptures.size())
        return false;
    LotCapture& chosen = lotCaptures[Index];
    if (chosen.voided)
        return false;
    std::string reason = QString::fromStdString(Reason).trimmed().toStdString();
    if (reason.empty()) {
        say(QStringLiteral("作废必须写明原因"), true);
        return false;
    }
    const auto now = std::chrono::system_clock::now();
    std::string why;
    if (!store->voidCapture(lot->id, chosen.kind, chosen.number, reason, now, why)) {
        say(QStringLiteral("未能作废：") + qt(why), true);
        return false;
    }
    chosen.voided = true;
    chosen.voidReason = reason;
    chosen.voidTime = now;
    model->rowChanged(static_cast<int>(Index));
    audit("lot-void", {{"lot", jsonNumber(lot->id)},
                       {"capture", jsonNumber(static_cast<std::int64_t>(chosen.number))},
                       {"kind", jsonString(chosen.kind == CaptureKind::tare ? "tare" : "package")},
                       {"net", jsonString(chosen.net.text())},
                       {"reason", jsonString(reason)}});
    // The display shows the latest capture, so it is redrawn only when the voided capture is that
    // one.
    if (Index + 1 == lotCaptures.size())
        showCapture(chosen);
    refreshFigures();
    return true;
}

// A lot without a decided verdict is closed only if the operator confirms. The stored reasons are
// joined with newlines, and the digest of the captures goes into both the payload and the audit
// event.
bool LotWindow::closeLot() {
    if (!lot || lot->closed)
        return false;
    const LotSummary summary = summarise(*lot, lotCaptures);
    if (!summary.decided) {
        const std::string question = "这个批次还没有结论（" + summary.verdict +
                                     "）。\n仍要按现状结束它吗？结束后不能再记入。";
        if (ShowQuestion(utf8ToGbk(question), {utf8ToGbk("结束批次"), utf8ToGbk("取消")}) != 0)
            return false;
    }
    const auto now = std::chrono::system_clock::now();
    const std::string digest = capturesDigest(lotCaptures);
    std::string reasons;
    for (const std::string& reason : summary.reasons)
        reasons += (reasons.empty() ? "" : "\n") + reason;
    const std::string payload =
        verdictJson(lot->id, lot->settings, summary.judged, isoNow(now), digest);
    std::string why;
    // When no publisher is set, an empty payload is stored with the close.
    if (!store->closeLot(lot->id, summary.verdict, reasons, now,
                         hooks.publishVerdict ? payload : std::string(), why)) {
        errorBox("无法结束批次：" + why);
        return false;
    }
    audit("lot-close", {{"lot", jsonNumber(lot->id)},
                        {"verdict", jsonString(summary.verdict)},
                        {"reasons", jsonString(reasons)},
                        {"captures", jsonNumber(static_cast<std::int64_t>(lotCaptures.size()))},
                        {"captures_sha256", jsonString(digest)}});
    // Publishing happens only after the close is stored.
    if (hooks.publishVerdict)
        hooks.publishVerdict(std::to_string(lot->id), payload);
    // Reloads the lot from the store, so closed and the verdict come from the record and showLot
    // disables the capturing controls.
    loadLot(lot->id);
    return true;
}

void LotWindow::audit(const std::string& Event, const JsonMembers& Members) {
    if (hooks.audit)
        hooks.audit(Event, Members);
}

// A cancelled chooser does nothing, and so does choosing the lot already shown. Any other choice
// opens a child window that shares the store and hooks, and is deleted when closed.
void LotWindow::showHistory() {
    if (!store)
        return;
    std::string why;
    const auto lots = store->history(why);
    if (!lots) {
        errorBox("无法读取历史批次：" + why);
        return;
    }
    const auto chosen = lotChooser(*lots);
    if (!chosen)
        return;
    if (lot && *chosen == lot->id)
        return;
    auto* past = new LotWindow(store, *chosen, hooks, this);
    past->setAttribute(Qt::WA_DeleteOnClose);
    past->show();
}

bool LotWindow::busy() const {
    return task && task->running();
}

// Only one report or export runs at a time, because busy() is checked first. The lot and its
// captures are copied, so the window can keep recording while the report is drawn. The digest is
// computed only when an audit hook exists.
void LotWindow::printReport() {
    if (!lot || busy())
        return;
    TPrintDialog dialog(nullptr);
    if (!dialog.Execute())
        return;
    // A printer object of our own with the chosen settings: it is painted on off the window's
    // thread, and the program's printer may start another job meanwhile.
    const QPrinter& chosen = Printer()->device();
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    printer->setPrinterName(chosen.printerName());
    printer->setOutputFormat(chosen.outputFormat());
    printer->setOutputFileName(chosen.outputFileName());
    printer->setPageLayout(chosen.pageLayout());
    printer->setDocName(QStringLiteral("批次 %1").arg(lot->id));
    auto data = std::make_shared<LotReportData>();
    data->lot = *lot;
    data->captures = lotCaptures;
    if (hooks.audit)
        data->capturesDigest = capturesDigest(lotCaptures);
    // The two lambdas share why and done through shared pointers. The second reports a failure,
    // naming the output file when there is one.
    auto why = std::make_shared<std::string>();
    auto done = std::make_shared<bool>(false);
    // Replacing task drops the previous task object, which busy() has already shown to be
    // finished.
    task = std::make_unique<BackgroundTask>(
        [printer, data, why, done] { *done = renderLotReport(*printer, *data, *why); },
        [printer, why, done] {
            if (*done)
                return;
            std::string where = printer->outputFileName().toStdString();
            errorBox("报告无法打印" + (where.empty() ? "" : "：" + where) + "\n" + *why);
        });
}

// A path refused by exportRefusal is reported and rejected before the existence check. An existing
// file is replaced only if the operator answers "替换".
bool LotWindow::mayReplace(const std::string& Path) {
    if (const auto refusal = exportRefusal(Path, std::string())) {
        ShowErrorBox(utf8ToGbk("无法写入文件：") + pathText(Path) + "\n" + *refusal);
        return false;
    }
    if (!fileExists(Path))
        return true;
    const std::string question =
        utf8ToGbk("文件 ") + pathText(Path) + utf8ToGbk(" 已存在。\n要替换它吗？");
    return ShowQuestion(question, {utf8ToGbk("替换"), utf8ToGbk("取消")}) == 0;
}

void LotWindow::exportCsv() {
    if (!lot || busy())
        return;
    TSaveDialog dialog(nullptr);
    dialog.SetFilter(utf8ToGbk("CSV 文件|*.csv|所有文件|*"));
    if (!dialog.Execute())
        return;
    const std::string path = csvPath(dialog.FileName());
    if (!mayReplace(path))
        return;
    // The worker gets its own copies of the lot and the captures. reason is cleared after a
    // successful save, so the finishing step shows an error only when reason still holds text.
    auto record = std::make_shared<LotRecord>(*lot);
    auto copy = std::make_shared<std::vector<LotCapture>>(lotCaptures);
    auto reason = std::make_shared<std::string>();
    task = std::make_unique<BackgroundTask>(
        [path, record, copy, reason] {
            if (saveFileAtomically(path, capturesCsv(*record, *copy), *reason))
                reason->clear();
        },
        [path, reason] {
            if (!reason->empty())
                ShowErrorBox(utf8ToGbk("无法写入文件：") + pathText(path) + "\n" + *reason);
        });
}
