// The statistics window from the main window: the LED panel's context menu and Ctrl+T open it,
// again and again the same one, and readings join its series whether it is open or not.
#include "exchange_fixture.h"
#include "wired_form.h"

#include "../statswindow/reading_gate.h"

#include "lot_setup_form.h"
#include "lot_window.h"
#include "stats_window.h"

#include "Dialogs.h"
#include "gbk_text.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <unistd.h>

namespace {

// Wired makes the parts on the form; replies counts the answers sent so far, and settle is handed
// that running total, one higher on each call.
class StatsOpeningTest : public Wired<ExchangeTest> {
protected:
    void replyAndSettle(const Bytes& payload) {
        reply(payload);
        ASSERT_TRUE(settle(++replies));
    }
    // Right click on the widget; the menu comes up without holding the thread.
    QMenu* contextMenuOn(QWidget* Widget) {
        // Local point (5, 5) with its global twin, as a real right click gives both; sendEvent
        // delivers it at once, and the menu is then fetched through the statistics part, null when
        // none is showing.
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                Widget->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(Widget, &event);
        QMenu* menu = parts->Statistics().contextMenu();
        return menu && menu->isVisible() ? menu : nullptr;
    }
    int replies = 0;
};

TEST_F(StatsOpeningTest, TheLedPanelsMenuAndCtrlTOpenOneWindow) {
    startWithScaleNo("1");
    replyAndSettle(textBytes("+0001.0000g"));
    ASSERT_EQ(parts->Statistics().window(), nullptr) << "made on first use only";

    // Both the label and the panel carry the menu; each pass opens it, triggers the first entry
    // and hides it, and after the loop one window is found.
    for (QWidget* host : {form->Label2.Widget(), form->Panel1.Widget()}) {
        QMenu* menu = contextMenuOn(host);
        ASSERT_NE(menu, nullptr);
        // Two entries: the statistics window first and the lot window second, which the next test
        // uses.
        ASSERT_EQ(menu->actions().size(), 2);
        EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("称重统计…"));
        menu->actions().front()->trigger();
        menu->hide();
    }
    StatsWindow* window = parts->Statistics().window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("称重统计"));
    // Not modal, so the main window still takes input while it is up.
    EXPECT_FALSE(window->isModal());

    // Closed, then Ctrl+T on the active form: the same pointer comes back, so closing keeps the
    // window and the shortcut shows it again.
    window->close();
    form->Widget()->activateWindow();
    QTest::keyClick(form->Widget(), Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(parts->Statistics().window(), window);
    EXPECT_TRUE(window->isVisible());
}

// The lot window from the same menu and Ctrl+L, fed with the window's readings through the parts.
TEST_F(StatsOpeningTest, TheSameMenuAndCtrlLOpenTheLotWindowFedWithTheReadings) {
    // XDG_STATE_HOME points at the test folder only while the window starts, then is put back or
    // removed; lots.db still appears under state/weighdisplay at startLot, so that path is fixed
    // during start.
    const std::optional<std::string> savedState =
        std::getenv("XDG_STATE_HOME") ? std::optional<std::string>(std::getenv("XDG_STATE_HOME"))
                                      : std::nullopt;
    setenv("XDG_STATE_HOME", dir.path("state").c_str(), 1);
    startWithScaleNo("1");
    if (savedState)
        setenv("XDG_STATE_HOME", savedState->c_str(), 1);
    else
        unsetenv("XDG_STATE_HOME");
    replyAndSettle(textBytes("+0001.0000g"));
    ASSERT_EQ(parts->Lots().window(), nullptr) << "made on first use only";

    QMenu* menu = contextMenuOn(form->Panel1.Widget());
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("定量包装检验…"));
    menu->actions()[1]->trigger();
    menu->hide();
    LotWindow* window = parts->Lots().window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("定量包装检验"));

    // The setup form is filled in (product, nominal 1, lot size 20) before the lot is started.
    window->setupForm()->product->setText(QStringLiteral("砝码"));
    window->setupForm()->nominal->setText(QStringLiteral("1"));
    window->setupForm()->lotSize->setText(QStringLiteral("20"));
    ASSERT_TRUE(window->startLot());
    EXPECT_TRUE(std::filesystem::exists(dir.path("state") + "/weighdisplay/lots.db"));
    // record arms one capture: the next reply, +0001.0002g, becomes capture 0 with net text
    // 1.0002, its sign, leading zeros and unit gone.
    window->record();
    replyAndSettle(textBytes("+0001.0002g"));
    ASSERT_EQ(window->captures().size(), 1u);
    EXPECT_EQ(window->captures()[0].net.text(), "1.0002");

    window->close();
    form->Widget()->activateWindow();
    // Ctrl+L is sent to the form, so the form must be the active window first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form->Widget()));
    QTest::keyClick(form->Widget(), Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(parts->Lots().window(), window);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(StatsOpeningTest, APublishingStateSetBeforeTheWindowIsMadeShowsInIt) {
    startWithScaleNo("1");
    // The state is given before open makes the window; the part keeps it, and the new window shows
    // it in a visible label.
    parts->Statistics().showPublishingState("MQTT");
    parts->Statistics().open();
    bool shown = false;
    for (const QLabel* label : parts->Statistics().window()->findChildren<QLabel*>())
        shown = shown || (label->isVisible() && label->text() == QStringLiteral("MQTT"));
    EXPECT_TRUE(shown);
}

TEST_F(StatsOpeningTest, DroppedReadingsToldBeforeTheWindowIsMadeShowInIt) {
    startWithScaleNo("1");
    // Told through the part's TReadingObserver side; the GBK message comes out as the same Chinese
    // text in a visible label.
    TReadingObserver& observer = *parts;
    observer.ReadingsDropped(14, gbk("14 个读数因处理不及被丢弃"));
    parts->Statistics().open();
    bool shown = false;
    for (const QLabel* label : parts->Statistics().window()->findChildren<QLabel*>())
        shown = shown || (label->isVisible() &&
                          label->text() == QString::fromUtf8("14 个读数因处理不及被丢弃"));
    EXPECT_TRUE(shown);
}

TEST_F(StatsOpeningTest, ReadingsJoinWhileTheWindowIsClosed) {
    // Scale 4, Button6 clicked before the first reply and again before the third: the OVERLOAD
    // reply joins no reading and is counted as not counted, and the mean of 1 and 3 is (1 + 3) / 2
    // = 2.00000 g.
    startWithScaleNo("4");
    form->Button6.Click();
    replyAndSettle(textBytes("+0001.0000g"));
    replyAndSettle(textBytes("  OVERLOAD "));
    form->Button6.Click();
    replyAndSettle(textBytes("+0003.0000g"));
    const WeightSeries& series = parts->Statistics().series();
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series.at(1).balance, "4");
    EXPECT_EQ(series.notCounted(), 1u);

    parts->Statistics().open();
    // The mean label is picked out by the prefix of its accessible name, which also holds the
    // value.
    const QLabel* mean = nullptr;
    for (const QLabel* label : parts->Statistics().window()->findChildren<QLabel*>())
        if (label->accessibleName().startsWith(QStringLiteral("平均值：")))
            mean = label;
    ASSERT_NE(mean, nullptr);
    EXPECT_EQ(mean->accessibleName(), QStringLiteral("平均值：2.00000 g"));
}

// While a record file is read, the window takes, shows and records every reading; the record
// file auto-save writes is never exported over, by whatever name it is chosen.
TEST_F(StatsOpeningTest, ReadingsGoOnWhileAFileIsReadAndTheRecordFileIsNeverExportedOver) {
    // The save hook answers dir/rec while auto-save writes rec.TXT, so the extension is added to
    // the chosen name.
    startWithScaleNo("1");
    const std::string record = dir.path("rec.TXT");
    TSaveDialog::setTestHook([&](const std::string&) { return dir.path("rec"); });
    form->SpeedButton3.Click();
    ASSERT_TRUE(form->AutoSaving);
    parts->Statistics().open();
    StatsWindow* window = parts->Statistics().window();

    std::string old;
    for (int i = 0; i < 1000; ++i)
        old += utf8ToGbk("测量时间:2026-3-4 9:08:07,天平编号=1,重量:+0002.0000g\r\n");
    writeFile(dir.path("old.TXT"), old);
    ReadingGate gate;
    // Each time read from the file blocks at the gate, so the reading stays in progress until
    // letGo.
    StatsWindow::setTimeReaderForTesting([&gate](std::string_view) { return gate.pass({}); });
    TOpenDialog::setTestHook([&](const std::string&) { return dir.path("old.TXT"); });
    window->recordButton()->click();
    // Readings are sent only once the reader is held at the gate.
    ASSERT_TRUE(gate.waitUntilReached());
    // Five replies, 1.0001 g to 1.0005 g, arrive while the file is held: all five join the series,
    // and the record file gains exactly five lines, the last among them.
    for (int i = 1; i <= 5; ++i)
        replyAndSettle(textBytes("+0001.000" + std::to_string(i) + "g"));
    EXPECT_TRUE(window->busy()) << "the file is still being read";
    EXPECT_EQ(parts->Statistics().series().size(), 5u);
    const std::string lines = readFile(record);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 5);
    EXPECT_NE(lines.find("1.0005"), std::string::npos) << lines;
    gate.letGo();
    // Once released, the rest of the file has up to 60000 ms to finish.
    ASSERT_TRUE(waitFor([&] { return !window->busy(); }, 60'000));
    StatsWindow::setTimeReaderForTesting(nullptr);
    EXPECT_EQ(window->findChildren<StatsWindow*>().size(), 1);

    // A symlink gives the record file a second name; a CSV export under either name shows one box
    // naming the record file and writes nothing, as the byte-for-byte check after the loop shows.
    ASSERT_EQ(symlink(record.c_str(), dir.path("other name.csv").c_str()), 0);
    for (const std::string& chosen : {record, dir.path("other name.csv")}) {
        SCOPED_TRACE(chosen);
        boxes.clear();
        TSaveDialog::setTestHook([&](const std::string&) { return chosen; });
        window->csvButton()->click();
        ASSERT_TRUE(waitFor([&] { return !window->busy(); }));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NE(gbkToUtf8(boxes[0].Text).find("记录文件"), std::string::npos);
    }
    EXPECT_EQ(readFile(record), lines);
    // Both dialog hooks are cleared so later tests get no canned answers.
    TSaveDialog::setTestHook(nullptr);
    TOpenDialog::setTestHook(nullptr);
}

} // namespace
