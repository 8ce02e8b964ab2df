// A process that publishes readings and then waits to be killed: what it handed on must survive.
// Usage: publish_probe HOST PORT TOPIC CLIENT_ID STATE_FOLDER COUNT
#include "mqtt_publisher.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 7)
        return 2;
    MqttSettings settings;
    settings.host = argv[1];
    settings.port = std::stoi(argv[2]);
    settings.topic = argv[3];
    settings.clientId = argv[4];
    settings.stateFolder = argv[5];
    const int count = std::stoi(argv[6]);
    MqttPublisher publisher(settings, true, [](const std::string&) {});
    for (int i = 1; i <= count; ++i) {
        ShownReading reading;
        reading.time = std::chrono::system_clock::now();
        reading.balance = "1";
        reading.raw = "+" + std::to_string(10000 + i).substr(1) + ".0000g";
        reading.source = ReadingSource::automatic;
        publisher.publish(reading);
    }
    if (!publisher.waitHandedOn(std::chrono::seconds(60)))
        return 3;
    std::printf("kept\n");
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}
