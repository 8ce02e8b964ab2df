// A broker of a few lines on a free local port, for the instants a real one cannot be stopped at:
// it accepts one client, takes its messages, and acknowledges them only when told.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class WireBroker {
public:
    WireBroker();
    ~WireBroker();
    WireBroker(const WireBroker&) = delete;
    WireBroker& operator=(const WireBroker&) = delete;

    int port() const { return port_; }
    // Waits until `count` messages on `topic` came over the wire; their payloads.
    std::vector<std::string> waitFor(const std::string& topic, std::size_t count);
    // Acknowledges every message taken so far, and those to come.
    void acknowledge();

private:
    void serve();
    bool readPacket(int fd, unsigned char& type, std::string& body);
    void acknowledgeLocked(int fd, unsigned id);

    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;
    std::mutex lock_;
    std::condition_variable arrived_;
    bool acknowledging_ = false;
    std::vector<std::pair<std::string, std::string>> messages_;
    std::vector<unsigned> unacknowledged_;
    bool stopping_ = false;
    std::thread thread_;
};
