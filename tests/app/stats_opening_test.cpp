// The statistics window from the main window: the LED panel's context menu and Ctrl+T open it,
// again and again the same one, and readings join its series whether it is open or not.
#include "exchange_fixture.h"
#include "wired_form.h"

#include "stats_window.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QTest>

namespace {

class StatsOpeningTest : public Wired<ExchangeTest> {
protected:
    void replyAndSettle(const Bytes& payload) {
        reply(payload);
        ASSERT_TRUE(settle(++replies));
    }
    // Right click on the widget; the menu comes up without holding the thread.
    QMenu* contextMenuOn(QWidget* Widget) {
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

    for (QWidget* host : {form->Label2.Widget(), form->Panel1.Widget()}) {
        QMenu* menu = contextMenuOn(host);
        ASSERT_NE(menu, nullptr);
        ASSERT_EQ(menu->actions().size(), 1);
        EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("称重统计…"));
        menu->actions().front()->trigger();
        menu->hide();
    }
    StatsWindow* window = parts->Statistics().window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("称重统计"));
    EXPECT_FALSE(window->isModal());

    window->close();
    form->Widget()->activateWindow();
    QTest::keyClick(form->Widget(), Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(parts->Statistics().window(), window);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(StatsOpeningTest, APublishingStateSetBeforeTheWindowIsMadeShowsInIt) {
    startWithScaleNo("1");
    parts->Statistics().showPublishingState("MQTT");
    parts->Statistics().open();
    bool shown = false;
    for (const QLabel* label : parts->Statistics().window()->findChildren<QLabel*>())
        shown = shown || (label->isVisible() && label->text() == QStringLiteral("MQTT"));
    EXPECT_TRUE(shown);
}

TEST_F(StatsOpeningTest, DroppedReadingsToldBeforeTheWindowIsMadeShowInIt) {
    startWithScaleNo("1");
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
    const QLabel* mean = nullptr;
    for (const QLabel* label : parts->Statistics().window()->findChildren<QLabel*>())
        if (label->accessibleName().startsWith(QStringLiteral("平均值：")))
            mean = label;
    ASSERT_NE(mean, nullptr);
    EXPECT_EQ(mean->accessibleName(), QStringLiteral("平均值：2.00000 g"));
}

} // namespace
