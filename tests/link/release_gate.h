// Holds a handler on a port thread until the test lets it go, with a deadline so that a fault
// under test ends in a failure rather than a hang.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class ReleaseGate {
public:
    void open() {
        {
            std::lock_guard lock(m_);
            open_ = true;
        }
        cv_.notify_all();
    }
    // False when the deadline passed first.
    bool wait(std::chrono::milliseconds deadline = std::chrono::seconds(5)) {
        std::unique_lock lock(m_);
        return cv_.wait_for(lock, deadline, [this] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};
