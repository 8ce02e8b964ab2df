// Hands every weight reading to an MQTT broker without ever holding up the caller: the readings
// pass to a thread of ours, which numbers them and gives them to Paho's client, which keeps them
// on disk until the broker has them.
#pragma once

#include "mqtt_settings.h"
#include "publishing_state.h"
#include "reading.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class MqttPublisher {
public:
    // `report` gets each problem (UTF-8, never the password) once, from the publisher's threads.
    // Without `connect` the readings are only kept on disk, for a later start with usable
    // settings.
    MqttPublisher(MqttSettings settings, bool connect,
                  std::function<void(const std::string&)> report);
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Weight readings are published; anything else is ignored. Returns at once.
    void publish(const ShownReading& reading);
    // From any thread.
    PublishingState state() const;
    // Waits until every reading given so far is with the client, and so on disk; false when the
    // deadline passed first.
    bool waitHandedOn(std::chrono::milliseconds deadline) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
