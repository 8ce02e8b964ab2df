/*
 * Drives the window through start-up and close with the FormTest fixture: each test writes cfg.ini
 * (or leaves it out), starts the window, checks the texts, the port opened, the enabled controls
 * and the boxes raised, then closes it and reads back what was written. Cases cover defaults,
 * keeping lines the program does not own, parsing of SampleInterval and AutoSample, port names
 * that match no item, ports that fail to open, the digit filter on the number fields, and a
 * settings file that cannot be written at close. The parameterised suites name each row by its
 * settings text through PrintTo.
 */
#include "form_fixture.h"

#include "Comm32Error.h"
#include "IniFile.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <filesystem>

namespace {

// The controls that follow the link: all enabled while the port is open, all disabled after a
// failed opening, while Button10, the fields and the selector stay usable.
std::vector<TControl*> nineButtons(TForm1& f) {
    return {&f.Button1, &f.Button2, &f.Button3,      &f.Button4,     &f.Button6,
            &f.Button7, &f.Button9, &f.SpeedButton2, &f.SpeedButton3};
}

// With only [ports] in the file every other value comes from the defaults, and no box is raised.
TEST_F(FormTest, WithoutSettingsShowsDefaultsOpensCom1AndWritesAllKeysAtClose) {
    writeCfg(portsSection());
    start();
    EXPECT_EQ(form->Label1.Caption(), gbk("电子天平称重显示窗口"));
    EXPECT_EQ(form->ComboBox1.Text(), gbk("串口一"));
    EXPECT_EQ(form->Edit2.Text(), "1");
    EXPECT_EQ(form->Edit1.Text(), "50");
    EXPECT_EQ(form->Timer1.Interval(), 50u);
    EXPECT_FALSE(form->Timer1.Enabled());
    EXPECT_FALSE(form->AutoSampling);
    EXPECT_FALSE(form->AutoSaving);
    EXPECT_EQ(form->RecordFile.Number(), 0);
    EXPECT_TRUE(form->HsCommDevice1.fGetActive());
    EXPECT_EQ(device(), com1.path());
    EXPECT_FALSE(form->Label10.Caption().empty());
    EXPECT_EQ(form->StatusBar1.SimpleText(), gbk("空闲状态"));
    EXPECT_EQ(form->ComboBox1.Style(), csDropDown);
    for (TControl* c : nineButtons(*form))
        EXPECT_TRUE(c->Enabled());
    EXPECT_TRUE(boxes.empty());

    // The settings are written during this close, so the file is read only afterwards.
    form->Button10.Click();
    EXPECT_FALSE(form->HsCommDevice1.fGetActive());
    EXPECT_FALSE(form->Widget()->isVisible());
    // [ports] is kept as it was, and sec1 to sec5 are appended in that order with the file's LF
    // line endings.
    EXPECT_EQ(readFile(cfgPath()), portsSection() + "[sec1]\nTitle=" + gbk("电子天平称重显示窗口") +
                                       "\n[sec2]\nPortNo=" + gbk("串口一") +
                                       "\n[sec3]\nScaleNo=1\n[sec4]\nSampleInterval=50\n"
                                       "[sec5]\nAutoSample=false\n");
}

// With no file there is no [ports] entry, so COM1 leads to the fixture's dev/ttyS0 link, which
// reaches com1's pseudo-terminal, and the opening succeeds. Title and PortNo hold GBK text, so
// only their keys are looked for.
TEST_F(FormTest, MissingSettingsFileOpensTheFirstDefaultDeviceAndIsCreatedAtClose) {
    start();
    EXPECT_EQ(form->HsCommDevice1.fGetPort(), 1);
    EXPECT_EQ(device(), defaultDevice(1));
    EXPECT_TRUE(form->HsCommDevice1.fGetActive());
    EXPECT_TRUE(boxes.empty());
    form->Close();
    const std::string written = readFile(cfgPath());
    for (const char* key :
         {"Title=", "PortNo=", "ScaleNo=1\n", "SampleInterval=50\n", "AutoSample=false\n"})
        EXPECT_NE(written.find(key), std::string::npos) << key;
}

// Comment lines, CRLF endings, an upper-case section name, spaces around key and value, unknown
// keys and sections, and a line of bytes without '=' all survive the rewrite.
TEST_F(FormTest, CloseKeepsEverythingTheProgramDoesNotOwn) {
    const std::string kept = "; \xB2\xE2\xCA\xD4 operator notes\r\n" + portsSection() +
                             "[SEC1]\r\n"
                             "title = " +
                             gbk("一号天平") +
                             " \r\n"
                             "Colour=blue\r\n"
                             "\r\n"
                             "[other]\r\n"
                             "\xFF\xFE odd bytes without equals\r\n"
                             "[sec5]\r\n"
                             "AutoSample=TRUE\r\n";
    writeCfg(kept);
    start();
    EXPECT_EQ(form->Label1.Caption(), gbk("一号天平"));
    EXPECT_FALSE(form->AutoSampling);
    form->Close();
    // SEC1's title is found regardless of case and rewritten in place as "Title=" without the
    // spaces; sec5 is updated in place; the missing sec2 to sec4 are appended at the end using
    // CRLF like the rest of the file.
    EXPECT_EQ(readFile(cfgPath()), "; \xB2\xE2\xCA\xD4 operator notes\r\n" + portsSection() +
                                       "[SEC1]\r\n"
                                       "Title=" +
                                       gbk("一号天平") +
                                       "\r\n"
                                       "Colour=blue\r\n"
                                       "\r\n"
                                       "[other]\r\n"
                                       "\xFF\xFE odd bytes without equals\r\n"
                                       "[sec5]\r\n"
                                       "AutoSample=false\r\n"
                                       "[sec2]\r\nPortNo=" +
                                       gbk("串口一") +
                                       "\r\n"
                                       "[sec3]\r\nScaleNo=1\r\n"
                                       "[sec4]\r\nSampleInterval=50\r\n");
}

// Text follows "SampleInterval=", Interval is the expected timer interval, Shown is Edit1's
// expected text, and ErrorBox is the text of the one expected error box.
struct IntervalCase {
    const char* Text;
    std::uint32_t Interval;
    const char* Shown;
    const char* ErrorBox; // nullptr: none
};

// The list of tests shows each case by the text it starts with.
void PrintTo(const IntervalCase& c, std::ostream* os) {
    *os << "SampleInterval \"" << c.Text << '"';
}

class SampleInterval : public FormTest, public testing::WithParamInterface<IntervalCase> {};

// Values from 10 to 999 inclusive are used, with fractions cut off for the timer while Edit1 keeps
// the text as written ("12.7" gives 12 and shows "12.7"). Anything outside that range gives 25 and
// shows "25". Text that is not a number also raises an error box, yet the start-up still
// completes.
TEST_P(SampleInterval, BecomesTimer1sIntervalOr25) {
    const auto& c = GetParam();
    writeCfg(portsSection() + "[sec4]\nSampleInterval=" + c.Text + "\n");
    start();
    EXPECT_EQ(form->Timer1.Interval(), c.Interval);
    EXPECT_FALSE(form->Timer1.Enabled());
    EXPECT_EQ(form->Edit1.Text(), c.Shown);
    if (c.ErrorBox) {
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].Kind, TMessageKind::Error);
        EXPECT_EQ(boxes[0].Text, c.ErrorBox);
    } else {
        EXPECT_TRUE(boxes.empty());
    }
    // Whatever the interval, the start-up is finished.
    EXPECT_TRUE(form->HsCommDevice1.fGetActive());
    EXPECT_TRUE(form->Button1.Enabled());
    EXPECT_FALSE(form->Label10.Caption().empty());
    EXPECT_EQ(form->StatusBar1.SimpleText(), gbk("空闲状态"));
}

// The bounds 10 and 999 are kept while 9 and 1000 fall back to 25, so the range is closed at both
// ends.
INSTANTIATE_TEST_SUITE_P(
    Table, SampleInterval,
    testing::Values(IntervalCase{"10", 10, "10", nullptr}, IntervalCase{"999", 999, "999", nullptr},
                    IntervalCase{"9", 25, "25", nullptr}, IntervalCase{"0", 25, "25", nullptr},
                    IntervalCase{"1000", 25, "25", nullptr}, IntervalCase{"-5", 25, "25", nullptr},
                    IntervalCase{"12.7", 12, "12.7", nullptr},
                    IntervalCase{"999.9", 999, "999.9", nullptr},
                    // Would wrap to 50 as an unsigned 32-bit count.
                    IntervalCase{"4294967346", 25, "25", nullptr},
                    IntervalCase{"1e300", 25, "25", nullptr},
                    IntervalCase{"abc", 25, "25", "'abc' is not a valid floating point value."},
                    IntervalCase{"", 25, "25", "'' is not a valid floating point value."}));

struct AutoSampleCase {
    const char* Text;
    bool On;
};

void PrintTo(const AutoSampleCase& c, std::ostream* os) {
    *os << "AutoSample \"" << c.Text << '"';
}

class AutoSample : public FormTest, public testing::WithParamInterface<AutoSampleCase> {};

// Only "true", with surrounding blanks ignored but case counting, turns the mode on. The timer
// stays off even then, and the value is written back in lowercase, so "TRUE" comes back as
// "false".
TEST_P(AutoSample, OnlyExactlyTrueRestoresTheModeAndIsWrittenBack) {
    const auto& c = GetParam();
    writeCfg(portsSection() + "[sec5]\nAutoSample=" + c.Text + "\n");
    start();
    EXPECT_EQ(form->AutoSampling, c.On);
    EXPECT_EQ(form->SpeedButton2.Flat(), c.On);
    EXPECT_FALSE(form->Timer1.Enabled());
    EXPECT_TRUE(form->ComboBox1.Enabled());
    // With the link open the mode decides the command buttons; Button7 follows auto-save.
    EXPECT_EQ(form->Button6.Enabled(), !c.On);
    EXPECT_EQ(form->Button1.Enabled(), !c.On);
    EXPECT_TRUE(form->Button7.Enabled());
    EXPECT_TRUE(form->SpeedButton2.Enabled());
    form->Close();
    EXPECT_EQ(TIniFile(cfgPath()).ReadString("sec5", "AutoSample", ""), c.On ? "true" : "false");
}

INSTANTIATE_TEST_SUITE_P(Table, AutoSample,
                         testing::Values(AutoSampleCase{"true", true},
                                         AutoSampleCase{"TRUE", false},
                                         AutoSampleCase{"True", false},
                                         AutoSampleCase{" true ", true},
                                         AutoSampleCase{"yes", false}));

// "COM3" matches no item of the selector, so port 2 is opened; the selector still shows the name,
// and the name is written back unchanged.
TEST_F(FormTest, PortNameMatchingNoPortOpensCom2AndIsWrittenBack) {
    writeCfg(portsSection() + "[sec2]\nPortNo=COM3\n");
    start();
    EXPECT_EQ(form->HsCommDevice1.fGetPort(), 2);
    EXPECT_EQ(device(), com2.path());
    EXPECT_TRUE(form->HsCommDevice1.fGetActive());
    EXPECT_EQ(form->ComboBox1.Text(), "COM3");
    form->Close();
    EXPECT_EQ(TIniFile(cfgPath()).ReadString("sec2", "PortNo", ""), "COM3");
}

// COM1 leads to a path that does not exist, so the opening at start fails and raises one box of
// kind Message.
TEST_F(FormTest, FailedOpeningEmptiesTheSelectorAndLeavesOnlyExitAndFieldsUsable) {
    const std::string missing = dir.path("no-such-tty");
    writeCfg("[ports]\nCOM1=" + missing + "\nCOM2=" + com2.path() + "\n");
    start();
    EXPECT_FALSE(form->HsCommDevice1.fGetActive());
    EXPECT_EQ(form->ComboBox1.Text(), "");
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Kind, TMessageKind::Message);
    const std::string firstLine = EComm32Error(ecOpenPort).what();
    // Checked as a prefix: the first line is the port-opening error, then the device path and ":
    // ", followed by the system's reason, which varies.
    EXPECT_EQ(boxes[0].Text.rfind(firstLine + "\n" + missing + ": ", 0), 0u) << boxes[0].Text;
    for (TControl* c : nineButtons(*form))
        EXPECT_FALSE(c->Enabled());
    EXPECT_TRUE(form->Button10.Enabled());
    EXPECT_TRUE(form->ComboBox1.Enabled());
    EXPECT_TRUE(form->Edit1.Enabled());
    EXPECT_TRUE(form->Edit2.Enabled());
    EXPECT_EQ(form->StatusBar1.SimpleText(), gbk("空闲状态"));

    // Another port can still be chosen.
    pickPort(1);
    EXPECT_TRUE(form->HsCommDevice1.fGetActive());
    EXPECT_EQ(device(), com2.path());
    for (TControl* c : nineButtons(*form))
        EXPECT_TRUE(c->Enabled());
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(FormTest, AFailedStartKeepsTheConfiguredPortForTheNextStart) {
    const std::string adapter = dir.path("adapter");
    // The adapter link is not created yet, so the first start fails to open COM1.
    writeCfg("[ports]\nCOM1=" + adapter + "\nCOM2=" + com2.path() +
             "\n[sec2]\nPortNo=" + gbk("串口一") + "\n");
    start();
    EXPECT_FALSE(form->HsCommDevice1.fGetActive());
    EXPECT_EQ(form->ComboBox1.Text(), "");
    form->Close();
    // Even though the selector was emptied, PortNo keeps the operator's 串口一 rather than being
    // cleared or replaced by COM2.
    EXPECT_EQ(TIniFile(cfgPath()).ReadString("sec2", "PortNo", ""), gbk("串口一"));
    form.reset();

    // The adapter is back: the next start opens the port the operator chose, not COM2.
    std::filesystem::create_symlink(com1.path(), adapter);
    start();
    EXPECT_TRUE(form->HsCommDevice1.fGetActive());
    EXPECT_EQ(form->HsCommDevice1.fGetPort(), 1);
    EXPECT_EQ(form->ComboBox1.Text(), gbk("串口一"));
}

// COM2 leads nowhere, so picking it fails; the name written back is the one that was picked, not
// the 串口一 that was working before.
TEST_F(FormTest, AChosenPortThatFailsToOpenIsTheOneWrittenBack) {
    writeCfg("[ports]\nCOM1=" + com1.path() + "\nCOM2=" + dir.path("unplugged") + "\n");
    start();
    pickPort(1);
    EXPECT_FALSE(form->HsCommDevice1.fGetActive());
    EXPECT_EQ(form->ComboBox1.Text(), "");
    form->Close();
    EXPECT_EQ(TIniFile(cfgPath()).ReadString("sec2", "PortNo", ""), gbk("串口二"));
}

// The only entry, COM2, leads nowhere; COM3 falls back to port 2, and the unmatched name is still
// written back as it was.
TEST_F(FormTest, AnUnknownPortNameThatFailsToOpenIsWrittenBackAsItWas) {
    writeCfg("[ports]\nCOM2=" + dir.path("unplugged") + "\n[sec2]\nPortNo=COM3\n");
    start();
    EXPECT_EQ(form->HsCommDevice1.fGetPort(), 2);
    EXPECT_FALSE(form->HsCommDevice1.fGetActive());
    EXPECT_EQ(form->ComboBox1.Text(), "");
    form->Close();
    EXPECT_EQ(TIniFile(cfgPath()).ReadString("sec2", "PortNo", ""), "COM3");
}

// Picking the port that is already open closes it and opens it again; afterwards the selector
// becomes a pick list, where at start it was csDropDown.
TEST_F(FormTest, ChoosingThePortAgainClosesAndReopensIt) {
    writeCfg(portsSection());
    start();
    int modemLineNotes = 0;
    // The notes count only when the EV_MODEM_LINES bit is set; they arrive through the event loop,
    // so waitFor has to pump it.
    form->HsCommDevice1.OnCommNotify = [&](void*, std::uint32_t bits) {
        if (bits & EV_MODEM_LINES)
            ++modemLineNotes;
    };
    pickPort(0);
    EXPECT_TRUE(form->HsCommDevice1.fGetActive());
    EXPECT_EQ(form->ComboBox1.Style(), csDropDownList);
    EXPECT_EQ(form->ComboBox1.Text(), gbk("串口一"));
    // One note for the closing, one for the opening.
    EXPECT_TRUE(waitFor([&] { return modemLineNotes >= 2; })) << modemLineNotes;

    pickPort(1);
    EXPECT_EQ(form->HsCommDevice1.fGetPort(), 2);
    EXPECT_EQ(device(), com2.path());
    EXPECT_TRUE(form->HsCommDevice1.fGetActive());
    EXPECT_EQ(form->ComboBox1.Items().size(), 8u);
    EXPECT_EQ(form->StatusBar1.SimpleText(), gbk("空闲状态"));
}

// The key handlers take the key by reference and set it to 0 to drop it: only '0' to '9' and
// backspace pass unchanged, and bytes above 0x7F are dropped like other characters.
TEST_F(FormTest, NumberFieldsTakeOnlyDigitsAndBackspace) {
    writeCfg(portsSection());
    start();
    for (char key : {'a', '.', '-', ' ', '+', '\x1b', '\x7f', '\0', '\xD6', '\xB0', ':', '/'}) {
        char k1 = key, k2 = key;
        form->Edit1KeyPress(k1);
        form->Edit2KeyPress(k2);
        EXPECT_EQ(k1, 0) << int(key);
        EXPECT_EQ(k2, 0) << int(key);
    }
    for (char key : {'0', '5', '9', '\b'}) {
        char k1 = key, k2 = key;
        form->Edit1KeyPress(k1);
        form->Edit2KeyPress(k2);
        EXPECT_EQ(k1, key);
        EXPECT_EQ(k2, key);
    }

    // Typed for real: the filter sits between the keyboard and the field.
    form->Edit1.SetText("");
    // Letters, punctuation, a space and a key carrying a non-ASCII character are all dropped, so
    // only "1" and "2" reach the field.
    QTest::keyClicks(form->Edit1.Widget(), "1a.- ");
    QKeyEvent chinese(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString::fromUtf8("中"));
    QApplication::sendEvent(form->Edit1.Widget(), &chinese);
    QTest::keyClicks(form->Edit1.Widget(), "2");
    EXPECT_EQ(form->Edit1.Text(), "12");
    QTest::keyClick(form->Edit1.Widget(), Qt::Key_Backspace);
    EXPECT_EQ(form->Edit1.Text(), "1");
    form->Edit2.SetText("");
    QTest::keyClicks(form->Edit2.Widget(), "x7");
    EXPECT_EQ(form->Edit2.Text(), "7");
}

// With a folder in place of cfg.ini the write at close fails: one error box names the path and the
// system's reason, and the port is still closed and the window hidden.
TEST_F(FormTest, UnwritableSettingsAtCloseAreReportedAndTheWindowStillCloses) {
    writeCfg(portsSection());
    start();
    std::filesystem::remove(cfgPath());
    std::filesystem::create_directory(cfgPath());
    form->Close();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].Kind, TMessageKind::Error);
    EXPECT_EQ(boxes[0].Text, "Unable to write to " + cfgPath() + ".\nIs a directory.");
    EXPECT_FALSE(form->HsCommDevice1.fGetActive());
    EXPECT_FALSE(form->Widget()->isVisible());
}

} // namespace
