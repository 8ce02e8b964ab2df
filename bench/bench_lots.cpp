// Lot control's costs: a capture from the reply's bytes to its committed row (and the lot judged
// again for the display), paced at 50 readings a second; and opening a lot of 10,000 captures.
// The store lies on the disk under /tmp, synced at every commit as in use.
#include "checkweigh.h"
#include "lot_store.h"
#include "lot_verdict.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;
using System = std::chrono::system_clock;

// The thread's own CPU time: on a shared machine the wall clock also counts other processes.
double cpuMicroseconds() {
    // Thread CPU time in microseconds: tv_sec × 1e6 + tv_nsec / 1e3.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double microsecondsSince(Steady::time_point Start) {
    return std::chrono::duration<double, std::micro>(Steady::now() - Start).count();
}

// Takes the values by copy, so the caller's order is kept, and picks index ⌊Fraction × (n − 1)⌋:
// for 1,000 values, 0.5 gives 499, 0.99 gives 989 and 1.0 gives the largest, 999.
double percentile(std::vector<double> Values, double Fraction) {
    std::sort(Values.begin(), Values.end());
    return Values[static_cast<std::size_t>(Fraction * static_cast<double>(Values.size() - 1))];
}

// A fixed tare of 12.0 is taken off every gross; only the lot size differs between callers, with
// 10000 for the paced captures and 100000 for the large lot.
LotSettings riceLot(std::uint64_t LotSize) {
    LotSettings settings;
    settings.product = "大米";
    settings.nominal = *DecimalQuantity::parse("500");
    settings.tareMethod = TareMethod::fixed;
    settings.fixedTare = *DecimalQuantity::parse("12.0");
    settings.lotSize = LotSize;
    settings.plan = PlanKind::nonDestructiveSingle;
    return settings;
}

// "%07.1f" pads to seven characters, so I = 40 gives 510.0 + 3 × 0.1 and the reply "+00510.3 g";
// the weights repeat every 37 readings, from 510.0 to 513.6.
std::string replyFor(int I) {
    char raw[16];
    std::snprintf(raw, sizeof raw, "+%07.1f g", 510.0 + (I % 37) * 0.1);
    return raw;
}

// What the window does with a weight reply in a lot: read it exactly, take the tare off, commit
// the row, then judge the lot for the display.
bool capture(LotStore& Store, std::int64_t Id, const LotSettings& Settings,
             std::vector<LotCapture>& Captures, const std::string& Raw) {
    // A reply that does not parse adds no row and returns false, which makes the caller exit.
    const std::optional<ExactWeight> weight = parseExactWeight(Raw);
    if (!weight)
        return false;
    LotCapture row;
    row.time = System::now();
    row.raw = Raw;
    row.gross = weight->value;
    row.tare = Settings.fixedTare;
    // If subtract() gives no result, the net is a default DecimalQuantity rather than a failure.
    row.net = subtract(row.gross, row.tare).value_or(DecimalQuantity());
    std::string why;
    // The row goes into the vector only after its commit succeeds, so the lot is judged only on
    // rows the store holds.
    if (!Store.addCapture(Id, row, why)) {
        std::fprintf(stderr, "capture: %s\n", why.c_str());
        return false;
    }
    Captures.push_back(row);
    // The verdict is thrown away; the call is here for its cost, which covers every capture so far
    // and so grows as the lot fills.
    judgeLot(Settings, Captures);
    return true;
}

void captureCost(const std::string& Folder) {
    constexpr int Captures = 1000;
    std::string why;
    auto store = LotStore::open(Folder + "/capture.db", why);
    if (!store) {
        std::fprintf(stderr, "%s\n", why.c_str());
        std::exit(1);
    }
    const LotSettings settings = riceLot(10000);
    const std::int64_t id = *store->openLot(settings, "bench", "bench", System::now(), why);
    std::vector<LotCapture> captures;
    std::vector<double> cpu;
    std::vector<double> wall;
    // next advances 20 ms from the start on each pass, which keeps the pace at 50 a second even
    // when a capture runs long; the sleep lies outside both measures.
    auto next = Steady::now();
    for (int i = 0; i < Captures; ++i) {
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
        const auto start = Steady::now();
        const double cpuStart = cpuMicroseconds();
        if (!capture(*store, id, settings, captures, replyFor(i)))
            std::exit(1);
        cpu.push_back(cpuMicroseconds() - cpuStart);
        wall.push_back(microsecondsSince(start));
    }
    std::printf("capture, reply to committed row and the lot judged again, %d at 50/s:\n",
                Captures);
    std::printf("  thread CPU  median %.0f us, 99th percentile %.0f us, largest %.0f us\n",
                percentile(cpu, 0.5), percentile(cpu, 0.99), percentile(cpu, 1.0));
    // The wall time exceeds the CPU time mostly by the wait for each commit's sync.
    std::printf("  wall time   median %.0f us, 99th percentile %.0f us (the disk's sync)\n",
                percentile(wall, 0.5), percentile(wall, 0.99));
}

void openingCost(const std::string& Folder) {
    constexpr int Captures = 10000;
    const std::string path = Folder + "/large.db";
    std::string why;
    {
        auto store = LotStore::open(path, why);
        const LotSettings settings = riceLot(100000);
        const std::int64_t id = *store->openLot(settings, "bench", "bench", System::now(), why);
        std::vector<LotCapture> captures;
        for (int i = 0; i < Captures; ++i) {
            LotCapture row;
            row.time = System::now();
            row.raw = replyFor(i);
            row.gross = parseExactWeight(row.raw)->value;
            row.tare = settings.fixedTare;
            row.net = *subtract(row.gross, row.tare);
            if (!store->addCapture(id, row, why)) {
                std::fprintf(stderr, "%s\n", why.c_str());
                std::exit(1);
            }
        }
    }
    std::vector<double> wall;
    std::vector<double> cpu;
    // Each of the five rounds reopens the store and finds the open lot through openLotId(), then
    // does everything a window does when it opens a lot.
    for (int round = 0; round < 5; ++round) {
        const auto start = Steady::now();
        const double cpuStart = cpuMicroseconds();
        auto store = LotStore::open(path, why);
        const std::int64_t id = *store->openLotId(why);
        const LotRecord record = *store->lot(id, why);
        const std::vector<LotCapture> captures = *store->captures(id, why);
        const LotVerdict verdict = judgeLot(record.settings, captures);
        const std::string digest = capturesDigest(captures);
        // A round with a wrong count, an empty digest or nothing counted ends the run, so a failed
        // read cannot pass as a fast one.
        if (captures.size() != Captures || digest.empty() || verdict.figures.counted == 0)
            std::exit(1);
        cpu.push_back(cpuMicroseconds() - cpuStart);
        wall.push_back(microsecondsSince(start));
    }
    std::printf(
        "opening a lot of %d captures (store, lot, captures, verdict, SHA-256), 5 rounds:\n",
        Captures);
    // With five rounds, 0.5 picks index 2, the middle one, and 1.0 picks index 4, the slowest.
    std::printf("  wall time   median %.1f ms, slowest %.1f ms\n", percentile(wall, 0.5) / 1e3,
                percentile(wall, 1.0) / 1e3);
    std::printf("  thread CPU  median %.1f ms\n", percentile(cpu, 0.5) / 1e3);
}

} // namespace

int main() {
    // mkdtemp() replaces the XXXXXX in place, so pattern then holds the new folder's name.
    char pattern[] = "/tmp/bench-lots-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const std::string folder = pattern;
    captureCost(folder);
    openingCost(folder);
    // Removes both databases along with the folder.
    std::filesystem::remove_all(folder);
    return 0;
}
