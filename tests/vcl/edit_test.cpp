/*
 * Tests TEdit on a shown TestForm. Typed text reaches the OnKeyPress filter one GBK byte at a
 * time, and a character goes in only if all its bytes survive. Typing, pasting and input method
 * commits are held to the byte limit and to one line, while SetText bypasses both the filter and
 * the limit. Text reads back exactly the bytes that were set, even bytes the box shows as the same
 * characters. The fixture counts OnChange calls, and MessageCapture collects what a throwing
 * filter reports.
 */
#include "Edit.h"
#include "message_capture.h"
#include "test_form.h"
#include "typing.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

const char* const zhong = "\xD6\xD0";            // 中
const char* const chuanKou = "\xB4\xAE\xBF\xDA"; // 串口

class EditTest : public ::testing::Test {
protected:
    void SetUp() override {
        form.Show();
        edit.SetBounds(10, 10, 100, 24);
        edit.OnChange = [this] { ++changes; };
    }
    QLineEdit* line() const { return static_cast<QLineEdit*>(edit.Widget()); }
    void type(const char* Utf8) { typeText(edit.Widget(), QString::fromUtf8(Utf8)); }

    TestForm form;
    TEdit edit{&form};
    int changes = 0;
};

// The console's digit filter.
void digitsOnly(char& Key) {
    // The cast to unsigned makes bytes above 0x7F compare as 128 to 255 rather than as negatives.
    // Byte 8 (backspace) passes, and any other non-digit is set to 0, which drops it.
    const auto code = static_cast<unsigned char>(Key);
    if (code != 8 && (code < '0' || code > '9'))
        Key = 0;
}

TEST_F(EditTest, TheKeyFilterSeesEveryGbkByteOfATypedCharacter) {
    std::string seen;
    edit.OnKeyPress = [&](char& Key) { seen += Key; };
    type("a中");
    // The two-byte character reaches the filter as two calls, yet it makes only one change, so
    // there are two changes in all.
    EXPECT_EQ(seen, std::string("a") + zhong);
    EXPECT_EQ(edit.Text(), std::string("a") + zhong);
    EXPECT_EQ(changes, 2);
}

TEST_F(EditTest, DiscardedCharactersNeverReachTheField) {
    edit.OnKeyPress = digitsOnly;
    type("1a. -中2\t");
    // Of "1a. -中2\t" only '1' and '2' pass, giving two changes; the tab and both bytes of the
    // two-byte character are dropped.
    EXPECT_EQ(edit.Text(), "12");
    EXPECT_EQ(changes, 2);
    // Backspace reaches the filter as byte 8 and is let through.
    QTest::keyClick(edit.Widget(), Qt::Key_Backspace);
    EXPECT_EQ(edit.Text(), "1");

    // Delete types no character, though X11 gives its key the text 0x7F.
    line()->home(false);
    // Qt gives Delete the text 0x7F; the control must treat it as editing and not as a character
    // for the filter.
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString(QChar(0x7F)));
    QCoreApplication::sendEvent(edit.Widget(), &del);
    EXPECT_EQ(edit.Text(), "");
}

TEST_F(EditTest, ACharacterGoesInOnlyWhenAllItsBytesSurvive) {
    edit.OnKeyPress = [](char& Key) {
        // Only the second byte is cleared, and the first byte alone can't go in, so nothing of
        // that character remains.
        if (Key == '\xD0') // the second byte of 中
            Key = 0;
    };
    type("中a");
    EXPECT_EQ(edit.Text(), "a");
}

TEST_F(EditTest, ACharacterTheFilterReplacesIsTypedInstead) {
    edit.OnKeyPress = [](char& Key) {
        if (Key == 'a')
            Key = 'b';
    };
    type("aa");
    EXPECT_EQ(edit.Text(), "bb");
}

TEST_F(EditTest, AFilterThatThrowsIsReportedAndTheKeyDropped) {
    MessageCapture capture;
    edit.OnKeyPress = [](char&) { throw std::runtime_error("filter failed"); };
    type("1");
    // The throw is caught and reported once, with a period added, and the key is not inserted.
    EXPECT_EQ(edit.Text(), "");
    ASSERT_EQ(capture.shown.size(), 1u);
    EXPECT_EQ(capture.shown[0].second, "filter failed.");
}

TEST_F(EditTest, InputMethodTextGoesThroughTheFilter) {
    edit.OnKeyPress = digitsOnly;
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("1中2"));
    // A commit string goes through the filter like typed text: the two-byte character is dropped
    // and the digits are kept.
    QCoreApplication::sendEvent(edit.Widget(), &commit);
    EXPECT_EQ(edit.Text(), "12");
}

TEST_F(EditTest, TypingStopsAtTheLimitInGbkBytes) {
    edit.SetMaxLength(5);
    type("串口一");
    EXPECT_EQ(edit.Text(), chuanKou);
    type("ab");
    // 'a' takes the fifth byte and 'b' is refused; two characters plus 'a' make three changes.
    EXPECT_EQ(edit.Text(), std::string(chuanKou) + "a");
    EXPECT_EQ(changes, 3);
}

TEST_F(EditTest, PastingBeyondTheLimitIsRefusedWithinItAccepted) {
    edit.SetMaxLength(3);
    QGuiApplication::clipboard()->setText("123456");
    QTest::keyClick(edit.Widget(), Qt::Key_V, Qt::ControlModifier);
    // A paste that would go over the limit is refused whole, not cut down to three bytes; the
    // second paste fits and is the only change.
    EXPECT_EQ(edit.Text(), "");
    QGuiApplication::clipboard()->setText("12");
    QTest::keyClick(edit.Widget(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit.Text(), "12");
    EXPECT_EQ(changes, 1);
}

// One line: the settings file stores fields line by line.
TEST_F(EditTest, PastingSeveralLinesKeepsTheFirstLineOfThePastedText) {
    type("xy");
    line()->setCursorPosition(1);
    QGuiApplication::clipboard()->setText("a\r\nb\nc");
    QTest::keyClick(edit.Widget(), Qt::Key_V, Qt::ControlModifier);
    // Only the "a" before "\r\n" is pasted at position 1, which leaves the cursor after it at 2.
    EXPECT_EQ(edit.Text(), "xay");
    EXPECT_EQ(line()->cursorPosition(), 2);
    line()->selectAll();
    QGuiApplication::clipboard()->setText("Lab 3\n");
    QTest::keyClick(edit.Widget(), Qt::Key_V, Qt::ControlModifier);
    // The trailing newline is dropped, together with the empty line after it.
    EXPECT_EQ(edit.Text(), "Lab 3");
    line()->setCursorPosition(4);
    QGuiApplication::clipboard()->setText("\n\n");
    QTest::keyClick(edit.Widget(), Qt::Key_V, Qt::ControlModifier);
    // A paste whose first line is empty inserts nothing and leaves the cursor where it was.
    EXPECT_EQ(edit.Text(), "Lab 3");
    EXPECT_EQ(line()->cursorPosition(), 4);
}

TEST_F(EditTest, ProgramTextBypassesLimitAndFilterAndCanStillBeShortened) {
    edit.SetMaxLength(3);
    edit.OnKeyPress = digitsOnly;
    // The program text holds characters the filter would drop and is longer than the limit of
    // three.
    edit.SetText("12.7 abc");
    EXPECT_EQ(edit.Text(), "12.7 abc");
    EXPECT_EQ(changes, 0);
    line()->end(false);
    type("9");
    // While the text is over the limit, even a digit is refused.
    EXPECT_EQ(edit.Text(), "12.7 abc");
    QTest::keyClick(edit.Widget(), Qt::Key_Backspace);
    // Shortening is accepted although the text stays over the limit, and it counts as one change.
    EXPECT_EQ(edit.Text(), "12.7 ab");
    EXPECT_EQ(changes, 1);
}

TEST_F(EditTest, ProgramBytesReadBackExactly) {
    // Byte strings that form no complete GBK character must read back unchanged, as must a valid
    // two-byte character.
    const std::string odd[] = {"\x81",
                               "a\xFF"
                               "b",
                               zhong, std::string("\x80", 1)};
    for (const std::string& bytes : odd) {
        edit.SetText(bytes);
        EXPECT_EQ(edit.Text(), bytes);
    }
    edit.SetText(zhong);
    // The box itself shows the text converted to Unicode.
    EXPECT_EQ(line()->text(), QString::fromUtf8("中"));
}

// Text is converted once per change; each way the box can change must be seen.
TEST_F(EditTest, TextFollowsEveryChangeOfTheBox) {
    edit.SetText("12");
    EXPECT_EQ(edit.Text(), "12");
    line()->end(false);
    type("3");
    EXPECT_EQ(edit.Text(), "123");
    // An undo with Ctrl+Z must update Text as well.
    QTest::keyClick(edit.Widget(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(edit.Text(), "12");
    // Setting text directly on the QLineEdit must also reach Text.
    line()->setText("7");
    EXPECT_EQ(edit.Text(), "7");
    // Two byte strings the box shows alike still read back as set, the later one.
    edit.SetText("\x81");
    EXPECT_EQ(edit.Text(), "\x81");
    const QString shown = line()->text();
    edit.SetText("\xFF");
    // Both strings show as the same box text, yet Text must hold the bytes set last rather than
    // converting the box text back.
    EXPECT_EQ(line()->text(), shown);
    EXPECT_EQ(edit.Text(), "\xFF");
}

} // namespace
