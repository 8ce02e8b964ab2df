// The connection to the broker through Paho's asynchronous client, which keeps nothing of its own:
// the caller hands it a bounded window of readings and learns which ones the broker acknowledged.
#pragma once

#include "mqtt_settings.h"

#include <MQTTAsync.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

class BrokerSession {
public:
    // Readings with the client at once: enough to keep a local broker busy, few enough that Paho's
    // queue, which it walks on every send, stays short and its memory small.
    static constexpr std::size_t Window = 512;

    struct Hooks {
        // A problem told once per kind until allowed again (UTF-8, never the password).
        std::function<void(const std::string& kind, const std::string& text)> reportOnce;
        std::function<void(const std::string& kind)> allowReport;
        // Something the sender waits for happened: a connection, acknowledgements.
        std::function<void()> wake;
    };

    BrokerSession(const MqttSettings& settings, Hooks hooks);
    ~BrokerSession();
    BrokerSession(const BrokerSession&) = delete;
    BrokerSession& operator=(const BrokerSession&) = delete;

    // Creates the client and starts connecting, again and again until closed.
    bool start();
    bool connected() const { return connected_; }
    // Counts connections made: what was in flight before the current one must be sent again.
    std::uint64_t connection() const { return connection_; }

    // Hands one reading to the client; false when it is not taken (no connection).
    bool send(std::uint64_t seq, const std::string& payload);
    // The seqs acknowledged since the last call on the current connection.
    std::vector<std::uint64_t> takeAcknowledged();
    // Hands a retained message to the client (the publisher's status, or any other).
    bool sendRetained(const std::string& topic, const std::string& payload);
    // Hands a retained message whose delivery the caller follows: Key comes back from
    // takeDelivered() once the broker acknowledged it. False when it is not taken.
    bool sendRetainedTracked(const std::string& topic, const std::string& payload,
                             const std::string& key);
    // The keys delivered since the last call; a message lost with its connection never is.
    std::vector<std::string> takeDelivered();
    // Says "offline" and disconnects, within `budget`.
    void close(std::chrono::milliseconds budget);

private:
    static void connectionLost(void* context, char* cause);
    static int messageArrived(void*, char* topic, int, MQTTAsync_message* message);
    static void deliveryComplete(void* context, MQTTAsync_token token);
    static void onConnected(void* context, char*);
    static void onConnectFailure(void* context, MQTTAsync_failureData* failure);
    static int tlsError(const char* text, std::size_t length, void* context);
    void checkHostName();

    MqttSettings settings_;
    Hooks hooks_;
    std::string serverUri_;
    std::string statusTopic_;
    MQTTAsync client_ = nullptr;
    std::atomic<bool> connected_{false};
    std::atomic<std::uint64_t> connection_{0};
    std::atomic<bool> failureTold_{false};

    std::mutex lock_;
    // Readings with the client on the current connection, by Paho's token.
    std::unordered_map<MQTTAsync_token, std::uint64_t> inFlight_;
    // Acknowledgements that came while send() was handing a message over, before it could note
    // the message's token.
    bool sending_ = false;
    std::set<MQTTAsync_token> early_;
    std::vector<std::uint64_t> acknowledged_;
    // Tracked retained messages with the client on the current connection, and those delivered.
    std::unordered_map<MQTTAsync_token, std::string> trackedInFlight_;
    std::vector<std::string> delivered_;
    std::string tlsErrors_;
};
