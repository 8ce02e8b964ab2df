// The lot window as an operator uses it: set-up errors beside their fields, captures from the
// simulated balance's replies by "记入" and automatically, replies that capture nothing, voids,
// the close with its audit entries and verdict, the resume of a lot left by a kill, and a store
// that cannot be opened.
#include "lot_window_fixture.h"

#include "lot_launcher.h"

#include <QMenu>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Opens lots.db through a store of its own to show what was committed: the open lot's captures,
// else those of the first lot the history lists, which is the newest; a store that cannot be
// opened fails the test and gives none.
std::vector<LotCapture> storedCaptures(const std::string& Path) {
    std::string why;
    auto store = LotStore::open(Path, why);
    EXPECT_TRUE(store) << why;
    if (!store)
        return {};
    auto open = store->openLotId(why);
    std::int64_t id = open ? *open : 0;
    if (!open) {
        const auto lots = store->history(why);
        if (lots && !lots->empty())
            id = lots->front().id;
    }
    auto captures = store->captures(id, why);
    return captures ? *captures : std::vector<LotCapture>{};
}

TEST_F(LotWindowTest, BadSetUpIsNamedBesideItsFieldAndNoLotStarts) {
    open();
    struct Case {
        const char* name;
        std::string nominal;
        std::string lotSize;
        int tareMethod;
        std::string tare;
        LotField field;
    };
    // Each case sets the tare method and tare itself, since the form keeps what the previous case
    // typed.
    const Case cases[] = {
        {"Qn not a number", "abc", "50", 0, "", LotField::nominal},
        {"Qn zero", "0", "50", 0, "", LotField::nominal},
        {"Qn negative", "-5", "50", 0, "", LotField::nominal},
        {"a tare at Qn", "500", "50", 1, "500", LotField::fixedTare},
        {"a tare above Qn", "500", "50", 1, "600.5", LotField::fixedTare},
        {"a lot size of 0", "500", "0", 0, "", LotField::lotSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->setupForm()->tareMethod->setCurrentIndex(c.tareMethod);
        window->setupForm()->fixedTare->setText(QString::fromStdString(c.tare));
        EXPECT_FALSE(startLot(c.nominal, c.lotSize));
        EXPECT_FALSE(window->setupForm()->errorText(c.field).isEmpty());
        EXPECT_FALSE(window->lotId());
    }
    // Checkweighing: a negative tolerance, a subgroup size outside 2–10.
    LotSetupForm* form = window->setupForm();
    form->tareMethod->setCurrentIndex(0);
    // Mode index 1 is checkweighing; the lot size is left empty and only the tolerance and
    // subgroup errors are checked.
    form->mode->setCurrentIndex(1);
    form->lowerTolerance->setText("-1");
    form->upperTolerance->setText("2");
    form->subgroupSize->setText("11");
    EXPECT_FALSE(startLot("500", ""));
    EXPECT_FALSE(form->errorText(LotField::lowerTolerance).isEmpty());
    EXPECT_FALSE(form->errorText(LotField::subgroupSize).isEmpty());
    // An upper tolerance of 2 is valid, so its field carries no error.
    EXPECT_TRUE(form->errorText(LotField::upperTolerance).isEmpty());
    EXPECT_TRUE(entries.empty()) << "no lot opened";
}

TEST_F(LotWindowTest, RecordTakesTheNextWeightReplyCommittedBeforeItShows) {
    open();
    ASSERT_TRUE(startLot("500", "50"));
    // Starting a lot writes one audit entry, lot-open, whose product member holds startLot's
    // default product.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].event, "lot-open");
    EXPECT_NE(entries[0].member("product").find("大米"), std::string::npos);

    reply(498.0);
    EXPECT_TRUE(window->captures().empty()) << "a reply before 记入 is not a package";
    // recordAt presses 记入 and then replies, so this reply becomes capture 1 and the earlier 498.0
    // is ignored.
    recordAt(499.5);
    ASSERT_EQ(window->captures().size(), 1u);
    EXPECT_EQ(window->captureDisplay()->numberText(), QStringLiteral("第 1 件"));
    EXPECT_EQ(window->captureDisplay()->netText(), QStringLiteral("499.5 g"));
    EXPECT_EQ(window->captureDisplay()->zoneText(), QStringLiteral("合格"));
    // T for 500 g is 15 g: 484.9 is a T1 shortfall, 469.9 a T2 one.
    recordAt(484.9);
    EXPECT_EQ(window->captureDisplay()->zoneText(), QStringLiteral("T1 不足"));
    recordAt(469.9);
    EXPECT_EQ(window->captureDisplay()->zoneText(), QStringLiteral("T2 不足"));
    // Read back through a separate store, so all three captures are committed by the time the
    // display shows them.
    const auto stored = storedCaptures(lotsDb());
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[2].net.text(), "469.9");
    EXPECT_NE(window->figures().indexOf(QStringLiteral("T2 不足：1")), -1)
        << window->figures().toStdString();
}

TEST_F(LotWindowTest, RepliesThatAreNotWeightsOfTheLotsUnitCaptureNothingAndSayWhy) {
    open();
    ASSERT_TRUE(startLot("500", "50"));
    window->record();
    // 0.4995 kg equals 499.5 g but is written in kilograms ("+000.4995kg"); the lot weighs in
    // grams, so nothing is captured and the notice names the unit.
    reply(0.4995, {"kg", 1000.0, 4});
    EXPECT_TRUE(window->captures().empty());
    EXPECT_NE(window->notice().indexOf("kg"), -1) << window->notice().toStdString();
    // An overload text at the default reply kind and an acknowledge reply: neither is a weight,
    // and neither ends the wait that 记入 began.
    ShownReading overload;
    overload.raw = "  OVERLOAD ";
    window->reading(overload);
    ShownReading acknowledge;
    acknowledge.raw = "\x06";
    acknowledge.kind = ReplyKind::acknowledge;
    window->reading(acknowledge);
    EXPECT_TRUE(window->captures().empty());
    // Still waiting: the next weight in grams is the package's.
    reply(500.2);
    ASSERT_EQ(window->captures().size(), 1u);
    EXPECT_EQ(window->captures()[0].net.text(), "500.2");
}

TEST_F(LotWindowTest, AutomaticCaptureTakesEachPackageOnceWhenSteady) {
    open();
    ASSERT_TRUE(startLot("500", "50"));
    // In automatic mode replies are fed with no 记入; the window itself decides when a package is on
    // the pan and steady.
    window->setAutomatic(true);
    // Two loadings: the pan rises to about 500.1 g and holds, falls through 120 g to empty, then
    // holds near 501.3 g before emptying again; each loading must give one capture.
    const double pan[] = {0.0,   0.1,   260.0, 499.0, 500.1, 500.2, 500.1, 500.1, 500.2,
                          500.1, 120.0, 0.0,   0.1,   501.3, 501.3, 501.4, 501.3, 0.0};
    for (const double grams : pan)
        reply(grams);
    ASSERT_EQ(window->captures().size(), 2u);
    EXPECT_EQ(window->captures()[0].net.text(), "500.1");
    EXPECT_EQ(window->captures()[1].net.text(), "501.4");
    // "记入" does nothing while automatic.
    window->record();
    reply(500.0);
    EXPECT_EQ(window->captures().size(), 2u);
    // A threshold typed above the package: nothing counts as on the pan.
    window->thresholdField()->setText("600");
    // setText alone does not emit editingFinished, so it is emitted by hand for the window to take
    // the new threshold.
    emit window->thresholdField()->editingFinished();
    for (const double grams : {0.0, 500.1, 500.1, 500.1, 500.1, 0.0})
        reply(grams);
    EXPECT_EQ(window->captures().size(), 2u);
    // A threshold that is not a number stops the automatic capture and says so.
    window->thresholdField()->setText("abc");
    emit window->thresholdField()->editingFinished();
    reply(500.1);
    EXPECT_NE(window->notice().indexOf(QStringLiteral("负载阈值")), -1);
}

TEST_F(LotWindowTest, AVoidKeepsTheCaptureWithItsReasonAndLeavesTheFigures) {
    open();
    ASSERT_TRUE(startLot("500", "50"));
    recordAt(499.5);
    recordAt(469.9);
    EXPECT_FALSE(window->voidCapture(1, "  ")) << "a void needs a reason";
    ASSERT_TRUE(window->voidCapture(1, "包装破损, 重新称"));
    // A capture already voided cannot be voided again.
    EXPECT_FALSE(window->voidCapture(1, "again"));
    // The voided T2 capture leaves the T2 count and is counted under 作废.
    EXPECT_NE(window->figures().indexOf(QStringLiteral("T2 不足：0")), -1);
    EXPECT_NE(window->figures().indexOf(QStringLiteral("作废：1")), -1);
    const auto stored = storedCaptures(lotsDb());
    ASSERT_EQ(stored.size(), 2u);
    // The voided capture stays in the store, flagged and with its reason.
    EXPECT_TRUE(stored[1].voided);
    EXPECT_EQ(stored[1].voidReason, "包装破损, 重新称");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].event, "lot-void");
    // voidCapture takes a zero-based index, while the audit entry names the capture by its number:
    // index 1 is capture "2".
    EXPECT_EQ(entries[1].member("capture"), "2");
    // Audit members hold JSON text, so a string is compared in its quoted JSON form.
    EXPECT_EQ(entries[1].member("reason"), jsonString("包装破损, 重新称"));
}

TEST_F(LotWindowTest, CloseEntersTheVerdictWithTheCapturesDigestAndPublishesIt) {
    open();
    // A lot of 10 is checked in full: ten packages decide it.
    ASSERT_TRUE(startLot("500", "10"));
    for (int i = 0; i < 10; ++i)
        recordAt(i == 3 ? 469.9 : 501.0);
    ASSERT_TRUE(window->closeLot());
    EXPECT_TRUE(questions.empty()) << "a decided lot closes without a question";
    EXPECT_TRUE(window->readOnly());
    const AuditEntry& close = entries.back();
    EXPECT_EQ(close.event, "lot-close");
    EXPECT_EQ(close.member("verdict"), jsonString("不合格"));
    EXPECT_NE(close.member("reasons").find("T2"), std::string::npos);
    EXPECT_EQ(close.member("captures_sha256"), jsonString(capturesDigest(window->captures())));
    ASSERT_EQ(published.size(), 1u);
    // The verdict is published under the lot id as decimal text, the same text verdictDelivered
    // takes below.
    EXPECT_EQ(published[0].first, std::to_string(*window->lotId()));
    EXPECT_NE(published[0].second.find("不合格"), std::string::npos);
    // Closed: read-only, replies are not captured.
    recordAt(500.0);
    EXPECT_EQ(window->captures().size(), 10u);
    EXPECT_FALSE(window->voidCapture(0, "late"));

    // The verdict waits in the store until the broker took it, and is handed on at the next start.
    window.reset();
    published.clear();
    open();
    ASSERT_EQ(published.size(), 1u);
    window->verdictDelivered(published[0].first);
    window.reset();
    published.clear();
    open();
    EXPECT_TRUE(published.empty());
}

TEST_F(LotWindowTest, AnUndecidedLotClosesOnlyWhenTheOperatorSaysSo) {
    open();
    // A lot of 200 with one capture is undecided, so closing asks first.
    ASSERT_TRUE(startLot("500", "200"));
    recordAt(500.0);
    // The answer is the index of the chosen button: 1 keeps the lot open, 0 closes it.
    answer = 1;
    EXPECT_FALSE(window->closeLot());
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_FALSE(window->readOnly());
    answer = 0;
    EXPECT_TRUE(window->closeLot());
    EXPECT_TRUE(window->readOnly());
}

TEST_F(LotWindowTest, APastLotOpensReadOnlyFromTheHistory) {
    open();
    ASSERT_TRUE(startLot("500", "10", "第一批"));
    recordAt(501.0);
    // One capture of a lot of 10 leaves it undecided, so the close asks; answer 0 lets it close.
    answer = 0;
    ASSERT_TRUE(window->closeLot());
    const std::int64_t first = *window->lotId();
    ASSERT_TRUE(startLot("250", "10", "第二批"));
    std::vector<LotListEntry> listed;
    // lotChooser is replaced so the history hands its list here and picks the first lot without a
    // dialog.
    window->lotChooser = [&](const std::vector<LotListEntry>& Lots) {
        listed = Lots;
        return std::optional<std::int64_t>(first);
    };
    window->showHistory();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].product, "第二批") << "newest first";
    EXPECT_EQ(listed[1].product, "第一批");
    EXPECT_TRUE(listed[1].closed);
    std::vector<LotWindow*> pasts;
    // The past lot opens as a window of its own, a direct child of this one.
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (auto* past = dynamic_cast<LotWindow*>(child))
            pasts.push_back(past);
    ASSERT_EQ(pasts.size(), 1u);
    EXPECT_TRUE(pasts[0]->readOnly());
    ASSERT_EQ(pasts[0]->captures().size(), 1u);
    EXPECT_EQ(pasts[0]->captures()[0].net.text(), "501.0");
    EXPECT_FALSE(pasts[0]->voidCapture(0, "late"));
}

// What the window wrote before a kill is there at the next start, offered to be carried on.
TEST_F(LotWindowTest, ALotLeftByAKillIsOfferedAndCarriesOn) {
    open();
    ASSERT_TRUE(startLot("500", "50"));
    recordAt(499.0);
    recordAt(501.0);
    const std::int64_t id = *window->lotId();
    window.reset();
    // A second program adds a capture to the same store and is killed right after its commit.
    const pid_t child = fork();
    // The child touches only the store: it opens lots.db itself and commits one 502.0 g capture to
    // the lot the window left open.
    if (child == 0) {
        std::string why;
        auto store = LotStore::open(lotsDb(), why);
        LotCapture capture;
        capture.time = std::chrono::system_clock::now();
        capture.raw = formatWeightText(502.0, {"g", 1.0, 1});
        capture.gross = *DecimalQuantity::parse("502.0");
        capture.net = capture.gross;
        // _exit ends the child right after the commit, running no destructors or exit handlers;
        // its status tells whether addCapture succeeded.
        _exit(store && store->addCapture(id, capture, why) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);

    // Answer 0 accepts the offer to carry on the open lot.
    answer = 0;
    open();
    ASSERT_EQ(questions.size(), 1u);
    // The offer counts the window's two captures and the child's one.
    EXPECT_NE(questions[0].find("3 次称量"), std::string::npos) << questions[0];
    ASSERT_EQ(window->lotId(), id);
    ASSERT_EQ(window->captures().size(), 3u);
    recordAt(500.5);
    ASSERT_EQ(window->captures().size(), 4u);
    // Numbering carries on from the stored captures, so the new one is number 4.
    EXPECT_EQ(window->captures().back().number, 4u);

    // Declined: the form shows, and starting another lot offers the open one again.
    window.reset();
    questions.clear();
    // Answer 1 declines at the start and again when startLot offers the open lot, so no lot starts
    // and two questions were asked.
    answer = 1;
    open();
    EXPECT_FALSE(window->lotId());
    EXPECT_FALSE(startLot("250", "50"));
    EXPECT_EQ(questions.size(), 2u);
}

TEST_F(LotWindowTest, AStoreThatCannotBeOpenedIsToldAndNoLotStarts) {
    // A file where the state folder should be.
    std::ofstream(dir.path("blocked")) << "x";
    open(dir.path("blocked") + "/state");
    // A state folder that cannot be made leaves the start button disabled, and a direct startLot
    // fails as well.
    EXPECT_FALSE(window->setupForm()->start->isEnabled());
    EXPECT_FALSE(startLot("500", "50"));
    EXPECT_FALSE(window->lotId());
}

TEST_F(LotWindowTest, TheLauncherSitsInTheWeightDisplaysMenuAndFeedsOnlyAnOpenWindow) {
    QWidget main;
    QMenu menu(&main);
    menu.addAction(QStringLiteral("称重统计…"));
    // The launcher adds its own action after the one already in the menu.
    LotLauncher launcher(&main, &menu, dir.path("state"));
    ASSERT_EQ(menu.actions().size(), 2);
    EXPECT_EQ(menu.actions()[1]->text(), QStringLiteral("定量包装检验…"));
    ShownReading reading;
    reading.raw = formatWeightText(500.0, {"g", 1.0, 1});
    launcher.add(reading);
    EXPECT_EQ(launcher.window(), nullptr) << "nothing is made while the window is closed";
    // Triggering the added action creates the window and shows it.
    menu.actions()[1]->trigger();
    ASSERT_NE(launcher.window(), nullptr);
    EXPECT_TRUE(launcher.window()->isVisible());
    EXPECT_EQ(launcher.window()->windowTitle(), QStringLiteral("定量包装检验"));
}

// A verdict closed before a restart reaches the broker without the window being opened.
TEST_F(LotWindowTest, AWaitingVerdictIsPublishedWithTheWindowClosed) {
    open();
    ASSERT_TRUE(startLot("500", "10"));
    for (int i = 0; i < 10; ++i)
        recordAt(501.0);
    ASSERT_TRUE(window->closeLot());
    const std::string id = std::to_string(*window->lotId());
    window.reset();
    published.clear();

    QWidget main;
    QMenu menu(&main);
    {
        LotLauncher launcher(&main, &menu, dir.path("state"));
        // Setting the hooks hands on the verdict waiting in the store at once.
        launcher.setHooks(hooks());
        ASSERT_EQ(published.size(), 1u);
        EXPECT_EQ(published[0].first, id);
        EXPECT_EQ(launcher.window(), nullptr);
        // An id of no lot is ignored; only the real id marks the verdict delivered, which the next
        // launcher confirms by publishing nothing.
        launcher.verdictDelivered("not a lot");
        launcher.verdictDelivered(id);
    }
    published.clear();
    LotLauncher again(&main, &menu, dir.path("state"));
    again.setHooks(hooks());
    EXPECT_TRUE(published.empty()) << "delivered: it waits no longer";
    // A folder without lots.db gets none made.
    LotLauncher elsewhere(&main, &menu, dir.path("elsewhere"));
    elsewhere.setHooks(hooks());
    EXPECT_FALSE(std::filesystem::exists(dir.path("elsewhere")));
}

} // namespace
