/*
 * Starts child programs with their output and descriptors under control, stops them, and runs a
 * private Xvfb. XServer's constructor tries display numbers until the server's socket appears, and
 * its destructor stops that server.
 */
#include "xvfb_server.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

pid_t spawn(const std::vector<std::string>& argv, const std::string& display, int keepFd,
            const std::string& log) {
    // The parent gets the child's pid, or -1 when fork fails; everything below runs only in the
    // child.
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    const int null = open("/dev/null", O_RDWR);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(null, 0);
    dup2(out >= 0 ? out : null, 1);
    dup2(out >= 0 ? out : null, 2);
    // This also closes the two descriptors opened above, already copied onto 0 to 2.
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd)
            close(fd);
    if (!display.empty()) {
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails; _exit skips the atexit handlers and stdio buffers copied
    // from the parent.
    _exit(127);
}

void stopChild(pid_t pid) {
    // kill with 0 or -1 would signal a process group or every process.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Low display numbers are left to others (a server there may come and go under us), so the
// search starts higher up.
XServer::XServer() {
    // Example: pid 1234 starts at 74, then 81, 88 and on up to 193.
    for (int n = 40 + getpid() % 40; n < 200 && display.empty(); n += 7) {
        const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (fs::exists(lock) || fs::exists(socket))
            continue;
        pid = spawn(
            {"Xvfb", ":" + std::to_string(n), "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
            "");
        // Waits up to 200 times 50 ms, ten seconds, for the socket; an Xvfb that exits moves the
        // search on.
        for (int i = 0; i < 200 && display.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1; // reaped: never signal that number again
                break;
            }
            if (fs::exists(socket))
                display = ":" + std::to_string(n);
        }
        if (display.empty()) {
            stopChild(pid);
            pid = -1;
        }
    }
}

XServer::~XServer() {
    stopChild(pid);
}
