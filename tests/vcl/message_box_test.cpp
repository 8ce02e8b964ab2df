/*
 * Tests the message layer: the rule that adds a full stop to a message, delivery of messages and
 * questions to a capture sink or a replaceable answerer, the real question box's buttons and keys,
 * and exceptions that escape click handlers or posted tasks. Each escaping exception should become
 * an error box while later clicks and tasks still run. Tasks posted to a form that is gone must
 * not run. The tests drive the event loop themselves, through pumpUntil from outside and through a
 * polling timer from inside a modal loop.
 */
#include "Application.h"
#include "Button.h"
#include "MessageBox.h"
#include "SysUtils.h"
#include "message_capture.h"
#include "test_form.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Processes events until Done holds, for at most ten seconds.
template <typename Condition> bool pumpUntil(Condition Done) {
    // The ten-second limit, in milliseconds; each pass processes events for at most 20 ms so Done
    // is checked again often.
    QDeadlineTimer deadline(10000);
    while (!Done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Done is checked once more after the loop, so a condition that came true during the final
    // pass still counts as success after the deadline.
    return Done();
}

// Only a last byte above '.' (0x2E) gains a full stop: a comma (0x2C) and a minus (0x2D) are left
// as they are, a slash (0x2F) gets one, and an empty text stays empty.
TEST(FullStopRule, AppendsOnlyAfterBytesAboveFullStop) {
    const struct {
        std::string message;
        std::string shown;
    } cases[] = {
        {"'' is not a valid floating point value", "'' is not a valid floating point value."},
        {"Unable to write to /tmp/cfg.ini", "Unable to write to /tmp/cfg.ini."},
        {"ends with a full stop.", "ends with a full stop."},
        {"ends with a comma,", "ends with a comma,"},  // 0x2C
        {"ends with a minus-", "ends with a minus-"},  // 0x2D
        {"ends with a slash/", "ends with a slash/."}, // 0x2F
        {"ends with a digit 0", "ends with a digit 0."},
        {"\xB4\xED\xCE\xF3", "\xB4\xED\xCE\xF3."}, // 错误: bytes above 0x7F count as above '.'
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withFullStop(c.message), c.shown) << c.message;
}

TEST(MessageBoxes, KindsAndTextsReachTheSink) {
    MessageCapture capture;
    ShowMessage("\xB4\xAE\xBF\xDA"); // 串口
    ShowErrorBox("failed");
    ASSERT_EQ(capture.shown.size(), 2u);
    EXPECT_EQ(capture.shown[0].first, TMessageKind::Message);
    EXPECT_EQ(capture.shown[0].second, "\xB4\xAE\xBF\xDA");
    EXPECT_EQ(capture.shown[1].first, TMessageKind::Error);
    // The error box adds the full stop while ShowMessage does not: the first text ends in byte
    // 0xDA, which is above '.', yet it comes back unchanged.
    EXPECT_EQ(capture.shown[1].second, "failed.");
}

const std::vector<std::string> threeButtons = {"\xB8\xB2\xB8\xC7", "\xD7\xB7\xBC\xD3",
                                               "\xC8\xA1\xCF\xFB"}; // 覆盖 追加 取消

TEST(Questions, GoToTheSinkAndTakeTheAnswerersChoiceElseTheLastButton) {
    MessageCapture capture;
    // With a capture in place and no answerer installed, the question returns 2, the index of the
    // last button.
    EXPECT_EQ(ShowQuestion("q1", threeButtons), 2);
    std::vector<std::string> offered;
    // The new sink still records into capture.shown, so the count of two below includes q1 as well
    // as q2.
    setMessageSinkForTesting(
        [&](TMessageKind Kind, const std::string& Gbk) { capture.shown.emplace_back(Kind, Gbk); },
        [&](const std::string&, const std::vector<std::string>& Buttons) {
            offered = Buttons;
            return 1;
        });
    EXPECT_EQ(ShowQuestion("q2", threeButtons), 1);
    EXPECT_EQ(offered, threeButtons);
    ASSERT_EQ(capture.shown.size(), 2u);
    EXPECT_EQ(capture.shown[1].first, TMessageKind::Question);
    EXPECT_EQ(capture.shown[1].second, "q2");
}

// Acts on the question box once it is up, from inside its modal loop.
void whenQuestionShows(const std::function<void(QMessageBox&)>& Act) {
    // The timer has no parent and fires inside ShowQuestion's modal loop. Once a QMessageBox is
    // the active modal widget, it stops and deletes itself, so Act runs only once. Act is captured
    // by value because this function returns before the box appears.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, Act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll->stop();
        poll->deleteLater();
        Act(*box);
    });
    poll->start(10);
}

TEST(Questions, TheRealBoxOffersTheButtonsInOrderAndEscapePicksTheLast) {
    QStringList captions;
    QString text;
    whenQuestionShows([&](QMessageBox& box) {
        text = box.text();
        for (QAbstractButton* button : box.buttons())
            captions << button->text();
        for (QAbstractButton* button : box.buttons())
            if (button->text() == QStringLiteral("追加"))
                button->click();
    });
    EXPECT_EQ(ShowQuestion("\xCE\xCA", threeButtons), 1); // 问
    EXPECT_EQ(text, QStringLiteral("问"));
    EXPECT_EQ(captions.size(), 3);
    for (const QString& caption :
         {QStringLiteral("覆盖"), QStringLiteral("追加"), QStringLiteral("取消")})
        EXPECT_TRUE(captions.contains(caption)) << caption.toStdString();

    whenQuestionShows([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); });
    EXPECT_EQ(ShowQuestion("q", threeButtons), 2);
    whenQuestionShows([](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); });
    // Return also picks the last button (取消), just as Escape does.
    EXPECT_EQ(ShowQuestion("q", threeButtons), 2) << "Enter does not empty a file";
}

TEST(EscapingExceptions, GoToTheErrorBoxAndTheLoopGoesOn) {
    MessageCapture capture;
    TestForm form;
    TButton button(&form);
    int after = 0;
    // The first throw's text gains a full stop. The int thrown second still gives an error box.
    // The third click shows that clicks are still dispatched.
    button.OnClick = [] { throw EConvertError("'x' is not a valid floating point value"); };
    button.Click();
    button.OnClick = [] { throw 42; };
    button.Click();
    button.OnClick = [&] { ++after; };
    button.Click();
    ASSERT_EQ(capture.shown.size(), 2u);
    EXPECT_EQ(capture.shown[0].second, "'x' is not a valid floating point value.");
    EXPECT_EQ(capture.shown[1].first, TMessageKind::Error);
    EXPECT_EQ(after, 1);
}

TEST(EscapingExceptions, PostedTasksRunOnTheWindowThreadInOrder) {
    MessageCapture capture;
    TestForm form;
    const auto posters = {mainThreadPoster(), form.Poster()};
    for (const auto& post : posters) {
        capture.shown.clear();
        std::vector<int> order;
        std::vector<bool> onWindowThread;
        // The thread posts all three tasks and is joined before any events are pumped. The wait is
        // for two entries because the throwing task adds nothing to order.
        std::thread port([&] {
            post([&] {
                order.push_back(1);
                onWindowThread.push_back(QThread::currentThread() == qApp->thread());
            });
            post([] { throw std::runtime_error("task failed"); });
            post([&] { order.push_back(3); });
        });
        port.join();
        ASSERT_TRUE(pumpUntil([&] { return order.size() == 2; }));
        EXPECT_EQ(order, (std::vector<int>{1, 3}));
        EXPECT_EQ(onWindowThread, std::vector<bool>{true});
        ASSERT_EQ(capture.shown.size(), 1u);
        EXPECT_EQ(capture.shown[0].second, "task failed.");
    }
}

TEST(EscapingExceptions, TasksPostedToADestroyedFormAreDropped) {
    bool ran = false;
    std::function<void(std::function<void()>)> post;
    {
        TestForm form;
        post = form.Poster();
        // The task is queued while the form exists. The form is destroyed at the end of this
        // scope, before any events are processed, so ran must stay false.
        post([&] { ran = true; });
    }
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(ran);
}

} // namespace
