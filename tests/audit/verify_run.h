// Runs the built weighdisplay-verify and keeps what it printed and its exit status.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

struct VerifyRun {
    std::string out;
    int status = -1;
};

// Environment: NAME=VALUE words put before the program, as a shell takes them.
inline VerifyRun runVerify(const std::string& Arguments, const std::string& Environment = {}) {
    VerifyRun run;
    const std::string command =
        "env " + Environment + std::string(VERIFY_PATH) + " " + Arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return run;
    char buffer[4096];
    for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.out.append(buffer, got);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
