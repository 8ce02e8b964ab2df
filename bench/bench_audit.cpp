// What auditing costs: the chain's time per record line, with and without the record line's own
// write, and the CPU it adds at 50 readings a second. Prints its figures; the targets are at most
// 20 µs per line and at most 0.3 points of CPU.
#include "chain_check.h"
#include "record_chain.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

std::string lineOf(int I) {
    char text[96];
    std::snprintf(text, sizeof text,
                  "\xb2\xe2\xc1\xbf\xca\xb1\xbc\xe4:2027-1-15 8:%02d:%02d,\xcc\xec\xc6\xbd\xb1\xe0"
                  "\xba\xc5=1,\xd6\xd8\xc1\xbf:+%d.%04dg\r\n",
                  I / 60 % 60, I % 60, 10 + I % 90, I * 7 % 10000);
    return text;
}

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Files {
    std::string folder;
    std::string record;
    int fd = -1;
    RecordChain chain;

    Files() {
        char pattern[] = "/tmp/weighdisplay-bench-audit-XXXXXX";
        folder = mkdtemp(pattern);
        record = folder + "/data.TXT";
        fd = open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    ~Files() {
        chain.close();
        close(fd);
        unlink(record.c_str());
        unlink((record + ".chain").c_str());
        rmdir(folder.c_str());
    }
    bool writeRecord(const std::string& Line) const {
        return write(fd, Line.data(), Line.size()) == static_cast<ssize_t>(Line.size());
    }
};

// Microseconds per line over Lines lines: the record write alone, or the record and its entry.
double microsecondsPerLine(int Lines, bool Chained) {
    Files files;
    if (Chained && !files.chain
                        .open(files.record, RecordChain::Start::carryOn, "bench",
                              std::chrono::system_clock::now())
                        .ok)
        return -1;
    std::string reason;
    const auto start = Clock::now();
    for (int i = 0; i < Lines; ++i) {
        const std::string line = lineOf(i);
        if (!files.writeRecord(line))
            return -1;
        if (Chained && !files.chain.append(line, std::chrono::system_clock::now(), reason))
            return -1;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / Lines;
}

// CPU microseconds per line when lines come Rate a second for Seconds, each line's work timed on
// the thread's CPU clock. Lines alternate between a plain record file and a chained one, so both
// meet the same caches, the same load and the same wake-ups.
struct PacedCost {
    double plain = 0;
    double chained = 0;
};

PacedCost pacedCost(int Rate, int Seconds) {
    Files plainFiles;
    Files chainedFiles;
    if (!chainedFiles.chain
             .open(chainedFiles.record, RecordChain::Start::carryOn, "bench",
                   std::chrono::system_clock::now())
             .ok)
        return {-1, -1};
    std::string reason;
    PacedCost total;
    const auto start = Clock::now();
    const auto period = std::chrono::microseconds(1'000'000 / Rate);
    const int lines = Rate * Seconds;
    for (int i = 0; i < lines; ++i) {
        std::this_thread::sleep_until(start + period * (i + 1));
        const std::string line = lineOf(i);
        const bool chained = i % 2 == 1;
        const double before = threadCpuSeconds();
        if (chained) {
            chainedFiles.writeRecord(line);
            chainedFiles.chain.append(line, std::chrono::system_clock::now(), reason);
        } else {
            plainFiles.writeRecord(line);
        }
        (chained ? total.chained : total.plain) += (threadCpuSeconds() - before) * 1e6;
    }
    return {total.plain / (lines / 2), total.chained / (lines / 2)};
}

// Milliseconds to check a chained file of Lines lines, as "追加" and the verifier do.
double checkMilliseconds(int Lines) {
    Files files;
    if (!files.chain
             .open(files.record, RecordChain::Start::carryOn, "bench",
                   std::chrono::system_clock::now())
             .ok)
        return -1;
    std::string reason;
    std::string record;
    for (int i = 0; i < Lines; ++i) {
        const std::string line = lineOf(i);
        record += line;
        files.writeRecord(line);
        files.chain.append(line, std::chrono::system_clock::now(), reason);
    }
    const auto start = Clock::now();
    const auto verdict = verdictBeside(files.record, record);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return verdict && verdict->exitStatus() == 0 ? ms : -1;
}

} // namespace

int main(int argc, char** argv) {
    // Seconds of the paced run; ./dev bench passes options of Google Benchmark, which are ignored.
    const int given = argc > 1 ? std::atoi(argv[1]) : 0;
    const int seconds = given > 0 ? given : 10;
    constexpr int Lines = 100'000;
    microsecondsPerLine(2'000, true);
    const double plain = microsecondsPerLine(Lines, false);
    const double chained = microsecondsPerLine(Lines, true);
    std::printf("record line alone:          %8.2f us per line\n", plain);
    std::printf("record line and its entry:  %8.2f us per line\n", chained);
    std::printf("the chain's share:          %8.2f us per line (target <= 20)\n", chained - plain);

    const PacedCost paced = pacedCost(50, seconds);
    const double added = (paced.chained - paced.plain) * 50 / 1e6 * 100;
    std::printf("50 lines/s for %d s, CPU per line: record alone %.1f us, with its entry %.1f us\n",
                seconds, paced.plain, paced.chained);
    std::printf("added by auditing at 50 lines/s:    %6.3f points of CPU (target <= 0.3)\n", added);
    std::printf("checking a chained file of 500,000 lines: %.0f ms\n", checkMilliseconds(500'000));
    std::printf("(a shared machine makes these figures noisy)\n");
    return 0;
}
