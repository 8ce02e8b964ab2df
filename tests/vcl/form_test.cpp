/*
 * Tests TestForm and the controls placed on it. A form is a fixed-size tool window of 356 by 425.
 * Close runs OnClose once; a throwing handler is reported through MessageCapture and the window
 * stays open; closing the main form ends Application->Run. Controls keep their own Enabled and
 * Visible flags apart from their widgets' flags. The status bar sits at the bottom with named
 * fields at its right, buttons click only when enabled, and the design's font families map to
 * installed faces.
 */
#include "Application.h"
#include "Button.h"
#include "Label.h"
#include "Panel.h"
#include "SpeedButton.h"
#include "StatusBar.h"
#include "message_capture.h"
#include "test_form.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

TEST(Form, AToolWindowOfFixedClientSize) {
    TestForm form;
    form.SetCaption("\xBC\xF2\xBD\xE0"); // 简洁
    // The GBK caption is shown converted to Unicode.
    EXPECT_EQ(form.Widget()->windowTitle(), QString::fromUtf8("简洁"));
    EXPECT_TRUE(form.Widget()->windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(form.Widget()->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes fix the window at the design client size.
    EXPECT_EQ(form.Widget()->minimumSize(), QSize(356, 425));
    EXPECT_EQ(form.Widget()->maximumSize(), QSize(356, 425));
}

TEST(Form, CloseRunsOnCloseOnceAndCloses) {
    TestForm form;
    int closes = 0;
    form.OnClose = [&](TCloseAction&) { ++closes; };
    form.Show();
    form.Close();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(form.Widget()->isVisible());
}

TEST(Form, ClosingTheMainFormEndsTheLoop) {
    TestForm form;
    // Run ends when the main form closes, so this form must be the main form.
    ASSERT_EQ(Application->MainForm(), &form);
    int closes = 0;
    form.OnClose = [&](TCloseAction&) { ++closes; };
    form.Show();
    // A zero-delay timer makes the close happen only once Run has started its loop.
    QTimer::singleShot(0, [&] { form.Close(); });
    // Should the close not end the loop, this does, and the count below tells.
    QTimer fallback;
    fallback.setSingleShot(true);
    QObject::connect(&fallback, &QTimer::timeout, [] { QCoreApplication::quit(); });
    fallback.start(10000);
    Application->Run();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(form.Widget()->isVisible());
}

TEST(Form, AFormNeverShownStillRunsOnCloseWhenAskedToClose) {
    TestForm form;
    int closes = 0;
    form.OnClose = [&](TCloseAction&) { ++closes; };
    // Close runs OnClose even on a form that was never shown.
    form.Close();
    EXPECT_EQ(closes, 1);
}

TEST(Form, AFailingOnCloseIsReportedAndTheWindowStaysOpen) {
    MessageCapture capture;
    TestForm form;
    bool failing = true;
    form.OnClose = [&](TCloseAction&) {
        if (failing)
            throw std::runtime_error("Unable to write to /ro/cfg.ini");
    };
    form.Show();
    form.Close();
    // The throw keeps the window open and is reported with a period added; once the handler stops
    // failing, Close goes ahead.
    EXPECT_TRUE(form.Widget()->isVisible());
    ASSERT_EQ(capture.shown.size(), 1u);
    EXPECT_EQ(capture.shown[0].second, "Unable to write to /ro/cfg.ini.");
    failing = false;
    form.Close();
    EXPECT_FALSE(form.Widget()->isVisible());
}

TEST(Form, CaNoneKeepsTheWindowOpen) {
    TestForm form;
    // Setting caNone in the handler cancels the close.
    form.OnClose = [](TCloseAction& Action) { Action = caNone; };
    form.Show();
    form.Close();
    EXPECT_TRUE(form.Widget()->isVisible());
}

TEST(Form, AFailingCreationHandlerIsReportedAndTheWindowStillOpens) {
    MessageCapture capture;
    TestForm form;
    // The creation handler's throw is caught and reported, and Show still opens the window.
    form.DoCreate([] { throw std::runtime_error("'' is not a valid floating point value"); });
    form.Show();
    EXPECT_TRUE(form.Widget()->isVisible());
    ASSERT_EQ(capture.shown.size(), 1u);
}

TEST(Form, TheImageShowsTheClientAreaWithItsVisibleControls) {
    TestForm form;
    TLabel shown(&form);
    shown.SetBounds(10, 10, 40, 40);
    // The label is made opaque so that it fills its bounds with red.
    shown.SetTransparent(false);
    shown.SetColor(0xFF0000);
    TLabel hidden(&form);
    hidden.SetBounds(100, 10, 40, 40);
    hidden.SetColor(0x0000FF);
    hidden.SetVisible(false);
    const QImage image = form.GetFormImage();
    EXPECT_EQ(image.size(), QSize(356, 425));
    EXPECT_EQ(QColor(image.pixel(30, 30)), QColor(Qt::red));
    // A hidden control must not appear in the image, so the point (120, 30) inside the hidden
    // label must not be blue.
    EXPECT_NE(QColor(image.pixel(120, 30)), QColor(Qt::blue));
}

TEST(Controls, OwnFlagsBoundsAndTheStatusBarAtTheBottom) {
    TestForm form;
    TPanel panel(&form);
    panel.SetBounds(0, 40, 356, 60);
    TLabel inner(&panel);
    inner.SetBounds(1, 1, 354, 58);
    EXPECT_EQ(inner.Widget()->parentWidget(), panel.Widget());
    panel.SetEnabled(false);
    // The child keeps its own Enabled flag; only its widget is disabled through the panel.
    EXPECT_TRUE(inner.Enabled());
    EXPECT_FALSE(inner.Widget()->isEnabled());
    EXPECT_TRUE(inner.Visible()) << "visible as designed before the form shows";

    TStatusBar status(&form);
    status.SetSimpleText("\xBF\xD5\xCF\xD0\xD7\xB4\xCC\xAC"); // 空闲状态
    EXPECT_EQ(status.SimpleText(), "\xBF\xD5\xCF\xD0\xD7\xB4\xCC\xAC");
    // Row 424 is the last of the 425 client rows, so the bar lies along the bottom edge and spans
    // the full width.
    EXPECT_EQ(status.Widget()->geometry().bottom(), 424);
    EXPECT_EQ(status.Width(), 356);
}

// Fields of the parts at the right, in the order first set, each with its full text for the
// tooltip and for screen readers; a long simple text is cut short of them, never laid over them.
TEST(Controls, TheStatusBarsFieldsStayAtTheRightWhateverTheSimpleText) {
    TestForm form;
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));
    TStatusBar status(&form);
    status.SetField("publishing", "\xB7\xA2\xB2\xBC", "\xB7\xA2\xB2\xBC\n\xC8\xAB"); // 发布 / 全
    status.SetField("audit", "A", "audit in full");
    status.SetSimpleText(std::string(400, 'x'));
    // Setting an existing field again keeps its place, so publishing stays before audit.
    status.SetField("publishing", "P", "publishing in full");
    QApplication::processEvents();
    const auto labels = status.Widget()->findChildren<QLabel*>();
    // One label for the simple text plus one for each field; the test takes them in the order they
    // were made.
    ASSERT_EQ(labels.size(), 3);
    const QLabel* simple = labels[0];
    const QLabel* publishing = labels[1];
    const QLabel* audit = labels[2];
    EXPECT_EQ(publishing->text(), QStringLiteral("P"));
    EXPECT_EQ(publishing->toolTip(), QStringLiteral("publishing in full"));
    EXPECT_EQ(publishing->accessibleDescription(), QStringLiteral("publishing in full"));
    EXPECT_EQ(audit->accessibleDescription(), QStringLiteral("audit in full"));
    EXPECT_LT(publishing->geometry().right(), audit->geometry().left());
    // The 400-character simple text must end before the fields begin rather than overlap them.
    EXPECT_LE(simple->geometry().right(), publishing->geometry().left());
    EXPECT_LE(audit->geometry().right(), status.Width());
    EXPECT_EQ(status.FieldText("publishing"), "P");
    EXPECT_EQ(status.FieldFullText("audit"), "audit in full");
    // A field never set reads as empty.
    EXPECT_EQ(status.FieldText("never set"), "");
    EXPECT_EQ(status.SimpleText(), std::string(400, 'x'));
}

TEST(Controls, ButtonsClickOnlyWhenEnabledSpeedButtonsShowTheirLook) {
    TestForm form;
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));
    TButton button(&form);
    button.SetBounds(10, 10, 80, 30);
    int clicks = 0;
    button.OnClick = [&] { ++clicks; };
    QTest::mouseClick(button.Widget(), Qt::LeftButton);
    button.SetEnabled(false);
    QTest::mouseClick(button.Widget(), Qt::LeftButton);
    // The click on the disabled button was ignored, so the count stays at one.
    EXPECT_EQ(clicks, 1);

    TSpeedButton speed(&form);
    speed.SetBounds(10, 50, 80, 30);
    speed.OnClick = [&] { ++clicks; };
    // Speed buttons start out not flat.
    EXPECT_FALSE(speed.Flat());
    speed.SetFlat(true);
    EXPECT_TRUE(speed.Flat());
    QTest::mouseClick(speed.Widget(), Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
}

TEST(Fonts, TheDesignsFamiliesFindFacesOfThisSystem) {
    TestForm form;
    TLabel led(&form);
    led.SetFont({"LedNumber", 48, clBlue, false});
    // "LedNumber" maps to the DSEG7 Classic face, and clBlue gives pure blue text.
    EXPECT_EQ(QFontInfo(led.Widget()->font()).family(), "DSEG7 Classic");
    EXPECT_EQ(led.Widget()->palette().color(QPalette::WindowText), QColor(Qt::blue));
    TLabel song(&form);
    song.SetFont({"\xCB\xCE\xCC\xE5", 19, {}, false}); // 宋体
    // The GBK family name maps to AR PL UMing CN, and the size 19 is taken as pixels.
    EXPECT_EQ(QFontInfo(song.Widget()->font()).family(), "AR PL UMing CN");
    EXPECT_EQ(QFontInfo(song.Widget()->font()).pixelSize(), 19);
}

} // namespace
