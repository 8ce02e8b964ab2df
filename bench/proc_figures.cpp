/*
 * Reads Linux /proc files and getrusage to measure CPU use for this process and each of its
 * threads, plus context switches and RssAnon. takeProcessFigures takes one snapshot: a
 * steady-clock time, the process's user and system seconds, and a map of per-thread figures keyed
 * by thread id. printCpuTable compares two such snapshots and turns the differences into rates
 * over the wall time between them. Figures that cannot be read come back as -1. A thread whose
 * stat file cannot be parsed is left out.
 */
#include "proc_figures.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

double tickSeconds() {
    // Clock ticks per second are looked up once, on the first call. Stat times are counted in
    // ticks, so at 100 ticks/s a count of 250 is 2.5 s.
    static const double seconds = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    return seconds;
}

double timevalSeconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// utime and stime (fields 14 and 15) of a stat file; the name before them may hold blanks, so
// fields are counted from its closing parenthesis.
bool readStatTimes(const std::string& path, std::string& name, double& user, double& system) {
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line))
        return false;
    const auto open = line.find('(');
    // The last ')' is used, so a ')' inside the thread name cannot end the name early.
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return false;
    name = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;)
        fields.push_back(f);
    // fields[0] is field 3 (the state).
    if (fields.size() < 13)
        return false;
    // fields[11] and fields[12] are stat fields 14 and 15, utime and stime.
    user = std::stod(fields[11]) * tickSeconds();
    system = std::stod(fields[12]) * tickSeconds();
    return true;
}

// Returns the number after "key:" on the first matching line, or -1. The colon check keeps a key
// from matching a longer key that shares its prefix. std::stol stops at the unit, so "RssAnon:
// 1234 kB" gives 1234.
long statusValue(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() &&
            line[key.size()] == ':')
            return std::stol(line.substr(key.size() + 1));
    return -1;
}

// The first schedstat field is the time spent on the CPU, in nanoseconds. -1 marks it as
// unreadable.
double schedstatRunSeconds(const std::string& path) {
    std::ifstream in(path);
    long long nanoseconds = 0;
    if (!(in >> nanoseconds))
        return -1;
    return static_cast<double>(nanoseconds) / 1e9;
}

// A zero or negative wall time gives 0 instead of dividing by it.
double percentOf(double seconds, double wall) {
    return wall > 0 ? 100 * seconds / wall : 0;
}

} // namespace

ProcessFigures takeProcessFigures() {
    ProcessFigures f;
    f.at = std::chrono::steady_clock::now();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    f.userSeconds = timevalSeconds(usage.ru_utime);
    f.systemSeconds = timevalSeconds(usage.ru_stime);
    f.threads = threadFigures();
    return f;
}

std::map<pid_t, ThreadFigures> threadFigures(pid_t pid) {
    // A pid of 0 means this process.
    const std::string tasks =
        (pid == 0 ? std::string("/proc/self") : "/proc/" + std::to_string(pid)) + "/task";
    std::map<pid_t, ThreadFigures> threads;
    std::error_code ec;
    // The error-code form means an unreadable task folder gives an empty map instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
        const std::string dir = entry.path().string();
        ThreadFigures t;
        if (!readStatTimes(dir + "/stat", t.name, t.userSeconds, t.systemSeconds))
            continue;
        t.runSeconds = schedstatRunSeconds(dir + "/schedstat");
        t.voluntarySwitches = statusValue(dir + "/status", "voluntary_ctxt_switches");
        t.involuntarySwitches = statusValue(dir + "/status", "nonvoluntary_ctxt_switches");
        // Each task folder is named by its thread id.
        threads[static_cast<pid_t>(std::stol(entry.path().filename().string()))] = t;
    }
    return threads;
}

long rssAnonKb(pid_t pid) {
    const std::string path =
        pid == 0 ? "/proc/self/status" : "/proc/" + std::to_string(pid) + "/status";
    return statusValue(path, "RssAnon");
}

double processCpuSeconds(pid_t pid) {
    std::string name;
    double user = 0;
    double system = 0;
    if (!readStatTimes("/proc/" + std::to_string(pid) + "/stat", name, user, system))
        return -1;
    return user + system;
}

void printCpuTable(const ProcessFigures& from, const ProcessFigures& to,
                   const std::map<pid_t, std::string>& roles) {
    const double wall = std::chrono::duration<double>(to.at - from.at).count();
    const double user = to.userSeconds - from.userSeconds;
    const double system = to.systemSeconds - from.systemSeconds;
    std::printf("  %-22s %8s %9s %9s %12s %12s\n", "thread", "CPU %", "user s", "system s",
                "wake-ups/s", "preempted/s");
    std::printf("  %-22s %8.3f %9.3f %9.3f %12s %12s\n", "process (getrusage)",
                percentOf(user + system, wall), user, system, "", "");
    // Only threads present in both snapshots are listed; threads that started or ended in between
    // are skipped.
    for (const auto& [tid, end] : to.threads) {
        const auto start = from.threads.find(tid);
        if (start == from.threads.end())
            continue;
        const ThreadFigures& s = start->second;
        const auto role = roles.find(tid);
        const std::string label =
            (role != roles.end() ? role->second : end.name) + " " + std::to_string(tid);
        const double u = end.userSeconds - s.userSeconds;
        const double y = end.systemSeconds - s.systemSeconds;
        // If either schedstat reading is missing, user plus system tick time is used instead.
        const double run =
            end.runSeconds >= 0 && s.runSeconds >= 0 ? end.runSeconds - s.runSeconds : u + y;
        std::printf("  %-22s %8.3f %9.2f %9.2f %12.1f %12.1f\n", label.c_str(),
                    percentOf(run, wall), u, y,
                    static_cast<double>(end.voluntarySwitches - s.voluntarySwitches) / wall,
                    static_cast<double>(end.involuntarySwitches - s.involuntarySwitches) / wall);
    }
}
