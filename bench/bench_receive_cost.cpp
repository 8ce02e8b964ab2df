// What a steady stream of readings costs the real program: the window under Xvfb, COM1 on a
// pseudo-terminal that this benchmark feeds with back-to-back weight frames at a 9600 bit/s
// line's pace (960 bytes a second), once one byte per write, as a UART without FIFO delivers
// them, and once a whole frame per write; and once with the port open and no traffic. Prints,
// per thread of the program, the CPU used (% of one core) and the wake-ups (voluntary context
// switches) per second, then the program's total, the X server's CPU, the anonymous memory and
// the pictures a second the screen shows (from the X server's damage reports).
//
// usage: bench_receive_cost [--seconds=N] [--idle-seconds=N] [--program=PATH] [--only=MODE]
// MODE is idle, bytes or frames; RECEIVE_COST_SECONDS sets the default length of a run.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "proc_figures.h"
#include "xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double BytesPerSecond = 960; // 9600 bit/s, 10 bits a byte
constexpr std::size_t FrameLength = 13;

struct Options {
    double seconds = 30;
    double idleSeconds = 30;
    std::string program = WEIGHDISPLAY_PATH;
    std::string only;
};

Options parseOptions(int argc, char** argv) {
    Options o;
    if (const char* s = std::getenv("RECEIVE_COST_SECONDS"))
        o.seconds = o.idleSeconds = std::atof(s);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* name) -> std::optional<std::string> {
            const std::string prefix = std::string(name) + "=";
            if (a.rfind(prefix, 0) == 0)
                return a.substr(prefix.size());
            return std::nullopt;
        };
        if (auto v = value("--seconds"))
            o.seconds = std::atof(v->c_str());
        else if (auto v = value("--idle-seconds"))
            o.idleSeconds = std::atof(v->c_str());
        else if (auto v = value("--program"))
            o.program = *v;
        else if (auto v = value("--only"))
            o.only = *v;
        // Anything else (./dev bench passes Google Benchmark's flags) is not ours.
    }
    o.seconds = std::max(o.seconds, 1.0);
    o.idleSeconds = std::max(o.idleSeconds, 1.0);
    return o;
}

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string loadAverage() {
    std::string text = readText("/proc/loadavg");
    const auto cut = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
    return text.substr(0, cut);
}

struct Sample {
    Clock::time_point at;
    double processSeconds = 0;
    double xSeconds = 0;
    long rssAnonKiB = 0;
    std::map<pid_t, ThreadFigures> threads;
};

Sample sample(pid_t program, pid_t xServer) {
    return {Clock::now(), processCpuSeconds(program), processCpuSeconds(xServer),
            rssAnonKb(program), threadFigures(program)};
}

double percentOfCore(double cpuSeconds, double seconds) {
    return 100.0 * cpuSeconds / seconds;
}

// Starts counting the pictures the display shows for `seconds`; the count is read by paintsCounted.
struct PaintCount {
    pid_t pid = -1;
    std::string log;
};

PaintCount countPaints(const std::string& display, double seconds, const fs::path& dir) {
    PaintCount count;
    count.log = (dir / "paints.txt").string();
    count.pid = spawn({"/usr/bin/python3", COUNT_PAINTS_PATH, std::to_string(seconds)}, display, -1,
                      count.log);
    return count;
}

struct Paints {
    double perSecond = -1; // -1 when the counter could not tell (no DAMAGE, no python3-xlib)
    double pixelsEach = -1;
};

Paints paintsCounted(const PaintCount& count, double seconds) {
    if (count.pid <= 0)
        return {};
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = waitpid(count.pid, nullptr, WNOHANG) == count.pid;
        if (!ended)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
        stopChild(count.pid);
        return {};
    }
    const std::string text = readText(count.log);
    const auto at = text.rfind("paints ");
    if (at == std::string::npos)
        return {};
    const long paints = std::atol(text.c_str() + at + 7);
    if (paints < 0)
        return {};
    Paints result{double(paints) / seconds};
    const auto areaAt = text.rfind("area ");
    if (areaAt != std::string::npos && paints > 0)
        result.pixelsEach = double(std::atoll(text.c_str() + areaAt + 5)) / double(paints);
    return result;
}

void report(const char* mode, pid_t program, const Sample& a, const Sample& b,
            const std::vector<Sample>& marks, double rate, const Paints& paints) {
    const double seconds = std::chrono::duration<double>(b.at - a.at).count();
    std::printf("\n== %s: %.1f s, load %s", mode, seconds, loadAverage().c_str());
    if (rate > 0)
        std::printf(", %.1f frames/s", rate);
    std::printf("\n%-22s %8s %8s %12s\n", "thread", "tid", "cpu %", "wake-ups/s");
    long wakeUps = 0;
    double runTotal = 0;
    for (const auto& [tid, t] : b.threads) {
        const auto before = a.threads.find(tid);
        const ThreadFigures start = before == a.threads.end() ? ThreadFigures{} : before->second;
        // The scheduler's run time where readable: whole clock ticks are too coarse for a thread
        // that runs a few milliseconds a second.
        const double cpu =
            t.runSeconds >= 0 && start.runSeconds >= 0
                ? t.runSeconds - start.runSeconds
                : t.userSeconds + t.systemSeconds - start.userSeconds - start.systemSeconds;
        runTotal += cpu;
        const long woke = t.voluntarySwitches - start.voluntarySwitches;
        wakeUps += woke;
        const std::string name = tid == program ? t.name + " (window)" : t.name;
        std::printf("%-22s %8d %8.2f %12.1f\n", name.c_str(), tid, percentOfCore(cpu, seconds),
                    double(woke) / seconds);
    }
    std::printf("%-22s %8s %8.2f %12.1f\n", "threads together", "",
                percentOfCore(runTotal, seconds), double(wakeUps) / seconds);
    std::printf("%-22s %8s %8.2f\n", "total (clock ticks)", "",
                percentOfCore(b.processSeconds - a.processSeconds, seconds));
    std::printf("%-22s %8s %8.2f\n", "X server", "",
                percentOfCore(b.xSeconds - a.xSeconds, seconds));
    std::printf("RssAnon: %.2f MiB at start, %.2f MiB at end\n", double(a.rssAnonKiB) / 1024,
                double(b.rssAnonKiB) / 1024);
    if (paints.perSecond >= 0) {
        std::printf("paints: %.1f a second on screen\n", paints.perSecond);
        // What each picture changed on screen: the work a paint does grows with it, and this
        // figure, unlike CPU time, does not depend on the machine's load.
        if (paints.pixelsEach >= 0)
            std::printf("painted area: %.0f pixels a picture\n", paints.pixelsEach);
    } else
        std::printf("paints: not counted (no DAMAGE extension or python3-xlib)\n");
    if (marks.size() >= 2) {
        std::printf("total per stretch:");
        for (std::size_t i = 1; i < marks.size(); ++i) {
            const double s = std::chrono::duration<double>(marks[i].at - marks[i - 1].at).count();
            std::printf(" %.2f%%",
                        percentOfCore(marks[i].processSeconds - marks[i - 1].processSeconds, s));
        }
        std::printf("\n");
    }
    std::fflush(stdout);
}

// The master side of a pseudo-terminal; the program opens the other side as COM1.
struct Line {
    int master = -1;
    std::string device;

    Line() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        device = ptsname(master);
    }
    ~Line() {
        if (master >= 0)
            close(master);
    }

    bool writeAll(const std::uint8_t* bytes, std::size_t n) {
        while (n > 0) {
            const ssize_t w = write(master, bytes, n);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            bytes += w;
            n -= std::size_t(w);
        }
        return true;
    }
};

// A copy of the program in a folder of its own, with a cfg.ini that points COM1 at the line.
struct Installation {
    fs::path dir;
    fs::path program;

    Installation(const std::string& source, const std::string& device) {
        char name[] = "/tmp/weighdisplay-receive-cost-XXXXXX";
        if (!mkdtemp(name))
            return;
        dir = name;
        program = dir / "weighdisplay";
        std::error_code ec;
        fs::copy_file(source, program, ec);
        std::ofstream(dir / "cfg.ini") << "[ports]\nCOM1=" << device << "\n";
    }
    ~Installation() {
        std::error_code ec;
        if (!dir.empty())
            fs::remove_all(dir, ec);
    }
};

bool holdsDevice(pid_t pid, const std::string& device) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkError;
        if (fs::read_symlink(entry.path(), linkError) == device)
            return true;
    }
    return false;
}

// Frame k: 0x11 "+dddd.ddddg" 0x13, the digits counting up.
void weightFrame(std::uint64_t k, std::uint8_t* out) {
    char text[16];
    std::snprintf(text, sizeof text, "+%04u.%04ug", unsigned(k / 10000 % 10000),
                  unsigned(k % 10000));
    out[0] = 0x11;
    std::memcpy(out + 1, text, 11);
    out[12] = 0x13;
}

void sleepUntil(const timespec& at) {
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

timespec plus(timespec t, double seconds) {
    const long long ns = t.tv_nsec + static_cast<long long>(seconds * 1e9);
    t.tv_sec += ns / 1000000000;
    t.tv_nsec = ns % 1000000000;
    return t;
}

enum class Feed { none, bytes, frames };

// Feeds the line for `seconds`, sampling the program at the start, every 10 s and at the end.
std::vector<Sample> run(Line& line, pid_t program, pid_t xServer, Feed feed, double seconds,
                        double& framesPerSecond) {
    std::vector<Sample> marks{sample(program, xServer)};
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const std::size_t chunk = feed == Feed::frames ? FrameLength : 1;
    const double period = double(chunk) / BytesPerSecond;
    const auto total = static_cast<std::uint64_t>(seconds * BytesPerSecond / double(chunk));
    const auto perMark = static_cast<std::uint64_t>(10 * BytesPerSecond / double(chunk));
    std::uint8_t frame[FrameLength];
    std::uint64_t frames = 0;
    std::uint64_t sent = 0;
    if (feed == Feed::none) {
        for (double left = seconds; left > 0; left -= 10) {
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, 10.0)));
            marks.push_back(sample(program, xServer));
        }
        framesPerSecond = 0;
        return marks;
    }
    for (std::uint64_t i = 0; i < total; ++i) {
        sleepUntil(plus(start, double(i) * period));
        if (feed == Feed::frames) {
            weightFrame(frames++, frame);
            if (!line.writeAll(frame, FrameLength))
                break;
        } else {
            const std::size_t at = sent % FrameLength;
            if (at == 0)
                weightFrame(frames++, frame);
            if (!line.writeAll(frame + at, 1))
                break;
        }
        sent += chunk;
        if ((i + 1) % perMark == 0 && i + 1 < total)
            marks.push_back(sample(program, xServer));
    }
    marks.push_back(sample(program, xServer));
    const double elapsed =
        std::chrono::duration<double>(marks.back().at - marks.front().at).count();
    framesPerSecond = double(sent) / double(FrameLength) / elapsed;
    return marks;
}

bool measure(const Options& o, XServer& x, Feed feed, const char* mode) {
    Line line;
    if (line.device.empty()) {
        std::printf("%s: no pseudo-terminal\n", mode);
        return false;
    }
    Installation install(o.program, line.device);
    if (!fs::exists(install.program)) {
        std::printf("%s: cannot copy %s\n", mode, o.program.c_str());
        return false;
    }
    const std::string log = (install.dir / "output.txt").string();
    // A fresh X server now and then turns the first client away; such a start is tried again.
    pid_t program = -1;
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        program = spawn({install.program.string()}, x.display, -1, log);
        bool exited = false;
        for (int i = 0; i < 400 && !opened && !exited; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            opened = holdsDevice(program, line.device);
            exited = !opened && waitpid(program, nullptr, WNOHANG) == program;
        }
        if (!opened && !exited)
            stopChild(program);
    }
    if (!opened) {
        std::printf("%s: the program did not open %s; it said:\n%s\n", mode, line.device.c_str(),
                    readText(log).c_str());
        return false;
    }
    // Let the start-up's own work settle before counting.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double rate = 0;
    const double seconds = feed == Feed::none ? o.idleSeconds : o.seconds;
    const PaintCount paints = countPaints(x.display, seconds, install.dir);
    const std::vector<Sample> marks = run(line, program, x.pid, feed, seconds, rate);
    report(mode, program, marks.front(), marks.back(), marks, rate, paintsCounted(paints, seconds));
    stopChild(program);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    std::signal(SIGPIPE, SIG_IGN);
    XServer x;
    if (x.display.empty()) {
        std::printf("bench_receive_cost: no Xvfb could be started; skipped\n");
        return 0;
    }
    std::printf("program %s, X server %s (pid %d), %ld clock ticks a second\n", o.program.c_str(),
                x.display.c_str(), x.pid, sysconf(_SC_CLK_TCK));
    struct Mode {
        const char* name;
        Feed feed;
    };
    bool ok = true;
    for (const Mode m :
         {Mode{"idle", Feed::none}, Mode{"bytes", Feed::bytes}, Mode{"frames", Feed::frames}})
        if (o.only.empty() || o.only == m.name)
            ok = measure(o, x, m.feed, m.name) && ok;
    return ok ? 0 : 1;
}
