// A soak of automatic sampling with auto-save, on the offscreen window against the simulated
// balance: readings per second, CPU and anonymous memory over the run, and whether the record file
// holds exactly the weight replies that came, in order. Three runs:
//  - paced: the balance paced like a 9600 bit/s line, the window's own timers at interval 10 ms;
//    once with the statistics window closed and once with it open, for what it costs;
//  - faults: no pacing, lost replies, line noise and wrong lengths, for a large number of readings.
// A record file that disagrees with the simulator's log makes the program exit with 1.
#include "../tests/tools/sim_process.h"
#include "proc_figures.h"
#include "soak_check.h"

#include "Tcommpkg.h"
#include "Unit1.h"
#include "gbk_text.h"
#include "window_parts.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

constexpr unsigned SampleIntervalMs = 10;
// A 4-byte command and a 13-byte reply take 17.7 ms on a 9600 bit/s line, so at best every second
// tick finds the response wait over and sends.
constexpr double LineLimitedPerSecond = 1000.0 / (2 * SampleIntervalMs);
// A reply later than one response wait is one the window has given up on; once no package has
// come for that long, nothing more is on its way and the record file can be closed.
constexpr auto QuietBeforeClosing = std::chrono::milliseconds(500);
constexpr auto RssSamplePeriod = std::chrono::seconds(1);
constexpr auto WarmUp = std::chrono::seconds(5);

const char* const Usage =
    "usage: bench_soak [--seconds S] [--readings N] [--grace-ms MS] [--only paced|faults]\n"
    "  --seconds S     length of the paced run (default 60, or WD_SOAK_SECONDS)\n"
    "  --readings N    readings of the fault run (default 100000, or WD_SOAK_READINGS)\n"
    "  --grace-ms MS   fault run: wait this long for a reply before the time-out (default 30)\n"
    "Google Benchmark's --benchmark_* options are accepted and ignored.\n";

struct Options {
    double pacedSeconds = 60;
    long faultReadings = 100000;
    int graceMs = 30;
    bool paced = true;
    bool faults = true;
};

std::optional<double> positiveNumber(std::string_view text) {
    const std::string s(text);
    char* end = nullptr;
    const double value = std::strtod(s.c_str(), &end);
    if (s.empty() || *end != '\0' || !(value > 0))
        return std::nullopt;
    return value;
}

std::optional<Options> parseOptions(int argc, char** argv) {
    Options o;
    if (const char* s = std::getenv("WD_SOAK_SECONDS"); s && positiveNumber(s))
        o.pacedSeconds = *positiveNumber(s);
    if (const char* n = std::getenv("WD_SOAK_READINGS"); n && positiveNumber(n))
        o.faultReadings = static_cast<long>(*positiveNumber(n));
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.rfind("--benchmark_", 0) == 0)
            continue;
        const std::optional<std::string_view> value =
            i + 1 < argc ? std::optional<std::string_view>(argv[i + 1]) : std::nullopt;
        if (!value)
            return std::nullopt;
        ++i;
        if (arg == "--seconds" && positiveNumber(*value)) {
            o.pacedSeconds = *positiveNumber(*value);
        } else if (arg == "--readings" && positiveNumber(*value)) {
            o.faultReadings = static_cast<long>(*positiveNumber(*value));
        } else if (arg == "--grace-ms" && positiveNumber(*value)) {
            o.graceMs = static_cast<int>(*positiveNumber(*value));
        } else if (arg == "--only" && (*value == "paced" || *value == "faults")) {
            o.paced = *value == "paced";
            o.faults = *value == "faults";
        } else {
            return std::nullopt;
        }
    }
    return o;
}

// The run's settings, log and record file; kept when the record check fails, for a look.
class RunFolder {
public:
    RunFolder() {
        char name[] = "/tmp/weighdisplay-soak-XXXXXX";
        if (mkdtemp(name))
            path = name;
    }
    ~RunFolder() {
        std::error_code ec;
        if (!path.empty() && !keep)
            std::filesystem::remove_all(path, ec);
    }
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    std::string path;
    bool keep = false;
};

// Runs the event loop for a while, sleeping in it as the program does.
void pumpFor(Clock::duration d) {
    QEventLoop loop;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    QTimer::singleShot(static_cast<int>(std::max<long long>(ms, 1)), Qt::PreciseTimer, &loop,
                       &QEventLoop::quit);
    loop.exec();
}

// RssAnon at most once a period, so that the run's own reading of /proc stays negligible. The
// first figures include the warm-up (first paints, first record line); flat means no growth
// after it.
class RssTrack {
public:
    RssTrack() : start(rssAnonKb()), highest(start), begun(Clock::now()), last(begun) {}
    void maybeSample() {
        const auto now = Clock::now();
        if (now - last < RssSamplePeriod)
            return;
        last = now;
        const long kb = rssAnonKb();
        highest = std::max(highest, kb);
        if (afterWarmUp < 0 && now - begun >= WarmUp)
            afterWarmUp = kb;
    }
    long finish() {
        const long end = rssAnonKb();
        highest = std::max(highest, end);
        return end;
    }

    const long start;
    long highest;
    long afterWarmUp = -1;

private:
    Clock::time_point begun;
    Clock::time_point last;
};

// One window against one simulator, auto-save on from the start.
class Session {
    // First, so that it goes last: the simulator writes into it until it is stopped.
    RunFolder folder;

public:
    bool open(std::vector<std::string> simArgs, std::string& error) {
        if (folder.path.empty()) {
            error = "no temporary folder";
            return false;
        }
        simArgs.insert(simArgs.end(), {"--log", logPath()});
        sim = std::make_unique<SimProcess>(simArgs);
        if (sim->devicePath().empty()) {
            error = "the simulated balance did not start";
            return false;
        }
        Application->SetExeNameForTesting(folder.path + "/weighdisplay");
        std::ofstream(folder.path + "/cfg.ini")
            << "[ports]\nCOM1=" << sim->devicePath() << "\n[sec3]\nScaleNo=1\n[sec4]\n"
            << "SampleInterval=" << SampleIntervalMs << "\n";
        setMessageSinkForTesting([this](TMessageKind, const std::string& text) {
            ++messageBoxes;
            std::fprintf(stderr, "message box: %s\n", gbkToUtf8(text).c_str());
        });
        TSaveDialog::setTestHook(
            [this](const std::string&) -> std::optional<std::string> { return dialogName(); });

        const ProcessFigures before = takeProcessFigures();
        form = std::make_unique<TForm1>();
        parts = std::make_unique<TWindowParts>(*form);
        form->Show();
        if (!form->HsCommDevice1.fGetActive()) {
            error = "the link did not open";
            return false;
        }
        nameThreads(before, takeProcessFigures());
        const auto package = form->HsCommDevice1.OnPackage;
        form->HsCommDevice1.OnPackage = [this, package](void* sender, std::uint32_t type) {
            lastPackage = Clock::now();
            package(sender, type);
        };
        const auto timeOut = form->Timer2.OnTimer;
        form->Timer2.OnTimer = [this, timeOut] {
            ++timeOuts;
            timeOut();
        };
        packageSize = form->HsCommDevice1.Package().fGetPackageSize();

        form->SpeedButton3Click();
        if (!form->AutoSaving) {
            error = "auto-save did not switch on";
            return false;
        }
        return true;
    }

    ~Session() {
        parts.reset();
        form.reset();
        TSaveDialog::setTestHook(nullptr);
        setMessageSinkForTesting(nullptr);
    }

    // Sampling must be off. Waits out any reply still on its way, closes the record file and the
    // window, stops the simulator so that its log is complete, then checks the record file.
    bool closeAndCheck() {
        drain();
        const std::uint32_t left = form->HsCommDevice1.Package().fGetReceiveQueue().Count();
        if (left > 0)
            std::printf("  %u package(s) still queued after the drain\n", left);
        form->SpeedButton3Click();
        parts.reset();
        form.reset();
        sim->stop(SIGTERM);

        std::string error;
        const auto log = readSimLog(logPath(), packageSize, error);
        const auto recorded = log ? readRecordWeights(recordPath(), error) : std::nullopt;
        if (!log || !recorded) {
            std::printf("  %s\n", error.c_str());
            folder.keep = true;
            return false;
        }
        sent = *log;
        const RecordComparison c = compareRecord(log->weights, *recorded);
        recordLines = c.lines;
        std::printf("  %s\n", summaryLine(c).c_str());
        for (const std::string& note : c.notes)
            std::printf("    %s\n", note.c_str());
        if (!c.ok()) {
            folder.keep = true;
            std::printf("  kept for a look: %s (balance-sim.log, record.TXT)\n",
                        folder.path.c_str());
        }
        return c.ok();
    }

    std::unique_ptr<TForm1> form;
    // The statistics, as the program wires them; they go before the window.
    std::unique_ptr<TWindowParts> parts;
    std::unique_ptr<SimProcess> sim;
    std::map<pid_t, std::string> threadRoles;
    long timeOuts = 0;
    long messageBoxes = 0;
    std::size_t recordLines = 0;
    SimLogSummary sent;

private:
    std::string logPath() const { return folder.path + "/balance-sim.log"; }
    // The window appends ".TXT" to the name the dialog gives.
    std::string dialogName() const { return folder.path + "/record"; }
    std::string recordPath() const { return dialogName() + ".TXT"; }

    void drain() {
        for (;;) {
            const auto quiet = Clock::now() - lastPackage;
            if (quiet >= QuietBeforeClosing)
                return;
            pumpFor(QuietBeforeClosing - quiet);
        }
    }

    // The link's threads start in a known order: the package layer's timer with the device, then
    // the port's event, timer and write threads when it opens. Named only when exactly these four
    // appeared, so a thread of Qt's cannot be mislabelled.
    void nameThreads(const ProcessFigures& before, const ProcessFigures& after) {
        threadRoles[getpid()] = "window (main)";
        std::vector<pid_t> created;
        for (const auto& entry : after.threads)
            if (!before.threads.count(entry.first))
                created.push_back(entry.first);
        if (created.size() != 4)
            return;
        const char* const roles[] = {"package timer", "port events", "port timer", "port writes"};
        for (std::size_t i = 0; i < created.size(); ++i)
            threadRoles[created[i]] = roles[i];
    }

    Clock::time_point lastPackage = Clock::now();
    std::uint32_t packageSize = 0;
};

struct RunFigures {
    ProcessFigures from;
    ProcessFigures to;
    double simCpuFrom = 0;
    double simCpuTo = 0;
    long rssStart = 0;
    long rssAfterWarmUp = -1;
    long rssHighest = 0;
    long rssEnd = 0;
};

// How many ticks apart the requests went out: two is the line's limit. A later one is put on the
// balance when its reply was not all written two ticks after it read the request, else on the
// window (handling the reply, or the tick itself, came late). Each request has its reply here.
void printRequestSpacing(const SimLogSummary& sent) {
    const std::vector<double>& at = sent.commandSeconds;
    const bool paired = sent.turnaroundSeconds.size() == at.size();
    std::size_t ticks[5] = {};
    std::size_t balanceLate = 0;
    std::size_t windowLate = 0;
    for (std::size_t i = 1; i < at.size(); ++i) {
        const long apart = std::lround((at[i] - at[i - 1]) * 1000 / SampleIntervalMs);
        ++ticks[std::clamp<long>(apart, 0, 4)];
        if (apart <= 2 || !paired)
            continue;
        if (sent.turnaroundSeconds[i - 1] * 1000 > 2 * SampleIntervalMs)
            ++balanceLate;
        else
            ++windowLate;
    }
    std::printf("  requests apart, ticks    1: %zu  2: %zu  3: %zu  4 or more: %zu\n",
                ticks[0] + ticks[1], ticks[2], ticks[3], ticks[4]);
    if (paired)
        std::printf("  later than 2 ticks       %zu for a late reply, %zu for the window\n",
                    balanceLate, windowLate);
}

void printTurnaround(std::vector<double> seconds) {
    if (seconds.empty())
        return;
    std::sort(seconds.begin(), seconds.end());
    const auto at = [&](double p) {
        return 1000 *
               seconds[static_cast<std::size_t>(p * static_cast<double>(seconds.size() - 1))];
    };
    std::printf("  balance turnaround       median %.2f ms, p99 %.2f ms, max %.2f ms "
                "(request read to reply written)\n",
                at(0.5), at(0.99), at(1));
}

struct PacedResult {
    int status = 2;
    double cpuPercent = 0;
    // The window's own thread, where the statistics window does all its work: the port's threads
    // and the kernel's time for them vary from run to run and blur the process figure.
    double windowThreadPercent = 0;
    double perSecond = 0;
};

double windowThreadPercent(const RunFigures& f) {
    const auto from = f.from.threads.find(getpid());
    const auto to = f.to.threads.find(getpid());
    if (from == f.from.threads.end() || to == f.to.threads.end() || from->second.runSeconds < 0 ||
        to->second.runSeconds < 0)
        return -1;
    return 100 * (to->second.runSeconds - from->second.runSeconds) /
           Seconds(f.to.at - f.from.at).count();
}

void printFigures(const Session& s, const RunFigures& f, std::optional<double> ideal) {
    const double wall = Seconds(f.to.at - f.from.at).count();
    const double cpu =
        (f.to.userSeconds - f.from.userSeconds) + (f.to.systemSeconds - f.from.systemSeconds);
    const double readings = static_cast<double>(s.recordLines);
    std::printf("  sampling time            %.2f s\n", wall);
    std::printf("  readings recorded        %zu\n", s.recordLines);
    if (ideal) {
        std::printf("  readings per second      %.2f  (line-limited ideal %.2f: %.1f %%)\n",
                    readings / wall, *ideal, 100 * readings / wall / *ideal);
        printRequestSpacing(s.sent);
        printTurnaround(s.sent.turnaroundSeconds);
    } else
        std::printf("  readings per second      %.1f\n", readings / wall);
    std::printf("  requests / replies sent  %zu / %zu  (noise bursts %zu, frames of another "
                "length %zu)\n",
                s.sent.commands, s.sent.replies, s.sent.noiseBursts, s.sent.otherFrames);
    std::printf("  time-outs                %ld   message boxes %ld\n", s.timeOuts, s.messageBoxes);
    std::printf("  CPU, process             %.2f %% of one core (%.3f s over %.2f s)\n",
                100 * cpu / wall, cpu, wall);
    if (readings > 0)
        std::printf("  CPU per reading          %.1f us\n", 1e6 * cpu / readings);
    if (f.simCpuFrom >= 0 && f.simCpuTo >= 0)
        std::printf("  CPU, balance-sim         %.2f %% of one core\n",
                    100 * (f.simCpuTo - f.simCpuFrom) / wall);
    std::printf("  RssAnon                  start %ld kB, end %ld kB (%+ld kB), highest %ld kB\n",
                f.rssStart, f.rssEnd, f.rssEnd - f.rssStart, f.rssHighest);
    if (f.rssAfterWarmUp >= 0)
        std::printf("  RssAnon after 5 s        %ld kB, end %+ld kB from there\n", f.rssAfterWarmUp,
                    f.rssEnd - f.rssAfterWarmUp);
    printCpuTable(f.from, f.to, s.threadRoles);
}

void beginFigures(Session& s, RunFigures& f) {
    f.simCpuFrom = processCpuSeconds(s.sim->pid());
    f.from = takeProcessFigures();
}

void endFigures(Session& s, RunFigures& f, RssTrack& rss) {
    f.to = takeProcessFigures();
    f.simCpuTo = processCpuSeconds(s.sim->pid());
    f.rssStart = rss.start;
    f.rssEnd = rss.finish();
    f.rssHighest = rss.highest;
    f.rssAfterWarmUp = rss.afterWarmUp;
}

// A million readings in the simulated balance's unit, 20 ms apart up to now: the series full, so
// that every live reading drops the oldest and the chart spans them all.
void fillSeries(WeightSeries& Series) {
    constexpr int Readings = 1'000'000;
    ShownReading reading;
    reading.balance = "1";
    char raw[16];
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < Readings; ++i) {
        std::snprintf(raw, sizeof raw, "+%09.4fg", 100.0 + (i % 977) * 0.0001);
        reading.raw.assign(raw, 11);
        reading.time = now - std::chrono::milliseconds(20LL * (Readings - i));
        Series.add(reading);
    }
}

// The window's own timers: Timer1 ticks every 10 ms, Timer2 ends a wait after 500 ms.
PacedResult runPaced(double seconds, bool statsWindowOpen, bool fullSeries = false) {
    std::printf("\n== paced: balance-sim at 9600 bit/s, sampling every %u ms, auto-save on, "
                "statistics window %s%s, %.0f s ==\n",
                SampleIntervalMs, statsWindowOpen ? "open" : "closed",
                fullSeries ? " over a full series of 1M readings" : "", seconds);
    std::fflush(stdout);
    Session s;
    std::string error;
    if (!s.open({"--baud", "9600", "--seed", "7"}, error)) {
        std::printf("  %s\n", error.c_str());
        return {};
    }
    TForm1& form = *s.form;
    if (fullSeries)
        fillSeries(s.parts->Statistics().series());
    if (statsWindowOpen) {
        s.parts->Statistics().open();
        pumpFor(std::chrono::milliseconds(500));
    }
    RunFigures f;
    RssTrack rss;
    beginFigures(s, f);
    form.SpeedButton2Click();
    const auto end = f.from.at + std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
    // The 10 ms tick wakes the loop, so the deadline is seen within a period.
    while (Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        rss.maybeSample();
    }
    // Switched off between waits, so no request is left in flight.
    while (form.Timer2.Enabled())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    form.SpeedButton2Click();
    endFigures(s, f, rss);

    const bool ok = s.closeAndCheck();
    printFigures(s, f, LineLimitedPerSecond);
    const double wall = Seconds(f.to.at - f.from.at).count();
    const double cpu =
        (f.to.userSeconds - f.from.userSeconds) + (f.to.systemSeconds - f.from.systemSeconds);
    return {ok ? 0 : 1, 100 * cpu / wall, windowThreadPercent(f),
            static_cast<double>(s.recordLines) / wall};
}

// Faults cost a full response wait each (500 ms), and even good exchanges are paced by the 10 ms
// tick: 100,000 readings would take a quarter of an hour or more of waiting. So the timers are
// driven by hand: a tick whenever no wait runs, and the time-out once no reply has come within a
// short grace (wall clock). The window's code paths are the same; only the waiting is cut, and
// the run takes as long as the window and the link need. A reply later than the grace is still
// taken and recorded when it comes, which exercises late replies and several in one read.
int runFaults(long readings, int graceMs) {
    std::printf("\n== faults: balance-sim unpaced, drop 0.01, noise 0.05, wrong length 0.02, "
                "%ld readings, timers by hand (grace %d ms) ==\n",
                readings, graceMs);
    std::fflush(stdout);
    TTimer::setManualForTesting(true);
    int result = 2;
    {
        Session s;
        std::string error;
        if (!s.open({"--no-pacing", "--delay", "0", "--seed", "11", "--drop-rate", "0.01",
                     "--garbage-rate", "0.05", "--bad-length-rate", "0.02"},
                    error)) {
            std::printf("  %s\n", error.c_str());
        } else {
            TForm1& form = *s.form;
            QTimer grace;
            grace.setSingleShot(true);
            grace.setTimerType(Qt::PreciseTimer);
            bool graceOver = false;
            QObject::connect(&grace, &QTimer::timeout, [&] { graceOver = true; });

            RunFigures f;
            RssTrack rss;
            beginFigures(s, f);
            form.SpeedButton2Click();
            long answered = 0;
            const long progressStep = std::max(1L, readings / 10);
            long nextProgress = progressStep;
            while (answered < readings) {
                if (!form.Timer1.Fire() || !form.Timer2.Enabled()) {
                    std::printf("  the tick sent no request\n");
                    break;
                }
                graceOver = false;
                grace.start(graceMs);
                while (form.Timer2.Enabled() && !graceOver)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                grace.stop();
                if (form.Timer2.Enabled())
                    form.Timer2.Fire();
                else
                    ++answered;
                rss.maybeSample();
                if (answered >= nextProgress) {
                    std::fprintf(stderr, "[soak] %ld of %ld readings, %.0f s\n", answered, readings,
                                 Seconds(Clock::now() - f.from.at).count());
                    nextProgress += progressStep;
                }
            }
            form.SpeedButton2Click();
            endFigures(s, f, rss);

            const bool ok = s.closeAndCheck();
            printFigures(s, f, std::nullopt);
            const double graces = static_cast<double>(s.timeOuts) * graceMs / 1000;
            const double busy = Seconds(f.to.at - f.from.at).count() - graces;
            if (busy > 0)
                std::printf("  outside the graces       %.1f readings per second (%.1f s of the "
                            "run waited out graces)\n",
                            static_cast<double>(s.recordLines) / busy, graces);
            result = ok && answered >= readings ? 0 : 1;
        }
    }
    TTimer::setManualForTesting(false);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TApplication app(argc, argv);
    installFontSubstitutions();
    const std::optional<Options> options = parseOptions(argc, argv);
    if (!options) {
        std::fputs(Usage, stderr);
        return 2;
    }
    int result = 0;
    if (options->paced) {
        const PacedResult closed = runPaced(options->pacedSeconds, false);
        const PacedResult open = runPaced(options->pacedSeconds, true);
        const PacedResult full = runPaced(options->pacedSeconds, true, true);
        std::printf("\n== the statistics window's cost at full rate ==\n"
                    "  CPU, process             closed %.2f %%, open %.2f %%: %+.2f points\n"
                    "  over 1M readings         open %.2f %%: %+.2f points (at most 1 wanted)\n"
                    "  CPU, window thread       closed %.2f %%, open %+.2f points, over 1M %+.2f "
                    "points\n"
                    "  readings per second      closed %.2f, open %.2f, over 1M %.2f\n",
                    closed.cpuPercent, open.cpuPercent, open.cpuPercent - closed.cpuPercent,
                    full.cpuPercent, full.cpuPercent - closed.cpuPercent,
                    closed.windowThreadPercent,
                    open.windowThreadPercent - closed.windowThreadPercent,
                    full.windowThreadPercent - closed.windowThreadPercent, closed.perSecond,
                    open.perSecond, full.perSecond);
        result = std::max({result, closed.status, open.status, full.status});
    }
    if (options->faults)
        result = std::max(result, runFaults(options->faultReadings, options->graceMs));
    std::fflush(stdout);
    return result;
}
