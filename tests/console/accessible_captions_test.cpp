// What a screen reader gets of the window's captions: static text it can read, and word of every
// new reading.
#include "exchange_fixture.h"

#include "../vcl/accessibility_events.h"

#include <QAccessible>

#include <vector>

namespace {

// What a screen reader reads of a widget through its text interface.
QString readText(QWidget* Widget) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(Widget);
    if (!accessible || !accessible->textInterface())
        return "<no text>";
    QAccessibleTextInterface* text = accessible->textInterface();
    return text->text(0, text->characterCount());
}

TEST_F(ExchangeTest, EveryCaptionIsStaticTextThatAssistiveToolsRead) {
    startWithScaleNo("1");
    const std::vector<std::pair<TLabel*, const char*>> captions = {
        {&form->Label1, "电子天平称重显示窗口"},
        {&form->Label2, "0.00g"},
        {&form->Label3, "称重时间"},
        {&form->Label5, "通信端口"},
        {&form->Label9, "天平编号"},
        {&form->Label7, "采样间隔"},
        {&form->Label8, "10ms"},
    };
    for (const auto& [label, utf8] : captions) {
        SCOPED_TRACE(utf8);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label->Widget());
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::StaticText);
        EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromUtf8(utf8));
        EXPECT_EQ(readText(label->Widget()), QString::fromUtf8(utf8));
    }

    // The time of the reading, read as it shows.
    const QString time = QString::fromStdString(gbkToUtf8(form->Label10.Caption()));
    ASSERT_FALSE(time.isEmpty());
    EXPECT_EQ(readText(form->Label10.Widget()), time);
}

TEST_F(ExchangeTest, ANewReadingIsAnnouncedAndReadAsShown) {
    startWithScaleNo("1");
    AccessibilityEvents events;
    QWidget* weight = form->Label2.Widget();

    reply(textBytes("-0012.5000g"));
    ASSERT_TRUE(waitFor([&] { return form->Label2.Caption() == "-12.5000g"; }));
    EXPECT_EQ(events.count(weight, QAccessible::NameChanged), 1);
    EXPECT_EQ(readText(weight), "-12.5000g");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(weight)->text(QAccessible::Name), "-12.5000g");

    // The same reading again changes nothing to announce.
    reply(textBytes("-0012.5000g"));
    ASSERT_TRUE(settle(2));
    EXPECT_EQ(events.count(weight, QAccessible::NameChanged), 1);

    reply(textBytes("+0000.1234g"));
    ASSERT_TRUE(waitFor([&] { return form->Label2.Caption() == "+0.1234g"; }));
    EXPECT_EQ(events.count(weight, QAccessible::NameChanged), 2);
    EXPECT_EQ(readText(weight), "+0.1234g");
}

} // namespace
