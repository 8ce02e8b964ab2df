// The balance's USB adapter pulled out and plugged in again while the window runs: COM1 in
// [ports] is a symbolic link standing in for the by-id name, a pseudo-terminal behind it for the
// adapter, a new one for the adapter plugged in again.
#include "exchange_fixture.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

namespace {

class ReplugTest : public ExchangeTest {
protected:
    void SetUp() override {
        ExchangeTest::SetUp();
        TSaveDialog::setTestHook([this](const std::string&) { return recordName; });
        plugIn();
    }
    void TearDown() override {
        ExchangeTest::TearDown();
        TSaveDialog::setTestHook(nullptr);
    }

    std::string name() const { return dir.path("usb-balance"); }
    void startOnTheAdapter() {
        writeCfg("[ports]\nCOM1=" + name() + "\nCOM2=" + com2.path() + "\n");
        start();
        ASSERT_TRUE(form->HsCommDevice1.fGetActive());
        ASSERT_EQ(device(), name());
    }
    void plugIn() {
        adapter = std::make_unique<PtyPair>();
        std::filesystem::create_symlink(adapter->path(), name());
    }
    // The adapter's end of the line goes, its node with it, and udev takes the name away.
    void unplug() {
        adapter.reset();
        std::filesystem::remove(name());
    }

    // What the window sent on a line, until `count` bytes came or 10 s passed.
    Bytes sentOn(int master, std::size_t count) {
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            std::uint8_t buf[256];
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0)
                got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    Bytes sentOnAdapter(std::size_t count) { return sentOn(adapter->master(), count); }
    void answer(const Bytes& payload) {
        const Bytes frame = frameOf(payload);
        ASSERT_EQ(write(adapter->master(), frame.data(), frame.size()),
                  static_cast<ssize_t>(frame.size()));
    }
    void reading(const std::string& replyText, const std::string& shown) {
        answer(textBytes(replyText));
        ASSERT_TRUE(waitFor([&] { return form->Label2.Caption() == shown; })) << shown;
    }

    std::string lostText() { return gbk("串口已断开：") + name(); }

    std::optional<std::string> recordName = dir.path("rec");
    std::unique_ptr<PtyPair> adapter;
};

const Bytes sample = frameOf({0x01, 0x73});
const Bytes tare = frameOf({0x01, 0x74});
const Bytes calibrate = frameOf({0x01, 0x76});

TEST_F(ReplugTest, UnplugIsShownNothingIsSentUntilTheReplugAndReadingsGoOnIntoTheSameFile) {
    startOnTheAdapter();
    form->SpeedButton3.Click();
    ASSERT_TRUE(form->AutoSaving);

    form->Button6.Click();
    ASSERT_EQ(sentOnAdapter(sample.size()), sample);
    reading("+0001.0000g", "+1.0000g");

    // An acknowledged tare leaves its follow-up due; a calibration then waits for its reply.
    form->Button1.Click();
    ASSERT_EQ(sentOnAdapter(tare.size()), tare);
    answer({0x06});
    ASSERT_TRUE(waitFor([&] { return form->Timer3.Enabled() && !form->Timer2.Enabled(); }));
    form->Button2.Click();
    ASSERT_EQ(sentOnAdapter(calibrate.size()), calibrate);
    ASSERT_TRUE(form->Timer2.Enabled());

    unplug();
    ASSERT_TRUE(waitFor([&] { return status() == lostText(); })) << gbkToUtf8(status());
    EXPECT_FALSE(form->Timer2.Enabled()) << "the wait ended without a time-out";
    EXPECT_TRUE(form->AutoSaving);
    EXPECT_TRUE(form->RecordFile.IsOpen()) << "the record file stays open";

    // The follow-up, a command and a sampling tick: each tells the operator, none starts a wait.
    const std::uint64_t waits = form->Timer2.PeriodStarts();
    form->StatusBar1.SetSimpleText("");
    ASSERT_TRUE(form->Timer3.Fire());
    EXPECT_FALSE(form->Timer3.Enabled());
    EXPECT_EQ(status(), lostText());
    form->StatusBar1.SetSimpleText("");
    form->Button4.Click();
    EXPECT_EQ(status(), lostText());
    form->SpeedButton2.Click();
    ASSERT_TRUE(form->AutoSampling);
    form->StatusBar1.SetSimpleText("");
    ASSERT_TRUE(form->Timer1.Fire());
    EXPECT_EQ(status(), lostText());
    EXPECT_EQ(form->Timer2.PeriodStarts(), waits);
    EXPECT_FALSE(form->Timer2.Enabled());
    EXPECT_TRUE(boxes.empty());

    plugIn();
    ASSERT_TRUE(waitFor([&] { return status() == gbk("串口已恢复"); })) << gbkToUtf8(status());
    EXPECT_TRUE(form->HsCommDevice1.fGetActive());
    EXPECT_TRUE(form->AutoSampling);
    EXPECT_TRUE(form->Timer1.Enabled()) << "sampling goes on by itself";

    // The next tick's request is the first thing on the new line: nothing from the gap went late.
    ASSERT_TRUE(form->Timer1.Fire());
    ASSERT_EQ(sentOnAdapter(sample.size()), sample);
    reading("+0002.0000g", "+2.0000g");
    EXPECT_EQ(status(), gbk("通信正常"));

    // Auto-save writes a line for each reading handled: one line each, in order, is each shown
    // once.
    form->SpeedButton3.Click();
    const std::string record = readFile(dir.path("rec.TXT"));
    const auto first = record.find("+1.0000g\r\n");
    const auto second = record.find("+2.0000g\r\n");
    EXPECT_NE(first, std::string::npos) << record;
    EXPECT_NE(second, std::string::npos) << record;
    EXPECT_LT(first, second);
    EXPECT_EQ(std::count(record.begin(), record.end(), '\n'), 2) << "one line per reading";
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ReplugTest, AnotherPortChosenWhileUnpluggedEndsTheWatch) {
    startOnTheAdapter();
    EXPECT_EQ(form->HsCommDevice1.WatchedPath(), name());
    unplug();
    ASSERT_TRUE(waitFor([&] { return status() == lostText(); }));

    pickPort(1);
    EXPECT_EQ(device(), com2.path());
    EXPECT_TRUE(form->HsCommDevice1.fGetActive());
    EXPECT_FALSE(form->HsCommDevice1.fGetDeviceLost());
    EXPECT_EQ(form->HsCommDevice1.WatchedPath(), com2.path());

    // The old watch is gone: its name coming back changes nothing, however long the window then
    // runs. A watch left behind would be heard within this: inotify reports at once, and a
    // lost device is tried again after 100 ms.
    plugIn();
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(device(), com2.path());
    EXPECT_NE(status(), gbk("串口已恢复"));
    form->Button6.Click();
    EXPECT_EQ(sentOn(com2.master(), sample.size()), sample);
    EXPECT_TRUE(boxes.empty());
}

// Closing the window while the adapter is out ends the watch with the rest.
TEST_F(ReplugTest, ClosingWhileUnpluggedEndsTheWatch) {
    startOnTheAdapter();
    unplug();
    ASSERT_TRUE(waitFor([&] { return status() == lostText(); }));
    form->Close();
    EXPECT_EQ(form->HsCommDevice1.WatchedPath(), "");
    EXPECT_FALSE(form->HsCommDevice1.fGetDeviceLost());
    EXPECT_TRUE(boxes.empty());
}

} // namespace
