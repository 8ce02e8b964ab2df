// Children for the benchmarks that need a display: an Xvfb of their own, and programs started
// on it with nothing of the benchmark's open.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A child with its output sent to Log (or /dev/null) and no other descriptor but KeepFd. With a
// display, it draws there through the xcb platform.
pid_t spawn(const std::vector<std::string>& argv, const std::string& display, int keepFd = -1,
            const std::string& log = "/dev/null");

// SIGTERM, then SIGKILL if the child has not gone after two seconds; always reaped.
void stopChild(pid_t pid);

// An Xvfb of our own; stopped with the object. display stays empty when none could be started.
struct XServer {
    pid_t pid = -1;
    std::string display;

    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
};
