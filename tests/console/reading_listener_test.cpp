// What the window hands on for each reply it shows: the readings in order, each with the time on
// display, the balance number and what asked for it.
#include "exchange_fixture.h"

#include <string>
#include <vector>

namespace {

// Fixture that points the window's observer at the fixture's recorder and counts replies, so that
// each settle waits for exactly one more handled reply than the one before.
class ReadingListenerTest : public ExchangeTest {
protected:
    void listen() { form->SetReadingObserver(&recorder); }
    // The count goes up before settle is called, so settle(n) waits for n replies in all; a settle
    // that times out ends the test here.
    void replyAndSettle(const Bytes& payload) {
        reply(payload);
        ASSERT_TRUE(settle(++replies));
    }
    // A live reference into the recorder, so it sees each reading as it is pushed.
    const std::vector<ShownReading>& heard = recorder.shown;
    int replies = 0;
};

// Six replies go in and five entries are expected: the lone 0x15 reply must add nothing. The
// source follows the button or timer that asked: manual for Button6 and Button1's reply,
// acknowledge for the Timer3 query, automatic for the Timer1 polling.
TEST_F(ReadingListenerTest, EachReplyShownIsHandedOnOnceWithWhatAskedForIt) {
    startWithScaleNo("7");
    listen();

    form->Button6.Click();
    replyAndSettle(textBytes("+0001.2345g"));

    form->Button1.Click();
    replyAndSettle({0x06});
    ASSERT_TRUE(form->Timer3.Fire());
    replyAndSettle(textBytes("+0000.0000g"));

    form->SpeedButton2.Click();
    ASSERT_TRUE(form->Timer1.Fire());
    replyAndSettle(textBytes("  OVERLOAD "));
    replyAndSettle({0x15});
    replyAndSettle(textBytes("-0002.0000g"));

    struct Expected {
        ReplyKind kind;
        ReadingSource source;
        std::string raw;
    };
    const std::vector<Expected> expected = {
        {ReplyKind::weight, ReadingSource::manual, "+0001.2345g"},
        {ReplyKind::acknowledge, ReadingSource::manual, "\x06"},
        {ReplyKind::weight, ReadingSource::acknowledge, "+0000.0000g"},
        {ReplyKind::weight, ReadingSource::automatic, "  OVERLOAD "},
        {ReplyKind::weight, ReadingSource::automatic, "-0002.0000g"},
    };
    ASSERT_EQ(heard.size(), expected.size()) << "a malformed reply is shown nowhere";
    // Only weight entries are checked against the time on display; acknowledgements carry no time
    // check.
    const auto shownAt = toTimePoint(QDateTime(QDate(2026, 3, 4), QTime(9, 8, 7)));
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(heard[i].kind, expected[i].kind);
        EXPECT_EQ(heard[i].source, expected[i].source);
        EXPECT_EQ(heard[i].raw, expected[i].raw);
        EXPECT_EQ(heard[i].balance, "7");
        if (heard[i].kind == ReplyKind::weight)
            EXPECT_EQ(heard[i].time, shownAt) << "the time on display";
    }
}

} // namespace
