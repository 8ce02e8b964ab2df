// Hands every weight reading to an MQTT broker without ever holding up the caller: each reading is
// numbered and kept in a spool on disk before publish() returns, and a thread of ours sends the
// spool to the broker in seq order, removing what the broker acknowledged.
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
    // `report` gets each problem (UTF-8, never the password) once, from the caller's thread or the
    // publisher's. Without `connect` the readings are only kept, for a later start with usable
    // settings.
    MqttPublisher(MqttSettings settings, bool connect,
                  std::function<void(const std::string&)> report);
    // Closes, if close() did not.
    ~MqttPublisher();
    MqttPublisher(const MqttPublisher&) = delete;
    MqttPublisher& operator=(const MqttPublisher&) = delete;

    // Ends the publishing within a second, whatever the backlog: the spool is tried once more,
    // and readings that memory alone holds go out as far as the second allows. Returns how many
    // of those were left, neither published nor kept (told through `report` too), the same again
    // on a later call. The caller's thread, after the last publish().
    std::uint64_t close();

    // Weight readings are published; anything else is ignored. Returns once the reading is kept.
    void publish(const ShownReading& reading);
    // Kept retained (QoS 1) under <Topic>/chain, a witness off the machine, as soon as the
    // broker is there; a newer witness replaces one not yet sent. Never waits on the broker.
    void witness(const std::string& payload);
    // Kept retained (QoS 1) under <Topic>/lot/<lotId> and sent as soon as the broker is there,
    // again after each lost connection until the broker acknowledges it; then `delivered` (set
    // before) is called with lotId from the publisher's thread. Held in memory only: the caller
    // keeps the verdict until told. Never waits on the broker.
    void lotVerdict(const std::string& lotId, const std::string& payload);
    void onLotVerdictDelivered(std::function<void(const std::string& lotId)> delivered);
    // From any thread.
    PublishingState state() const;
    // Waits until the publisher's thread has seen every reading given so far (and so applied the
    // backlog's bound to them); false when the deadline passed first.
    bool waitHandedOn(std::chrono::milliseconds deadline) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
