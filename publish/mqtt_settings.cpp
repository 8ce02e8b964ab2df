#include "mqtt_settings.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// A publish topic may not hold wildcards or NUL, and may not be empty.
bool isPublishTopic(const std::string& topic) {
    return !topic.empty() && topic.find_first_of(std::string("+#\0", 3)) == std::string::npos;
}

// Folder names cannot hold '/'; a client id may.
std::string folderNameOf(const std::string& clientId) {
    std::string name = clientId;
    for (char& c : name)
        if (c == '/')
            c = '_';
    if (name == "." || name == "..")
        name = "_" + name;
    return name;
}

std::string stateFolderOf(const MqttContext& context, const std::string& clientId) {
    const std::string base = !context.xdgStateHome.empty() && context.xdgStateHome.front() == '/'
                                 ? context.xdgStateHome
                                 : context.home + "/.local/state";
    return base + "/weighdisplay/mqtt/" + folderNameOf(clientId);
}

// The first line of the file, its line ending dropped; nothing (and the reason) when unreadable.
std::optional<std::string> firstLineOf(const std::string& path, std::string& reason) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    std::string line;
    std::getline(in, line);
    if (in.bad()) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

bool isReadableFile(const std::string& path, std::string& reason) {
    std::ifstream in(path, std::ios::binary);
    if (!in || in.peek() == std::ifstream::traits_type::eof()) {
        reason = in ? "empty" : std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

void fillFromMachine(MqttContext& context) {
    char name[256] = {};
    context.hostName = gethostname(name, sizeof name - 1) == 0 && name[0] ? name : "localhost";
    const char* state = std::getenv("XDG_STATE_HOME");
    context.xdgStateHome = state ? state : "";
    const char* home = std::getenv("HOME");
    context.home = home && home[0] ? home : "/tmp";
}

MqttSettingsResult mqttSettingsFrom(const MqttKeys& keys, const MqttContext& context) {
    MqttSettingsResult result;
    MqttSettings s;
    auto problem = [&result](std::string text) {
        result.problems.push_back(std::move(text));
        result.canConnect = false;
    };

    s.host = keys.host;
    if (s.host.empty())
        problem("发布：cfg.ini 的 [mqtt] 缺少 Host");

    const std::string tls = lowered(keys.tls);
    s.tls = tls == "true" || tls == "1" || tls == "yes";
    if (!tls.empty() && !s.tls && tls != "false" && tls != "0" && tls != "no")
        problem("发布：TLS 的值无效：" + keys.tls);

    s.port = s.tls ? 8883 : 1883;
    if (!keys.port.empty()) {
        int port = 0;
        const char* end = keys.port.data() + keys.port.size();
        const auto [at, ec] = std::from_chars(keys.port.data(), end, port);
        if (ec != std::errc() || at != end || port < 1 || port > 65535)
            problem("发布：端口超出范围：" + keys.port);
        else
            s.port = port;
    }

    std::string reason;
    s.caFile = keys.caFile;
    if (!s.caFile.empty() && !isReadableFile(s.caFile, reason))
        problem("发布：无法读取 CA 文件 " + s.caFile + "：" + reason);

    s.username = keys.username;
    if (!keys.passwordFile.empty()) {
        if (const auto password = firstLineOf(keys.passwordFile, reason))
            s.password = *password;
        else
            problem("发布：无法读取密码文件 " + keys.passwordFile + "：" + reason);
        if (s.username.empty())
            problem("发布：有 PasswordFile 时需要 Username");
    }

    s.topic = keys.topic.empty() ? "weighdisplay/" + context.hostName + "/" + context.balanceNumber
                                 : keys.topic;
    if (!isPublishTopic(s.topic)) {
        // Without a topic nothing can be published, so nothing is kept either.
        result.problems.push_back("发布：主题无效：" + s.topic);
        return result;
    }
    s.clientId = keys.clientId.empty() ? "weighdisplay-" + context.hostName + "-" + context.portName
                                       : keys.clientId;
    s.stateFolder = stateFolderOf(context, s.clientId);
    result.settings = std::move(s);
    return result;
}
