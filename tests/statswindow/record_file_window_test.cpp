// Record files are read off the window's thread: anything but a regular file is refused at once,
// the reading shows its progress and can be stopped, and the live series goes on meanwhile.
#include "reading_gate.h"
#include "stats_window_fixture.h"

#include <QDateTimeAxis>
#include <QProgressDialog>

#include <sys/stat.h>

namespace {

// Adds helpers for choosing the path the open dialog returns, finding the window a reading opens
// and building record lines. TearDown removes any time reader a test installed, so later tests
// read times normally.
class RecordFileWindowTest : public StatsWindowTest {
protected:
    void TearDown() override {
        StatsWindow::setTimeReaderForTesting(nullptr);
        StatsWindowTest::TearDown();
    }
    void choose(const std::string& Path) {
        TOpenDialog::setTestHook([Path](const std::string&) { return Path; });
    }
    // The window a finished reading opens is a child StatsWindow. The last child found is
    // returned, or null when no window was opened.
    static StatsWindow* opened(const StatsWindow& Window) {
        const auto children = Window.findChildren<StatsWindow*>();
        return children.isEmpty() ? nullptr : children.back();
    }
    // Builds Count GBK record lines one second apart, starting at FirstSecond, with minutes and
    // seconds taken from the running count: second 61 gives 9:1:1. Every line carries the same
    // weight, so only the count changes.
    static std::string lines(int Count, int FirstSecond = 0) {
        std::string out;
        for (int i = 0; i < Count; ++i) {
            const int second = FirstSecond + i;
            out += utf8ToGbk("测量时间:2026-12-12 9:") + std::to_string(second / 60) + ":" +
                   std::to_string(second % 60) + utf8ToGbk(",天平编号=1,重量:+1.2345g\r\n");
        }
        return out;
    }
};

TEST_F(RecordFileWindowTest, AnythingButARegularFileIsRefusedAtOnce) {
    ASSERT_EQ(mkfifo(dir.path("fifo.TXT").c_str(), 0600), 0);
    StatsWindow window(series);
    window.show();
    // A FIFO, a device and the folder itself: each must give one message and open no window.
    for (const std::string path : {dir.path("fifo.TXT"), std::string("/dev/zero"), dir.path()}) {
        SCOPED_TRACE(path);
        messages.clear();
        choose(path);
        window.recordButton()->click();
        ASSERT_TRUE(finishes(window));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("不是普通文件"), std::string::npos) << messages[0];
        EXPECT_EQ(opened(window), nullptr);
    }
}

// While the file is read the window's thread takes readings and shows them; the file's window
// comes once the reading is done.
TEST_F(RecordFileWindowTest, TheLiveSeriesGoesOnWhileAFileIsRead) {
    writeFile(dir.path("rec.TXT"), lines(100));
    ReadingGate gate;
    // With the gate as time reader, the reading thread stops inside the file, so busy() stays true
    // while the test weighs.
    StatsWindow::setTimeReaderForTesting(
        [&gate](std::string_view Text) { return gate.pass(Text); });
    StatsWindow window(series);
    window.show();
    choose(dir.path("rec.TXT"));
    window.recordButton()->click();
    ASSERT_TRUE(gate.waitUntilReached());
    EXPECT_TRUE(window.busy());
    ASSERT_NE(window.readingProgress(), nullptr);
    for (int i = 0; i < 5; ++i) {
        weigh("+0010.0000g", morning + i);
        // seriesChanged() tells the window about the new readings, as live weighing would.
        window.seriesChanged();
    }
    // The five live readings show while the file is held, so the window's thread is not blocked by
    // the reading.
    EXPECT_TRUE(comesToShow(window, "个数：5"));
    EXPECT_TRUE(window.busy()) << "the file is still being read";
    gate.letGo();
    ASSERT_TRUE(finishes(window));
    StatsWindow* file = opened(window);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(comesToShow(*file, "个数：100"));
    // The live series holds only the five weighed readings; the file's 100 lines go to the opened
    // window alone.
    EXPECT_EQ(series.size(), 5u);
}

TEST_F(RecordFileWindowTest, ACancelledReadingOpensNothing) {
    writeFile(dir.path("rec.TXT"), lines(100));
    ReadingGate gate;
    StatsWindow::setTimeReaderForTesting(
        [&gate](std::string_view Text) { return gate.pass(Text); });
    StatsWindow window(series);
    window.show();
    choose(dir.path("rec.TXT"));
    window.recordButton()->click();
    ASSERT_TRUE(gate.waitUntilReached());
    // The first push button under the progress dialog is taken as its cancel button, which must
    // read 取消.
    QPushButton* cancel = window.readingProgress()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
    // Cancel is clicked while the thread is still held. Releasing the gate afterwards lets the
    // thread end on the cancel, with no window and no message.
    cancel->click();
    gate.letGo();
    ASSERT_TRUE(finishes(window));
    EXPECT_EQ(opened(window), nullptr);
    EXPECT_TRUE(messages.empty());
}

// A window closed while its file is read stops the reading and waits for its thread.
TEST_F(RecordFileWindowTest, AWindowClosedMidwayStopsItsReading) {
    writeFile(dir.path("rec.TXT"), lines(100));
    ReadingGate gate;
    StatsWindow::setTimeReaderForTesting(
        [&gate](std::string_view Text) { return gate.pass(Text); });
    auto window = std::make_unique<StatsWindow>(series);
    window->show();
    choose(dir.path("rec.TXT"));
    window->recordButton()->click();
    ASSERT_TRUE(gate.waitUntilReached());
    gate.letGo();
    // The window is destroyed after the thread is released. The short wait gives any late result
    // time to arrive, and none may become a message.
    window.reset();
    QTest::qWait(50);
    EXPECT_TRUE(messages.empty());
}

// The quarter of room ahead is for readings still to come; a file has none.
TEST_F(RecordFileWindowTest, ARecordFilesChartEndsAtItsLastReading) {
    // 120 lines cover seconds 0 to 119, so the time axis must run from the first line's time to
    // exactly the last line's time, 9:01:59.
    writeFile(dir.path("rec.TXT"), lines(120));
    StatsWindow window(series);
    window.show();
    choose(dir.path("rec.TXT"));
    window.recordButton()->click();
    ASSERT_TRUE(finishes(window));
    StatsWindow* file = opened(window);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(file));
    const auto axes = file->chart().chart()->axes(Qt::Horizontal);
    ASSERT_EQ(axes.size(), 1);
    const auto* time = static_cast<QDateTimeAxis*>(axes[0]);
    const QDateTime last(QDate(2026, 12, 12), QTime(9, 1, 59));
    const QDateTime first(QDate(2026, 12, 12), QTime(9, 0, 0));
    EXPECT_EQ(time->min(), first);
    EXPECT_EQ(time->max(), last);
}

} // namespace
