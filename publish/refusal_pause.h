// How long the sender waits before handing the client more after it refused a reading. Refusals
// of a moment (a connection lost but not yet told) are tried again at once, as waiting would slow
// a drain; a client that goes on refusing is tried less and less often instead of spinning a core.
#pragma once

#include <chrono>

class RefusalPause {
public:
    // Refusals in a row tried again at once.
    static constexpr unsigned FreeRetries = 4;
    static constexpr std::chrono::milliseconds Longest{100};

    void accepted() { refusedInARow_ = 0; }
    void refused() { ++refusedInARow_; }
    // Zero for the first refusals in a row, then doubling from a millisecond up to `Longest`.
    std::chrono::milliseconds pause() const;

private:
    unsigned refusedInARow_ = 0;
};
