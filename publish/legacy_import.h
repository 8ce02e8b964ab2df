// What earlier versions left for a client id: Paho's unacknowledged messages, in their append-only
// log or in Paho's own file-per-message folder, and the seq file. Taken into the spool at the first
// start; the files go only once the spool's transaction is committed and synced.
#pragma once

#include "mqtt_settings.h"
#include "spool.h"

#include <cstdint>
#include <string>
#include <vector>

struct LegacySeq {
    bool found = false;
    // The first seq not used yet; 0 when a seq file was there but could not be read.
    std::uint64_t next = 0;
    std::string problem;
};
LegacySeq legacySeq(const MqttSettings& settings);

struct LegacyMessages {
    std::vector<SpooledReading> readings;
    // The files and folders to remove once the readings are safe.
    std::vector<std::string> files;
    std::vector<std::string> folders;
};
// Readings found in the earlier versions' files, each once, in seq order.
LegacyMessages readLegacy(const MqttSettings& settings);
// Takes the readings into the spool, with numbering above them and `usedSeq`, and makes them last;
// then removes the old files. Empty on success, else why (UTF-8), with the files left for the next
// start.
std::string importLegacy(Spool& spool, const MqttSettings& settings, std::uint64_t usedSeq);
