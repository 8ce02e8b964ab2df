/*
 * Turns the [mqtt] keys as read into settings for the publisher, checking each value before any
 * socket is opened: TLS and port are parsed, the CA and password files are read, and the topic,
 * client id and state folder are derived from MqttContext when not given. A problem that stops the
 * connection goes through the `problem` lambda, which also clears canConnect; a warning is pushed
 * directly and leaves canConnect as it is. Only a bad topic returns without settings.
 * fillFromMachine supplies the host name and state folder that the defaults are built from.
 */
#include "mqtt_settings.h"

#include "state_folder.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// Only ASCII letters change, whatever the locale, so the bytes of a UTF-8 value pass through
// untouched.
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Why a topic cannot be published to, or empty when it can.
std::string topicProblem(const std::string& topic) {
    if (topic.empty())
        return "发布：主题为空";
    // The explicit length of 3 puts the NUL byte into the searched set; the literal alone would
    // end before it, so a topic holding a NUL is refused too.
    if (topic.find_first_of(std::string("+#\0", 3)) != std::string::npos)
        return "发布：主题 " + topic + " 含有通配符 + 或 #，不能用于发布";
    if (topic.front() == '$')
        return "发布：主题 " + topic + " 以 $ 开头，这类主题留给服务器自己，不能用于发布";
    return {};
}

// A CA file must hold at least one certificate; anything else fails every TLS connection with
// no more than "TCP/TLS connect failure".
bool holdsCertificate(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    // Only the first PEM certificate is parsed. X509_free does nothing on null, so it runs before
    // the test, and the pointer is only compared afterwards.
    X509* certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    X509_free(certificate);
    return certificate != nullptr;
}

// Like ssh with a key, a password file others can read is worth a word.
std::string passwordFileWarning(const std::string& path) {
    struct stat info {};
    // Only a regular file with some group or other permission bit is warned about; a failing stat
    // gives no warning. For example, 0644 masked with 0077 is 044, so it warns and prints "0644".
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 0077) == 0)
        return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return "发布：密码文件 " + path + " 的权限为 " + mode +
           "，其他用户也能读取，请改为 0600（chmod 600）";
}

// The first line of the file, its line ending dropped; nothing (and the reason) when unreadable.
std::optional<std::string> firstLineOf(const std::string& path, std::string& reason) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    std::string line;
    // getline on an empty file sets failbit, not badbit, so an empty file gives an empty password
    // rather than a read error.
    std::getline(in, line);
    if (in.bad()) {
        reason = std::strerror(errno);
        return std::nullopt;
    }
    // Trailing CRs are stripped so a file saved with CRLF line endings gives the same password.
    while (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

bool isReadableFile(const std::string& path, std::string& reason) {
    std::ifstream in(path, std::ios::binary);
    // For an empty file peek() returns eof while the stream is still good, so the reason is
    // "empty"; otherwise errno from the failed open is used.
    if (!in || in.peek() == std::ifstream::traits_type::eof()) {
        reason = in ? "empty" : std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

void fillFromMachine(MqttContext& context) {
    char name[256] = {};
    // The buffer is zeroed and one byte is held back, so a truncated name stays NUL-terminated. A
    // failing call or an empty name falls back to "localhost".
    context.hostName = gethostname(name, sizeof name - 1) == 0 && name[0] ? name : "localhost";
    context.state = stateFolder();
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
    // The value is lowered first, so "TRUE" and "Yes" also count. An empty value means off, with
    // no problem.
    s.tls = tls == "true" || tls == "1" || tls == "yes";
    if (!tls.empty() && !s.tls && tls != "false" && tls != "0" && tls != "no")
        problem("发布：TLS 的值无效：" + keys.tls);

    // With no Port given, the port follows TLS: 8883 with it, 1883 without.
    s.port = s.tls ? 8883 : 1883;
    if (!keys.port.empty()) {
        long port = 0;
        const char* end = keys.port.data() + keys.port.size();
        const auto [at, ec] = std::from_chars(keys.port.data(), end, port);
        // at != end catches trailing text ("8883x"), and at == data catches text that does not
        // start with a digit. result_out_of_range is let through here so that
        // "99999999999999999999" is reported as out of range, like "70000", not as not a number.
        if (at != end || (ec != std::errc() && ec != std::errc::result_out_of_range) ||
            at == keys.port.data())
            problem("发布：端口不是数字（not a number）：" + keys.port);
        else if (ec != std::errc() || port < 1 || port > 65535)
            problem("发布：端口超出范围：" + keys.port);
        else
            s.port = static_cast<int>(port);
    }

    std::string reason;
    s.caFile = keys.caFile;
    // A missing or empty CA file is told first, and only a readable file is parsed for a
    // certificate, so each bad file gets exactly one problem.
    if (!s.caFile.empty() && !isReadableFile(s.caFile, reason))
        problem("发布：无法读取 CA 文件 " + s.caFile + "：" + reason);
    else if (!s.caFile.empty() && !holdsCertificate(s.caFile))
        problem("发布：CA 文件 " + s.caFile + " 中没有可用的证书（PEM）");

    s.username = keys.username;
    if (!keys.passwordFile.empty()) {
        if (const auto password = firstLineOf(keys.passwordFile, reason)) {
            s.password = *password;
            // The permission warning is pushed directly, so a readable password with loose
            // permissions still lets the client connect.
            if (auto warning = passwordFileWarning(keys.passwordFile); !warning.empty())
                result.problems.push_back(std::move(warning));
        } else
            problem("发布：无法读取密码文件 " + keys.passwordFile + "：" + reason);
        // A username is required even when the password file could not be read.
        if (s.username.empty())
            problem("发布：有 PasswordFile 时需要 Username");
    }

    // Tested on the password read, so an empty first line gives no plaintext warning.
    if (!s.password.empty() && !s.tls)
        result.problems.push_back("发布：未启用 TLS，密码将以明文经网络发送");
    if (!keys.unknownKeys.empty()) {
        std::string names;
        for (const auto& key : keys.unknownKeys)
            names += (names.empty() ? "" : "、") + key;
        result.problems.push_back("发布：[mqtt] 中有未知的键，已忽略：" + names);
    }

    // For example, host "lab1" and balance "3" give "weighdisplay/lab1/3".
    s.topic = keys.topic.empty() ? "weighdisplay/" + context.hostName + "/" + context.balanceNumber
                                 : keys.topic;
    if (auto why = topicProblem(s.topic); !why.empty()) {
        // Without a topic nothing can be published, so nothing is kept either.
        result.problems.push_back(std::move(why));
        // settings stays empty, so the caller gets problems but nothing to publish with.
        return result;
    }
    s.clientId = keys.clientId.empty() ? "weighdisplay-" + context.hostName + "-" + context.portName
                                       : keys.clientId;
    // Without a state folder the readings are still published, kept in memory meanwhile.
    if (context.state.Path.empty())
        result.problems.push_back("发布：" + context.state.Problem);
    else
        s.stateFolder = context.state.Path + "/mqtt/" + folderNameFor(s.clientId);
    result.settings = std::move(s);
    return result;
}
