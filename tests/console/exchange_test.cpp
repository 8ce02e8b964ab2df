// The command exchange and the replies, with the balance's end of the line in the test's hands and
// every timer driven by the test.
#include "exchange_fixture.h"

#include "balance_command.h"
#include "weight_text.h"

#include <chrono>
#include <cstdint>
#include <thread>

namespace {

// One row of the command table: the ScaleNo written to cfg.ini, the button handler to call, the
// exact bytes the balance end must read, and the UTF-8 status text, which is converted with gbk
// before it is compared.
struct WireCase {
    const char* name;
    const char* scaleNo;
    void (TForm1::*click)();
    Bytes frame;
    const char* status;
};

// Googletest prints a failing parameter through this, so a failure names the row instead of
// dumping its bytes.
void PrintTo(const WireCase& c, std::ostream* os) {
    *os << c.name;
}

class CommandOnTheWire : public ExchangeTest, public testing::WithParamInterface<WireCase> {};

// sent reads exactly the expected frame's length, so a frame that is too short or too long shows
// up as a mismatch. The command must also start Timer2's 500 ms wait, and no follow-up may be due
// yet.
TEST_P(CommandOnTheWire, LeavesAsOneFrameStartsTheWaitAndSaysSo) {
    const WireCase& c = GetParam();
    startWithScaleNo(c.scaleNo);
    (form.get()->*c.click)();
    EXPECT_EQ(sent(c.frame.size()), c.frame);
    EXPECT_TRUE(form->Timer2.Enabled());
    EXPECT_EQ(form->Timer2.Interval(), 500u);
    EXPECT_FALSE(form->Timer3.Enabled());
    EXPECT_EQ(status(), gbk(c.status));
}

// Shared by every Tare row, since the balance number does not change the status text.
const char* const tareText = "发送去皮命令，等待天平回复......";

// The command letters are 't' 0x74, 'v' 0x76, 'u' 0x75, 'c' 0x63 and 's' 0x73. The balance number
// is the second byte. 17, 18 and 19 collide with the frame's own bytes, so each goes out as 0x12
// followed by itself. 300 keeps its low byte 300-256=44=0x2C, and 256 becomes 0x00.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandOnTheWire,
    testing::Values(
        WireCase{"Tare", "1", &TForm1::Button1Click, {0x11, 0x01, 0x74, 0x13}, tareText},
        WireCase{"Calibrate",
                 "1",
                 &TForm1::Button2Click,
                 {0x11, 0x01, 0x76, 0x13},
                 "发送校准命令，等待天平回复......"},
        WireCase{"Unit",
                 "1",
                 &TForm1::Button3Click,
                 {0x11, 0x01, 0x75, 0x13},
                 "发送单位转换命令，等待天平回复......"},
        WireCase{"Count",
                 "1",
                 &TForm1::Button4Click,
                 {0x11, 0x01, 0x63, 0x13},
                 "发送计数命令，等待天平回复......"},
        WireCase{"Sample", "1", &TForm1::Button6Click, {0x11, 0x01, 0x73, 0x13}, "正在采样......"},
        WireCase{"SampleBalance0",
                 "0",
                 &TForm1::Button6Click,
                 {0x11, 0x00, 0x73, 0x13},
                 "正在采样......"},
        WireCase{
            "TareBalance17", "17", &TForm1::Button1Click, {0x11, 0x12, 0x11, 0x74, 0x13}, tareText},
        WireCase{
            "TareBalance18", "18", &TForm1::Button1Click, {0x11, 0x12, 0x12, 0x74, 0x13}, tareText},
        WireCase{
            "TareBalance19", "19", &TForm1::Button1Click, {0x11, 0x12, 0x13, 0x74, 0x13}, tareText},
        WireCase{
            "TareBalance300", "300", &TForm1::Button1Click, {0x11, 0x2C, 0x74, 0x13}, tareText},
        WireCase{
            "TareBalance256", "256", &TForm1::Button1Click, {0x11, 0x00, 0x74, 0x13}, tareText}),
    [](const testing::TestParamInfo<WireCase>& info) { return std::string(info.param.name); });

// Non-integer text is truncated toward zero ("12.9" gives 12), and surrounding spaces are
// accepted. Negative numbers keep their low byte: -1 gives 0xFF. Empty or non-numeric text throws
// EConvertError instead of yielding a byte.
TEST(BalanceNumber, TruncatedToItsLowestEightBits) {
    const std::pair<const char*, int> cases[] = {{"1", 1},   {"0", 0},      {"255", 255},
                                                 {"256", 0}, {"300", 0x2C}, {"12.9", 12},
                                                 {" 7 ", 7}, {"-1", 0xFF}};
    for (const auto& [text, byte] : cases)
        EXPECT_EQ(balanceNumberByte(text), byte) << text;
    for (const char* bad : {"", "abc", "1x"})
        EXPECT_THROW(balanceNumberByte(bad), EConvertError) << bad;
}

// While Timer2 runs, a second command is refused with a status message. PeriodStarts staying equal
// shows the refusal did not restart the wait.
TEST_F(ExchangeTest, SecondClickWithinTheWaitIsRefusedAndSendsNothing) {
    startWithScaleNo("1");
    form->Button6.Click();
    EXPECT_EQ(sent(4), (Bytes{0x11, 0x01, 0x73, 0x13}));
    const std::uint64_t periods = form->Timer2.PeriodStarts();
    form->Button1.Click();
    EXPECT_EQ(status(), gbk("正在等待天平响应，不能发送命令"));
    EXPECT_EQ(form->Timer2.PeriodStarts(), periods) << "the running wait is undisturbed";

    // Fire returns true when the timer ran. After the timeout a new command is accepted, and the
    // refused one never reached the line.
    ASSERT_TRUE(form->Timer2.Fire());
    EXPECT_EQ(status(), gbk("通信超时"));
    EXPECT_FALSE(form->Timer2.Enabled());
    form->Button4.Click();
    expectNextSentIsOnly({0x11, 0x01, 0x63, 0x13});
}

// The one-byte acknowledge 0x06 ends the wait and arms Timer3 for 100 ms, leaving the display at
// its initial "0.00g". Only when Timer3 fires does the sample request go out, starting a fresh 500
// ms wait.
TEST_F(ExchangeTest, AcknowledgeBringsTheFollowUpSampleRequest) {
    startWithScaleNo("1");
    form->Button1.Click();
    EXPECT_EQ(sent(4), (Bytes{0x11, 0x01, 0x74, 0x13}));
    reply({0x06});
    ASSERT_TRUE(waitFor([&] { return form->Timer3.Enabled(); }));
    EXPECT_EQ(status(), gbk("通信正常"));
    EXPECT_FALSE(form->Timer2.Enabled());
    EXPECT_EQ(form->Timer3.Interval(), 100u);
    EXPECT_EQ(form->Label2.Caption(), "0.00g");

    ASSERT_TRUE(form->Timer3.Fire());
    expectNextSentIsOnly({0x11, 0x01, 0x73, 0x13});
    EXPECT_EQ(status(), gbk("通信正常")) << "the follow-up has no status text of its own";
    EXPECT_TRUE(form->Timer2.Enabled());
    EXPECT_EQ(form->Timer2.Interval(), 500u);
    EXPECT_FALSE(form->Timer3.Enabled());
}

// An acknowledge that arrives after Timer2 has already timed out is still acted on.
TEST_F(ExchangeTest, AcknowledgeAfterTheTimeOutStillBringsTheFollowUp) {
    startWithScaleNo("1");
    form->Button2.Click();
    EXPECT_EQ(sent(4), (Bytes{0x11, 0x01, 0x76, 0x13}));
    ASSERT_TRUE(form->Timer2.Fire());
    EXPECT_EQ(status(), gbk("通信超时"));
    reply({0x06});
    ASSERT_TRUE(waitFor([&] { return form->Timer3.Enabled(); }));
    ASSERT_TRUE(form->Timer3.Fire());
    expectNextSentIsOnly({0x11, 0x01, 0x73, 0x13});
}

// A pending follow-up does not block a new command; only a running Timer2 does. When Timer3 then
// fires during the wait Button3 started, the sample request goes out but the wait's period is not
// restarted.
TEST_F(ExchangeTest, FollowUpInsideARunningWaitKeepsItsPeriod) {
    startWithScaleNo("1");
    form->Button1.Click();
    sent(4);
    reply({0x06});
    ASSERT_TRUE(waitFor([&] { return form->Timer3.Enabled(); }));
    form->Button3.Click();
    EXPECT_EQ(sent(4), (Bytes{0x11, 0x01, 0x75, 0x13}));
    const std::uint64_t periods = form->Timer2.PeriodStarts();
    ASSERT_TRUE(form->Timer3.Fire());
    expectNextSentIsOnly({0x11, 0x01, 0x73, 0x13});
    EXPECT_EQ(form->Timer2.PeriodStarts(), periods);
}

TEST_F(ExchangeTest, MalformedRepliesAreIgnoredAndLeaveTheWaitRunning) {
    startWithScaleNo("1");
    form->Button6.Click();
    sent(4);
    const std::string waiting = status();
    // The NAK byte 0x15, a body without a unit, a two-letter unit, and bodies of 16 and 20
    // characters all differ from the eleven-character weight form such as "+0001.2345g". The list
    // ends with an empty payload.
    const Bytes malformed[] = {{0x15},
                               textBytes("+0001.2345"),
                               textBytes("+0001.2345gg"),
                               textBytes("+0001.2345g12345"),
                               textBytes("+0001.2345g123456789"),
                               {}};
    // Each frame is sent alone, so it brings one more announcement. settle waits for that count
    // and an empty queue before the checks run.
    int announcements = packageEvents;
    for (const Bytes& payload : malformed) {
        reply(payload);
        ASSERT_TRUE(settle(++announcements)) << payload.size();
        EXPECT_EQ(status(), waiting);
        EXPECT_TRUE(form->Timer2.Enabled());
        EXPECT_FALSE(form->Timer3.Enabled());
        EXPECT_EQ(form->Label2.Caption(), "0.00g");
    }
    ASSERT_TRUE(form->Timer2.Fire());
    EXPECT_EQ(status(), gbk("通信超时"));
}

// A weight reply arrives with no command sent. Label10 is compared with the fixture's fixed clock,
// formatted the same way.
TEST_F(ExchangeTest, UnaskedWeightReplyIsShownWithTheTimeOfTheReading) {
    startWithScaleNo("1");
    reply(textBytes("-0012.5000g"));
    ASSERT_TRUE(waitFor([&] { return form->Label2.Caption() == "-12.5000g"; }));
    EXPECT_EQ(status(), gbk("通信正常"));
    EXPECT_EQ(form->Label10.Caption(), DateTimeToStr(Now()));
    EXPECT_FALSE(form->Timer2.Enabled());
    EXPECT_FALSE(form->Timer3.Enabled());
}

TEST_F(ExchangeTest, WeightReplyEndsTheWaitWithoutAFollowUp) {
    startWithScaleNo("1");
    form->Button6.Click();
    sent(4);
    reply(textBytes("+0000.1234g"));
    ASSERT_TRUE(waitFor([&] { return form->Label2.Caption() == "+0.1234g"; }));
    EXPECT_FALSE(form->Timer2.Enabled());
    EXPECT_FALSE(form->Timer3.Enabled());
    EXPECT_EQ(status(), gbk("通信正常"));
}

// As when one read from the port completes both: the window's loop is held back until both
// packages wait, then one announcement must take them both.
TEST_F(ExchangeTest, TwoRepliesInOneReadAreHandledAtOneEventInOrder) {
    startWithScaleNo("1");
    // Both frames go out in one write.
    Bytes both = frameOf(textBytes("+0001.0000g"));
    const Bytes second = frameOf(textBytes("+0002.0000g"));
    both.insert(both.end(), second.begin(), second.end());
    writeLine(both);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The wait sleeps instead of using waitFor. Not running the event loop keeps the window from
    // taking either package until both are queued.
    while (queued() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(queued(), 2u);

    // The handler is called directly, not through the fixture's OnPackage wrapper, so
    // packageEvents is not counted here. settle(1) below therefore waits for the announcement the
    // port itself posted.
    form->HsCommDevice1Package(&form->HsCommDevice1, 0x1);
    // The clock is read once per shown reading, so this catches "+1.0000g" even though "+2.0000g"
    // replaced it at once.
    EXPECT_EQ(shownAtStamp, (std::vector<std::string>{"+1.0000g", "+2.0000g"}));
    EXPECT_EQ(form->Label2.Caption(), "+2.0000g");
    EXPECT_EQ(queued(), 0u);

    // The announcements still posted find nothing left and change nothing.
    ASSERT_TRUE(settle(1));
    EXPECT_EQ(shownAtStamp.size(), 2u);
    EXPECT_EQ(form->Label2.Caption(), "+2.0000g");
}

// A balance sending on its own while the window's thread is held up: the queue keeps the oldest
// 15 replies and drops the rest. The drop is told once the window catches up, with the running
// total, in the status line (where the next readings leave it) and to the reading observer.
TEST_F(ExchangeTest, RepliesDroppedWhileTheWindowIsHeldUpAreToldWithTheirTotal) {
    startWithScaleNo("1");
    form->SetReadingObserver(&recorder);
    // Reply i carries the body "+0000.<1000+i>g": i=14 gives "+0000.1014g", always eleven
    // characters.
    const auto burst = [&](int first, int count) {
        Bytes line;
        for (int i = first; i < first + count; ++i) {
            const Bytes f = frameOf(textBytes("+0000." + std::to_string(1000 + i) + "g"));
            line.insert(line.end(), f.begin(), f.end());
        }
        writeLine(line);
    };
    // Not running the event loop holds the window up: the port's threads go on.
    const auto layerHasDropped = [&](std::uint64_t total) {
        // The drop counter is polled without running the event loop, so the window stays held up
        // while the port's threads fill the queue.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (form->HsCommDevice1.Package().fGetReceiveDropped() < total &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return form->HsCommDevice1.Package().fGetReceiveDropped() == total;
    };
    // The queue keeps 15 of the 24 replies, dropping 9. The last one kept is i=14, which is shown
    // as "+0.1014g".
    burst(0, 24);
    ASSERT_TRUE(layerHasDropped(9));
    ASSERT_TRUE(waitFor([&] { return queued() == 0 && form->Label2.Caption() == "+0.1014g"; }));
    EXPECT_EQ(status(), gbk("9 个读数因处理不及被丢弃"));

    reply(textBytes("+0000.2000g"));
    ASSERT_TRUE(waitFor([&] { return form->Label2.Caption() == "+0.2000g"; }));
    EXPECT_EQ(status(), gbk("9 个读数因处理不及被丢弃")) << "a reading leaves the notice";

    // The acknowledge's "communication normal" text is what finally replaces the drop notice.
    form->Button1.Click();
    sent(4);
    reply(Bytes{0x06});
    ASSERT_TRUE(waitFor([&] { return status() == gbk("通信正常"); }));

    // 20 more replies: 15 are kept, so 5 are dropped, for a total of 9+5=14. The last one kept is
    // i=114, shown as "+0.1114g".
    burst(100, 20);
    ASSERT_TRUE(layerHasDropped(14));
    ASSERT_TRUE(waitFor([&] { return queued() == 0 && form->Label2.Caption() == "+0.1114g"; }));
    EXPECT_EQ(status(), gbk("14 个读数因处理不及被丢弃")) << "the running total";

    using Told = std::pair<std::uint64_t, std::string>;
    EXPECT_EQ(recorder.dropped, (std::vector<Told>{{9, gbk("9 个读数因处理不及被丢弃")},
                                                   {14, gbk("14 个读数因处理不及被丢弃")}}))
        << "the observer is told once per run of drops, with the running total";
}

// The message box carries the conversion error's text. The wait is not started, and the status
// line is left as it was.
TEST_F(ExchangeTest, BalanceNumberThatDoesNotConvertIsReportedAndNothingIsSent) {
    startWithScaleNo("1");
    form->Edit2.SetText("");
    const std::string before = status();
    form->Button1.Click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Kind, TMessageKind::Error);
    EXPECT_EQ(boxes[0].Text, "'' is not a valid floating point value.");
    EXPECT_FALSE(form->Timer2.Enabled());
    EXPECT_EQ(status(), before);
    form->Edit2.SetText("2");
    form->Button1.Click();
    expectNextSentIsOnly({0x11, 0x02, 0x74, 0x13});
}

// The follow-up's balance number is made invalid only after the acknowledge, so the failure
// happens when Timer3 fires.
TEST_F(ExchangeTest, FollowUpWithABadBalanceNumberReportsOnceAndIsDropped) {
    startWithScaleNo("1");
    form->Button1.Click();
    sent(4);
    reply({0x06});
    ASSERT_TRUE(waitFor([&] { return form->Timer3.Enabled(); }));
    form->Edit2.SetText("x");
    form->Timer3.Fire();
    EXPECT_FALSE(form->Timer3.Enabled());
    // Timer3 is already off, so Fire returns false and shows no second box.
    EXPECT_FALSE(form->Timer3.Fire()) << "no second report";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Text, "'x' is not a valid floating point value.");
    form->Edit2.SetText("1");
    // The test stops Timer2 by hand before the next click, since a running wait would refuse it.
    form->Timer2.SetEnabled(false);
    form->Button6.Click();
    expectNextSentIsOnly({0x11, 0x01, 0x73, 0x13});
}

// The first character is always kept, even a zero ("00001.2345g" gives "01.2345g"). Dropping stops
// at the first character that is not '0', whether a digit, a space, a unit letter or the end.
// Bytes above 0x7F pass through unchanged.
TEST(WeightText, ZerosAfterTheFirstCharacterAreDroppedUpToTheFirstOther) {
    const std::pair<std::string, std::string> cases[] = {{"+0001.2345g", "+1.2345g"},
                                                         {"+0000.1234g", "+0.1234g"},
                                                         {"-0012.5000g", "-12.5000g"},
                                                         {"+00000000kg", "+kg"},
                                                         {"+0000000000", "+"},
                                                         {"+ 001.2345g", "+ 001.2345g"},
                                                         {"00001.2345g", "01.2345g"},
                                                         {"+0100.0000g", "+100.0000g"},
                                                         {"\xFF"
                                                          "000\x01.23\x80g",
                                                          "\xFF\x01.23\x80g"}};
    for (const auto& [reply, shown] : cases)
        EXPECT_EQ(rebuildWeightText(reply), shown) << reply;
}

} // namespace
