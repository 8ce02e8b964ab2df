// What auditing costs: the chain's time per record line, with and without the record line's own
// write and with its seals, the CPU it adds at 50 readings a second, and weighdisplay-verify's
// time and peak memory on a file of 1,000,000 lines and on one of a single 300 MB line. Prints its
// figures; the targets are at most 20 µs per line chained and sealed, at most 0.3 points of CPU,
// and at most 2 µs per line and 64 MiB to verify.
#include "chain_check.h"
#include "epoch_key.h"
#include "record_chain.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

const Digest BenchKey0{};

// Microseconds per line over Lines lines, each record line with its entry and a seal every
// SealEvery lines, each seal in an epoch of its own and made durable.
double sealedMicrosecondsPerLine(int Lines, int SealEvery) {
    Files files;
    const auto begun = std::chrono::system_clock::now();
    if (!files.chain.open(files.record, RecordChain::Start::carryOn, "bench", begun).ok)
        return -1;
    const EpochClock clock{std::chrono::system_clock::to_time_t(begun), 1};
    const EpochKeySource source = [](std::uint64_t Epoch) {
        return sealingKeyFrom(BenchKey0, 0, Epoch);
    };
    std::vector<RecordChain::Sealed> sealed;
    std::string reason;
    const auto start = Clock::now();
    for (int i = 0; i < Lines; ++i) {
        const std::string line = lineOf(i);
        const auto now = begun + std::chrono::seconds(i / SealEvery);
        if (!files.writeRecord(line) || !files.chain.append(line, now, reason))
            return -1;
        if (i % SealEvery == SealEvery - 1 &&
            !files.chain.sealPending(clock, source, now, sealed, reason))
            return -1;
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / Lines;
}

struct VerifyFigures {
    double microsecondsPerLine = -1;
    double peakMiB = -1;
    int status = -1;
};

// Runs weighdisplay-verify on Path and takes its time and peak resident memory.
VerifyFigures verifyFigures(const std::string& Path, std::uint64_t Lines) {
    VerifyFigures figures;
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(VERIFY_PATH, VERIFY_PATH, Path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child < 0 || wait4(child, &status, 0, &usage) != child)
        return figures;
    figures.microsecondsPerLine =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
        static_cast<double>(Lines);
    figures.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    figures.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return figures;
}

// A chained file of Lines ordinary lines, or of one line of HugeBytes bytes.
VerifyFigures verifyBench(int Lines, std::size_t HugeBytes) {
    Files files;
    if (!files.chain
             .open(files.record, RecordChain::Start::carryOn, "bench",
                   std::chrono::system_clock::now())
             .ok)
        return {};
    std::string reason;
    if (HugeBytes > 0) {
        std::string line(HugeBytes, 'x');
        line += "\r\n";
        if (!files.writeRecord(line) ||
            !files.chain.append(line, std::chrono::system_clock::now(), reason))
            return {};
    }
    for (int i = 0; i < Lines; ++i) {
        const std::string line = lineOf(i);
        if (!files.writeRecord(line) ||
            !files.chain.append(line, std::chrono::system_clock::now(), reason))
            return {};
    }
    return verifyFigures(files.record, HugeBytes > 0 ? 1 : static_cast<std::uint64_t>(Lines));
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
    // A seal a minute at 50 lines a second is one every 3,000 lines; each is synced to disk.
    std::printf("line, entry and a seal every 3000 lines: %8.2f us per line (target <= 20)\n",
                sealedMicrosecondsPerLine(Lines, 3000));
    const VerifyFigures million = verifyBench(1'000'000, 0);
    std::printf("verifying 1,000,000 lines: %.2f us per line, peak %.1f MiB, status %d "
                "(targets <= 2 us, <= 64 MiB)\n",
                million.microsecondsPerLine, million.peakMiB, million.status);
    const VerifyFigures huge = verifyBench(0, 300u << 20);
    std::printf("verifying one 300 MB line: %.2f s, peak %.1f MiB, status %d (target <= 64 MiB)\n",
                huge.microsecondsPerLine / 1e6, huge.peakMiB, huge.status);

    const PacedCost paced = pacedCost(50, seconds);
    const double added = (paced.chained - paced.plain) * 50 / 1e6 * 100;
    std::printf("50 lines/s for %d s, CPU per line: record alone %.1f us, with its entry %.1f us\n",
                seconds, paced.plain, paced.chained);
    std::printf("added by auditing at 50 lines/s:    %6.3f points of CPU (target <= 0.3)\n", added);
    std::printf("CPU per line with auditing, against without: %.2fx\n",
                paced.plain > 0 ? paced.chained / paced.plain : -1.0);
    std::printf("checking a chained file of 500,000 lines: %.0f ms\n", checkMilliseconds(500'000));
    std::printf("(a shared machine makes these figures noisy)\n");
    return 0;
}
