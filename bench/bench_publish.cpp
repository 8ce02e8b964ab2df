// What publishing adds to a process fed 50 readings a second: its CPU with a local mosquitto
// taking every reading, against the same feeding without a publisher, and the CPU each reading's
// hand-over cost the feeding thread. Then a backlog of a million readings built with the broker
// down: the cost of each insert on the feeding thread and the memory as it grows, a close in the
// middle of its drain, and the drain's rate with readings still coming.
#include "../tests/publish/broker.h"
#include "mqtt_publisher.h"
#include "proc_figures.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int ReadingsPerSecond = 50;
// Short stretches, alternated: on a shared virtual machine the cost of merely waking a thread
// drifts by more than publishing adds from one half-minute to the next, so one long stretch of
// each measures mostly the drift.
constexpr auto Stretch = std::chrono::seconds(5);
constexpr int Rounds = 6;

// The calling thread's CPU time: on a machine shared with builds, wall time mostly measures the
// others.
double threadCpuMicros() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// The calling thread's context switches: voluntary ones are waits (a lock, the disk), the others
// preemptions by other work on the machine.
std::pair<long, long> threadSwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

struct Figures {
    ProcessFigures from;
    ProcessFigures to;
    double cpuPercent = 0;
    double slowestHandOverMicros = 0;
    // Each hand-over's CPU time: one descheduling of the virtual machine by its host counts as
    // milliseconds of a thread's CPU time and swamps the average; the median does not move.
    std::vector<double> handOverCpu;
    // Hand-overs over a millisecond of wall time, by what the thread did meanwhile.
    int slowHandOvers = 0;
    int slowHandOversThatWaited = 0;
    int slowHandOversPreempted = 0;
    int readings = 0;
};

Figures feed(MqttPublisher* publisher) {
    const ProcessFigures before = takeProcessFigures();
    const auto start = Clock::now();
    auto next = start;
    Figures f;
    f.handOverCpu.reserve(static_cast<std::size_t>(ReadingsPerSecond * Stretch.count() + 100));
    while (Clock::now() - start < Stretch) {
        ShownReading reading;
        reading.time = std::chrono::system_clock::now();
        reading.balance = "1";
        reading.raw = "+0012.3456g";
        reading.source = ReadingSource::automatic;
        const auto switchesAt = threadSwitches();
        const auto handOver = Clock::now();
        const double cpuAt = threadCpuMicros();
        if (publisher)
            publisher->publish(reading);
        const double cpu = threadCpuMicros() - cpuAt;
        const double micros =
            std::chrono::duration<double, std::micro>(Clock::now() - handOver).count();
        const auto switches = threadSwitches();
        f.handOverCpu.push_back(cpu);
        f.slowestHandOverMicros = std::max(f.slowestHandOverMicros, micros);
        if (micros > 1000) {
            ++f.slowHandOvers;
            f.slowHandOversThatWaited += switches.first > switchesAt.first;
            f.slowHandOversPreempted += switches.second > switchesAt.second;
        }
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

// Microseconds in buckets of one up to a second: percentiles of a million samples without keeping
// them, which would itself grow the memory being measured.
class Histogram {
public:
    void add(double value) {
        ++counts_[std::min<std::size_t>(static_cast<std::size_t>(value), counts_.size() - 1)];
        sum_ += value;
        max_ = std::max(max_, value);
        ++n_;
    }
    double percentile(double p) const {
        const auto wanted = static_cast<std::uint64_t>(p / 100 * static_cast<double>(n_));
        std::uint64_t seen = 0;
        for (std::size_t i = 0; i < counts_.size(); ++i)
            if ((seen += counts_[i]) > wanted)
                return static_cast<double>(i);
        return max_;
    }
    double mean() const { return n_ ? sum_ / static_cast<double>(n_) : 0; }
    double max() const { return max_; }

private:
    std::vector<std::uint64_t> counts_ = std::vector<std::uint64_t>(1000000);
    double sum_ = 0;
    double max_ = 0;
    std::uint64_t n_ = 0;
};

void printHistogram(const char* what, const Histogram& h) {
    std::printf("  %s: mean %.1f us, median %.0f, p99 %.0f, p99.99 %.0f, max %.0f\n", what,
                h.mean(), h.percentile(50), h.percentile(99), h.percentile(99.99), h.max());
}

// A publisher of the benchmark's own against the local broker.
MqttSettings localSettings(int port, const char* topic, const char* clientId,
                           const std::filesystem::path& stateFolder) {
    MqttSettings settings;
    settings.host = "127.0.0.1";
    settings.port = port;
    settings.topic = topic;
    settings.clientId = clientId;
    settings.stateFolder = stateFolder.string();
    return settings;
}

void backlogFigures(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "backlog-broker");
    Broker broker((folder / "backlog-broker").string());
    const MqttSettings settings =
        localSettings(broker.port(), "bench/backlog", "bench-backlog", folder / "backlog-state");
    auto quiet = [](const std::string&) {};

    auto publisher = std::make_unique<MqttPublisher>(settings, true, quiet);
    Histogram wall;
    Histogram cpu;
    std::printf("a backlog of %d readings, broker down (RssAnon as it grows):\n", BacklogSize);
    const auto built = Clock::now();
    for (int n = 1; n <= BacklogSize; ++n) {
        const auto reading = benchReading(n);
        const auto at = Clock::now();
        const double cpuAt = threadCpuMicros();
        publisher->publish(reading);
        cpu.add(threadCpuMicros() - cpuAt);
        wall.add(micros(Clock::now() - at));
        if (n % (BacklogSize / 4) == 0 || n == 1000)
            std::printf("  %8d kept: %7ld kB\n", n, rssAnonKb());
    }
    const double buildSeconds = std::chrono::duration<double>(Clock::now() - built).count();
    printHistogram("insert on the feeding thread, CPU (aim <= 50 us)", cpu);
    printHistogram("insert on the feeding thread, wall", wall);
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
    // No reading pending at all may never come while readings keep coming, each kept until its
    // batch is acknowledged: the backlog counts as gone once what is left is no more than a few
    // seconds of the stream fed meanwhile.
    constexpr std::uint64_t StreamLeft = 3 * ReadingsPerSecond;
    while (publisher->state().pending > StreamLeft &&
           Clock::now() - start < std::chrono::minutes(10)) {
        const auto reading = benchReading(++fed);
        const auto at = Clock::now();
        publisher->publish(reading);
        slowest = std::max(slowest, micros(Clock::now() - at));
        peakKb = std::max(peakKb, rssAnonKb());
        next += std::chrono::microseconds(1000000 / ReadingsPerSecond);
        std::this_thread::sleep_until(next);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const bool gone = publisher->state().pending <= StreamLeft;
    std::printf(
        "  drain after a restart: %llu readings in %.1f s, %.0f readings/s (aim >= 5000)%s\n",
        static_cast<unsigned long long>(first + fed), seconds, (first + fed) / seconds,
        gone ? "" : ", NOT DONE after 10 minutes");
    std::printf("  meanwhile at %d readings/s: slowest hand-over %.0f us, peak RssAnon %ld kB\n",
                ReadingsPerSecond, slowest, peakKb);
    publisher.reset();
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double mean(const std::vector<double>& values) {
    return values.empty() ? 0
                          : std::accumulate(values.begin(), values.end(), 0.0) /
                                static_cast<double>(values.size());
}

// Each round feeds without a publisher, then with a new one connected but given nothing, then with
// the same one given every reading: the rounds' differences are what publishing adds.
struct RateFigures {
    std::vector<double> without;
    std::vector<double> idle;
    std::vector<double> with;
    std::vector<double> handOverCpu;
    double slowestHandOverMicros = 0;
    int slowHandOvers = 0;
    int slowHandOversThatWaited = 0;
    int slowHandOversPreempted = 0;
    int readings = 0;
    std::uint64_t pendingAtEnd = 0;
    Figures lastWith;
};

bool rateFigures(const std::filesystem::path& folder, RateFigures& r) {
    Broker broker(folder.string());
    if (!broker.start()) {
        std::fprintf(stderr, "mosquitto did not start\n");
        return false;
    }
    const MqttSettings settings =
        localSettings(broker.port(), "bench/1", "bench", folder / "state");
    for (int round = 0; round < Rounds; ++round) {
        r.without.push_back(feed(nullptr).cpuPercent);
        MqttPublisher publisher(settings, true, [](const std::string& problem) {
            std::fprintf(stderr, "%s\n", problem.c_str());
        });
        for (int i = 0; i < 500 && !publisher.state().connected; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        r.idle.push_back(feed(nullptr).cpuPercent);
        Figures with = feed(&publisher);
        r.with.push_back(with.cpuPercent);
        r.handOverCpu.insert(r.handOverCpu.end(), with.handOverCpu.begin(), with.handOverCpu.end());
        r.slowestHandOverMicros = std::max(r.slowestHandOverMicros, with.slowestHandOverMicros);
        r.slowHandOvers += with.slowHandOvers;
        r.slowHandOversThatWaited += with.slowHandOversThatWaited;
        r.slowHandOversPreempted += with.slowHandOversPreempted;
        r.readings += with.readings;
        publisher.waitHandedOn(std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        r.pendingAtEnd = publisher.state().pending;
        r.lastWith = std::move(with);
    }
    return true;
}

void printRateFigures(RateFigures& r) {
    std::vector<double> added;
    std::vector<double> idleAdded;
    for (std::size_t i = 0; i < r.with.size(); ++i) {
        added.push_back(r.with[i] - r.without[i]);
        idleAdded.push_back(r.idle[i] - r.without[i]);
    }
    std::printf("publishing at %d readings/s, %d rounds of %lld s each without a publisher, with "
                "one idle, with one given every reading\n",
                ReadingsPerSecond, Rounds, static_cast<long long>(Stretch.count()));
    std::printf("  without publisher: %6.3f %% CPU median (%.3f mean)\n", median(r.without),
                mean(r.without));
    std::printf("  publisher idle:    %6.3f %% CPU median (%.3f mean; connected, no readings)\n",
                median(r.idle), mean(r.idle));
    std::printf("  with publisher:    %6.3f %% CPU median (%.3f mean; %d readings, %llu "
                "unacknowledged at end)\n",
                median(r.with), mean(r.with), r.readings,
                static_cast<unsigned long long>(r.pendingAtEnd));
    std::printf("  added when idle:   %6.3f percentage points, median of the rounds\n",
                median(idleAdded));
    std::printf("  added:             %6.3f percentage points, median of the rounds (aim <= 0.5); "
                "each round:",
                median(added));
    for (const double a : added)
        std::printf(" %.2f", a);
    std::printf("\n");
    std::printf("  slowest hand-over: %6.1f us\n", r.slowestHandOverMicros);
    std::vector<double>& cpu = r.handOverCpu;
    std::sort(cpu.begin(), cpu.end());
    const double cpuTotal = std::accumulate(cpu.begin(), cpu.end(), 0.0);
    std::printf("  slowest hand-over CPU: %6.1f us (the thread's own time, preemptions left out)\n",
                cpu.empty() ? 0.0 : cpu.back());
    std::printf("  hand-overs over 1 ms of wall time: %d; of them waited (lock, disk): %d, "
                "preempted: %d\n",
                r.slowHandOvers, r.slowHandOversThatWaited, r.slowHandOversPreempted);
    std::printf("  hand-over CPU:     %6.1f us a reading on average (aim <= 50)\n",
                r.readings ? cpuTotal / r.readings : 0.0);
    if (!cpu.empty())
        std::printf("  hand-over CPU:     %6.1f us median, %.1f us at the 90th percentile\n",
                    cpu[cpu.size() / 2], cpu[cpu.size() * 9 / 10]);
    std::printf("with publisher, last round, by thread (the feeding thread is the main one):\n");
    printCpuTable(r.lastWith.from, r.lastWith.to, {});
}

} // namespace

// `--rate-only` leaves out the backlog of a million, which takes minutes: for comparing builds.
int main(int argc, char** argv) {
    const bool rateOnly = argc > 1 && std::string(argv[1]) == "--rate-only";
    const auto folder = std::filesystem::temp_directory_path() /
                        ("wd-bench-publish-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(folder / "state");
    RateFigures rate;
    if (!rateFigures(folder, rate))
        return 1;
    if (!rateOnly)
        backlogFigures(folder);
    std::filesystem::remove_all(folder);
    printRateFigures(rate);
    return 0;
}
