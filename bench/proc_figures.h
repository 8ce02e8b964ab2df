// CPU time, wake-ups and anonymous resident memory, read from /proc and getrusage, for a soak
// that prints what the process cost over a stretch of wall time.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <sys/types.h>

struct ThreadFigures {
    std::string name;
    double userSeconds = 0;
    double systemSeconds = 0;
    // From /proc/.../schedstat, to the nanosecond; user and system time only count whole clock
    // ticks, too coarse for a thread that runs a few milliseconds a second. -1 when unreadable.
    double runSeconds = -1;
    long voluntarySwitches = 0; // the thread went to sleep: one wake-up each
    long involuntarySwitches = 0;
};

struct ProcessFigures {
    std::chrono::steady_clock::time_point at;
    double userSeconds = 0; // every thread of the process, from getrusage
    double systemSeconds = 0;
    std::map<pid_t, ThreadFigures> threads;
};

ProcessFigures takeProcessFigures();
// Each thread of a process (0 = this one), by thread id.
std::map<pid_t, ThreadFigures> threadFigures(pid_t pid = 0);

// Kilobytes of RssAnon from /proc/PID/status (0 = this process); -1 when unreadable.
long rssAnonKb(pid_t pid = 0);
// User plus system seconds of a whole other process, from /proc/PID/stat; -1 when unreadable.
double processCpuSeconds(pid_t pid);

// The figures between two snapshots as a table: the process, then each thread that lived through
// both (`roles` names some of them; the others show their kernel name).
void printCpuTable(const ProcessFigures& from, const ProcessFigures& to,
                   const std::map<pid_t, std::string>& roles);
