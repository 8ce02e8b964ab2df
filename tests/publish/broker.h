// A mosquitto broker of the test's own on a free local port, and a subscriber that keeps its
// session across the broker's restarts.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

class Broker {
public:
    // `extraConfig` lines are added to the listener's configuration (TLS, password file).
    explicit Broker(std::string folder, std::string extraConfig = "allow_anonymous true\n");
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // Starts (again, on the same port and with the same stored sessions) and waits until it
    // accepts connections; false when it did not within a generous deadline.
    bool start();
    void stop();
    int port() const { return port_; }

private:
    std::string folder_;
    std::string extraConfig_;
    int port_;
    pid_t child_ = -1;
};

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

class Subscriber {
public:
    // Connects as `clientId` with a kept session and subscribes to `filter` with QoS 1; over TLS
    // (an ssl:// address) trusting `caFile`.
    Subscriber(const std::string& uri, const std::string& clientId, const std::string& filter,
               const std::string& caFile = {}, const std::string& username = {},
               const std::string& password = {});
    ~Subscriber();
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    bool subscribed(std::chrono::milliseconds deadline);
    // Waits until at least `count` different messages on `topic` arrived (generously): a message
    // the broker delivers again after a restart counts once. A copy of them all.
    std::vector<ReceivedMessage> waitFor(const std::string& topic, std::size_t count,
                                         std::chrono::milliseconds deadline);
    std::vector<ReceivedMessage> received();

private:
    static int arrived(void* context, char* topic, int topicLength, void* message);
    void* client_ = nullptr;
    std::mutex lock_;
    std::vector<ReceivedMessage> messages_;
    bool subscribed_ = false;
    std::string filter_;
};

int freeLocalPort();
// Runs a program and waits for it; its exit status, or -1.
int runProgram(const std::vector<std::string>& argv);
