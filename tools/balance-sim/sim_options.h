// The simulator's command line.
#pragma once

#include "fault_injector.h"

#include <cstdint>
#include <optional>
#include <string>

struct SimOptions {
    std::uint8_t number = 1;
    double baseGrams = 12.3456;
    double pieceGrams = 0.1;
    std::uint32_t seed = 1;
    std::uint32_t baud = 9600;
    bool pacing = true;
    int delayMs = 2;
    std::string logPath;
    std::string linkPath;
    FaultRates faults;
    std::optional<long> hangupAfter;
    // Unplugged after this many replies, back on a new pty after replugPauseMs.
    std::optional<long> replugAfter;
    int replugPauseMs = 1000;
    bool help = false;
};

// Nothing, with a reason in `error`, for an unknown option or a value out of range.
std::optional<SimOptions> parseSimOptions(int argc, char** argv, std::string& error);

// The usage text, naming the program as it was started: installed, it is
// weighdisplay-balance-sim.
std::string simUsage(const std::string& Program);
// The name the program was started by, without its folder.
std::string simProgramName(const char* Argv0);
