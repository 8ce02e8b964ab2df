// "打开记录文件…" on a file kept with a chain: the verifier's verdict in the window's title, and a
// box when the file is not intact.
#include "stats_window.h"

#include "../temp_dir.h"

#include "Dialogs.h"
#include "MessageBox.h"
#include "gbk_text.h"
#include "record_chain.h"
#include "weight_series.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Returns the last StatsWindow child, which is the window most recently opened from a record file,
// or null when there is none.
StatsWindow* openedFrom(StatsWindow& Window) {
    StatsWindow* opened = nullptr;
    for (StatsWindow* child : Window.findChildren<StatsWindow*>())
        opened = child;
    return opened;
}

TEST(RecordFileWithAChain, OpensWithTheVerdictAndAnAlteredOneIsToldInABox) {
    TempDir dir;
    const std::string path = dir.path("data.TXT");
    const std::string lines[] = {
        utf8ToGbk("测量时间:2026-12-12 9:03:07,天平编号=1,重量:+1.2345g\r\n"),
        utf8ToGbk("测量时间:2026-12-12 9:03:08,天平编号=1,重量:+1.2355g\r\n")};
    // The file starts empty, and each line is appended to it before the chain records that line,
    // so the file and the chain advance together.
    writeFile(path, "");
    {
        RecordChain chain;
        ASSERT_TRUE(chain
                        .open(path, RecordChain::Start::carryOn, "weighdisplay 1.0.0",
                              std::chrono::system_clock::now())
                        .ok);
        std::string reason;
        for (const std::string& line : lines) {
            writeFile(path, readFile(path) + line);
            ASSERT_TRUE(chain.append(line, std::chrono::system_clock::now(), reason)) << reason;
        }
    }
    std::vector<std::string> messages;
    setMessageSinkForTesting(
        [&](TMessageKind, const std::string& Gbk) { messages.push_back(gbkToUtf8(Gbk)); });
    TOpenDialog::setTestHook([&](const std::string&) { return path; });
    WeightSeries series;
    StatsWindow window(series);
    window.show();

    window.recordButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.busy(); }, 60'000));
    ASSERT_NE(openedFrom(window), nullptr);
    EXPECT_EQ(openedFrom(window)->windowTitle(),
              QStringLiteral("称重统计 - data.TXT - intact: 2 lines, unsealed"));
    EXPECT_TRUE(messages.empty());
    // The first opened window is closed and deleted so that openedFrom finds only the window
    // opened next.
    openedFrom(window)->close();
    delete openedFrom(window);

    std::string altered = readFile(path);
    // Offset 6 from the start of "+1.2355" is its last digit, so the second line's weight becomes
    // +1.2359 while the chain still holds the old line.
    altered[altered.find("+1.2355") + 6] = '9';
    writeFile(path, altered);
    window.recordButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.busy(); }, 60'000));
    ASSERT_NE(openedFrom(window), nullptr);
    EXPECT_TRUE(openedFrom(window)->windowTitle().contains(QStringLiteral("line 2 altered")));
    // Only the altered file gives a box, and its text names the line and shows it as it now reads.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0],
              "记录链检查：line 2 altered: 测量时间:2026-12-12 9:03:08,天平编号=1,重量:+1.2359g.");

    setMessageSinkForTesting(nullptr);
    TOpenDialog::setTestHook(nullptr);
}

} // namespace
