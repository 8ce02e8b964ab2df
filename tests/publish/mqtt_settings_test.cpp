// The [mqtt] keys turned into settings: defaults, and each bad value named.
#include "mqtt_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

// Holds the machine, the balance, the serial port's name and the state folder, given as a path
// with an empty problem. The defaults below are built from these.
const MqttContext context{"lab-pc", "3", "串口一", {"/home/op/.local/state/weighdisplay", {}}};

// Sets only the host; every other key keeps its default.
MqttKeys hostOnly() {
    MqttKeys keys;
    keys.host = "broker.lab";
    return keys;
}

TEST(MqttSettingsTest, DefaultsFollowTheMachineTheBalanceAndThePort) {
    const auto result = mqttSettingsFrom(hostOnly(), context);
    ASSERT_TRUE(result.settings);
    EXPECT_TRUE(result.problems.empty());
    EXPECT_TRUE(result.canConnect);
    EXPECT_EQ(result.settings->port, 1883);
    EXPECT_FALSE(result.settings->tls);
    EXPECT_EQ(result.settings->topic, "weighdisplay/lab-pc/3");
    // The client id joins the machine with the port name; the port name is used as it is,
    // non-ASCII characters included.
    EXPECT_EQ(result.settings->clientId, "weighdisplay-lab-pc-串口一");
    // The state folder is the state path, then "mqtt", then the client id.
    EXPECT_EQ(result.settings->stateFolder,
              "/home/op/.local/state/weighdisplay/mqtt/weighdisplay-lab-pc-串口一");
}

TEST(MqttSettingsTest, TlsDefaultsToItsPortAndTheSpoolGoesUnderTheStateFolder) {
    MqttKeys keys = hostOnly();
    // Upper case is accepted for true.
    keys.tls = "TRUE";
    keys.clientId = "scale/7";
    MqttContext xdg = context;
    xdg.state.Path = "/var/lib/op/weighdisplay";
    const auto result = mqttSettingsFrom(keys, xdg);
    ASSERT_TRUE(result.settings);
    EXPECT_TRUE(result.settings->tls);
    EXPECT_EQ(result.settings->port, 8883);
    // The slash in the client id is escaped as "%2f" in the folder name, so the id cannot make a
    // subfolder.
    EXPECT_EQ(result.settings->stateFolder, "/var/lib/op/weighdisplay/mqtt/scale%2f7");
}

TEST(MqttSettingsTest, WithoutAStateFolderTheReadingsAreKeptInMemoryAndThatIsTold) {
    MqttContext none = context;
    // A state path that is empty, together with its problem text.
    none.state = {{}, "no folder for the program's state"};
    const auto result = mqttSettingsFrom(hostOnly(), none);
    ASSERT_TRUE(result.settings);
    EXPECT_TRUE(result.canConnect);
    // Without a folder the state folder is empty, yet canConnect stays true.
    EXPECT_EQ(result.settings->stateFolder, "");
    // The problem of the context is passed on, with a label in front of it.
    EXPECT_EQ(result.problems, std::vector<std::string>{"发布：no folder for the program's state"});
}

TEST(MqttSettingsTest, PasswordComesFromTheFirstLineOfItsFile) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("wd-pw-" + std::to_string(std::random_device{}()));
    // Only the first line is taken, and the CRLF at its end is stripped, leaving the space inside
    // the password.
    std::ofstream(file) << "s3cret word\r\nnext line\n";
    // Owner-read only avoids the warning about a readable password file; with TLS on as well, no
    // warning is given at all.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read);
    MqttKeys keys = hostOnly();
    keys.tls = "true";
    keys.username = "op";
    keys.passwordFile = file.string();
    const auto result = mqttSettingsFrom(keys, context);
    std::filesystem::remove(file);
    ASSERT_TRUE(result.settings);
    EXPECT_TRUE(result.problems.empty());
    EXPECT_EQ(result.settings->password, "s3cret word");
}

TEST(MqttSettingsTest, BadValuesAreNamedAndStopOnlyTheConnection) {
    struct Case {
        const char* what;
        MqttKeys keys;
        const char* named;
    };
    // Applies a single change to the host-only keys.
    auto with = [](auto change) {
        MqttKeys keys = hostOnly();
        change(keys);
        return keys;
    };
    const Case cases[] = {
        {"no host", with([](MqttKeys& k) { k.host.clear(); }), "Host"},
        {"port zero", with([](MqttKeys& k) { k.port = "0"; }), "0"},
        {"port too big", with([](MqttKeys& k) { k.port = "65536"; }), "65536"},
        {"port not a number", with([](MqttKeys& k) { k.port = "18x3"; }),
         "不是数字（not a number）：18x3"},
        {"port a number and more", with([](MqttKeys& k) { k.port = "18881x"; }), "不是数字"},
        {"port far too big", with([](MqttKeys& k) { k.port = "99999999999999999999"; }),
         "超出范围"},
        {"port with a sign", with([](MqttKeys& k) { k.port = "+1883"; }), "不是数字"},
        {"tls neither", with([](MqttKeys& k) { k.tls = "maybe"; }), "maybe"},
        {"unreadable CA", with([](MqttKeys& k) { k.caFile = "/nonexistent/ca.pem"; }),
         "/nonexistent/ca.pem"},
        {"unreadable password", with([](MqttKeys& k) {
             k.username = "op";
             k.passwordFile = "/nonexistent/pw";
         }),
         "/nonexistent/pw"},
        {"password without user", with([](MqttKeys& k) { k.passwordFile = "/dev/null"; }),
         "Username"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = mqttSettingsFrom(c.keys, context);
        ASSERT_GE(result.problems.size(), 1u);
        // The text that names the cause must be in the first problem, even when more problems
        // follow.
        EXPECT_NE(result.problems[0].find(c.named), std::string::npos) << result.problems[0];
        EXPECT_FALSE(result.canConnect);
        // A bad value stops the connection but still yields settings, as the message of this check
        // explains.
        EXPECT_TRUE(result.settings) << "readings are still kept for a later start";
    }
}

TEST(MqttSettingsTest, ACaFileWithoutACertificateIsRefusedBeforeAnyConnection) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("wd-ca-" + std::to_string(std::random_device{}()));
    // The file exists and can be read, but holds no certificate.
    std::ofstream(file) << "this is no certificate\n";
    MqttKeys keys = hostOnly();
    keys.tls = "true";
    keys.caFile = file.string();
    const auto result = mqttSettingsFrom(keys, context);
    std::filesystem::remove(file);
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_NE(result.problems[0].find("没有可用的证书"), std::string::npos) << result.problems[0];
    EXPECT_FALSE(result.canConnect);
    EXPECT_TRUE(result.settings);
}

// Said once at start-up, and publishing goes on as set.
TEST(MqttSettingsTest, WarningsLeaveTheConnectionAlone) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("wd-pw-" + std::to_string(std::random_device{}()));
    std::ofstream(file) << "pw\n";
    struct Case {
        const char* what;
        bool tls;
        std::filesystem::perms mode;
        std::vector<std::string> unknown;
        std::vector<std::string> said;
    };
    using std::filesystem::perms;
    // Mode 0600 gives no warning. 0444 gives a warning that shows the mode and the chmod to run.
    // TLS off while a password is set also gives a warning, and unknown keys are named together in
    // a single warning.
    const Case cases[] = {
        {"private file, TLS", true, perms::owner_read | perms::owner_write, {}, {}},
        {"file others can read",
         true,
         perms::owner_read | perms::group_read | perms::others_read,
         {},
         {"0444", "chmod 600"}},
        {"password in plain text", false, perms::owner_read, {}, {"未启用 TLS"}},
        {"unknown keys", true, perms::owner_read, {"QoS", "Hots"}, {"未知的键", "QoS、Hots"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::permissions(file, c.mode);
        MqttKeys keys = hostOnly();
        keys.tls = c.tls ? "yes" : "no";
        keys.username = "op";
        keys.passwordFile = file.string();
        keys.unknownKeys = c.unknown;
        const auto result = mqttSettingsFrom(keys, context);
        EXPECT_TRUE(result.canConnect);
        ASSERT_TRUE(result.settings);
        // Each case gives at most one problem; warnings never stop the connection.
        EXPECT_EQ(result.problems.size(), c.said.empty() ? 0u : 1u);
        for (const auto& part : c.said)
            EXPECT_NE(result.problems.empty() ? std::string::npos : result.problems[0].find(part),
                      std::string::npos)
                << part;
    }
    std::filesystem::remove(file);
}

TEST(MqttSettingsTest, ATopicWithWildcardsOrADollarCannotBePublishedTo) {
    for (const char* topic : {"lab/+/x", "lab/#", "$SYS/x", "$share/a"}) {
        MqttKeys keys = hostOnly();
        keys.topic = topic;
        const auto result = mqttSettingsFrom(keys, context);
        // A wildcard or dollar topic yields no settings at all, unlike the other bad values, and
        // its one problem names the topic.
        EXPECT_FALSE(result.settings) << topic;
        ASSERT_EQ(result.problems.size(), 1u);
        EXPECT_NE(result.problems[0].find(topic), std::string::npos);
    }
}

} // namespace
