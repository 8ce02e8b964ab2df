// The window with [audit] in its settings: the chain beside the record file, the trail, the check
// before "追加", the entry before "覆盖", seals at close; and the settings that switch it on.
#include "exchange_fixture.h"

#include "../full_disk.h"
#include "../publish/broker.h"
#include "mqtt_publisher.h"

#include "audit_settings.h"
#include "stats_window.h"
#include "window_audit.h"
#include "window_parts.h"

#include "audit_trail.h"
#include "chain_check.h"
#include "digest.h"
#include "record_chain.h"
#include "seal_key.h"
#include "trail_check.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace {

// The fixed key that the sealing tests set up and then check the chain and the trail against.
const Digest Key0 =
    *digestFromHex("a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5");

// Sets an environment variable for the scope, putting back what was there.
class ScopedVariable {
public:
    // Keeps only the pointer to Name, so Name must outlive the object; the string literals used
    // here do.
    ScopedVariable(const char* Name, const std::string& Value) : name(Name) {
        if (const char* old = std::getenv(Name))
            saved = old;
        setenv(Name, Value.c_str(), 1);
    }
    // Restores the earlier value, or removes the variable if it was unset before.
    ~ScopedVariable() {
        if (saved)
            setenv(name, saved->c_str(), 1);
        else
            unsetenv(name);
    }

private:
    const char* name;
    std::optional<std::string> saved;
};

class AuditedWindow : public ExchangeTest {
protected:
    void SetUp() override {
        ExchangeTest::SetUp();
        // Every box is recorded in boxes. Every question is answered with the index in answer,
        // which tests set to 1 for 追加 and 0 for 覆盖.
        setMessageSinkForTesting(
            [this](TMessageKind kind, const std::string& text) {
                boxes.push_back({kind, text});
            },
            [this](const std::string&, const std::vector<std::string>&) { return answer; });
        // The save dialog returns chosen, so the record file becomes rec.TXT (recordPath).
        TSaveDialog::setTestHook([this](const std::string&) { return chosen; });
    }
    void TearDown() override {
        // parts and session are built from the form, so they are destroyed before the base
        // teardown; the dialog hook is cleared last.
        parts.reset();
        session.reset();
        ExchangeTest::TearDown();
        TSaveDialog::setTestHook(nullptr);
    }

    void startAudited(const std::string& Audit = "[audit]\nEnabled=true\n") {
        // startWindowAudit returns null when the settings leave auditing off. parts reports to a
        // session only when there is one.
        startWithSettings(Audit);
        session = startWindowAudit(*form);
        parts = std::make_unique<TWindowParts>(*form);
        if (session)
            parts->ReportTo(*session);
    }
    // The run ends as the program ends it: the window closes, then the audit seals and closes.
    void closeRun() {
        // The form closes first, then closing() enters the close and seals. SetAudit(nullptr)
        // detaches the session from the form before it is destroyed two lines later.
        form->Close();
        if (session)
            session->closing();
        form->SetAudit(nullptr);
        parts.reset();
        session.reset();
        form.reset();
    }
    void weighing(const std::string& Payload, const std::string& Shown) {
        // The balance's reply "+0002.5000g" must show as "+2.5000g" in Label2 before the test goes
        // on.
        reply(textBytes(Payload));
        ASSERT_TRUE(waitFor([&] { return form->Label2.Caption() == Shown; })) << Shown;
    }
    std::string trailText() const {
        // Unlike the program test, this iterator takes no error code, so it throws if the audit
        // folder is missing.
        std::string text;
        for (const auto& entry : std::filesystem::directory_iterator(state + "/audit"))
            text += readFile(entry.path().string());
        return text;
    }
    ChainVerdict verdict(const ChainCheckOptions& Options = {}) const {
        // Checks the record file against the .chain file beside it.
        return checkChain(readFile(recordPath), readFile(recordPath + ".chain"), Options);
    }

    // Members are built before SetUp runs, so XDG_STATE_HOME and XDG_CONFIG_DIRS already point
    // into dir when the window and its audit start.
    std::string state = dir.path("state/weighdisplay");
    ScopedVariable stateHome{"XDG_STATE_HOME", dir.path("state")};
    ScopedVariable systemFolders{"XDG_CONFIG_DIRS", dir.path("xdg")};
    std::unique_ptr<AuditSession> session;
    std::unique_ptr<TWindowParts> parts;
    std::optional<std::string> chosen = dir.path("rec");
    std::string recordPath = dir.path("rec.TXT");
    int answer = 2;
};

TEST_F(AuditedWindow, EveryLineIsChainedAndTheRunIsInTheTrail) {
    startAudited();
    form->Button7.Click();
    weighing("+0002.5000g", "+2.5000g");
    form->Button7.Click();
    // SpeedButton3 and SpeedButton2 are each clicked twice, which is why the trail must hold both
    // an "on" and an "off" state.
    form->SpeedButton3.Click();
    weighing("+0003.0000g", "+3.0000g");
    weighing("+0004.0000g", "+4.0000g");
    form->SpeedButton3.Click();
    form->SpeedButton2.Click();
    form->SpeedButton2.Click();
    parts->Statistics().open();
    TSaveDialog::setTestHook([this](const std::string&) { return dir.path("run.csv"); });
    parts->Statistics().window()->csvButton()->click();
    // The CSV export runs while the window stays busy; this waits up to 60 s for it to finish.
    ASSERT_TRUE(QTest::qWaitFor([this] { return !parts->Statistics().window()->busy(); }, 60'000));
    // gtest evaluates the streamed message only on failure, that is, only when boxes is not empty,
    // so boxes[0] is then valid.
    EXPECT_TRUE(boxes.empty()) << boxes[0].Text;

    const ChainVerdict chained = verdict();
    EXPECT_EQ(chained.text, "intact: 4 lines, unsealed");
    closeRun();

    const std::string trail = trailText();
    for (const char* event :
         {"audit-switched-on", "start", "record-file", "auto-save", "auto-sampling", "close"})
        EXPECT_NE(trail.find("\"event\":\"" + std::string(event) + "\""), std::string::npos)
            << event;
    EXPECT_NE(trail.find("\"answer\":\"new\""), std::string::npos);
    EXPECT_NE(trail.find("\"port_open\":\"yes\""), std::string::npos);
    EXPECT_NE(trail.find("\"event\":\"export\",\"path\":\"" + dir.path("run.csv") + "\""),
              std::string::npos);
    EXPECT_NE(trail.find("\"state\":\"on\""), std::string::npos);
    EXPECT_NE(trail.find("\"state\":\"off\""), std::string::npos);
    // No keys were set up here, so the trail is checked with no key, and its text must start with
    // "intact: ".
    EXPECT_EQ(checkTrail(state + "/audit", std::nullopt).text.rfind("intact: ", 0), 0u);
    struct stat info {};
    ASSERT_EQ(stat(state.c_str(), &info), 0);
    // The state folder must be private to its owner: mode 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(AuditedWindow, AppendingOntoAFileThatNoLongerMatchesItsChainIsRefusedWithItsLine) {
    startAudited();
    form->Button7.Click();
    weighing("+0002.5000g", "+2.5000g");
    form->Button7.Click();
    weighing("+0003.5000g", "+3.5000g");
    form->Button7.Click();
    closeRun();
    std::string record = readFile(recordPath);
    // The character after '+' becomes '8', so "+3.5" reads "+8.5" in a line that the chain already
    // covers.
    record[record.find("+3.5") + 1] = '8';
    writeFile(recordPath, record);

    answer = 1; // 追加
    boxes.clear();
    startAudited();
    form->Button7.Click();
    // Two boxes: the append question, then the refusal that names the first line that does not
    // match.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].Text, utf8ToGbk("记录文件与记录链不符：第 3 行"));
    EXPECT_EQ(readFile(recordPath), record) << "nothing appended";
    EXPECT_TRUE(form->RecordFileName.empty());
    closeRun();
    EXPECT_NE(trailText().find("\"first_bad_line\":3"), std::string::npos);
}

TEST_F(AuditedWindow, ALargeFileIsCheckedWhileTheWindowGoesOnAndThenAppendedTo) {
    std::uint64_t written = 0;
    {
        // The chain opens on an empty file and is built line by line. The lines themselves are
        // written only after the loop, and the chain is destroyed at the end of the scope, before
        // the window starts.
        writeFile(recordPath, "");
        RecordChain chain;
        ASSERT_TRUE(chain
                        .open(recordPath, RecordChain::Start::carryOn, "weighdisplay 1.0.0",
                              std::chrono::system_clock::now())
                        .ok);
        std::string lines;
        std::string reason;
        const std::string line =
            utf8ToGbk("测量时间:2026-3-4 9:08:07,天平编号=1,重量:+1.2345g\r\n");
        // Grows the file to at least twice LargeRecordFile, so the check takes the large-file
        // path.
        while (lines.size() < 2u * LargeRecordFile) {
            lines += line;
            ++written;
            ASSERT_TRUE(chain.append(line, std::chrono::system_clock::now(), reason));
        }
        writeFile(recordPath, lines);
    }
    answer = 1; // 追加
    startAudited();
    bool windowWentOn = false;
    // A zero-delay timer fires only if the event loop runs, so windowWentOn shows that events were
    // handled during Click's check.
    QTimer::singleShot(0, [&] { windowWentOn = true; });
    form->Button7.Click();
    EXPECT_TRUE(windowWentOn) << "the window's events ran during the check";
    ASSERT_EQ(boxes.size(), 1u) << "only the question";
    EXPECT_EQ(form->RecordFileName, recordPath);
    const ChainVerdict after = verdict();
    EXPECT_EQ(after.finding, ChainFinding::intact) << after.text;
    // The one line added by the append goes onto the chain after the written lines that were
    // checked.
    EXPECT_EQ(after.chainedLines, written + 1) << after.text;
}

TEST_F(AuditedWindow, OverwritingEntersTheOldLinesAndHeadBeforeTheFileIsEmptied) {
    startAudited();
    form->Button7.Click();
    form->Button7.Click();
    // The head of the first run's two-line chain, which the overwrite entry must record.
    const std::string oldHead = toHex(verdict().head);
    closeRun();

    answer = 0; // 覆盖
    startAudited();
    form->Button7.Click();
    EXPECT_EQ(verdict().text, "intact: 1 line, unsealed");
    EXPECT_NE(readFile(recordPath + ".chain").find("found: empty"), std::string::npos);
    closeRun();
    const std::string trail = trailText();
    const std::size_t overwrite = trail.find("\"answer\":\"overwrite\"");
    ASSERT_NE(overwrite, std::string::npos);
    // Both fields are searched from the overwrite answer onward, so they must belong to that entry
    // and not an earlier one.
    EXPECT_NE(trail.find("\"old_lines\":2", overwrite), std::string::npos);
    EXPECT_NE(trail.find("\"old_chain_head\":\"" + oldHead + "\"", overwrite), std::string::npos);
}

// With [mqtt], each seal of the record file is kept retained on the broker, where whoever later
// holds the machine cannot take it back.
TEST_F(AuditedWindow, EachSealIsWitnessedOnTheBroker) {
    std::filesystem::create_directories(dir.path("broker"));
    Broker broker(dir.path("broker"));
    ASSERT_TRUE(broker.start());
    const std::string uri = "tcp://127.0.0.1:" + std::to_string(broker.port());
    std::filesystem::create_directories(state);
    std::string reason;
    // Key set up at epoch 0 so that seals are made and sent to the broker.
    ASSERT_TRUE(SealKey::setUp(sealKeyPath(state), Key0, 0, reason)) << reason;
    startAudited("[audit]\nEnabled=true\n[mqtt]\nHost=127.0.0.1\nPort=" +
                 std::to_string(broker.port()) + "\nTopic=lab/1\n");
    ASSERT_NE(parts->Publisher(), nullptr);
    // A witness made while the broker is away waits for it only as long as this run lasts.
    ASSERT_TRUE(waitFor([&] { return parts->Publisher()->state().connected; }, 60'000));
    form->Button7.Click();
    weighing("+0002.5000g", "+2.5000g");
    form->Button7.Click();
    session->seal();
    const std::string head = toHex(verdict().head);
    closeRun();

    // A reader that comes later finds the last seal kept for it.
    Subscriber auditor(uri, "auditor", "lab/1/chain");
    const auto seals = auditor.waitFor("lab/1/chain", 1, std::chrono::seconds(60));
    ASSERT_FALSE(seals.empty());
    EXPECT_TRUE(seals.back().retained);
    EXPECT_NE(seals.back().payload.find("\"line\":2"), std::string::npos) << seals.back().payload;
    EXPECT_NE(seals.back().payload.find("\"head\":\"" + head + "\""), std::string::npos)
        << seals.back().payload;
}

TEST_F(AuditedWindow, WithKeysSetUpTheCloseSealsTheFileAndTheTrail) {
    std::filesystem::create_directories(state);
    std::string reason;
    ASSERT_TRUE(SealKey::setUp(sealKeyPath(state), Key0, 0, reason)) << reason;
    startAudited();
    std::vector<SealNotice> witnessed;
    session->setWitness([&](const SealNotice& Notice) { witnessed.push_back(Notice); });
    form->Button7.Click();
    weighing("+0002.5000g", "+2.5000g");
    form->Button7.Click();
    session->seal();
    form->Button7.Click();
    closeRun();

    ChainCheckOptions options;
    options.key = Key0;
    const ChainVerdict sealed = verdict(options);
    EXPECT_EQ(sealed.finding, ChainFinding::intact) << sealed.text;
    EXPECT_NE(sealed.text.find("intact: 3 lines, sealed through "), std::string::npos);
    EXPECT_EQ(sealed.text.find("not yet sealed"), std::string::npos) << sealed.text;
    ASSERT_EQ(witnessed.size(), 2u);
    EXPECT_EQ(witnessed[1].line, 3u);
    EXPECT_EQ(witnessed[1].head, sealed.head);
    // The first notice was made under epoch 0. The close's seal, under epoch 1, is the one the
    // trail's chain-seal entry records.
    EXPECT_EQ(sealNoticeJson(witnessed[0]).rfind("{\"epoch\":0,\"time\":\"", 0), 0u);
    const TrailVerdict trail = checkTrail(state + "/audit", Key0);
    EXPECT_TRUE(trail.intact) << trail.text;
    // The trail witnesses the file's sealed head, for the verifier's --head.
    EXPECT_NE(trailText().find("\"event\":\"chain-seal\",\"path\":\"" + recordPath +
                               "\",\"epoch\":1,\"line\":3,\"head\":\"" + toHex(sealed.head) + "\""),
              std::string::npos)
        << trailText();
    EXPECT_NE(trail.text.find("sealed through"), std::string::npos);
    // Two seals moved the key from epoch 0 to 2.
    EXPECT_EQ(SealKey::open(sealKeyPath(state), reason)->epoch(), 2u);
}

TEST_F(AuditedWindow, WithoutAnAuditSectionNothingBesideTheRecordFileChanges) {
    startAudited("");
    // An empty settings text gives no session, and no chain or state folder appears.
    EXPECT_EQ(session, nullptr);
    form->Button7.Click();
    weighing("+0002.5000g", "+2.5000g");
    form->Button7.Click();
    closeRun();
    EXPECT_FALSE(std::filesystem::exists(recordPath + ".chain"));
    EXPECT_FALSE(std::filesystem::exists(dir.path("state")));
}

TEST_F(AuditedWindow, SwitchingAuditingOffIsEnteredOnceInTheTrail) {
    startAudited();
    closeRun();
    // Two runs with auditing switched off: the switch is entered in the trail by the first and not
    // again by the second.
    for (int run = 0; run < 2; ++run) {
        startAudited("[audit]\nEnabled=false\n");
        EXPECT_EQ(session, nullptr);
        closeRun();
    }
    const std::string trail = trailText();
    const std::size_t off = trail.find("\"event\":\"audit-switched-off\"");
    ASSERT_NE(off, std::string::npos);
    EXPECT_EQ(trail.find("\"event\":\"audit-switched-off\"", off + 1), std::string::npos);
}

TEST_F(AuditedWindow, ATrailThatCannotBeWrittenIsToldOnceAndTheGapEnteredWhenThereIsRoom) {
    // A 64 KiB disk. The test is skipped where one cannot be made.
    FullDisk disk(64 * 1024);
    if (!disk.Ready())
        GTEST_SKIP() << disk.Why();
    // Declared after the fixture's variable, so it is undone first and puts back the fixture's
    // value. state is pointed at the small disk so that trailText and checkTrail read from there.
    ScopedVariable stateOnTheSmallDisk("XDG_STATE_HOME", disk.path("state"));
    state = disk.path("state/weighdisplay");
    startAudited();
    form->Button7.Click();
    // The disk fills up behind the program.
    const int fd = open(disk.path("more").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    static const char block[4096] = {};
    while (write(fd, block, sizeof block) > 0) {
    }
    close(fd);
    boxes.clear();
    // The month's file has its last page partly free: entries go in until that is full.
    int toggles = 0;
    // Toggles auto-save up to 500 times, until one toggle's entry no longer fits and a box
    // appears.
    for (; toggles < 500 && boxes.empty(); ++toggles)
        form->SpeedButton3.Click();
    ASSERT_FALSE(boxes.empty()) << "the trail never ran out of room";
    for (int i = 0; i < 4; ++i)
        form->SpeedButton3.Click();
    // After an uncertain number of toggles, makes sure auto-save is on before the weighing.
    if (!form->AutoSaving)
        form->SpeedButton3.Click();
    weighing("+0001.0000g", "+1.0000g");
    form->SpeedButton3.Click();
    // Despite the toggles that follow, the failure is told in a box only once.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(gbkToUtf8(boxes[0].Text).rfind("审计记录无法写入：", 0), 0u)
        << gbkToUtf8(boxes[0].Text);
    EXPECT_EQ(gbkToUtf8(status()).rfind("审计记录无法写入：", 0), 0u);
    // The record file and its chain live in dir, not on the small disk, so recording goes on.
    EXPECT_EQ(verdict().text, "intact: 2 lines, unsealed") << "the weighing and its chain go on";

    // Frees the disk. The title change that follows must come after the gap entry that notes the
    // missing entries.
    unlink(disk.path("more").c_str());
    form->Label1.Click();
    form->Edit4.SetText("lab 2");
    form->Edit4DblClick();
    closeRun();
    const std::string trail = trailText();
    const std::size_t gap = trail.find("\"event\":\"gap\"");
    ASSERT_NE(gap, std::string::npos) << trail;
    EXPECT_NE(trail.find("\"missing\":", gap), std::string::npos) << trail;
    EXPECT_LT(gap, trail.find("\"event\":\"title\""));
    EXPECT_TRUE(checkTrail(state + "/audit", std::nullopt).intact);
}

// ---- The settings that switch it on ----

struct SettingsCase {
    const char* name;
    // The administrator's folder is searched through ConfigDirs; user is the cfg.ini beside the
    // program.
    const char* admin; // the administrator's cfg.ini along XDG_CONFIG_DIRS, or nullptr
    const char* user;
    bool enabled;
    int minutes;
    bool fromAdmin;
};

class AuditSettingsPlace : public testing::TestWithParam<SettingsCase> {};

TEST_P(AuditSettingsPlace, TheAdministratorsSectionWinsWhole) {
    const SettingsCase& c = GetParam();
    TempDir dir;
    std::filesystem::create_directories(dir.path("first/weighdisplay"));
    std::filesystem::create_directories(dir.path("second/weighdisplay"));
    // The first folder's file has no [audit]: the next folder's does and is taken.
    writeFile(dir.path("first/weighdisplay/cfg.ini"), "[sec1]\nTitle=lab\n");
    if (c.admin)
        writeFile(dir.path("second/weighdisplay/cfg.ini"), c.admin);
    writeFile(dir.path("cfg.ini"), c.user);
    TSettingsEnvironment environment;
    // Two folders in search order. The first has no [audit], so the second's file is the one
    // taken.
    environment.ConfigDirs = dir.path("first") + ":" + dir.path("second");
    const AuditSettings settings = readAuditSettings(TIniFile(dir.path("cfg.ini")), environment);
    EXPECT_EQ(settings.enabled, c.enabled);
    EXPECT_EQ(settings.sealMinutes, c.minutes);
    // The expected source is the administrator's file when that section is taken, the user's
    // cfg.ini when it holds [audit], and otherwise empty.
    EXPECT_EQ(settings.source, c.fromAdmin ? dir.path("second/weighdisplay/cfg.ini")
                               : std::string(c.user).find("[audit]") != std::string::npos
                                   ? dir.path("cfg.ini")
                                   : "");
}

// Where a section is taken, it wins whole: in AdminSwitchesOnForEveryone the user's SealMinutes=5
// is ignored and the default 15 holds. SealMinutes=0 also falls back to 15.
INSTANTIATE_TEST_SUITE_P(
    Cases, AuditSettingsPlace,
    testing::Values(SettingsCase{"NoneAnywhere", nullptr, "[sec1]\nTitle=x\n", false, 15, false},
                    SettingsCase{"UserAlone", nullptr, "[audit]\nEnabled=true\nSealMinutes=5\n",
                                 true, 5, false},
                    SettingsCase{"AdminSwitchesOnForEveryone", "[audit]\nEnabled=true\n",
                                 "[audit]\nEnabled=false\nSealMinutes=5\n", true, 15, true},
                    SettingsCase{"UserCannotSwitchItOff", "[audit]\nEnabled=true\nSealMinutes=30\n",
                                 "[audit]\nEnabled=false\n", true, 30, true},
                    SettingsCase{"AdminsOffWinsToo", "[audit]\nEnabled=false\n",
                                 "[audit]\nEnabled=true\n", false, 15, true},
                    SettingsCase{"AdminWithoutTheSectionLeavesItToTheUser", "[sec1]\nTitle=y\n",
                                 "[audit]\nEnabled=true\n", true, 15, false},
                    SettingsCase{"BadMinutesFallBack", nullptr,
                                 "[audit]\nEnabled=true\nSealMinutes=0\n", true, 15, false}),
    [](const testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

} // namespace
