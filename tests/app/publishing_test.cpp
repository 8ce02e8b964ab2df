// The window and its [mqtt] section: nothing without one, bad values in the status bar's publishing
// field, a full disk told there and at the close, and every reading published through a broker
// outage while sampling at full rate.
#include "../full_disk.h"
#include "form_fixture.h"
#include "wired_form.h"

#include "../publish/broker.h"
#include "../tools/sim_process.h"
#include "mqtt_publisher.h"
#include "record_line.h"
#include "stats_launcher.h"
#include "stats_window.h"
#include "weight_text.h"

#include <QLabel>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Sockets this process holds, from its open files.
int openSockets() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto target = std::filesystem::read_symlink(entry.path(), ec);
        count += !ec && target.string().rfind("socket:", 0) == 0 ? 1 : 0;
    }
    return count;
}

// Reconnecting backs off for seconds.
template <typename Pred> bool waitLong(Pred Done) {
    return waitFor(Done, 60000);
}

class PublishingTest : public Wired<FormTest> {
protected:
    void SetUp() override {
        Wired<FormTest>::SetUp();
        const char* state = std::getenv("XDG_STATE_HOME");
        savedState = state ? std::optional<std::string>(state) : std::nullopt;
        setenv("XDG_STATE_HOME", dir.path("state").c_str(), 1);
    }
    void TearDown() override {
        Wired<FormTest>::TearDown();
        sim.reset();
        if (savedState)
            setenv("XDG_STATE_HOME", savedState->c_str(), 1);
        else
            unsetenv("XDG_STATE_HOME");
    }
    // cfg.ini as an editor leaves it between the window's start and its parts', when set.
    void formMade() override {
        if (editedMeanwhile)
            writeCfg(*editedMeanwhile);
        Wired<FormTest>::formMade();
    }
    std::optional<std::string> editedMeanwhile;
    std::string status() { return form->StatusBar1.SimpleText(); }
    std::string field() { return gbkToUtf8(form->StatusBar1.FieldText("publishing")); }
    std::string fieldFullText() { return gbkToUtf8(form->StatusBar1.FieldFullText("publishing")); }
    // The statistics window's line on the publisher, empty while it shows none.
    QString publishingLine() {
        for (const QLabel* label : parts->Statistics().window()->findChildren<QLabel*>())
            if (label->isVisible() && label->text().startsWith(QStringLiteral("发布：")))
                return label->text();
        return {};
    }

    std::optional<std::string> savedState;
    std::unique_ptr<SimProcess> sim;
};

TEST_F(PublishingTest, WithoutAnMqttSectionNothingIsPublishedAndNoSocketOpened) {
    const int before = openSockets();
    writeCfg(portsSection() + "[other]\nHost=broker\n");
    start();
    EXPECT_EQ(parts->Publisher(), nullptr);
    EXPECT_EQ(openSockets(), before);
    EXPECT_FALSE(std::filesystem::exists(dir.path("state")));
}

TEST_F(PublishingTest, BadValuesShowInThePublishingFieldAndTheWeighingGoesOn) {
    writeCfg(portsSection() +
             "[mqtt]\nHost=127.0.0.1\nPort=70000\nCAFile=missing-ca.pem\nQoS=2\nhost=x\nHots=y\n");
    start();
    EXPECT_TRUE(form->HsCommDevice1.fGetActive());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(gbkToUtf8(status()).find("端口"), std::string::npos)
        << "the status line is the window's";
    EXPECT_EQ(field(), "发布：设置有误");
    const std::string shown = fieldFullText();
    EXPECT_NE(shown.find("端口超出范围：70000"), std::string::npos) << shown;
    EXPECT_NE(shown.find(dir.path("missing-ca.pem")), std::string::npos) << shown;
    EXPECT_NE(shown.find("未知的键，已忽略：QoS、Hots"), std::string::npos)
        << "keys matched without regard to case, the unknown named: " << shown;
    ASSERT_NE(parts->Publisher(), nullptr) << "readings are kept for a start with good values";
    EXPECT_FALSE(parts->Publisher()->state().connected);
}

// Notices that the next reply's status text would have replaced stay in the field, and readings
// memory alone holds at the close are counted in a box.
TEST_F(PublishingTest, AFullDiskIsShownInTheFieldAndCountedAtTheClose) {
    FullDisk disk(256 * 1024);
    ASSERT_TRUE(disk.Ready()) << disk.Why();
    setenv("XDG_STATE_HOME", disk.path("state").c_str(), 1);
    writeCfg(portsSection() + "[mqtt]\nHost=127.0.0.1\nPort=1\nTopic=lab/1\n");
    start();
    ASSERT_NE(parts->Publisher(), nullptr);
    auto publish = [&](int count) {
        for (int i = 0; i < count; ++i)
            parts->ReadingShown({std::chrono::system_clock::now(), "1", "+0001.0000g",
                                 ReplyKind::weight, ReadingSource::manual});
    };
    publish(5);
    ASSERT_TRUE(waitLong([&] { return field() == "发布：待发 5"; })) << field();
    {
        const int fd = open(disk.path("more").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        static const char block[4096] = {};
        while (fd >= 0 && write(fd, block, sizeof block) > 0) {
        }
        close(fd);
    }
    publish(1234);
    // A page the log had begun may take a reading or two yet.
    ASSERT_TRUE(parts->Publisher()->waitHandedOn(std::chrono::seconds(60)));
    const std::uint64_t inMemory = parts->Publisher()->state().inMemory;
    ASSERT_GT(inMemory, 1200u);
    const std::string shown = "发布：磁盘已满，内存中 1," + std::to_string(inMemory % 1000) + " 条";
    ASSERT_TRUE(waitLong([&] { return field() == shown; })) << field();
    EXPECT_NE(fieldFullText().find("database or disk is full"), std::string::npos)
        << fieldFullText();
    form->StatusBar1.SetSimpleText(utf8ToGbk("通信正常"));
    EXPECT_EQ(field(), shown) << "the described texts never reach it";
    EXPECT_TRUE(boxes.empty());
    form->Close();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(gbkToUtf8(boxes[0].Text).find(std::to_string(inMemory) + " 个读数只在内存中"),
              std::string::npos)
        << gbkToUtf8(boxes[0].Text);
}

// The window reads cfg.ini once; the parts start from that reading, not from the file as edited
// since.
TEST_F(PublishingTest, ThePartsStartFromTheSettingsTheWindowRead) {
    const std::string mqtt = "[mqtt]\nHost=127.0.0.1\nPort=1\n";
    for (const bool publishing : {true, false}) {
        SCOPED_TRACE(publishing ? "[mqtt] edited away" : "[mqtt] added");
        writeCfg(portsSection() + (publishing ? mqtt : ""));
        editedMeanwhile = portsSection() + (publishing ? "" : mqtt);
        start();
        EXPECT_EQ(parts->Publisher() != nullptr, publishing);
        parts.reset();
        form.reset();
    }
}

TEST_F(PublishingTest, TheSectionSurvivesTheClose) {
    const std::string section = "[mqtt]\nHost=127.0.0.1\nPort=1\nTopic=lab/scale 3\n"
                                "; the password stays in its own file\nPasswordFile=\n";
    writeCfg(portsSection() + section + "[sec1]\nTitle=x\n");
    start();
    form->Close();
    EXPECT_NE(readFile(cfgPath()).find(section), std::string::npos) << readFile(cfgPath());
}

// Readings as a consumer sees them: each seq once, in order; those of one source, or all.
std::vector<std::string> rawsBySeq(const std::vector<ReceivedMessage>& messages,
                                   const std::string& source = "auto") {
    const std::regex shape(R"re(\{"seq":(\d+),.*"raw":"([^"]*)".*"source":")re" + source +
                           R"re("\})re");
    std::map<std::uint64_t, std::string> bySeq;
    std::uint64_t last = 0;
    bool ordered = true;
    for (const auto& m : messages) {
        std::smatch match;
        if (m.topic != "lab/1" || !std::regex_match(m.payload, match, shape))
            continue;
        const auto seq = std::stoull(match[1]);
        if (bySeq.emplace(seq, match[2]).second) {
            ordered = ordered && seq > last;
            last = seq;
        }
    }
    EXPECT_TRUE(ordered) << "first arrivals in the order of their numbers";
    std::vector<std::string> raws;
    for (const auto& [seq, raw] : bySeq)
        raws.push_back(raw);
    return raws;
}

TEST_F(PublishingTest, ABrokerOutageDuringFullRateSamplingLosesNothingAndHoldsNothingUp) {
    Broker broker(dir.path());
    ASSERT_TRUE(broker.start());
    const std::string uri = "tcp://127.0.0.1:" + std::to_string(broker.port());
    Subscriber subscriber(uri, "consumer", "lab/#");
    ASSERT_TRUE(subscriber.subscribed(std::chrono::seconds(60)));

    sim = std::make_unique<SimProcess>(std::vector<std::string>{"--seed", "5"});
    ASSERT_FALSE(sim->devicePath().empty());
    writeCfg("[ports]\nCOM1=" + sim->devicePath() + "\n[sec3]\nScaleNo=1\n[sec4]\n" +
             "SampleInterval=10\n[mqtt]\nHost=127.0.0.1\nPort=" + std::to_string(broker.port()) +
             "\nTopic=lab/1\n");
    TSaveDialog::setTestHook([&](const std::string&) { return dir.path("rec"); });
    struct NoDialogAgain {
        ~NoDialogAgain() { TSaveDialog::setTestHook(nullptr); }
    } noDialogAgain;
    start();
    ASSERT_TRUE(form->HsCommDevice1.fGetActive());
    ASSERT_NE(parts->Publisher(), nullptr);
    // Between the window and its parts, keeping what the window shows.
    struct Tap : TReadingObserver {
        explicit Tap(TReadingObserver& Next) : next(Next) {}
        void ReadingShown(const ShownReading& Reading) override {
            raws.push_back(Reading.raw);
            next.ReadingShown(Reading);
        }
        void ReadingsDropped(std::uint64_t Total, const std::string& Notice) override {
            next.ReadingsDropped(Total, Notice);
        }
        TReadingObserver& next;
        std::vector<std::string> raws;
    } tap(*parts);
    form->SetReadingObserver(&tap);
    const std::vector<std::string>& shown = tap.raws;
    const auto recorded = [&] {
        std::istringstream in(readFile(dir.path("rec.TXT")));
        std::size_t lines = 0;
        for (std::string line; std::getline(in, line);)
            ++lines;
        return lines;
    };

    parts->Statistics().open();
    ASSERT_TRUE(waitLong([&] { return publishingLine() == QStringLiteral("发布：已连接"); }));
    form->SpeedButton3.Click();
    form->SpeedButton2.Click();
    ASSERT_TRUE(waitFor([&] { return shown.size() >= 20; }));
    broker.stop();
    ASSERT_TRUE(waitFor([&] { return !parts->Publisher()->state().connected; }));
    ASSERT_TRUE(
        waitLong([&] { return publishingLine().startsWith(QStringLiteral("发布：未连接（")); }));
    const std::size_t shownAtStop = shown.size();
    const std::size_t recordedAtStop = recorded();
    // Ten seconds without a broker, the window's events running throughout.
    QElapsedTimer outage;
    outage.start();
    while (outage.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The readings went on at the balance's pace; how fast is the benchmark's business, here only
    // that they did not stall behind the publisher.
    EXPECT_GT(shown.size(), shownAtStop + 50);
    EXPECT_GT(recorded(), recordedAtStop + 50);
    EXPECT_GT(parts->Publisher()->state().pending, 50u);
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(waitLong([&] { return parts->Publisher()->state().connected; }));
    const std::size_t shownAtReconnect = shown.size();
    ASSERT_TRUE(waitFor([&] { return shown.size() >= shownAtReconnect + 20; }));
    form->SpeedButton2.Click();
    // A reply already asked for may still come.
    ASSERT_TRUE(waitFor([&] { return recorded() == shown.size() && !form->Timer2.Enabled(); }));

    std::vector<std::string> published;
    waitLong([&] {
        published = rawsBySeq(subscriber.received());
        return published.size() >= shown.size();
    });
    EXPECT_EQ(published, shown);
    EXPECT_EQ(recorded(), shown.size());
    EXPECT_TRUE(boxes.empty());
}

std::vector<std::string> linesOf(const std::string& path) {
    std::istringstream in(readFile(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The program killed at full rate with auto-save on: every reading it recorded is published,
// once by seq and in order, by its next runs. (Switching auto-save on takes a reading of its own,
// a manual one.)
TEST(PublishingKilled, EveryRecordedReadingIsPublishedAfterKills) {
    TempDir dir;
    std::filesystem::create_directories(dir.path("broker"));
    Broker broker(dir.path("broker"));
    ASSERT_TRUE(broker.start());
    const std::string uri = "tcp://127.0.0.1:" + std::to_string(broker.port());
    Subscriber subscriber(uri, "consumer", "lab/#");
    ASSERT_TRUE(subscriber.subscribed(std::chrono::seconds(60)));
    SimProcess sim({"--seed", "9"});
    ASSERT_FALSE(sim.devicePath().empty());

    const std::string program = dir.path("weighdisplay");
    std::filesystem::copy_file(SAMPLING_PROBE_PATH, program);
    std::string ports = "[ports]\nCOM1=" + sim.devicePath() + "\n";
    for (int n = 2; n <= 8; ++n)
        ports += "COM" + std::to_string(n) + "=" + dir.path("absent-device") + "\n";
    writeFile(dir.path("cfg.ini"), ports + "[sec4]\nSampleInterval=10\n[mqtt]\nHost=127.0.0.1\n" +
                                       "Port=" + std::to_string(broker.port()) +
                                       "\nTopic=lab/1\nClientId=killed-scale\n");
    // Each run records to a file of its own: an existing one would bring up the question of
    // appending. Together they hold every reading in the order taken.
    int runs = 0;
    auto recordOf = [&](int n) { return dir.path("rec" + std::to_string(n)); };
    auto allLines = [&] {
        std::vector<std::string> lines;
        for (int n = 0; n < runs; ++n)
            for (auto& line : linesOf(recordOf(n) + ".TXT"))
                lines.push_back(std::move(line));
        return lines;
    };
    auto run = [&] {
        const std::string record = recordOf(runs++);
        const pid_t child = fork();
        if (child == 0) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            setenv("XDG_STATE_HOME", dir.path("state").c_str(), 1);
            if (chdir(dir.path().c_str()) != 0)
                _exit(127);
            execl(program.c_str(), program.c_str(), record.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return child;
    };
    auto waitForLines = [&](std::size_t count) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (allLines().size() < count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return allLines().size() >= count;
    };

    // Kills at moments the program does not choose: after a growing number of lines.
    for (std::size_t atLeast : {60u, 150u, 230u}) {
        const pid_t child = run();
        const bool grew = waitForLines(atLeast);
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(grew) << "the program recorded too little";
    }
    // A last run publishes what the kills left, then closes as the operator would.
    const pid_t last = run();
    const std::size_t recorded = allLines().size();
    waitForLines(recorded + 20);
    std::vector<std::string> published;
    waitLong([&] {
        published = rawsBySeq(subscriber.received(), "[a-z]+");
        return published.size() >= recorded;
    });
    kill(last, SIGTERM);
    int status = 0;
    waitpid(last, &status, 0);

    // What the last close left in the spool goes with the next start.
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = broker.port();
    settings.topic = "lab/1";
    settings.clientId = "killed-scale";
    settings.stateFolder = dir.path("state") + "/weighdisplay/mqtt/killed-scale";
    MqttPublisher drain(settings, true, [](const std::string&) {});
    const auto lines = allLines();
    waitLong([&] {
        published = rawsBySeq(subscriber.received(), "[a-z]+");
        return published.size() >= lines.size();
    });
    for (std::size_t i = 0; i < std::min(lines.size(), published.size()); ++i) {
        const std::string weight = recordableText(rebuildWeightText(published[i]));
        ASSERT_NE(lines[i].find(weight), std::string::npos)
            << "line " << i << ": " << lines[i] << " against " << published[i];
    }
    EXPECT_EQ(published.size(), lines.size());
}

} // namespace
