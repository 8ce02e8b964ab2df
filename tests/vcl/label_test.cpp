#include "accessibility_events.h"

#include "Edit.h"
#include "GlyphCache.h"
#include "Label.h"
#include "Panel.h"
#include "StatusBar.h"
#include "gbk_text.h"
#include "test_form.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QPaintEvent>
#include <QScreen>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

class LabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        title.SetBounds(0, 9, 353, 25);
        editor.SetBounds(0, 8, 353, 33);
        editor.SetVisible(false);
        form.Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));
    }
    static void send(QWidget* Target, QEvent::Type Type, QPoint At = {5, 5}, quint64 Time = 0) {
        QMouseEvent event(Type, At, Target->mapToGlobal(At), Qt::LeftButton,
                          Type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        event.setTimestamp(Time);
        QCoreApplication::sendEvent(Target, &event);
    }

    TestForm form;
    TLabel title{&form};
    TEdit editor{&form};
};

// What assistive tools read: static text, the caption as shown, through the name and the text
// interface, and word of each change.
QString readText(QWidget* Widget) {
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(Widget)->textInterface();
    if (!text)
        return "<no text>";
    return text->text(0, text->characterCount());
}

TEST_F(LabelTest, GbkCaptionsReadBackByteForByteAndReadAsStaticText) {
    title.SetCaption("\xD6\xD8\xC1\xBF"); // 重量
    EXPECT_EQ(title.Caption(), "\xD6\xD8\xC1\xBF");
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(title.Widget());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::StaticText);
    EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8("重量"));
    EXPECT_EQ(readText(title.Widget()), QString::fromUtf8("重量"));
    ASSERT_NE(accessible->textInterface(), nullptr);
    EXPECT_EQ(accessible->textInterface()->characterCount(), 2);
    EXPECT_EQ(accessible->textInterface()->text(1, 2), QString::fromUtf8("量"));

    title.SetCaption("\x81"); // a lead byte without its trail
    EXPECT_EQ(title.Caption(), "\x81");
    title.SetCaption("<b>bold</b>");
    EXPECT_EQ(readText(title.Widget()), "<b>bold</b>");
    title.SetCaption("");
    EXPECT_EQ(readText(title.Widget()), "");
}

TEST_F(LabelTest, OnlyANewCaptionIsAnnounced) {
    AccessibilityEvents events;
    QWidget* widget = title.Widget();
    title.SetCaption("+12.3456g");
    EXPECT_EQ(events.count(widget, QAccessible::NameChanged), 1);
    title.SetCaption("+12.3456g");
    EXPECT_EQ(events.count(widget, QAccessible::NameChanged), 1);
    title.SetCaption("+12.3457g");
    EXPECT_EQ(events.count(widget, QAccessible::NameChanged), 2);
    EXPECT_EQ(readText(widget), "+12.3457g");
}

TEST_F(LabelTest, MouseMovesLeavesAndClicks) {
    int moves = 0, leaves = 0, clicks = 0;
    title.OnMouseMove = [&] { ++moves; };
    title.OnMouseLeave = [&] { ++leaves; };
    title.OnClick = [&] { ++clicks; };
    send(title.Widget(), QEvent::MouseMove);
    send(title.Widget(), QEvent::MouseMove);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(title.Widget(), &leave);
    send(title.Widget(), QEvent::MouseButtonPress);
    send(title.Widget(), QEvent::MouseButtonRelease, {400, 5}); // released outside: no click
    send(title.Widget(), QEvent::MouseButtonPress);
    send(title.Widget(), QEvent::MouseButtonRelease);
    EXPECT_EQ(moves, 2);
    EXPECT_EQ(leaves, 1);
    EXPECT_EQ(clicks, 1);
}

// The title's double click starts editing with its first click; its second click lands on the
// editor that has just appeared and must not end the editing at once.
TEST_F(LabelTest, ADoubleClickBegunOnTheTitleDoesNotEndTheEditing) {
    int ended = 0;
    title.OnClick = [&] {
        title.SetVisible(false);
        editor.SetText(title.Caption());
        editor.SetVisible(true);
    };
    editor.OnDblClick = [&] { ++ended; };
    send(title.Widget(), QEvent::MouseButtonPress);
    send(title.Widget(), QEvent::MouseButtonRelease);
    ASSERT_TRUE(editor.Visible());
    send(editor.Widget(), QEvent::MouseButtonDblClick);
    send(editor.Widget(), QEvent::MouseButtonRelease);
    EXPECT_EQ(ended, 0);

    // A double click of the editor's own: press, release, double click, release.
    send(editor.Widget(), QEvent::MouseButtonPress, {5, 5}, 1000);
    send(editor.Widget(), QEvent::MouseButtonRelease, {5, 5}, 1050);
    send(editor.Widget(), QEvent::MouseButtonDblClick, {5, 5}, 1100);
    send(editor.Widget(), QEvent::MouseButtonRelease, {5, 5}, 1150);
    EXPECT_EQ(ended, 1);
}

TEST_F(LabelTest, TheEditorsMouseMovesAreReported) {
    int moves = 0;
    editor.OnMouseMove = [&] { ++moves; };
    editor.SetVisible(true);
    send(editor.Widget(), QEvent::MouseMove);
    EXPECT_EQ(moves, 1);
}

// Counts what makes a widget paint or its parent lay out again.
class RepaintCounter : public QObject {
public:
    explicit RepaintCounter(QWidget* Widget) : widget(Widget) {
        Widget->installEventFilter(this);
        Widget->parentWidget()->installEventFilter(this);
    }
    bool eventFilter(QObject* Watched, QEvent* Event) override {
        if (Watched == widget && Event->type() == QEvent::Paint)
            ++paints;
        if (Event->type() == QEvent::LayoutRequest)
            ++layouts;
        return false;
    }

    QWidget* widget;
    int paints = 0;
    int layouts = 0;
};

// Readings set the same texts many times a second: only a change may cost a repaint.
TEST_F(LabelTest, TheSameTextAgainNeitherRepaintsNorLaysOut) {
    TStatusBar status(&form);
    status.Widget()->show();
    struct Case {
        const char* name;
        QWidget* widget;
        std::function<void(const std::string&)> set;
    };
    const Case cases[] = {
        {"label", title.Widget(), [&](const std::string& Text) { title.SetCaption(Text); }},
        {"status bar", status.Widget()->findChild<QLabel*>(),
         [&](const std::string& Text) { status.SetSimpleText(Text); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepaintCounter counter(c.widget);
        c.set("+12.3456g");
        ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }));
        QCoreApplication::processEvents();
        counter.paints = counter.layouts = 0;
        c.set("+12.3456g");
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(counter.paints, 0);
        EXPECT_EQ(counter.layouts, 0);
        c.set("+12.3457g");
        EXPECT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; })) << "a change shows";
    }
}

// A label placed by its bounds keeps them: a new caption repaints it and lays out nothing.
TEST_F(LabelTest, ANewCaptionAsksNoLayoutAndBoundsStillApply) {
    RepaintCounter counter(title.Widget());
    for (const char* text : {"+12.3456g", "-0.1g", "+1234.5678g"})
        title.SetCaption(text);
    ASSERT_TRUE(QTest::qWaitFor([&] { return counter.paints > 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(counter.layouts, 0);
    title.SetBounds(2, 3, 200, 40);
    EXPECT_EQ(title.Widget()->geometry(), QRect(2, 3, 200, 40));
    title.SetBounds(0, 9, 353, 25);
    EXPECT_EQ(title.Widget()->geometry(), QRect(0, 9, 353, 25));
}

} // namespace

namespace {

// Where a picture differs from its top-left pixel, the background.
QRect inkOf(const QImage& Picture) {
    const QRgb background = Picture.pixel(0, 0);
    QRect ink;
    for (int y = 0; y < Picture.height(); ++y)
        for (int x = 0; x < Picture.width(); ++x)
            if (Picture.pixel(x, y) != background)
                ink |= QRect(x, y, 1, 1);
    return ink;
}

Qt::Alignment qtAlignment(TAlignment Value) {
    switch (Value) {
    case taCenter:
        return Qt::AlignCenter;
    case taRightJustify:
        return Qt::AlignRight | Qt::AlignVCenter;
    case taLeftJustify:
        break;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

bool close(QRgb A, QRgb B) {
    return std::abs(qRed(A) - qRed(B)) <= 64 && std::abs(qGreen(A) - qGreen(B)) <= 64 &&
           std::abs(qBlue(A) - qBlue(B)) <= 64;
}

// Where A has no pixel of about the same colour in B at most one pixel away.
std::vector<bool> unmatched(const QImage& A, const QImage& B) {
    std::vector<bool> mask(std::size_t(A.width() * A.height()));
    for (int y = 0; y < A.height(); ++y)
        for (int x = 0; x < A.width(); ++x) {
            bool matched = false;
            for (int dy = -1; dy <= 1 && !matched; ++dy)
                for (int dx = -1; dx <= 1 && !matched; ++dx)
                    matched =
                        B.valid(x + dx, y + dy) && close(A.pixel(x, y), B.pixel(x + dx, y + dy));
            mask[std::size_t(y * A.width() + x)] = !matched;
        }
    return mask;
}

// Glyphs placed on whole pixels differ from the toolkit's drawing only along their edges, in
// lines one pixel thin. Counts the unmatched pixels that are more than that, with unmatched
// pixels on all four sides: a missing or extra mark (a point, a sign), a wrong face, size or
// colour.
int differingAreas(const QImage& A, const QImage& B) {
    int count = 0;
    for (const auto& [from, to] : {std::pair{&A, &B}, std::pair{&B, &A}}) {
        const std::vector<bool> mask = unmatched(*from, *to);
        const int w = from->width();
        const auto at = [&](int x, int y) { return mask[std::size_t(y * w + x)]; };
        for (int y = 1; y + 1 < from->height(); ++y)
            for (int x = 1; x + 1 < w; ++x)
                count += at(x, y) && at(x - 1, y) && at(x + 1, y) && at(x, y - 1) && at(x, y + 1);
    }
    return count;
}

// The reading is drawn from glyphs rendered once; it must look as the toolkit draws the text,
// the fallback face's '+' (and the taller line it makes) included.
TEST(LabelGlyphs, AReadingLooksAsTheToolkitDrawsIt) {
    TestForm form;
    TLabel weight(&form);
    weight.SetFont(TFont{"LedNumber", 48, clBlue, false});
    weight.SetAlignment(taCenter);
    weight.SetBounds(0, 0, 340, 92);
    QLabel reference(form.Widget());
    reference.setTextFormat(Qt::PlainText);
    reference.setFont(weight.Widget()->font());
    reference.setPalette(weight.Widget()->palette());
    reference.setGeometry(0, 100, 340, 92);
    form.Show();
    struct Case {
        const char* caption;
        TAlignment alignment;
    };
    for (const Case c : {Case{"0.00g", taCenter}, Case{"+0012.3456g", taCenter},
                         Case{"-1234.5678kg", taCenter}, Case{" 1 ", taCenter},
                         Case{"+0012.3456g", taLeftJustify}, Case{"+0012.3456g", taRightJustify},
                         Case{"重量 12.5g", taCenter}, Case{"通信正常", taLeftJustify}}) {
        SCOPED_TRACE(std::string(c.caption) + " " + std::to_string(int(c.alignment)));
        weight.SetAlignment(c.alignment);
        weight.SetCaption(utf8ToGbk(c.caption));
        reference.setAlignment(qtAlignment(c.alignment));
        reference.setText(QString::fromUtf8(c.caption));
        const QImage drawn = weight.Widget()->grab().toImage();
        const QImage expected = reference.grab().toImage();
        const QRect inkDrawn = inkOf(drawn);
        const QRect inkExpected = inkOf(expected);
        ASSERT_FALSE(inkExpected.isEmpty());
        EXPECT_LE(std::abs(inkDrawn.left() - inkExpected.left()), 1);
        EXPECT_LE(std::abs(inkDrawn.right() - inkExpected.right()), 1);
        EXPECT_LE(std::abs(inkDrawn.top() - inkExpected.top()), 1);
        EXPECT_LE(std::abs(inkDrawn.bottom() - inkExpected.bottom()), 1);
        EXPECT_EQ(differingAreas(drawn, expected), 0);
    }

    // A new colour or size is drawn as such, not from the glyphs rendered before.
    weight.SetAlignment(taCenter);
    weight.SetFont(TFont{"LedNumber", 30, clRed, false});
    reference.setFont(weight.Widget()->font());
    reference.setPalette(weight.Widget()->palette());
    reference.setAlignment(Qt::AlignCenter);
    const QImage drawn = weight.Widget()->grab().toImage();
    const QImage expected = reference.grab().toImage();
    const QRect inkExpected = inkOf(expected);
    EXPECT_EQ(inkOf(drawn).height(), inkExpected.height());
    EXPECT_EQ(differingAreas(drawn, expected), 0);
}

// Kerned pairs ("AV", "To", "Ta", "Yo") stand closer than their glyphs' own advances: a caption
// holding them must be laid out by the toolkit. The title's Song face kerns nothing here, but the
// face a title may fall back to (DejaVu Sans) does.
TEST(LabelGlyphs, ATitleWithKerningLooksAsTheToolkitDrawsIt) {
    TestForm form;
    TLabel title(&form);
    title.SetAlignment(taCenter);
    title.SetBounds(0, 0, 353, 25);
    QLabel reference(form.Widget());
    reference.setTextFormat(Qt::PlainText);
    reference.setAlignment(Qt::AlignCenter);
    reference.setGeometry(0, 40, 353, 25);
    form.Show();
    for (const char* face : {"宋体", "DejaVu Sans"}) {
        title.SetFont(TFont{utf8ToGbk(face), 25, std::nullopt, false});
        reference.setFont(title.Widget()->font());
        reference.setPalette(title.Widget()->palette());
        for (const char* caption : {"AVAVAVAV To Ta Yo", "Lab 3: AV", "2024-5-6 9:03:07"}) {
            SCOPED_TRACE(std::string(face) + ": " + caption);
            title.SetCaption(caption);
            reference.setText(QString::fromUtf8(caption));
            const QImage drawn = title.Widget()->grab().toImage();
            const QImage expected = reference.grab().toImage();
            const QRect inkDrawn = inkOf(drawn);
            const QRect inkExpected = inkOf(expected);
            ASSERT_FALSE(inkExpected.isEmpty());
            EXPECT_LE(std::abs(inkDrawn.left() - inkExpected.left()), 1);
            EXPECT_LE(std::abs(inkDrawn.right() - inkExpected.right()), 1);
            EXPECT_EQ(differingAreas(drawn, expected), 0);
        }
    }
}

// What the cache still draws: the readings in the LED face, dates in a face without kerning.
TEST(LabelGlyphs, ReadingsAndDatesKeepTheCachedDrawing) {
    TestForm form;
    TLabel sample(&form);
    const auto faceOf = [&](const char* Face, int Size) {
        sample.SetFont(TFont{utf8ToGbk(Face), Size, std::nullopt, false});
        return sample.Widget()->font();
    };
    const QFont led = faceOf("LedNumber", 48);
    const QFont song = faceOf("宋体", 25);
    const QFont kerning = faceOf("DejaVu Sans", 25);
    ASSERT_LT(QFontMetricsF(kerning).horizontalAdvance("AV"),
              QFontMetricsF(kerning).horizontalAdvance("A") +
                  QFontMetricsF(kerning).horizontalAdvance("V"))
        << "DejaVu Sans should kern AV (Debian fonts-dejavu-core)";
    GlyphCache cache;
    for (const char* reading : {"+0012.3456g", "-1234.5678kg", "0.00g"})
        EXPECT_TRUE(cache.handles(reading, led)) << reading;
    EXPECT_TRUE(cache.handles("2024-5-6 9:03:07", song));
    EXPECT_FALSE(cache.handles("AVAVAVAV To Ta Yo", kerning));
    EXPECT_FALSE(cache.handles("To", kerning));
}

// Records the region of each paint a widget gets.
class PaintRegions : public QObject {
public:
    explicit PaintRegions(QWidget* Widget) { Widget->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* Event) override {
        if (Event->type() == QEvent::Paint)
            regions.push_back(static_cast<QPaintEvent*>(Event)->region());
        return false;
    }
    std::vector<QRegion> regions;
};

// Sets each caption in turn; what the window then shows (its backing store) must be what a full
// repaint gives: nothing of the old text left behind, nothing around the label touched.
void expectEachCaptionShownAsDrawnWhole(TestForm& Form, TLabel& Label, const QRect& Area,
                                        std::initializer_list<const char*> Captions) {
    PaintRegions painted(Label.Widget());
    for (const char* caption : Captions) {
        SCOPED_TRACE(caption);
        painted.regions.clear();
        const bool changes = utf8ToGbk(caption) != Label.Caption();
        Label.SetCaption(utf8ToGbk(caption));
        if (changes)
            ASSERT_TRUE(QTest::qWaitFor([&] { return !painted.regions.empty(); }));
        QTest::qWait(20);
        QCoreApplication::processEvents();
        const QImage shown = Form.Widget()
                                 ->screen()
                                 ->grabWindow(Form.Widget()->winId())
                                 .toImage()
                                 .copy(Area)
                                 .convertToFormat(QImage::Format_RGB32);
        const QImage full =
            Form.Widget()->grab(Area).toImage().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(shown, full);
    }
}

// A new reading repaints only the ink that changes, down to the digits that differ; the panel's
// bevel stays intact.
TEST(LabelGlyphs, ANewReadingRepaintsItsInkAndLeavesNothingBehind) {
    TestForm form;
    TPanel panel(&form);
    panel.SetBevelOuter(bvLowered);
    panel.SetBounds(8, 46, 340, 92);
    TLabel weight(&panel);
    weight.SetFont(TFont{"LedNumber", 48, clBlue, false});
    weight.SetAlignment(taCenter);
    weight.SetBounds(0, 0, 340, 92);
    weight.SetCaption("+0012.3456g");
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));
    QCoreApplication::processEvents();
    expectEachCaptionShownAsDrawnWhole(form, weight, QRect(8, 46, 340, 92),
                                       {"+0012.3457g", "1g", "-1234.5678kg", "0.00g", " ", "重量",
                                        "+0000.0001g", "+0000.0001g", "+0000.0002g", "+0010.0002g",
                                        "-0010.0012g", "-0010.0012kg", "+0010.0012g", "0.00g"});
    PaintRegions painted(weight.Widget());
    // Between two readings as the window shows them the repaint is the digits' band, inside the
    // bevel.
    painted.regions.clear();
    weight.SetCaption("+12.3456g");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !painted.regions.empty(); }));
    painted.regions.clear();
    weight.SetCaption("+12.3457g");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !painted.regions.empty(); }));
    for (const QRegion& r : painted.regions) {
        EXPECT_LT(r.boundingRect().height(), 92);
        EXPECT_TRUE(QRect(1, 1, 338, 90).contains(r.boundingRect()));
    }
}

// A date in a face whose digits differ in width: a digit that changes moves the ones after it,
// which are repainted too.
TEST(LabelGlyphs, ADateThatShiftsRepaintsWhatMoved) {
    TestForm form;
    TLabel date(&form);
    date.SetFont(TFont{utf8ToGbk("宋体"), 19, std::nullopt, false});
    date.SetBounds(100, 144, 248, 24);
    date.SetCaption("2024-5-6 9:03:07");
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));
    QCoreApplication::processEvents();
    expectEachCaptionShownAsDrawnWhole(form, date, QRect(100, 144, 248, 24),
                                       {"2024-5-6 9:03:11", "2024-5-16 9:03:11",
                                        "2024-11-16 19:59:59", "2024-5-6 9:03:07",
                                        "2024-5-6 9:03:08"});
}

} // namespace

namespace {

// The text each paint of a label drew, and when.
class PaintLog : public QObject {
public:
    explicit PaintLog(TLabel& Label) : label(Label) { Label.Widget()->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* Event) override {
        if (Event->type() == QEvent::Paint)
            paints.push_back({label.Caption(), clock.elapsed()});
        return false;
    }
    struct Paint {
        std::string caption;
        qint64 atMs;
    };
    TLabel& label;
    QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    std::vector<Paint> paints;
};

// Readings come up to 74 times a second; the screen is repainted at most about 30 times a
// second, while the text, and what a screen reader reads, are the newest at once.
TEST(LabelPacing, ABurstRepaintsAtMostEvery34MsAndEndsWithItsLastReading) {
    TestForm form;
    TLabel weight(&form);
    weight.SetFont(TFont{"LedNumber", 48, clBlue, false});
    weight.SetBounds(0, 0, 340, 92);
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));
    QTest::qWait(50);
    PaintLog log(weight);
    std::string last;
    for (int i = 0; i < 40; ++i) {
        last = "+0012." + std::to_string(3400 + i) + "g";
        weight.SetCaption(last);
        EXPECT_EQ(readText(weight.Widget()).toStdString(), last);
        QTest::qWait(13);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return !log.paints.empty() && log.paints.back().caption == last;
    })) << "the burst's last reading is painted";
    QTest::qWait(100);
    EXPECT_EQ(log.paints.back().caption, last);
    EXPECT_LT(log.paints.size(), 40u) << "not one repaint per reading";
    for (std::size_t i = 1; i < log.paints.size(); ++i)
        EXPECT_GE(log.paints[i].atMs - log.paints[i - 1].atMs, 33) << "paint " << i;
}

// After a quiet spell nothing is held back: the repaint is asked for as the text is set, so the
// next pass of the event loop paints it, with no timer to wait for.
TEST(LabelPacing, AReadingAfterAQuietSpellIsPaintedAtOnce) {
    TestForm form;
    TLabel weight(&form);
    weight.SetBounds(0, 0, 340, 92);
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.Widget()));
    PaintLog log(weight);
    for (const char* reading : {"+0012.3456g", "+0012.3457g", "-0000.0001g"}) {
        SCOPED_TRACE(reading);
        QTest::qWait(60);
        log.paints.clear();
        weight.SetCaption(reading);
        for (int pass = 0; pass < 3 && log.paints.empty(); ++pass)
            QCoreApplication::sendPostedEvents();
        ASSERT_FALSE(log.paints.empty());
        EXPECT_EQ(log.paints.front().caption, reading);
    }
}

} // namespace
