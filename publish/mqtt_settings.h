// Where and how readings are published: the [mqtt] keys of cfg.ini, checked before any socket
// is opened.
#pragma once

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
};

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
    // Persistence and the seq file live here.
    std::string stateFolder;
    // Readings kept for the broker at most; beyond it the oldest go.
    int backlogLimit = 1000000;
};

// What the defaults are made of.
struct MqttContext {
    std::string hostName;
    std::string balanceNumber;
    std::string portName;
    // $XDG_STATE_HOME, or empty for ~/.local/state.
    std::string xdgStateHome;
    std::string home;
};

struct MqttSettingsResult {
    // Usable settings; a problem that only stops the connection (an unreadable CA or password
    // file, a port out of range) still yields settings, without a broker, so that readings are
    // kept on disk until the next start.
    std::optional<MqttSettings> settings;
    bool canConnect = true;
    // Each bad value in words, for the status line and standard error (UTF-8, no password).
    std::vector<std::string> problems;
};

MqttSettingsResult mqttSettingsFrom(const MqttKeys& keys, const MqttContext& context);

// The machine's name, $XDG_STATE_HOME and $HOME, for the defaults and the state folder.
void fillFromMachine(MqttContext& context);
