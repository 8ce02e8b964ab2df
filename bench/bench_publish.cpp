// What publishing adds to a process fed 50 readings a second: its CPU over 30 s with a local
// mosquitto taking every reading, against the same feeding without a publisher, and the longest
// time a reading's hand-over held up the feeding thread.
#include "../tests/publish/broker.h"
#include "mqtt_publisher.h"
#include "proc_figures.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ReadingsPerSecond = 50;
constexpr auto Stretch = std::chrono::seconds(30);

struct Figures {
    ProcessFigures from;
    ProcessFigures to;
    double cpuPercent = 0;
    double slowestHandOverMicros = 0;
    int readings = 0;
};

Figures feed(MqttPublisher* publisher) {
    const ProcessFigures before = takeProcessFigures();
    const auto start = Clock::now();
    auto next = start;
    Figures f;
    while (Clock::now() - start < Stretch) {
        ShownReading reading;
        reading.time = std::chrono::system_clock::now();
        reading.balance = "1";
        reading.raw = "+0012.3456g";
        reading.source = ReadingSource::automatic;
        const auto handOver = Clock::now();
        if (publisher)
            publisher->publish(reading);
        const double micros =
            std::chrono::duration<double, std::micro>(Clock::now() - handOver).count();
        f.slowestHandOverMicros = std::max(f.slowestHandOverMicros, micros);
        ++f.readings;
        next += std::chrono::microseconds(1000000 / ReadingsPerSecond);
        std::this_thread::sleep_until(next);
    }
    const ProcessFigures after = takeProcessFigures();
    f.from = before;
    f.to = after;
    const double wall = std::chrono::duration<double>(after.at - before.at).count();
    f.cpuPercent =
        100 *
        (after.userSeconds + after.systemSeconds - before.userSeconds - before.systemSeconds) /
        wall;
    return f;
}

} // namespace

int main() {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("wd-bench-publish-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder / "state");
    Figures without;
    Figures idle;
    Figures with;
    std::uint64_t pendingAtEnd = 0;
    {
        Broker broker(folder.string());
        if (!broker.start()) {
            std::fprintf(stderr, "mosquitto did not start\n");
            return 1;
        }
        without = feed(nullptr);
        MqttSettings settings;
        settings.host = "127.0.0.1";
        settings.port = broker.port();
        settings.topic = "bench/1";
        settings.clientId = "bench";
        settings.stateFolder = (folder / "state").string();
        MqttPublisher publisher(settings, true, [](const std::string& problem) {
            std::fprintf(stderr, "%s\n", problem.c_str());
        });
        idle = feed(nullptr);
        with = feed(&publisher);
        publisher.waitHandedOn(std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        pendingAtEnd = publisher.state().pending;
    }
    std::filesystem::remove_all(folder);
    std::printf("publishing at %d readings/s for %lld s\n", ReadingsPerSecond,
                static_cast<long long>(Stretch.count()));
    std::printf("  without publisher: %6.3f %% CPU (%d readings)\n", without.cpuPercent,
                without.readings);
    std::printf("  publisher idle:    %6.3f %% CPU (connected, no readings)\n", idle.cpuPercent);
    std::printf("  with publisher:    %6.3f %% CPU (%d readings, %llu unacknowledged at end)\n",
                with.cpuPercent, with.readings, static_cast<unsigned long long>(pendingAtEnd));
    std::printf("  added:             %6.3f percentage points (aim <= 0.5)\n",
                with.cpuPercent - without.cpuPercent);
    std::printf("  slowest hand-over: %6.1f us\n", with.slowestHandOverMicros);
    std::printf("with publisher, by thread (the feeding thread is the main one):\n");
    printCpuTable(with.from, with.to, {});
    return 0;
}
