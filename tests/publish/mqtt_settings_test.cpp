// The [mqtt] keys turned into settings: defaults, and each bad value named.
#include "mqtt_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace {

const MqttContext context{"lab-pc", "3", "串口一", "", "/home/op"};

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
    EXPECT_EQ(result.settings->clientId, "weighdisplay-lab-pc-串口一");
    EXPECT_EQ(result.settings->stateFolder,
              "/home/op/.local/state/weighdisplay/mqtt/weighdisplay-lab-pc-串口一");
}

TEST(MqttSettingsTest, TlsDefaultsToItsPortAndStateFollowsXdg) {
    MqttKeys keys = hostOnly();
    keys.tls = "TRUE";
    keys.clientId = "scale/7";
    MqttContext xdg = context;
    xdg.xdgStateHome = "/var/lib/op";
    const auto result = mqttSettingsFrom(keys, xdg);
    ASSERT_TRUE(result.settings);
    EXPECT_TRUE(result.settings->tls);
    EXPECT_EQ(result.settings->port, 8883);
    EXPECT_EQ(result.settings->stateFolder, "/var/lib/op/weighdisplay/mqtt/scale_7");
}

TEST(MqttSettingsTest, PasswordComesFromTheFirstLineOfItsFile) {
    const auto file = std::filesystem::temp_directory_path() /
                      ("wd-pw-" + std::to_string(std::random_device{}()));
    std::ofstream(file) << "s3cret word\r\nnext line\n";
    MqttKeys keys = hostOnly();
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
    auto with = [](auto change) {
        MqttKeys keys = hostOnly();
        change(keys);
        return keys;
    };
    const Case cases[] = {
        {"no host", with([](MqttKeys& k) { k.host.clear(); }), "Host"},
        {"port zero", with([](MqttKeys& k) { k.port = "0"; }), "0"},
        {"port too big", with([](MqttKeys& k) { k.port = "65536"; }), "65536"},
        {"port not a number", with([](MqttKeys& k) { k.port = "18x3"; }), "18x3"},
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
        ASSERT_EQ(result.problems.size(), 1u);
        EXPECT_NE(result.problems[0].find(c.named), std::string::npos) << result.problems[0];
        EXPECT_FALSE(result.canConnect);
        EXPECT_TRUE(result.settings) << "readings are still kept for a later start";
    }
}

TEST(MqttSettingsTest, ATopicWithWildcardsCannotBePublishedTo) {
    for (const char* topic : {"lab/+/x", "lab/#"}) {
        MqttKeys keys = hostOnly();
        keys.topic = topic;
        const auto result = mqttSettingsFrom(keys, context);
        EXPECT_FALSE(result.settings) << topic;
        ASSERT_EQ(result.problems.size(), 1u);
        EXPECT_NE(result.problems[0].find(topic), std::string::npos);
    }
}

} // namespace
