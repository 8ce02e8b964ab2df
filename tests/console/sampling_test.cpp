// Automatic sampling: the toggle, the tick and the enabling in each mode, with the balance's end of
// the line in the test's hands and every timer driven by the test.
//
// A request on the line carries the balance number as it was when it was sent. Tests change the
// number between steps, so the next frame on the line tells which step sent it: a request sent
// where none should be shows up as a frame with the wrong number.
#include "exchange_fixture.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

Bytes sampleFrame(std::uint8_t balance) {
    return frameOf({balance, 0x73});
}

class SamplingTest : public ExchangeTest {
protected:
    void switchOn() {
        ASSERT_FALSE(form->AutoSampling);
        form->SpeedButton2.Click();
        ASSERT_TRUE(form->AutoSampling);
    }
    void switchOff() {
        ASSERT_TRUE(form->AutoSampling);
        form->SpeedButton2.Click();
        ASSERT_FALSE(form->AutoSampling);
    }
    // One period of the tick, which must be running.
    void tick() { ASSERT_TRUE(form->Timer1.Fire()); }

    // A tick while the wait runs: no new wait begins and nothing is shown.
    void expectTickSendsNothing() {
        const std::uint64_t periods = form->Timer2.PeriodStarts();
        const std::string before = status();
        tick();
        EXPECT_EQ(form->Timer2.PeriodStarts(), periods);
        EXPECT_EQ(status(), before);
    }
};

TEST_F(SamplingTest, FirstRequestGoesOutOnePeriodAfterSwitchingOnNotAtTheClick) {
    startWithSettings("[sec3]\nScaleNo=1\n[sec4]\nSampleInterval=40\n");
    switchOn();
    EXPECT_TRUE(form->Timer1.Enabled());
    EXPECT_EQ(form->Timer1.Interval(), 40u);
    EXPECT_FALSE(form->Timer2.Enabled()) << "no wait: nothing was sent at the click";
    EXPECT_TRUE(form->SpeedButton2.Flat());

    form->Edit2.SetText("2");
    tick();
    expectNextSentIsOnly(sampleFrame(2));
    EXPECT_TRUE(form->Timer2.Enabled());
    EXPECT_EQ(form->Timer2.Interval(), 500u);
}

TEST_F(SamplingTest, NoRequestWhileAWaitRunsAndTheNextTickAfterEachTimeOutSends) {
    startWithScaleNo("1");
    switchOn();
    for (std::uint8_t balance = 1; balance <= 3; ++balance) {
        form->Edit2.SetText(std::to_string(balance));
        tick();
        expectNextSentIsOnly(sampleFrame(balance));
        ASSERT_TRUE(form->Timer2.Enabled());

        form->Edit2.SetText("9");
        expectTickSendsNothing();
        expectTickSendsNothing();
        ASSERT_TRUE(form->Timer2.Fire());
        EXPECT_EQ(status(), gbk("通信超时"));
        EXPECT_FALSE(form->Timer2.Enabled());
    }
}

TEST_F(SamplingTest, EachReplyLetsTheNextTickSendAndIsShown) {
    startWithScaleNo("1");
    switchOn();
    const std::pair<const char*, const char*> readings[] = {{"+0001.2345g", "+1.2345g"},
                                                            {"+0002.5000g", "+2.5000g"}};
    for (const auto& [replyText, shown] : readings) {
        tick();
        expectNextSentIsOnly(sampleFrame(1));
        reply(textBytes(replyText));
        ASSERT_TRUE(waitFor([&] { return !form->Timer2.Enabled(); }));
        EXPECT_EQ(form->Label2.Caption(), shown);
        EXPECT_EQ(status(), gbk("通信正常"));
    }
}

TEST_F(SamplingTest, ChangedBalanceNumberTakesEffectAtTheNextTick) {
    startWithScaleNo("1");
    switchOn();
    tick();
    expectNextSentIsOnly(sampleFrame(1));
    reply(textBytes("+0001.0000g"));
    ASSERT_TRUE(waitFor([&] { return !form->Timer2.Enabled(); }));
    form->Edit2.SetText("17");
    tick();
    expectNextSentIsOnly({0x11, 0x12, 0x11, 0x73, 0x13});
}

TEST_F(SamplingTest, SwitchingOffAbandonsTheWaitWithoutATimeOutAndALateReplyIsStillShown) {
    startWithScaleNo("1");
    switchOn();
    tick();
    expectNextSentIsOnly(sampleFrame(1));
    const std::string before = status();

    switchOff();
    EXPECT_FALSE(form->Timer2.Enabled());
    EXPECT_FALSE(form->Timer1.Enabled());
    EXPECT_FALSE(form->Timer2.Fire()) << "the abandoned wait cannot expire";
    EXPECT_FALSE(form->Timer1.Fire());
    EXPECT_EQ(status(), before);

    reply(textBytes("-0012.5000g"));
    ASSERT_TRUE(waitFor([&] { return form->Label2.Caption() == "-12.5000g"; }));
    EXPECT_EQ(status(), gbk("通信正常"));
    EXPECT_EQ(shownAtStamp, (std::vector<std::string>{"-12.5000g"}));
}

TEST_F(SamplingTest, RestoredModeSendsNothingAndTakesTwoClicksToSample) {
    startWithSettings("[sec3]\nScaleNo=1\n[sec5]\nAutoSample=true\n");
    EXPECT_TRUE(form->AutoSampling);
    EXPECT_TRUE(form->SpeedButton2.Flat());
    EXPECT_FALSE(form->Timer1.Enabled());
    EXPECT_TRUE(form->ComboBox1.Enabled());
    EXPECT_FALSE(form->Button6.Enabled());

    form->SpeedButton2.Click();
    EXPECT_FALSE(form->AutoSampling) << "the first click takes the way off";
    EXPECT_FALSE(form->SpeedButton2.Flat());
    EXPECT_FALSE(form->Timer1.Enabled());
    EXPECT_TRUE(form->ComboBox1.Enabled());
    EXPECT_TRUE(form->Button6.Enabled());
    EXPECT_EQ(status(), gbk("空闲状态"));

    form->Edit2.SetText("2");
    form->SpeedButton2.Click();
    EXPECT_TRUE(form->AutoSampling);
    EXPECT_TRUE(form->Timer1.Enabled());
    EXPECT_FALSE(form->ComboBox1.Enabled());
    tick();
    expectNextSentIsOnly(sampleFrame(2));
}

// What each switch leaves enabled; Edit1, Edit2 and Button10 stay usable in both modes.
struct EnablingRow {
    const char* name;
    TControl& (*control)(TForm1&);
    bool on;
    bool off;
};

template <auto Member> TControl& pick(TForm1& f) {
    return f.*Member;
}

const EnablingRow enablingTable[] = {
    {"Button1", pick<&TForm1::Button1>, false, true},
    {"Button2", pick<&TForm1::Button2>, false, true},
    {"Button3", pick<&TForm1::Button3>, false, true},
    {"Button4", pick<&TForm1::Button4>, false, true},
    {"Button6", pick<&TForm1::Button6>, false, true},
    {"Button7", pick<&TForm1::Button7>, true, true},
    {"Button9", pick<&TForm1::Button9>, false, true},
    {"SpeedButton2", pick<&TForm1::SpeedButton2>, true, true},
    {"SpeedButton3", pick<&TForm1::SpeedButton3>, true, true},
    {"ComboBox1", pick<&TForm1::ComboBox1>, false, true},
    {"Edit1", pick<&TForm1::Edit1>, true, true},
    {"Edit2", pick<&TForm1::Edit2>, true, true},
    {"Button10", pick<&TForm1::Button10>, true, true},
};

TEST_F(SamplingTest, EachSwitchEnablesTheControlsOfItsMode) {
    startWithScaleNo("1");
    for (int round = 0; round < 2; ++round) {
        switchOn();
        for (const EnablingRow& row : enablingTable)
            EXPECT_EQ(row.control(*form).Enabled(), row.on) << "on: " << row.name;
        switchOff();
        for (const EnablingRow& row : enablingTable)
            EXPECT_EQ(row.control(*form).Enabled(), row.off) << "off: " << row.name;
    }
}

TEST_F(SamplingTest, SaveButtonFollowsAutoSaveAloneInBothModes) {
    startWithScaleNo("1");
    // Only the enabling is looked at here; no record file is involved.
    form->AutoSaving = true;
    switchOn();
    EXPECT_FALSE(form->Button7.Enabled());
    switchOff();
    EXPECT_FALSE(form->Button7.Enabled());
    form->AutoSaving = false;
    switchOn();
    EXPECT_TRUE(form->Button7.Enabled());
}

TEST_F(SamplingTest, NeitherSwitchTouchesTheStatusLineOrThePendingFollowUp) {
    startWithScaleNo("1");
    form->Button1.Click();
    expectNextSentIsOnly(frameOf({0x01, 0x74}));
    reply({0x06});
    ASSERT_TRUE(waitFor([&] { return form->Timer3.Enabled(); }));
    const std::uint64_t followUpPeriods = form->Timer3.PeriodStarts();
    EXPECT_EQ(status(), gbk("通信正常"));

    switchOn();
    EXPECT_TRUE(form->Timer3.Enabled());
    EXPECT_EQ(form->Timer3.PeriodStarts(), followUpPeriods);
    EXPECT_EQ(status(), gbk("通信正常"));
    switchOff();
    EXPECT_TRUE(form->Timer3.Enabled());
    EXPECT_EQ(form->Timer3.PeriodStarts(), followUpPeriods);
    EXPECT_EQ(status(), gbk("通信正常"));

    // The follow-up still goes out after the switch-off and starts a wait of its own.
    form->Edit2.SetText("3");
    ASSERT_TRUE(form->Timer3.Fire());
    expectNextSentIsOnly(sampleFrame(3));
    EXPECT_TRUE(form->Timer2.Enabled());
}

TEST_F(SamplingTest, SwitchingOnWhileAManualReplyIsAwaitedWaitsForThatReply) {
    startWithScaleNo("1");
    form->Button6.Click();
    expectNextSentIsOnly(sampleFrame(1));
    const std::string sampling = status();
    form->Edit2.SetText("2");

    switchOn();
    EXPECT_TRUE(form->Timer2.Enabled()) << "the manual wait goes on";
    expectTickSendsNothing();
    EXPECT_EQ(status(), sampling);

    reply(textBytes("+0003.0000g"));
    ASSERT_TRUE(waitFor([&] { return !form->Timer2.Enabled(); }));
    EXPECT_EQ(form->Label2.Caption(), "+3.0000g");
    tick();
    expectNextSentIsOnly(sampleFrame(2));
}

TEST_F(SamplingTest, TickStartsTheWaitEvenWhenTheLinkTakesNothing) {
    startWithScaleNo("1");
    switchOn();
    form->HsCommDevice1.fSetActive(false);
    tick();
    EXPECT_TRUE(form->Timer2.Enabled());
    ASSERT_TRUE(form->Timer2.Fire());
    EXPECT_EQ(status(), gbk("通信超时"));
    tick();
    EXPECT_TRUE(form->Timer2.Enabled());
}

TEST_F(SamplingTest, BalanceNumberThatDoesNotConvertIsReportedOncePerRunOfFailures) {
    startWithScaleNo("1");
    switchOn();
    form->Edit2.SetText("");
    for (int i = 0; i < 4; ++i) {
        tick();
        EXPECT_FALSE(form->Timer2.Enabled()) << "nothing sent, no wait";
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Kind, TMessageKind::Error);
    EXPECT_EQ(boxes[0].Text, "'' is not a valid floating point value.");
    EXPECT_TRUE(form->Timer1.Enabled()) << "the tick keeps running";

    // Once the number converts, the next failure is a new one and is reported again.
    form->Edit2.SetText("4");
    tick();
    expectNextSentIsOnly(sampleFrame(4));
    ASSERT_TRUE(form->Timer2.Fire());
    form->Edit2.SetText("x");
    tick();
    tick();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].Text, "'x' is not a valid floating point value.");

    // Switching on again is the operator's doing: a number still broken is reported anew.
    switchOff();
    switchOn();
    tick();
    tick();
    EXPECT_EQ(boxes.size(), 3u);

    // The operator's own clicks report every time.
    switchOff();
    form->Button6.Click();
    form->Button6.Click();
    EXPECT_EQ(boxes.size(), 5u);
    EXPECT_FALSE(form->Timer2.Enabled());
}

// After a burst of line noise the queue holds junk packages ahead of the reply. The window's loop
// is held back until all of them wait, then the first announcement must show the reply.
TEST_F(SamplingTest, ReplyAfterLineNoiseIsShownAtOnceNotLate) {
    startWithScaleNo("1");
    switchOn();
    tick();
    expectNextSentIsOnly(sampleFrame(1));

    const Bytes junk[] = {
        {}, {0x15}, {'?'}, {0xFF, 0xFE}, textBytes("+0001.0"), textBytes("+0001.2345gg")};
    Bytes line{0x13, 0x41, 0x42}; // stray bytes outside any frame
    for (const Bytes& payload : junk) {
        const Bytes frame = frameOf(payload);
        line.insert(line.end(), frame.begin(), frame.end());
    }
    const Bytes answer = frameOf(textBytes("+0007.5000g"));
    line.insert(line.end(), answer.begin(), answer.end());
    packageEvents = 0;
    writeLine(line);
    const std::uint32_t packages = std::size(junk) + 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (queued() < packages && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(queued(), packages);

    ASSERT_TRUE(waitFor([&] { return packageEvents >= 1; }));
    EXPECT_EQ(queued(), 0u);
    EXPECT_EQ(form->Label2.Caption(), "+7.5000g");
    EXPECT_EQ(status(), gbk("通信正常"));
    EXPECT_FALSE(form->Timer2.Fire()) << "the wait ended: no time-out";
    EXPECT_EQ(shownAtStamp, (std::vector<std::string>{"+7.5000g"}));

    // The next tick asks again and its reply is the one shown, not one from before.
    tick();
    expectNextSentIsOnly(sampleFrame(1));
    reply(textBytes("+0008.0000g"));
    ASSERT_TRUE(waitFor([&] { return !form->Timer2.Enabled(); }));
    EXPECT_EQ(form->Label2.Caption(), "+8.0000g");
}

} // namespace
