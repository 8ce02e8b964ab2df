// "定量包装检验": a lot's set-up, its captures as they come (by "记入"/Enter or automatically),
// voids with a reason, the close with its verdict, the report and the CSV. Every capture is
// committed to lots.db before it shows; a lot left open by a kill is offered again at the next
// start. A past lot opens read-only in a window of its own.
#pragma once

#include "capture_rule.h"
#include "lot_hooks.h"
#include "lot_store.h"
#include "reading.h"

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class BackgroundTask;
class CaptureDisplay;
class CaptureTable;
class LotChartView;
class LotSetupForm;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;

// The broker took the verdict of the lot whose id LotId spells; anything else is ignored.
void markVerdictSent(LotStore& Store, const std::string& LotId);

class LotWindow : public QWidget {
public:
    // The live window over lots.db in StateFolder.
    LotWindow(std::string StateFolder, LotHooks Hooks, QWidget* Parent = nullptr);
    // A past lot, read-only, over a store already open.
    LotWindow(std::shared_ptr<LotStore> Store, std::int64_t LotId, LotHooks Hooks,
              QWidget* Parent = nullptr);
    ~LotWindow() override;

    // Opens the store (its problem, if any, shows in the window and no lot can start), offers the
    // lot left open, and hands the verdicts still waiting to the broker.
    void start();
    void setHooks(LotHooks Hooks);
    void reading(const ShownReading& Reading);
    // The broker took the lot's verdict.
    void verdictDelivered(const std::string& LotId);

    // What the buttons do.
    bool startLot();
    void record();
    void setAutomatic(bool On);
    bool voidCapture(std::size_t Index, const std::string& Reason);
    // Closes the lot with its verdict; asks first when the plan is not complete.
    bool closeLot();
    void showHistory();
    void printReport();
    void exportCsv();
    // True while a report is painted or a CSV file written on a thread of its own.
    bool busy() const;

    // Asks the operator why a capture is voided; nothing for a cancel. Tests replace it.
    std::function<std::optional<std::string>(const QString& Capture)> reasonPrompt;
    // Lets the operator choose one of the past lots; nothing for a cancel. Tests replace it.
    std::function<std::optional<std::int64_t>(const std::vector<LotListEntry>& Lots)> lotChooser;

    LotSetupForm* setupForm() const { return form; }
    CaptureDisplay* captureDisplay() const { return display; }
    const std::vector<LotCapture>& captures() const { return lotCaptures; }
    std::optional<std::int64_t> lotId() const;
    bool readOnly() const { return lot && lot->closed; }
    // The line under the capture display: why a reply was not captured, a store's failure.
    QString notice() const;
    // The figures, the verdict and its reasons as shown.
    QString figures() const;
    QLineEdit* thresholdField() const { return threshold; }
    QLineEdit* bandField() const { return band; }
    QLineEdit* runField() const { return run; }

private:
    void build();
    void showLot();
    void refreshFigures();
    void showCapture(const LotCapture& Capture);
    void capture(const ExactWeight& Weight, const ShownReading& Reading);
    bool loadLot(std::int64_t Id);
    void offerOpenLot(std::int64_t Id);
    void handOnWaitingVerdicts();
    void say(const QString& Text, bool Problem = false);
    std::optional<CaptureRule> makeRule(int Scale);
    void audit(const std::string& Event, const JsonMembers& Members);
    bool mayReplace(const std::string& Path);

    std::string stateFolder;
    LotHooks hooks;
    std::shared_ptr<LotStore> store;
    std::string storeProblem;
    std::optional<LotRecord> lot;
    std::vector<LotCapture> lotCaptures;
    // "记入" was pressed: the next weight reply is the package's.
    bool armed = false;
    bool automatic = false;
    std::optional<CaptureRule> rule;

    QStackedWidget* pages;
    LotSetupForm* form;
    QLabel* problem;
    QLabel* heading;
    CaptureDisplay* display;
    QLabel* noticeLine;
    QLabel* figureText;
    QLabel* verdictText;
    LotChartView* chart;
    QTableView* table;
    CaptureTable* model;
    QPushButton* recordButton;
    QCheckBox* automaticBox;
    QLineEdit* threshold;
    QLineEdit* band;
    QLineEdit* run;
    QPushButton* voidButton;
    QPushButton* closeButton;
    QPushButton* newButton;
    QPushButton* printButton;
    QPushButton* csvButton;
    QPushButton* historyButton;
    std::unique_ptr<BackgroundTask> task;
};
