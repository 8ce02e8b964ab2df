// Where and how readings are published: the [mqtt] keys of cfg.ini, checked before any socket
// is opened.
#pragma once

#include "user_folders.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The keys as read (UTF-8), each missing one empty.
struct MqttKeys {
    std::string host;
    std::string port;
    std::string tls;
    std::string caFile;
    std::string username;
    std::string passwordFile;
    std::string topic;
    std::string clientId;
    // Keys of the section that mean nothing here (a typing error, or a setting that does not
    // exist), as written.
    std::vector<std::string> unknownKeys;
};

// The keys the [mqtt] section knows.
inline constexpr const char* MqttKeyNames[] = {"Host",     "Port",         "TLS",   "CAFile",
                                               "Username", "PasswordFile", "Topic", "ClientId"};

// What the publisher is handed: every default filled in, the password read from its file.
struct MqttSettings {
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string caFile;
    std::string username;
    std::string password;
    std::string topic;
    std::string clientId;
    // The spool and its lock live here; empty when the user has no state folder.
    std::string stateFolder;
    // Readings kept for the broker at most, by count and by payload bytes; beyond either the
    // oldest go.
    std::uint64_t backlogLimit = 10000000;
    std::uint64_t backlogBytesLimit = std::uint64_t{1} << 30;
};

// What the defaults are made of.
struct MqttContext {
    std::string hostName;
    std::string balanceNumber;
    std::string portName;
    // The program's state folder, or why there is none: then nothing is published.
    StateFolder state;
};

struct MqttSettingsResult {
    // Usable settings; a problem that only stops the connection (an unreadable CA or password
    // file, a port out of range) still yields settings, without a broker, so that readings are
    // kept on disk until the next start. Warnings (unknown keys, a password others can read or
    // that goes without TLS) are among the problems but leave canConnect as it is.
    std::optional<MqttSettings> settings;
    bool canConnect = true;
    // Each bad value in words, for the status line and standard error (UTF-8, no password).
    std::vector<std::string> problems;
};

MqttSettingsResult mqttSettingsFrom(const MqttKeys& keys, const MqttContext& context);

// The machine's name and the program's state folder.
void fillFromMachine(MqttContext& context);
