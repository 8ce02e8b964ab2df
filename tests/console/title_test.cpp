// Editing the title in place with real mouse input through the window, and the status line's
// hints over it.
#include "form_fixture.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QTest>
#include <QWindow>

namespace {

class TitleTest : public FormTest {
protected:
    void SetUp() override {
        FormTest::SetUp();
        writeCfg(portsSection() + "[sec1]\nTitle=" + gbk("一号天平") + "\n");
        start();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form->Widget()));
    }

    // Mouse input as the window system delivers it: to the window, at a point of its client area,
    // with Qt telling clicks from double clicks and finding the control under the pointer.
    QWindow* window() const { return form->Widget()->windowHandle(); }
    static QPoint centreOf(const TControl& Control) {
        return Control.Widget()->geometry().center();
    }
    void click(const TControl& Control) {
        QTest::mouseClick(window(), Qt::LeftButton, {}, centreOf(Control));
    }
    void doubleClick(const TControl& Control) {
        QTest::mouseDClick(window(), Qt::LeftButton, {}, centreOf(Control));
    }
    void moveOnto(const TControl& Control) { QTest::mouseMove(window(), centreOf(Control)); }

    QLineEdit* editor() const { return static_cast<QLineEdit*>(form->Edit4.Widget()); }
    // The operator clicks into the box and replaces its text.
    void retype(const char* Utf8) {
        click(form->Edit4);
        editor()->selectAll();
        QTest::keyClick(editor(), Qt::Key_Delete);
        QTest::keyClicks(editor(), QString::fromUtf8(Utf8));
    }

    bool editing() const { return form->Edit4.Visible() && !form->Label1.Visible(); }
    bool showing() const { return form->Label1.Visible() && !form->Edit4.Visible(); }
    std::string status() const { return form->StatusBar1.SimpleText(); }
};

TEST_F(TitleTest, ASingleClickStartsEditingWithTheTitleInTheBox) {
    ASSERT_TRUE(showing());
    click(form->Label1);
    EXPECT_TRUE(editing());
    EXPECT_EQ(form->Edit4.Text(), gbk("一号天平"));
    EXPECT_FALSE(editor()->hasFocus());
    const auto bounds = [](const TControl& c) {
        return QRect(c.Left(), c.Top(), c.Width(), c.Height());
    };
    EXPECT_EQ(bounds(form->Label1), QRect(0, 9, 353, 25));
    EXPECT_EQ(bounds(form->Edit4), QRect(0, 8, 353, 33));
    // As many GBK bytes as the settings file reads back of a value.
    EXPECT_EQ(form->Edit4.MaxLength(), 2047);
}

TEST_F(TitleTest, ADoubleClickOnTheTitleLeavesEditingOpenAndOneInTheBoxEndsIt) {
    doubleClick(form->Label1);
    ASSERT_TRUE(editing());
    retype("Lab 3");
    EXPECT_TRUE(editing());
    doubleClick(form->Edit4);
    EXPECT_TRUE(showing());
    EXPECT_EQ(form->Label1.Caption(), "Lab 3");
}

TEST_F(TitleTest, BlanksStayAndAnEmptyTitleCanStillBeClicked) {
    click(form->Label1);
    retype("  Lab 3  ");
    doubleClick(form->Edit4);
    ASSERT_TRUE(showing());
    EXPECT_EQ(form->Label1.Caption(), "  Lab 3  ");

    click(form->Label1);
    retype("");
    doubleClick(form->Edit4);
    ASSERT_TRUE(showing());
    EXPECT_EQ(form->Label1.Caption(), "");
    EXPECT_EQ(form->Label1.Width(), 353);
    click(form->Label1);
    EXPECT_TRUE(editing());
    EXPECT_EQ(form->Edit4.Text(), "");
}

TEST_F(TitleTest, EnterAndEscapeDoNothingToTheEditing) {
    click(form->Label1);
    retype("Lab 3");
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(editor(), key);
        EXPECT_TRUE(editing());
        EXPECT_EQ(form->Edit4.Text(), "Lab 3");
    }
    EXPECT_EQ(form->Label1.Caption(), gbk("一号天平"));
}

TEST_F(TitleTest, HintsReplaceAnyMessageAndLeavingTheTitleEmptiesTheLine) {
    form->StatusBar1.SetSimpleText(gbk("通信正常"));
    moveOnto(form->Label1);
    EXPECT_EQ(status(), gbk("用鼠标双击标题栏修改标题内容"));
    moveOnto(form->Panel1);
    EXPECT_EQ(status(), "");

    click(form->Label1);
    moveOnto(form->Edit4);
    EXPECT_EQ(status(), gbk("请双击鼠标确定所修改的标题"));
    // Leaving the box has no hint of its own: its hint stays until something else is shown.
    moveOnto(form->Panel1);
    EXPECT_EQ(status(), gbk("请双击鼠标确定所修改的标题"));
}

TEST_F(TitleTest, ClosingWhileEditingSavesTheTitleAsItWas) {
    click(form->Label1);
    retype("Lab 3");
    form->Close();
    form.reset();
    const std::string cfg = readFile(cfgPath());
    EXPECT_NE(cfg.find("Title=" + gbk("一号天平") + "\n"), std::string::npos) << cfg;
    EXPECT_EQ(cfg.find("Lab 3"), std::string::npos) << cfg;
}

// A title holding a line break could not be saved, and with it the rest of the settings.
TEST_F(TitleTest, PastedLinesGiveAOneLineTitleThatIsSaved) {
    click(form->Label1);
    click(form->Edit4);
    editor()->selectAll();
    QGuiApplication::clipboard()->setText("Lab 3\r\nsecond line\n");
    QTest::keyClick(editor(), Qt::Key_V, Qt::ControlModifier);
    doubleClick(form->Edit4);
    ASSERT_TRUE(showing());
    EXPECT_EQ(form->Label1.Caption(), "Lab 3");
    form->Close();
    form.reset();
    EXPECT_TRUE(boxes.empty());
    const std::string cfg = readFile(cfgPath());
    EXPECT_NE(cfg.find("Title=Lab 3\n"), std::string::npos) << cfg;
    EXPECT_NE(cfg.find("PortNo=" + gbk("串口一") + "\n"), std::string::npos) << cfg;
}

// Characters GBK cannot hold are saved as "?": the status line names each of them once, and the
// hints over the title, where the pointer rests after the double click, leave the notice alone.
TEST_F(TitleTest, CharactersGbkCannotHoldAreNamedInTheStatusLine) {
    click(form->Label1);
    click(form->Edit4);
    editor()->selectAll();
    QGuiApplication::clipboard()->setText(QString::fromUtf8("Lab? 😀 한 😀 é一"));
    QTest::keyClick(editor(), Qt::Key_V, Qt::ControlModifier);
    doubleClick(form->Edit4);
    ASSERT_TRUE(showing());
    EXPECT_EQ(form->Label1.Caption(), "Lab? ? ? ? " + gbk("é一"));
    const std::string notice = gbk("标题中以下字符GBK无法保存，已改为\"?\"：") + "U+1F600 U+D55C";
    EXPECT_EQ(status(), notice);
    moveOnto(form->Label1);
    EXPECT_EQ(status(), notice);
    moveOnto(form->Panel1);
    EXPECT_EQ(status(), notice);
    // Anything else shown replaces it, and the hints work again.
    moveOnto(form->Label1);
    click(form->Label1);
    moveOnto(form->Edit4);
    EXPECT_EQ(status(), gbk("请双击鼠标确定所修改的标题"));
    doubleClick(form->Edit4);
    EXPECT_EQ(status(), gbk("请双击鼠标确定所修改的标题")) << "an unchanged title has no notice";
    moveOnto(form->Label1);
    EXPECT_EQ(status(), gbk("用鼠标双击标题栏修改标题内容"));
}

// A title from the settings file holding bytes that are not GBK (a lead byte without its trail)
// shows them as U+FFFD, yet keeps them as they are: nothing was replaced, so nothing is reported.
TEST_F(TitleTest, BytesKeptFromTheSettingsFileBringNoNotice) {
    form.reset();
    writeCfg(portsSection() + "[sec1]\nTitle=Lab\x81\n");
    start();
    click(form->Label1);
    moveOnto(form->Edit4);
    doubleClick(form->Edit4);
    ASSERT_TRUE(showing());
    EXPECT_EQ(form->Label1.Caption(), "Lab\x81");
    EXPECT_EQ(status(), gbk("请双击鼠标确定所修改的标题"));
}

// The settings file reads back at most 2047 bytes of a value: a longer title would come back cut
// at the next start. A title of exactly that length, ending in a two-byte character, comes back
// whole.
TEST_F(TitleTest, TheBoxTakesNoMoreThanTheSettingsFileReadsBack) {
    const QString longest = QString(2045, u'a') + QString::fromUtf8("一");
    click(form->Label1);
    click(form->Edit4);
    editor()->selectAll();
    QGuiApplication::clipboard()->setText(longest);
    QTest::keyClick(editor(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(editor()->text() == longest);
    editor()->end(false);
    QTest::keyClicks(editor(), "b");
    EXPECT_EQ(editor()->text().size(), longest.size());
    doubleClick(form->Edit4);
    const std::string title = std::string(2045, 'a') + gbk("一");
    ASSERT_TRUE(form->Label1.Caption() == title);

    form->Close();
    form.reset();
    start();
    EXPECT_EQ(form->Label1.Caption().size(), title.size());
    EXPECT_TRUE(form->Label1.Caption() == title);
}

} // namespace
