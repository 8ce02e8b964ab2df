// Runs a program as a child process, optionally as another user, and collects what it prints.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct ChildRun {
    int ExitCode = -1;     // -1 when it did not exit normally
    bool TimedOut = false; // killed at the deadline
    std::string Output;    // standard output
    std::string Errors;    // standard error
};

// The exit code a child uses when it cannot take on the user it was asked to run as.
inline constexpr int CannotSwitchUser = 125;

// The deadline only guards against a hang; nothing is asserted about how long the run takes.
inline ChildRun runChild(const std::string& Program, const std::vector<std::string>& Args,
                         std::optional<uid_t> User = std::nullopt, const std::string& WorkDir = {},
                         std::chrono::seconds Deadline = std::chrono::seconds(120)) {
    std::vector<std::string> words{Program};
    words.insert(words.end(), Args.begin(), Args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);

    ChildRun run;
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return run;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return run;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Only system calls between fork and exec: the parent may have other threads.
        dup2(out[1], 1);
        dup2(err[1], 2);
        if (!WorkDir.empty() && chdir(WorkDir.c_str()) != 0)
            _exit(127);
        if (User) {
            const gid_t group = static_cast<gid_t>(*User);
            if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*User) != 0)
                _exit(CannotSwitchUser);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return run;
    }
    const auto end = std::chrono::steady_clock::now() + Deadline;
    pollfd ends[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&run.Output, &run.Errors};
    while (ends[0].fd >= 0 || ends[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            run.TimedOut = true;
            kill(pid, SIGKILL);
            break;
        }
        if (poll(ends, 2, static_cast<int>(left.count())) < 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (ends[i].fd < 0 || ends[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = read(ends[i].fd, buf, sizeof buf);
            if (n > 0) {
                texts[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(ends[i].fd);
                ends[i].fd = -1; // poll skips it from now on
            }
        }
    }
    for (const pollfd& e : ends)
        if (e.fd >= 0)
            close(e.fd);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        run.ExitCode = WEXITSTATUS(status);
    return run;
}
