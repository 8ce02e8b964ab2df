// The publisher against a real mosquitto: every reading once and in order, through outages, a
// killed process, TLS with credentials and a refused password.
#include "broker.h"
#include "file_size_limit.h"
#include "message_log.h"
#include "mqtt_publisher.h"
#include "paho_log_persistence.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

constexpr auto Generous = 60s;

class PublisherTest : public testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("wd-publish-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder / "broker");
        std::filesystem::create_directories(folder / "state");
    }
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
    void subscribe(const std::string& u = {}) {
        subscriber = std::make_unique<Subscriber>(u.empty() ? uri() : u, "reader", "lab/#");
        ASSERT_TRUE(subscriber->subscribed(Generous));
    }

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
        std::snprintf(raw, sizeof raw, "+%04d.0000g", n % 10000);
        r.raw = raw;
        r.source = source;
        return r;
    }
    void publishReadings(int from, int to) {
        for (int n = from; n <= to; ++n)
            publisher->publish(reading(n));
    }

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
        const auto [at, fresh] = seen.emplace(r.seq, r.number);
        EXPECT_EQ(at->second, r.number) << "seq " << r.seq << " reused";
        if (fresh)
            out.push_back(r);
    }
    return out;
}

// Every number from..to once, in order, with seq counting up.
void expectAllInOrder(const std::vector<Reading>& readings, int from, int to) {
    ASSERT_EQ(readings.size(), static_cast<std::size_t>(to - from + 1));
    for (std::size_t i = 0; i < readings.size(); ++i) {
        EXPECT_EQ(readings[i].number, from + static_cast<int>(i)) << "at " << i;
        if (i > 0) {
            EXPECT_GT(readings[i].seq, readings[i - 1].seq);
        }
    }
}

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
    std::size_t firstReading = 0;
    while (messages[firstReading].topic != "lab/1")
        ++firstReading;
    EXPECT_NE(
        messages[firstReading].payload.find(R"("balance":"1","raw":"+0001.0000g",)"
                                            R"("value":1.0000,"unit":"g","source":"manual"})"),
        std::string::npos)
        << messages[firstReading].payload;
    EXPECT_NE(messages[firstReading + 1].payload.find(R"("source":"ack")"), std::string::npos);
    EXPECT_EQ(lastStatus(messages), "online");
    EXPECT_TRUE(waitState([](const PublishingState& s) { return s.connected && s.pending == 0; }));
    EXPECT_TRUE(reported().empty());

    publisher.reset();
    EXPECT_EQ(lastStatus(subscriber->waitFor("lab/1/status", 2, Generous)), "offline")
        << "a close says so";
}

TEST_F(PublisherTest, ReadingsWhileTheBrokerIsDownArriveWhenItIsBack) {
    startBroker();
    subscribe();
    startPublisher(settings());
    publishReadings(1, 50);
    subscriber->waitFor("lab/1", 50, Generous);
    ASSERT_TRUE(waitState([](const PublishingState& s) { return s.pending == 0; }));

    broker->stop();
    ASSERT_TRUE(waitState([](const PublishingState& s) { return !s.connected; }));
    publishReadings(51, 300);
    ASSERT_TRUE(publisher->waitHandedOn(Generous));
    EXPECT_EQ(publisher->state().pending, 250u);
    ASSERT_TRUE(broker->start());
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
    ASSERT_EQ(reported().size(), 1u) << "the refused connection, once";
}

TEST_F(PublisherTest, WhatAKilledProcessKeptIsDeliveredByTheNextStart) {
    startBroker();
    subscribe();
    broker->stop();
    const auto s = settings();
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        execl(PUBLISH_PROBE_PATH, PUBLISH_PROBE_PATH, s.host.c_str(),
              std::to_string(s.port).c_str(), s.topic.c_str(), s.clientId.c_str(),
              s.stateFolder.c_str(), "500", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char line[16] = {};
    const ssize_t got = read(out[0], line, sizeof line - 1);
    close(out[0]);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_EQ(std::string(line, got > 0 ? static_cast<std::size_t>(got) : 0), "kept\n");

    ASSERT_TRUE(broker->start());
    startPublisher(s);
    publishReadings(501, 510);
    const auto readings =
        withoutRepeats(readingsOn(subscriber->waitFor("lab/1", 510, Generous), "lab/1"));
    expectAllInOrder(readings, 1, 510);
}

TEST_F(PublisherTest, TheBacklogKeepsTheNewestAndCountsWhatItDropped) {
    startBroker();
    subscribe();
    broker->stop();
    auto s = settings();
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
    expectAllInOrder(readings, 31, 130);
    EXPECT_TRUE(waitState([](const PublishingState& s) { return s.connected && s.pending == 0; }))
        << publisher->state().pending;
    const auto all = reported();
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
    // The first reading reserves a block of seq numbers, which needs the disk too.
    publishReadings(1, 1);
    subscriber->waitFor("lab/1", 1, Generous);
    const std::string log =
        (folder / "state" / "persistence" / PahoLogPersistence::fileNameFor("scale-test")).string();
    {
        const FileSizeLimit full(1);
        publishReadings(2, 10);
        subscriber->waitFor("lab/1", 10, Generous);
        publishReadings(11, 20);
        expectAllInOrder(readingsOn(subscriber->waitFor("lab/1", 20, Generous), "lab/1"), 1, 20);
        ASSERT_TRUE(publisher->waitHandedOn(Generous));
    }
    const auto all = reported();
    ASSERT_EQ(all.size(), 1u) << "two batches failed, told once";
    EXPECT_NE(all[0].find("无法写入 " + log), std::string::npos) << all[0];

    publishReadings(21, 30);
    expectAllInOrder(readingsOn(subscriber->waitFor("lab/1", 30, Generous), "lab/1"), 1, 30);
    ASSERT_TRUE(waitState([](const PublishingState& s) { return s.pending == 0; }));
    publisher.reset();
    MessageLog kept(log);
    EXPECT_TRUE(kept.problem().empty()) << kept.problem();
    for (const auto& key : kept.keys())
        EXPECT_EQ(kept.get(key).value_or("").find("\"raw\""), std::string::npos)
            << "an acknowledged reading is still kept under " << key;
}

TEST_F(PublisherTest, AnUnknownHostIsNamedAndTheReadingsAreKept) {
    broker = std::make_unique<Broker>((folder / "broker").string());
    auto s = settings();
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
    EXPECT_EQ(publisher->state().pending, 10u);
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
        std::ofstream(b + "/passwords") << "";
        ASSERT_EQ(runProgram({"mosquitto_passwd", "-b", b + "/passwords", "scale", "right pw"}), 0);
        std::ofstream(b + "/acl") << "user scale\ntopic readwrite lab/#\n";
        startBroker("allow_anonymous false\npassword_file " + b + "/passwords\ncafile " + b +
                    "/ca.pem\ncertfile " + b + "/server.pem\nkeyfile " + b + "/server.key\n");
    }
    MqttSettings tlsSettings(const std::string& password) const {
        auto s = settings();
        s.tls = true;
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
    EXPECT_EQ(all[0].find("wrong pw"), std::string::npos);
    const auto state = publisher->state();
    EXPECT_FALSE(state.connected);
    EXPECT_EQ(state.pending, 20u);

    publisher.reset();
    startPublisher(tlsSettings("right pw"));
    expectAllInOrder(readingsOn(subscriber->waitFor("lab/1", 20, Generous), "lab/1"), 1, 20);
}

} // namespace
