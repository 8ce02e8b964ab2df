// What publishing adds to a process fed 50 readings a second: its CPU over 30 s with a local
// mosquitto taking every reading, against the same feeding without a publisher, and the longest
// time a reading's hand-over held up the feeding thread. Then a backlog of a million readings
// built with the broker down: the cost of each insert on the feeding thread and the memory as it
// grows, a close in the middle of its drain, and the drain's rate with readings still coming.
#include "../tests/publish/broker.h"
#include "mqtt_publisher.h"
#include "proc_figures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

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

constexpr int BacklogSize = 1000000;

ShownReading benchReading(int n) {
    ShownReading reading;
    reading.time = std::chrono::system_clock::now();
    reading.balance = "1";
    char raw[16];
    std::snprintf(raw, sizeof raw, "+%04d.%04dg", n / 10000 % 10000, n % 10000);
    reading.raw = raw;
    reading.source = ReadingSource::automatic;
    return reading;
}

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void backlogFigures(const std::filesystem::path& folder) {
    Broker broker((folder / "backlog-broker").string());
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = broker.port();
    settings.topic = "bench/backlog";
    settings.clientId = "bench-backlog";
    settings.stateFolder = (folder / "backlog-state").string();
    auto quiet = [](const std::string&) {};

    auto publisher = std::make_unique<MqttPublisher>(settings, true, quiet);
    std::vector<double> inserts;
    inserts.reserve(BacklogSize);
    std::printf("a backlog of %d readings, broker down (RssAnon as it grows):\n", BacklogSize);
    const auto built = Clock::now();
    for (int n = 1; n <= BacklogSize; ++n) {
        const auto reading = benchReading(n);
        const auto at = Clock::now();
        publisher->publish(reading);
        inserts.push_back(micros(Clock::now() - at));
        if (n % (BacklogSize / 4) == 0 || n == 1000)
            std::printf("  %8d kept: %7ld kB\n", n, rssAnonKb());
    }
    const double buildSeconds = std::chrono::duration<double>(Clock::now() - built).count();
    std::sort(inserts.begin(), inserts.end());
    double sum = 0;
    for (const double v : inserts)
        sum += v;
    std::printf("  insert on the feeding thread: mean %.1f us, median %.1f, p99 %.1f, p99.99 "
                "%.1f, max %.0f (aim <= 50 us)\n",
                sum / inserts.size(), inserts[inserts.size() / 2],
                inserts[inserts.size() * 99 / 100], inserts[inserts.size() * 9999 / 10000],
                inserts.back());
    std::printf("  built in %.1f s\n", buildSeconds);

    if (!broker.start()) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return;
    }
    while (publisher->state().pending > BacklogSize - 100000)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto closing = Clock::now();
    publisher.reset();
    std::printf("  close in the middle of the drain: %.0f ms (aim < 1000)\n",
                micros(Clock::now() - closing) / 1000);

    publisher = std::make_unique<MqttPublisher>(settings, true, quiet);
    const auto start = Clock::now();
    const std::uint64_t first = publisher->state().pending;
    double slowest = 0;
    long peakKb = 0;
    auto next = start;
    int fed = 0;
    while (publisher->state().pending > 0 && Clock::now() - start < std::chrono::minutes(10)) {
        const auto reading = benchReading(++fed);
        const auto at = Clock::now();
        publisher->publish(reading);
        slowest = std::max(slowest, micros(Clock::now() - at));
        peakKb = std::max(peakKb, rssAnonKb());
        next += std::chrono::microseconds(1000000 / ReadingsPerSecond);
        std::this_thread::sleep_until(next);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("  drain after a restart: %llu readings in %.1f s, %.0f readings/s (aim >= 5000)"
                "\n",
                static_cast<unsigned long long>(first + fed), seconds, (first + fed) / seconds);
    std::printf("  meanwhile at %d readings/s: slowest hand-over %.0f us, peak RssAnon %ld kB\n",
                ReadingsPerSecond, slowest, peakKb);
    publisher.reset();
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
    backlogFigures(folder);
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
