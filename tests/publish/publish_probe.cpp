// A process that publishes readings and then waits for its end: a SIGKILL, or `_exit` the moment
// its standard input closes, so that a test can end it at an instant of its choosing.
// Usage: publish_probe HOST PORT TOPIC CLIENT_ID STATE_FOLDER COUNT
#include "mqtt_publisher.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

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
    MqttPublisher publisher(settings, true, [](const std::string& problem) {
        std::fprintf(stderr, "publish_probe: %s\n", problem.c_str());
    });
    for (int i = 1; i <= count; ++i) {
        ShownReading reading;
        reading.time = std::chrono::system_clock::now();
        reading.balance = "1";
        reading.raw = "+" + std::to_string(10000 + i).substr(1) + ".0000g";
        reading.source = ReadingSource::automatic;
        publisher.publish(reading);
    }
    std::printf("kept\n");
    std::fflush(stdout);
    char byte;
    while (read(0, &byte, 1) > 0) {
    }
    _exit(0);
}
