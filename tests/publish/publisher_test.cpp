// The publisher against a real mosquitto: every reading once and in order, through outages, a
// killed process, TLS with credentials and a refused password.
#include "../full_disk.h"
#include "broker.h"
#include "file_size_limit.h"
#include "mqtt_publisher.h"
#include "reading_json.h"
#include "spool.h"
#include "wire_broker.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// An upper bound for every wait in these tests; a passing test usually ends far sooner.
constexpr auto Generous = 60s;

class PublisherTest : public testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("wd-publish-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder / "broker");
        std::filesystem::create_directories(folder / "state");
    }
    // The publisher goes first, then the subscriber, then the broker, so each closes while what it
    // talks to still exists. mosquitto's log is shown only when the test failed.
    void TearDown() override {
        publisher.reset();
        subscriber.reset();
        broker.reset();
        if (HasFailure()) {
            std::ifstream log(folder / "broker" / "mosquitto.log");
            std::cerr << "mosquitto's log:\n" << log.rdbuf();
        }
        std::filesystem::remove_all(folder);
    }

    void startBroker(const std::string& extraConfig = "allow_anonymous true\n") {
        broker = std::make_unique<Broker>((folder / "broker").string(), extraConfig);
        ASSERT_TRUE(broker->start());
    }
    std::string uri() const { return "tcp://127.0.0.1:" + std::to_string(broker->port()); }
    // Subscribes to lab/# as "reader", which takes in the readings, the status topic and the lot
    // verdicts.
    void subscribe(const std::string& u = {}) {
        subscriber = std::make_unique<Subscriber>(u.empty() ? uri() : u, "reader", "lab/#");
        ASSERT_TRUE(subscriber->subscribed(Generous));
    }

    // The state folder stays the same for every publisher in a test, so a restart finds the spool
    // of the one before it.
    MqttSettings settings() const {
        MqttSettings s;
        s.host = "127.0.0.1";
        s.port = broker->port();
        s.topic = "lab/1";
        s.clientId = "scale-test";
        s.stateFolder = (folder / "state").string();
        return s;
    }
    void startPublisher(MqttSettings s, bool connect = true) {
        // The lock keeps reports safe from the thread that calls back.
        publisher =
            std::make_unique<MqttPublisher>(std::move(s), connect, [this](const std::string& text) {
                std::lock_guard guard(reportLock);
                reports.push_back(text);
            });
    }
    std::vector<std::string> reported() {
        std::lock_guard guard(reportLock);
        return reports;
    }

    static ShownReading reading(int n, ReadingSource source = ReadingSource::automatic) {
        ShownReading r;
        r.time = std::chrono::system_clock::now();
        r.balance = "1";
        char raw[16];
        // The number modulo 10000 goes into the raw text: 42 becomes "+0042.0000g", and readingsOn
        // reads those four digits back. From 10000 on, the numbers wrap around.
        std::snprintf(raw, sizeof raw, "+%04d.0000g", n % 10000);
        r.raw = raw;
        r.source = source;
        return r;
    }
    void publishReadings(int from, int to) {
        for (int n = from; n <= to; ++n)
            publisher->publish(reading(n));
    }

    // Polls the publisher's state every 20 ms and gives up after Generous.
    bool waitState(const std::function<bool(const PublishingState&)>& done) {
        const auto until = std::chrono::steady_clock::now() + Generous;
        while (std::chrono::steady_clock::now() < until) {
            if (done(publisher->state()))
                return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::filesystem::path folder;
    std::unique_ptr<Broker> broker;
    std::unique_ptr<Subscriber> subscriber;
    std::unique_ptr<MqttPublisher> publisher;
    std::mutex reportLock;
    std::vector<std::string> reports;
};

struct Reading {
    std::uint64_t seq;
    int number;
};

// The readings on the topic, in arrival order: seq and the number of the raw text.
std::vector<Reading> readingsOn(const std::vector<ReceivedMessage>& messages,
                                const std::string& topic) {
    // Takes out the seq and the four digits of the raw text. Messages on other topics, and
    // payloads of another shape, are skipped.
    static const std::regex shape(R"(\{"seq":(\d+),.*"raw":"\+(\d{4})\.0000g".*\})");
    std::vector<Reading> out;
    for (const auto& m : messages) {
        std::smatch match;
        if (m.topic == topic && std::regex_match(m.payload, match, shape))
            out.push_back({std::stoull(match[1]), std::stoi(match[2])});
    }
    return out;
}

// Drops repeats by seq, as a consumer does; fails when a seq comes back with other content.
std::vector<Reading> withoutRepeats(const std::vector<Reading>& readings) {
    std::map<std::uint64_t, int> seen;
    std::vector<Reading> out;
    for (const auto& r : readings) {
        // On a repeated seq, emplace leaves the first entry in place and returns it, so the number
        // stored first is compared with the new one.
        const auto [at, fresh] = seen.emplace(r.seq, r.number);
        EXPECT_EQ(at->second, r.number) << "seq " << r.seq << " reused";
        if (fresh)
            out.push_back(r);
    }
    return out;
}

// Every number from..to once, in order, with seq counting up.
void expectAllInOrder(const std::vector<Reading>& readings, int from, int to) {
    // The count is asserted first, so that the loop below cannot index past the list.
    ASSERT_EQ(readings.size(), static_cast<std::size_t>(to - from + 1));
    for (std::size_t i = 0; i < readings.size(); ++i) {
        EXPECT_EQ(readings[i].number, from + static_cast<int>(i)) << "at " << i;
        if (i > 0) {
            EXPECT_GT(readings[i].seq, readings[i - 1].seq);
        }
    }
}

// Returns the last payload on lab/1/status, or an empty string when none came.
std::string lastStatus(const std::vector<ReceivedMessage>& messages) {
    std::string status;
    for (const auto& m : messages)
        if (m.topic == "lab/1/status")
            status = m.payload;
    return status;
}

TEST_F(PublisherTest, EveryReadingArrivesOnceInOrderWithItsFields) {
    startBroker();
    subscribe();
    startPublisher(settings());
    ShownReading ack;
    ack.kind = ReplyKind::acknowledge;
    ack.raw = "\x06";
    // An acknowledge reply, handed in before any reading, takes no seq, because reading 1 must
    // carry seq 1.
    publisher->publish(ack);
    publisher->publish(reading(1, ReadingSource::manual));
    publisher->publish(reading(2, ReadingSource::acknowledge));
    publishReadings(3, 200);

    auto messages = subscriber->waitFor("lab/1", 200, Generous);
    const auto readings = readingsOn(messages, "lab/1");
    expectAllInOrder(readings, 1, 200);
    ASSERT_FALSE(readings.empty());
    EXPECT_EQ(readings.front().seq, 1u);
    EXPECT_EQ(readings.back().seq, 200u);
    // Status messages may come before the first reading, so the search starts at the beginning.
    std::size_t firstReading = 0;
    while (messages[firstReading].topic != "lab/1")
        ++firstReading;
    // Shows the order of the fields, and that value and unit are parsed from the raw text:
    // "+0001.0000g" gives 1.0000 and g.
    EXPECT_NE(
        messages[firstReading].payload.find(R"("balance":"1","raw":"+0001.0000g",)"
                                            R"("value":1.0000,"unit":"g","source":"manual"})"),
        std::string::npos)
        << messages[firstReading].payload;
    // The message right after reading 1 is reading 2, whose source acknowledge is written as
    // "ack".
    EXPECT_NE(messages[firstReading + 1].payload.find(R"("source":"ack")"), std::string::npos);
    EXPECT_EQ(lastStatus(messages), "online");
    EXPECT_TRUE(waitState([](const PublishingState& s) { return s.connected && s.pending == 0; }));
    EXPECT_TRUE(reported().empty());

    publisher.reset();
    // Two status messages are awaited, online and then offline.
    EXPECT_EQ(lastStatus(subscriber->waitFor("lab/1/status", 2, Generous)), "offline")
        << "a close says so";
}

// The CPU time of the whole test process, subscriber included, not only that of the publisher's
// thread.
double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The common restart: everything delivered, the spool empty, its numbering well past zero.
TEST_F(PublisherTest, ARestartWithNothingLeftToSendWaitsQuietlyAndSendsWhatComes) {
    startBroker();
    subscribe();
    startPublisher(settings());
    publishReadings(1, 100);
    // Everything has been delivered, so the restart finds an empty spool whose numbering stands at
    // 100.
    ASSERT_TRUE(waitState([](const PublishingState& s) { return s.connected && s.pending == 0; }));
    publisher.reset();

    startPublisher(settings());
    ASSERT_TRUE(waitState([](const PublishingState& s) { return s.connected; }));
    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);
    const double cpu = processCpuSeconds() - cpuBefore;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    // A ratio below 0.2 allows at most about 0.2 s of CPU in the one second of waiting.
    EXPECT_LT(cpu / wall, 0.2) << "the publisher's thread spins with nothing to send";

    // New readings continue from 101, and the repeats a restart may send are dropped.
    publishReadings(101, 110);
    const auto readings =
        withoutRepeats(readingsOn(subscriber->waitFor("lab/1", 110, Generous), "lab/1"));
    expectAllInOrder(readings, 1, 110);
}

// Times the publisher's thread went to sleep so far, from /proc; -1 when it is not found.
long publisherThreadSleeps() {
    // Finds the publisher's thread by its name "wd-publish". voluntary_ctxt_switches counts how
    // often that thread has blocked.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "wd-publish")
            continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}

// If the thread is not found, both counts are -1 and the difference is 0; the test asserts
// beforehand that the thread exists.
long sleepsOver(std::chrono::milliseconds stretch) {
    const long before = publisherThreadSleeps();
    std::this_thread::sleep_for(stretch);
    return publisherThreadSleeps() - before;
}

// Left open all day with nothing to weigh, or with the broker away, the program's publishing
// thread waits for a reading or a connection instead of waking every second.
TEST_F(PublisherTest, AnIdlePublisherSleepsUntilAReadingOrAConnectionComes) {
    startBroker();
    subscribe();
    startPublisher(settings());
    publishReadings(1, 10);
    ASSERT_TRUE(waitState([](const PublishingState& s) { return s.connected && s.pending == 0; }));
    ASSERT_GE(publisherThreadSleeps(), 0);
    // Gives the wake-ups left over from the deliveries time to pass before the counting starts.
    std::this_thread::sleep_for(2s);
    // A thread that woke every second would block about three times in these 3 s.
    EXPECT_LE(sleepsOver(3s), 1) << "connected, nothing to send";

    broker->stop();
    ASSERT_TRUE(waitState([](const PublishingState& s) { return !s.connected; }));
    std::this_thread::sleep_for(2s);
    EXPECT_LE(sleepsOver(3s), 1) << "the broker away, nothing to keep";

    const long before = publisherThreadSleeps();
    publishReadings(11, 11);
    std::this_thread::sleep_for(2s);
    // The reading must wake the thread at least once, even with no broker there.
    EXPECT_GE(publisherThreadSleeps() - before, 1) << "a reading wakes it, to be synced";

    ASSERT_TRUE(broker->start());
    const auto readings =
        withoutRepeats(readingsOn(subscriber->waitFor("lab/1", 11, Generous), "lab/1"));
    expectAllInOrder(readings, 1, 11);
}

TEST_F(PublisherTest, ReadingsWhileTheBrokerIsDownArriveWhenItIsBack) {
    startBroker();
    subscribe();
    startPublisher(settings());
    publishReadings(1, 50);
    // The first 50 must be delivered before the outage, so that only the later ones wait.
    subscriber->waitFor("lab/1", 50, Generous);
    ASSERT_TRUE(waitState([](const PublishingState& s) { return s.pending == 0; }));

    broker->stop();
    ASSERT_TRUE(waitState([](const PublishingState& s) { return !s.connected; }));
    publishReadings(51, 300);
    // waitHandedOn ensures the 250 readings have been taken in before pending is read.
    ASSERT_TRUE(publisher->waitHandedOn(Generous));
    EXPECT_EQ(publisher->state().pending, 250u);
    ASSERT_TRUE(broker->start());
    // More readings arrive after the restart; all 350 must still come once each and in order.
    publishReadings(301, 350);

    const auto readings =
        withoutRepeats(readingsOn(subscriber->waitFor("lab/1", 350, Generous), "lab/1"));
    expectAllInOrder(readings, 1, 350);
    EXPECT_TRUE(waitState([](const PublishingState& s) { return s.connected && s.pending == 0; }));
    EXPECT_EQ(lastStatus(subscriber->received()), "online");
}

TEST_F(PublisherTest, ABrokerNotThereAtTheStartIsWaitedFor) {
    startBroker();
    subscribe();
    broker->stop();
    startPublisher(settings());
    publishReadings(1, 20);
    ASSERT_TRUE(publisher->waitHandedOn(Generous));
    ASSERT_TRUE(broker->start());
    publishReadings(21, 30);
    const auto readings =
        withoutRepeats(readingsOn(subscriber->waitFor("lab/1", 30, Generous), "lab/1"));
    expectAllInOrder(readings, 1, 30);
    EXPECT_TRUE(waitState([](const PublishingState& s) { return s.connected && s.pending == 0; }));
    // The connection is retried until the broker starts, yet the refusal is reported only once.
    ASSERT_EQ(reported().size(), 1u) << "the refused connection, once";
}

// A lot's verdict goes retained to <Topic>/lot/<id>; one handed over while the broker is away
// waits and goes when it is back, and the caller is told of each delivery once the broker took it.
TEST_F(PublisherTest, ALotsVerdictIsDeliveredRetainedAndToldWhenTheBrokerTookIt) {
    startBroker();
    subscribe();
    broker->stop();
    startPublisher(settings());
    std::mutex lock;
    std::vector<std::string> delivered;
    // The delivery callback may run on another thread, so what it collects is guarded by its own
    // lock.
    publisher->onLotVerdictDelivered([&](const std::string& LotId) {
        std::lock_guard guard(lock);
        delivered.push_back(LotId);
    });
    publisher->lotVerdict("7", R"({"lot":7,"verdict":"合格"})");
    // While the broker is down, 300 ms pass without any delivery being told.
    std::this_thread::sleep_for(300ms);
    {
        std::lock_guard guard(lock);
        EXPECT_TRUE(delivered.empty()) << "no broker, no delivery";
    }
    ASSERT_TRUE(broker->start());
    const auto got = subscriber->waitFor("lab/1/lot/7", 1, Generous);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().payload, R"({"lot":7,"verdict":"合格"})");
    // Polls every 20 ms until the callback has fired, failing once Generous has passed.
    const auto deadline = std::chrono::steady_clock::now() + Generous;
    for (;;) {
        {
            std::lock_guard guard(lock);
            if (!delivered.empty())
                break;
        }
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "delivery never told";
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(delivered, std::vector<std::string>{"7"});

    // Retained: a reader that comes later still finds it.
    Subscriber later(uri(), "later-reader", "lab/1/lot/#");
    ASSERT_TRUE(later.subscribed(Generous));
    const auto kept = later.waitFor("lab/1/lot/7", 1, Generous);
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(kept.back().retained);
}

TEST_F(PublisherTest, WhatAKilledProcessKeptIsDeliveredByTheNextStart) {
    startBroker();
    subscribe();
    // With the broker down, the probe can deliver none of its 500 readings; it can only keep them.
    broker->stop();
    const auto s = settings();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        // The probe prints "kept" on its standard output, now the pipe, once it has handed in
        // every reading.
        execl(PUBLISH_PROBE_PATH, PUBLISH_PROBE_PATH, s.host.c_str(),
              std::to_string(s.port).c_str(), s.topic.c_str(), s.clientId.c_str(),
              s.stateFolder.c_str(), "500", static_cast<char*>(nullptr));
        // 127 is the exit status when exec itself fails.
        _exit(127);
    }
    close(out[1]);
    char line[16] = {};
    const ssize_t got = read(out[0], line, sizeof line - 1);
    close(out[0]);
    // The SIGKILL comes right after "kept", with no close and no flush, so all 500 readings must
    // already be on disk.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(std::string(line, got > 0 ? static_cast<std::size_t>(got) : 0), "kept\n");

    ASSERT_TRUE(broker->start());
    // A new publisher over the same state folder must deliver 1 to 500 from the spool before 501
    // to 510.
    startPublisher(s);
    publishReadings(501, 510);
    const auto readings =
        withoutRepeats(readingsOn(subscriber->waitFor("lab/1", 510, Generous), "lab/1"));
    expectAllInOrder(readings, 1, 510);
}

// The publish probe, running until its standard input closes: then it ends at once.
class Probe {
public:
    Probe(const MqttSettings& s, int port, int count) {
        int in[2];
        int out[2];
        // With O_CLOEXEC, no later child inherits these pipe ends and keeps the probe's input
        // open. dup2 clears the flag on descriptors 0 and 1 of the child.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl(PUBLISH_PROBE_PATH, PUBLISH_PROBE_PATH, s.host.c_str(),
                  std::to_string(port).c_str(), s.topic.c_str(), s.clientId.c_str(),
                  s.stateFolder.c_str(), std::to_string(count).c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        input_ = in[1];
        output_ = out[0];
    }
    ~Probe() { end(); }
    // "kept" once every reading is handed in.
    std::string firstLine() {
        // Reads one byte at a time up to a newline or the end of the pipe; the newline is not
        // included.
        std::string line;
        char c;
        while (read(output_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    // Closing the probe's input makes its read return 0, and it ends with _exit; waitpid then
    // reaps it. Setting pid_ to -1 lets the destructor call this again without effect.
    void end() {
        if (pid_ <= 0)
            return;
        close(input_);
        close(output_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
};

TEST_F(PublisherTest, AProcessEndedAtAnyStepLosesNoReadingAndRepeatsNoSeq) {
    startBroker();
    subscribe();
    enum class Step { kept, onTheWire, acknowledged };
    struct Case {
        const char* name;
        Step step;
    };
    const Case cases[] = {
        {"kept, no broker", Step::kept},
        {"handed to the client, not acknowledged", Step::onTheWire},
        {"acknowledged, perhaps not yet removed", Step::acknowledged},
    };
    constexpr int Count = 300;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = settings();
        // Each case has its own topic and state folder, so no spool or message carries over to the
        // next case.
        s.topic = "lab/crash" + std::to_string(index);
        s.stateFolder = (folder / ("state" + std::to_string(index++))).string();
        std::filesystem::create_directories(s.stateFolder);
        // What the broker of a few lines acknowledged counts as delivered.
        std::vector<ReceivedMessage> acknowledged;
        if (c.step == Step::kept) {
            // Nothing listens on a free port, so the probe keeps all 300 readings and sends none.
            // It is ended when the scope closes.
            Probe probe(s, freeLocalPort(), Count);
            ASSERT_EQ(probe.firstLine(), "kept");
        } else {
            WireBroker wire;
            Probe probe(s, wire.port(), Count);
            ASSERT_EQ(probe.firstLine(), "kept");
            // At least one reading has reached the wire before the probe is ended.
            ASSERT_GE(wire.waitFor(s.topic, 1).size(), 1u);
            if (c.step == Step::acknowledged) {
                // All 300 are taken and then acknowledged. The real broker never sees them, so
                // they are counted as delivered here.
                const auto taken = wire.waitFor(s.topic, Count);
                ASSERT_EQ(taken.size(), static_cast<std::size_t>(Count));
                wire.acknowledge();
                for (const auto& payload : taken)
                    acknowledged.push_back({s.topic, payload, false});
            }
            // The probe is ended after the acknowledgement, possibly before it removed what was
            // acknowledged.
            probe.end();
        }

        // The real broker must deliver whatever the probe did not, and then the readings Count+1
        // to Count+10.
        startPublisher(s);
        for (int n = 1; n <= 10; ++n)
            publisher->publish(reading(Count + n));
        const int last = Count + 10;
        ASSERT_TRUE(waitState([](const PublishingState& state) { return state.pending == 0; }));
        auto arrived = acknowledged;
        // Only the readings not yet acknowledged are awaited from the real broker.
        for (auto& m : subscriber->waitFor(s.topic, last - acknowledged.size(), Generous))
            arrived.push_back(std::move(m));
        expectAllInOrder(withoutRepeats(readingsOn(arrived, s.topic)), 1, last);
        publisher.reset();
    }
}

TEST_F(PublisherTest, TheBacklogKeepsTheNewestAndCountsWhatItDropped) {
    startBroker();
    subscribe();
    broker->stop();
    auto s = settings();
    // With room for 100 and 130 handed in while the broker is down, the oldest 30 are dropped: 30
    // dropped and 100 pending.
    s.backlogLimit = 100;
    startPublisher(s);
    publishReadings(1, 130);
    ASSERT_TRUE(publisher->waitHandedOn(Generous));
    const auto state = publisher->state();
    EXPECT_FALSE(state.connected);
    EXPECT_EQ(state.pending, 100u);
    EXPECT_EQ(state.dropped, 30u);

    ASSERT_TRUE(broker->start());
    const auto readings =
        withoutRepeats(readingsOn(subscriber->waitFor("lab/1", 100, Generous), "lab/1"));
    // Only the newest 100, numbered 31 to 130, arrive.
    expectAllInOrder(readings, 31, 130);
    EXPECT_TRUE(waitState([](const PublishingState& s) { return s.connected && s.pending == 0; }))
        << publisher->state().pending;
    const auto all = reported();
    // The notice of the dropped count must come exactly once.
    const auto told = std::count_if(all.begin(), all.end(), [](const std::string& text) {
        return text.find("已丢弃最早的 30 条") != std::string::npos;
    });
    EXPECT_EQ(told, 1) << "the count of dropped readings, once it is known";
    EXPECT_EQ(lastStatus(subscriber->received()), "online") << "once the backlog has room";
}

TEST_F(PublisherTest, ADiskThatTakesNoMoreIsToldOnceAndTheReadingsStillGo) {
    startBroker();
    subscribe();
    startPublisher(settings());
    publishReadings(1, 1);
    subscriber->waitFor("lab/1", 1, Generous);
    const std::string spool = (folder / "state" / "spool.db").string();
    {
        // A limit of one byte makes every write that would grow the spool fail, while the readings
        // still arrive in order.
        const FileSizeLimit full(1);
        publishReadings(2, 10);
        subscriber->waitFor("lab/1", 10, Generous);
        publishReadings(11, 20);
        expectAllInOrder(readingsOn(subscriber->waitFor("lab/1", 20, Generous), "lab/1"), 1, 20);
        ASSERT_TRUE(publisher->waitHandedOn(Generous));
    }
    const auto all = reported();
    ASSERT_EQ(all.size(), 1u) << "many readings failed, told once";
    // Many writes failed, but a single notice names the spool's path.
    EXPECT_NE(all[0].find("无法使用 " + spool), std::string::npos) << all[0];

    // With the limit lifted, readings 21 to 30 go out as well.
    publishReadings(21, 30);
    expectAllInOrder(readingsOn(subscriber->waitFor("lab/1", 30, Generous), "lab/1"), 1, 30);
    ASSERT_TRUE(waitState([](const PublishingState& s) { return s.pending == 0; }));
    publisher.reset();
    std::string why;
    // The spool is reopened after the publisher has closed. It holds no rows, yet its highest seq
    // is 30, so the numbering was kept for readings that went out from memory too.
    const auto kept = Spool::open(spool, why);
    ASSERT_TRUE(kept) << why;
    kept->countKept();
    EXPECT_EQ(kept->rows(), 0u) << "acknowledged readings are removed";
    EXPECT_EQ(kept->highestSeq(), 30u);
}

TEST_F(PublisherTest, AnUnknownHostIsNamedAndTheReadingsAreKept) {
    // A Broker is made but never started, only because settings() reads its port.
    broker = std::make_unique<Broker>((folder / "broker").string());
    auto s = settings();
    // The .invalid name is reserved and never resolves.
    s.host = "no-such-broker.invalid";
    startPublisher(s);
    publishReadings(1, 10);
    ASSERT_TRUE(publisher->waitHandedOn(Generous));
    ASSERT_TRUE(waitState([this](const PublishingState&) {
        const auto all = reported();
        return std::any_of(all.begin(), all.end(), [](const std::string& text) {
            return text.find("找不到服务器 no-such-broker.invalid") != std::string::npos;
        });
    }));
    // All 10 readings stay pending while the host cannot be found.
    EXPECT_EQ(publisher->state().pending, 10u);
}

TEST_F(PublisherTest, ASecondCopyWithTheSameClientIdIsRefusedAndSaysSo) {
    startBroker();
    subscribe();
    startPublisher(settings());
    std::vector<std::string> secondSaid;
    // A second publisher with the same client id and the same state folder is refused in its
    // constructor, and tells the refusal at once.
    auto second = std::make_unique<MqttPublisher>(
        settings(), true, [&](const std::string& text) { secondSaid.push_back(text); });
    ASSERT_EQ(secondSaid.size(), 1u) << "told at once, on the caller's thread";
    EXPECT_NE(secondSaid[0].find("scale-test"), std::string::npos) << secondSaid[0];
    EXPECT_NE(secondSaid[0].find("不发布"), std::string::npos) << secondSaid[0];

    // A copy in another process is refused as well, but runs on and prints "kept".
    Probe third(settings(), broker->port(), 5);
    EXPECT_EQ(third.firstLine(), "kept") << "another process runs on, publishing nothing";
    third.end();

    publishReadings(1, 10);
    for (int n = 11; n <= 20; ++n)
        second->publish(reading(n));
    // Readings handed to the refused copy are not kept: nothing is pending.
    EXPECT_EQ(second->state().pending, 0u);
    second.reset();
    const auto readings =
        withoutRepeats(readingsOn(subscriber->waitFor("lab/1", 10, Generous), "lab/1"));
    expectAllInOrder(readings, 1, 10);
    // Gives any stray message from the refused copies 500 ms to arrive.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(readingsOn(subscriber->received(), "lab/1").size(), 10u)
        << "nothing from the refused copies";
    const auto mine = reported();
    EXPECT_TRUE(mine.empty()) << mine.front();
}

// Where no spool can be had, readings wait in memory and still go.
TEST_F(PublisherTest, WithoutASpoolTheReadingsAreStillPublished) {
    startBroker();
    subscribe();
    std::filesystem::create_directories(folder / "plain");
    std::ofstream(folder / "plain" / "file") << "x";
    // A client id of 253 bytes.
    std::string longId(253, 'a');
    // Forty CJK characters take 120 bytes in UTF-8.
    std::string cjkId;
    for (int i = 0; i < 40; ++i)
        cjkId += "秤";
    struct Case {
        const char* what;
        std::string stateFolder;
        std::string clientId;
        bool spool;
    };
    // In the first three cases spool.db cannot be used: its folder lies below a plain file, or
    // spool.db is a folder, or spool.db is a FIFO. The two long ids must still give a folder where
    // the spool can be made.
    const Case cases[] = {
        {"folder below a file", (folder / "plain" / "file" / "state").string(), "scale-a", false},
        {"spool is a folder", (folder / "odd").string(), "scale-b", false},
        {"spool is a FIFO", (folder / "fifo").string(), "scale-c", false},
        {"a 253-character client id", "", longId, true},
        {"a client id of 40 CJK characters", "", cjkId, true},
    };
    std::filesystem::create_directories(folder / "odd" / "spool.db");
    std::filesystem::create_directories(folder / "fifo");
    ASSERT_EQ(mkfifo((folder / "fifo" / "spool.db").c_str(), 0600), 0);
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = settings();
        s.clientId = c.clientId;
        // With no state folder given, it is derived through mqttSettingsFrom from a state path, as
        // the program itself does.
        if (c.stateFolder.empty()) {
            MqttKeys keys;
            keys.host = "127.0.0.1";
            keys.clientId = c.clientId;
            const MqttContext context{"pc", "1", "COM1", {(folder / "xdg").string(), {}}};
            const auto result = mqttSettingsFrom(keys, context);
            ASSERT_TRUE(result.settings);
            s.stateFolder = result.settings->stateFolder;
        } else {
            s.stateFolder = c.stateFolder;
        }
        s.topic = "lab/memory" + std::to_string(index++);
        {
            std::lock_guard guard(reportLock);
            reports.clear();
        }
        startPublisher(s);
        publishReadings(1, 30);
        expectAllInOrder(
            withoutRepeats(readingsOn(subscriber->waitFor(s.topic, 30, Generous), s.topic)), 1, 30);
        const auto all = reported();
        if (c.spool) {
            EXPECT_TRUE(all.empty()) << all.front();
            EXPECT_TRUE(std::filesystem::exists(s.stateFolder + "/spool.db"));
        } else {
            ASSERT_EQ(all.size(), 1u);
            // Each unusable spool gives exactly one notice that the readings are kept in memory.
            EXPECT_NE(all[0].find("暂存内存"), std::string::npos) << all[0];
        }
        publisher.reset();
    }
}

TEST_F(PublisherTest, AReadingOnDiskIsTheOwnersAlone) {
    startBroker();
    // A umask of 0 lets through whatever bits the publisher asks for, so any owner-only modes
    // checked below come from the publisher itself.
    const mode_t previous = umask(0);
    auto s = settings();
    s.stateFolder = (folder / "private" / "scale").string();
    startPublisher(s);
    publisher->publish(reading(1));
    umask(previous);
    // The folder, spool.db and lock may have no group or other permission bits, 0077 masked out.
    for (const char* name : {"", "/spool.db", "/lock"}) {
        struct stat info {};
        ASSERT_EQ(stat((s.stateFolder + name).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0077, 0u) << name << " " << std::oct << info.st_mode;
    }
}

TEST_F(PublisherTest, ACloseDuringADrainLeavesTheRestForTheNextStart) {
    startBroker();
    subscribe();
    broker->stop();
    startPublisher(settings());
    // The reading numbers wrap past 9999, so this test checks only the seqs.
    constexpr int Count = 20000;
    for (int n = 1; n <= Count; ++n)
        publisher->publish(reading(n));
    EXPECT_EQ(publisher->state().pending, static_cast<std::uint64_t>(Count));
    ASSERT_TRUE(broker->start());
    // Waits until more than 1000 readings have been delivered, then closes the publisher in the
    // middle of the drain.
    ASSERT_TRUE(waitState([](const PublishingState& s) { return s.pending < Count - 1000; }));
    publisher.reset();
    startPublisher(settings());
    const auto readings =
        withoutRepeats(readingsOn(subscriber->waitFor("lab/1", Count, Generous), "lab/1"));
    ASSERT_EQ(readings.size(), static_cast<std::size_t>(Count));
    for (std::size_t i = 1; i < readings.size(); ++i)
        ASSERT_EQ(readings[i].seq, readings[i - 1].seq + 1) << "at " << i;
    EXPECT_TRUE(waitState([](const PublishingState& s) { return s.pending == 0; }));
}

// Takes every block left on the disk, in a file of its own; removing the file gives them back.
void fillUp(const std::string& path) {
    // Writes zero-filled blocks of 4 KiB until a write fails, then closes the file. If the file
    // cannot be opened, nothing is written.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    static const char block[4096] = {};
    while (fd >= 0 && write(fd, block, sizeof block) > 0) {
    }
    if (fd >= 0)
        close(fd);
}

// Seqs only ever count up, across every run, and no seq carries two readings.
void expectNumberingNeverWentBack(const std::vector<Reading>& arrived) {
    const auto readings = withoutRepeats(arrived);
    for (std::size_t i = 1; i < readings.size(); ++i)
        EXPECT_GT(readings[i].seq, readings[i - 1].seq)
            << "reading " << readings[i].number << " after " << readings[i - 1].number;
}

// Readings on the topic, in arrival order, once `distinct` seqs have come (or the wait ran out).
std::vector<Reading> arrivedOn(Subscriber& subscriber, const std::string& topic,
                               std::size_t distinct) {
    const auto until = std::chrono::steady_clock::now() + Generous;
    for (;;) {
        // Polls every 50 ms. Only distinct seqs count toward distinct, so repeats cannot end the
        // wait early. After Generous, whatever came is returned.
        auto readings = readingsOn(subscriber.received(), topic);
        std::set<std::uint64_t> seqs;
        for (const auto& r : readings)
            seqs.insert(r.seq);
        if (seqs.size() >= distinct || std::chrono::steady_clock::now() > until)
            return readings;
        std::this_thread::sleep_for(50ms);
    }
}

std::size_t countHolding(const std::vector<std::string>& texts, const std::string& part) {
    return static_cast<std::size_t>(std::count_if(texts.begin(), texts.end(), [&](const auto& t) {
        return t.find(part) != std::string::npos;
    }));
}

// The state folder on a small file system that fills and empties: numbering never goes back, and
// every reading is published or counted in a notice.
TEST_F(PublisherTest, AFullDiskNeitherRepeatsASeqNorLosesAReadingUntold) {
    startBroker();
    subscribe();
    enum class Fault { beforeTheFirst, midRun, freedThenFullAgain, closeWhileFull, killWhileFull };
    struct Case {
        const char* name;
        Fault fault;
    };
    const Case cases[] = {
        {"full before the first reading", Fault::beforeTheFirst},
        {"full in the middle of a run", Fault::midRun},
        {"freed, then full again", Fault::freedThenFullAgain},
        {"a close while full", Fault::closeWhileFull},
        {"a kill while full, then a restart with space", Fault::killWhileFull},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases start with no free room at all, the others with 256 KiB. In the first case,
        // the "filler" file is removed before the restart below.
        FullDisk disk(c.fault == Fault::beforeTheFirst ? 0 : 256 * 1024);
        ASSERT_TRUE(disk.Ready()) << disk.Why();
        // The file fillUp grows until the disk is full; it is removed to give the space back.
        const std::string filler = disk.path("more");
        auto s = settings();
        s.topic = "lab/full" + std::to_string(index++);
        s.stateFolder = disk.path("state");
        {
            std::lock_guard guard(reportLock);
            reports.clear();
        }
        int published = 0;
        auto publishMore = [&](int count) {
            for (int i = 0; i < count; ++i)
                publisher->publish(reading(++published));
        };
        // lost adds up the readings that close() reports as held only in memory.
        std::uint64_t lost = 0;

        startPublisher(s);
        switch (c.fault) {
        case Fault::beforeTheFirst:
            publishMore(30);
            // All 30 arrive, although the spool could not write from the very first reading.
            arrivedOn(*subscriber, s.topic, 30);
            break;
        case Fault::midRun:
            publishMore(20);
            fillUp(filler);
            publishMore(300);
            arrivedOn(*subscriber, s.topic, 320);
            // Those held in memory drain to none as the broker takes them.
            EXPECT_TRUE(waitState([](const PublishingState& st) { return st.inMemory == 0; }));
            break;
        case Fault::freedThenFullAgain: {
            publishMore(10);
            fillUp(filler);
            publishMore(50);
            // While the disk is full, some readings are held only in memory; once the filler is
            // removed, they get written and inMemory goes back to 0.
            ASSERT_TRUE(waitState([](const PublishingState& st) { return st.inMemory > 0; }));
            std::filesystem::remove(filler);
            ASSERT_TRUE(waitState([](const PublishingState& st) { return st.inMemory == 0; }));
            publishMore(10);
            fillUp(filler);
            publishMore(50);
            arrivedOn(*subscriber, s.topic, 120);
            EXPECT_TRUE(waitState([](const PublishingState& st) { return st.inMemory == 0; }));
            // The log cut back may give the spool room for a while yet: each fill is told.
            EXPECT_GE(countHolding(reported(), "database or disk is full"), 2u)
                << "the second fill is told as the first was";
            // The disk taking writes again is told at least once.
            EXPECT_GE(countHolding(reported(), "又能写入"), 1u);
            break;
        }
        case Fault::closeWhileFull:
            publishMore(10);
            arrivedOn(*subscriber, s.topic, 10);
            // With the broker down and the disk full, the 200 readings can be neither sent nor
            // spooled.
            broker->stop();
            fillUp(filler);
            publishMore(200);
            ASSERT_TRUE(publisher->waitHandedOn(Generous));
            EXPECT_GT(publisher->state().inMemory, 0u);
            EXPECT_TRUE(publisher->state().diskFull);
            // close() returns how many readings were held only in memory; that equals inMemory,
            // and one notice gives the number.
            lost = publisher->close();
            EXPECT_EQ(lost, publisher->state().inMemory);
            EXPECT_EQ(countHolding(reported(), std::to_string(lost) + " 个读数只在内存中"), 1u);
            ASSERT_TRUE(broker->start());
            break;
        case Fault::killWhileFull: {
            publishMore(10);
            arrivedOn(*subscriber, s.topic, 10);
            publisher.reset();
            fillUp(filler);
            // The probe's raw texts come from the same numbers, 1 to 40, but they must take new
            // seqs. That makes 50 distinct seqs with the 10 before.
            Probe probe(s, broker->port(), 40);
            ASSERT_EQ(probe.firstLine(), "kept");
            arrivedOn(*subscriber, s.topic, 50);
            // The probe ends with _exit and no close, so whatever memory alone held and had not
            // sent is lost without a count.
            probe.end();
            // The probe's own readings, 1 to 40, went out from memory alone.
            published = 50;
            break;
        }
        }
        if (publisher && c.fault != Fault::closeWhileFull)
            lost += publisher->close();
        publisher.reset();
        std::filesystem::remove(filler);
        if (c.fault == Fault::beforeTheFirst)
            std::filesystem::remove(disk.path("filler"));

        // A restart with room on the disk, followed by 20 more readings.
        startPublisher(s);
        const int before = published;
        publishMore(20);
        // Waits for every reading that was not counted as lost.
        const auto all =
            arrivedOn(*subscriber, s.topic, static_cast<std::size_t>(published) - lost);
        expectNumberingNeverWentBack(all);
        const auto readings = withoutRepeats(all);
        if (c.fault == Fault::killWhileFull) {
            // A kill loses what memory alone held and had not sent; the rest arrived.
            ASSERT_GE(readings.size(), 20u);
            // The last 20 distinct readings must be the new ones, in order.
            for (std::size_t i = readings.size() - 20; i < readings.size(); ++i)
                EXPECT_EQ(readings[i].number,
                          before + 1 + static_cast<int>(i - (readings.size() - 20)));
        } else {
            // Every reading either arrived once or is counted in lost.
            EXPECT_EQ(readings.size() + lost, static_cast<std::size_t>(published))
                << "every reading published or counted as lost";
        }
        EXPECT_TRUE(waitState([](const PublishingState& st) { return st.pending == 0; }));
        publisher.reset();
    }
}

class CredentialsTest : public PublisherTest {
protected:
    void SetUp() override {
        PublisherTest::SetUp();
        const std::string b = (folder / "broker").string();
        ASSERT_EQ(
            runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=Test CA", "-keyout", b + "/ca.key", "-out", b + "/ca.pem"}),
            0);
        ASSERT_EQ(
            runProgram({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                        "-keyout", b + "/server.key", "-out", b + "/server.csr"}),
            0);
        std::ofstream(b + "/san.ext") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
        ASSERT_EQ(runProgram({"openssl", "x509", "-req", "-in", b + "/server.csr", "-CA",
                              b + "/ca.pem", "-CAkey", b + "/ca.key", "-CAcreateserial", "-days",
                              "2", "-extfile", b + "/san.ext", "-out", b + "/server.pem"}),
                  0);
        // mosquitto_passwd without -c adds to a file that must already exist, hence the empty file
        // first.
        std::ofstream(b + "/passwords") << "";
        ASSERT_EQ(runProgram({"mosquitto_passwd", "-b", b + "/passwords", "scale", "right pw"}), 0);
        std::ofstream(b + "/acl") << "user scale\ntopic readwrite lab/#\n";
        startBroker("allow_anonymous false\npassword_file " + b + "/passwords\ncafile " + b +
                    "/ca.pem\ncertfile " + b + "/server.pem\nkeyfile " + b + "/server.key\n");
    }
    MqttSettings tlsSettings(const std::string& password) const {
        auto s = settings();
        s.tls = true;
        // The host is "localhost" so that it matches the name in the server certificate.
        s.host = "localhost";
        s.caFile = (folder / "broker" / "ca.pem").string();
        s.username = "scale";
        s.password = password;
        return s;
    }
    void subscribeOverTls() {
        MqttSettings s = tlsSettings("right pw");
        subscriber =
            std::make_unique<Subscriber>("ssl://localhost:" + std::to_string(broker->port()),
                                         "reader", "lab/#", s.caFile, "scale", "right pw");
        ASSERT_TRUE(subscriber->subscribed(Generous));
    }
};

TEST_F(CredentialsTest, TlsWithAUserAndPasswordDelivers) {
    subscribeOverTls();
    startPublisher(tlsSettings("right pw"));
    publishReadings(1, 20);
    expectAllInOrder(readingsOn(subscriber->waitFor("lab/1", 20, Generous), "lab/1"), 1, 20);
    EXPECT_TRUE(reported().empty());
}

TEST_F(CredentialsTest, AWrongPasswordIsReportedOnceAndTheReadingsAreKept) {
    subscribeOverTls();
    startPublisher(tlsSettings("wrong pw"));
    publishReadings(1, 20);
    ASSERT_TRUE(publisher->waitHandedOn(Generous));
    ASSERT_TRUE(waitState([this](const PublishingState&) { return !reported().empty(); }));
    // Long enough for several refused retries.
    std::this_thread::sleep_for(5s);
    const auto all = reported();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_NE(all[0].find("用户名或密码"), std::string::npos) << all[0];
    // The report must not contain the password.
    EXPECT_EQ(all[0].find("wrong pw"), std::string::npos);
    const auto state = publisher->state();
    EXPECT_FALSE(state.connected);
    EXPECT_EQ(state.pending, 20u);

    publisher.reset();
    // A restart with the right password delivers the 20 kept readings.
    startPublisher(tlsSettings("right pw"));
    expectAllInOrder(readingsOn(subscriber->waitFor("lab/1", 20, Generous), "lab/1"), 1, 20);
}

// A broker whose certificate names another host, and a CA that signed nothing of it: each refusal
// names its cause, so that the checks can never be switched off unseen.
class TlsCauseTest : public PublisherTest {
protected:
    void SetUp() override {
        PublisherTest::SetUp();
        const std::string b = (folder / "broker").string();
        // Makes two CAs. The server certificate below is signed by "ca" and names only
        // elsewhere.invalid.
        for (const char* ca : {"ca", "other-ca"})
            ASSERT_EQ(runProgram({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                  "-days", "2", "-subj", std::string("/CN=") + ca, "-keyout",
                                  b + "/" + ca + ".key", "-out", b + "/" + ca + ".pem"}),
                      0);
        ASSERT_EQ(runProgram({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj",
                              "/CN=elsewhere.invalid", "-keyout", b + "/server.key", "-out",
                              b + "/server.csr"}),
                  0);
        std::ofstream(b + "/san.ext") << "subjectAltName=DNS:elsewhere.invalid\n";
        ASSERT_EQ(runProgram({"openssl", "x509", "-req", "-in", b + "/server.csr", "-CA",
                              b + "/ca.pem", "-CAkey", b + "/ca.key", "-CAcreateserial", "-days",
                              "2", "-extfile", b + "/san.ext", "-out", b + "/server.pem"}),
                  0);
        startBroker("allow_anonymous true\ncafile " + b + "/ca.pem\ncertfile " + b +
                    "/server.pem\nkeyfile " + b + "/server.key\n");
    }
};

TEST_F(TlsCauseTest, ACertificateThatDoesNotFitIsRefusedWithItsCause) {
    struct Case {
        const char* ca;
        const char* cause;
    };
    const Case cases[] = {
        {"other-ca.pem", "certificate not trusted"},
        {"ca.pem", "host name does not match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ca);
        {
            std::lock_guard guard(reportLock);
            reports.clear();
        }
        auto s = settings();
        s.tls = true;
        s.caFile = (folder / "broker" / c.ca).string();
        // Each case gets its own state folder, so the 5 readings of the first case are not pending
        // in the second.
        s.stateFolder = (folder / c.ca).string();
        startPublisher(s);
        publishReadings(1, 5);
        ASSERT_TRUE(waitState([this](const PublishingState&) { return !reported().empty(); }));
        const auto all = reported();
        // A single report, which names the cause of the refusal.
        ASSERT_EQ(all.size(), 1u);
        EXPECT_NE(all[0].find(c.cause), std::string::npos) << all[0];
        EXPECT_FALSE(publisher->state().connected);
        EXPECT_EQ(publisher->state().pending, 5u);
        publisher.reset();
    }
}

} // namespace
