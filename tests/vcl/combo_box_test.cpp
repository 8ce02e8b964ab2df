/*
 * Tests TComboBox on a shown TestForm. The fixture fills the box with eight six-byte GBK names,
 * shows the first, limits typing to five bytes and records the text at each OnChange. The tests
 * drive the underlying QComboBox with keys, mouse clicks and input method events. They check that
 * only operator actions raise OnChange and that the byte limit holds for typed text but not for
 * text the program sets. They also check how switching between csDropDown and csDropDownList keeps
 * items and text, and that item path hints show as tooltips. TearDown hides any popup that typing
 * or showPopup opened.
 */
#include "ComboBox.h"
#include "test_form.h"
#include "typing.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// 串口一 to 串口八, GBK: six bytes each.
std::vector<std::string> portNames() {
    std::vector<std::string> names;
    // Each name is one four-byte prefix plus a two-byte digit, six bytes in all, one more than the
    // limit set in SetUp.
    for (const char* digit : {"\xD2\xBB", "\xB6\xFE", "\xC8\xFD", "\xCB\xC4", "\xCE\xE5",
                              "\xC1\xF9", "\xC6\xDF", "\xB0\xCB"})
        names.push_back(std::string("\xB4\xAE\xBF\xDA") + digit);
    return names;
}

class ComboBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        combo.SetBounds(19, 196, 85, 27);
        combo.SetItems(portNames());
        combo.SetText(portNames()[0]);
        // Five bytes hold the four-byte prefix and one single-byte character, but no further
        // two-byte character.
        combo.SetMaxLength(5);
        // Stores the text as it is when the handler runs, so tests can check both how many changes
        // came and what each one saw.
        combo.OnChange = [this] { changes.push_back(combo.Text()); };
        form.Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));
    }
    void TearDown() override { box()->hidePopup(); }
    QComboBox* box() const { return static_cast<QComboBox*>(combo.Widget()); }
    // The test text is given in UTF-8, while Text() reads back GBK bytes.
    void type(const char* Utf8) { typeText(combo.Widget(), QString::fromUtf8(Utf8)); }

    TestForm form;
    TComboBox combo{&form};
    std::vector<std::string> changes;
};

TEST_F(ComboBoxTest, ProgramChangesRaiseNoChange) {
    EXPECT_EQ(combo.Text(), portNames()[0]);
    // "COM3" is no item, yet an editable box takes it; none of these program calls may reach
    // OnChange.
    combo.SetText("COM3");
    combo.SetItems(portNames());
    combo.SetStyle(csDropDownList);
    combo.SetText(portNames()[2]);
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(combo.Text(), portNames()[2]);
}

TEST_F(ComboBoxTest, TypingIsHeldToFiveGbkBytesAndEachKeyIsAChange) {
    combo.SetText("");
    type("串口一");
    // The first two characters take four bytes; the third would make six and is refused.
    EXPECT_EQ(combo.Text(), "\xB4\xAE\xBF\xDA");
    type("abc");
    EXPECT_EQ(combo.Text(), "\xB4\xAE\xBF\xDA"
                            "a");
    // Two characters from the first call and 'a' from the second give three changes; refused keys
    // raise none.
    EXPECT_EQ(changes.size(), 3u);
    // The list opens as the operator types.
    EXPECT_TRUE(box()->view()->isVisible());
}

TEST_F(ComboBoxTest, ANameOverTheLimitCanOnlyBeShortenedNeverRetyped) {
    // 串口一 shown by the program: replacing 一 with 二 keeps six bytes, which is still over five.
    QLineEdit* editor = box()->lineEdit();
    // Selects the third character (start 2, length 1) of the six-byte text that the program set.
    editor->setSelection(2, 1);
    type("二");
    EXPECT_EQ(combo.Text(), portNames()[0]);
    editor->selectAll();
    QInputMethodEvent commit;
    commit.setCommitString(QString::fromUtf8("串口三"));
    // The commit replaces the whole selection with three characters, six bytes again, so it is
    // refused like typed text.
    QCoreApplication::sendEvent(editor, &commit);
    EXPECT_EQ(combo.Text(), portNames()[0]);
    EXPECT_TRUE(changes.empty());

    editor->end(false);
    // Backspace brings the text down to four bytes, within the limit, so it is accepted as one
    // change.
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_EQ(combo.Text(), "\xB4\xAE\xBF\xDA");
    EXPECT_EQ(changes.size(), 1u);
}

TEST_F(ComboBoxTest, PickingAnItemIsAChangeTheSameItemIncluded) {
    // Down on the closed box moves from item 0 to item 1, which counts as a change.
    QTest::keyClick(combo.Widget(), Qt::Key_Down);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], portNames()[1]);

    box()->showPopup();
    QAbstractItemView* view = box()->view();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view->window()));
    const QRect item = view->visualRect(box()->model()->index(1, 0));
    // Clicking item 1 while it is already current still raises a change.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1], portNames()[1]);
}

TEST_F(ComboBoxTest, APickListKeepsItemsAndShowsOnlyThem) {
    combo.SetText(portNames()[3]);
    combo.SetStyle(csDropDownList);
    EXPECT_EQ(combo.Items(), portNames());
    EXPECT_EQ(box()->count(), 8);
    EXPECT_EQ(combo.Text(), portNames()[3]);
    EXPECT_EQ(combo.ItemIndex(), 3);
    combo.SetText("");
    EXPECT_EQ(combo.Text(), "");
    EXPECT_EQ(combo.ItemIndex(), -1);
    // A pick list takes only item texts: "COM3" leaves the text empty, and typed letters are
    // ignored.
    combo.SetText("COM3");
    EXPECT_EQ(combo.Text(), "");
    type("abc");
    EXPECT_EQ(combo.Text(), "");
}

TEST_F(ComboBoxTest, AChangeHandlerMaySwitchToAPickListWhileTheOperatorTypes) {
    combo.OnChange = [this] {
        changes.push_back(combo.Text());
        // Switches the style from inside OnChange, while the key event that caused the change is
        // still being handled.
        combo.SetStyle(csDropDownList);
    };
    combo.SetText("");
    type("a");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], "a");
    EXPECT_EQ(combo.Style(), csDropDownList);
    // The typed "a" is no item, so the pick list shows no text afterwards.
    EXPECT_EQ(combo.Text(), "");
    QCoreApplication::processEvents(); // the old editor goes now
    box()->hidePopup();
    // With no item selected, Down picks item 0.
    QTest::keyClick(combo.Widget(), Qt::Key_Down);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1], portNames()[0]);
}

TEST_F(ComboBoxTest, BackToAnEditableDropDownTheLimitStillHolds) {
    combo.SetStyle(csDropDownList);
    // Going back to an editable box keeps the shown item text.
    combo.SetStyle(csDropDown);
    EXPECT_EQ(combo.Text(), portNames()[0]);
    combo.SetText("");
    type("abcdef");
    // The five-byte limit set before both style switches still cuts "abcdef" to five characters.
    EXPECT_EQ(combo.Text(), "abcde");
}

TEST_F(ComboBoxTest, ItemHintsAreTheirPathsAndOutliveNewItems) {
    const std::string chinese = "/srv/\xE5\xA4\xA9\xE5\xB9\xB3"; // 天平, UTF-8
    // Two hints for eight items: only the first two items get tooltips, and the UTF-8 path must be
    // shown as Unicode.
    combo.SetItemPathHints({"/dev/serial/by-id/usb-A", chinese});
    // Hints given before SetItems must still apply to the new items.
    combo.SetItems(portNames());
    combo.SetStyle(csDropDownList);
    EXPECT_EQ(box()->itemData(0, Qt::ToolTipRole).toString(), "/dev/serial/by-id/usb-A");
    EXPECT_EQ(box()->itemData(1, Qt::ToolTipRole).toString(), QString::fromUtf8("/srv/天平"));
    // An item without a path shows no tooltip.
    EXPECT_TRUE(box()->itemData(2, Qt::ToolTipRole).toString().isEmpty());
    EXPECT_TRUE(changes.empty());
}

TEST_F(ComboBoxTest, SettingHintsKeepsATextThatIsNoItem) {
    combo.SetText("COM3");
    // Setting hints changes only item data: a text that is no item stays, and no change is raised.
    combo.SetItemPathHints({"/dev/ttyS0", "/dev/ttyS1"});
    EXPECT_EQ(combo.Text(), "COM3");
    EXPECT_EQ(box()->itemData(0, Qt::ToolTipRole).toString(), "/dev/ttyS0");
    EXPECT_TRUE(changes.empty());
}

} // namespace
