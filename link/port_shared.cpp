#include "port_shared.h"

#include <thread>
#include <unistd.h>

namespace {

thread_local std::uint64_t openingOfThisCall = 0;

// Nested calls (a handler closing the port) each see their own opening, and the outer one's again
// once they return.
class CallingOpening {
public:
    explicit CallingOpening(std::uint64_t Opening) : outer_(openingOfThisCall) {
        openingOfThisCall = Opening;
    }
    ~CallingOpening() { openingOfThisCall = outer_; }
    CallingOpening(const CallingOpening&) = delete;
    CallingOpening& operator=(const CallingOpening&) = delete;

private:
    std::uint64_t outer_;
};

// Runs its own copy of the handler: a handler that replaces itself keeps running.
void runHandler(std::shared_ptr<const TCommNotifyEvent> Handler, void* Sender, std::uint32_t Bits,
                std::uint64_t Opening) {
    if (!Handler)
        return;
    CallingOpening scope(Opening);
    try {
        (*Handler)(Sender, Bits);
    } catch (...) {
        // The handler's failure is its own; the port's thread must go on.
    }
}

} // namespace

void PortNotifier::set(TCommNotifyEvent Handler) {
    std::shared_ptr<const TCommNotifyEvent> fresh;
    if (Handler)
        fresh = std::make_shared<const TCommNotifyEvent>(std::move(Handler));
    {
        std::scoped_lock lock(callMutex_, swapMutex_);
        handler_.swap(fresh);
    }
    // The old handler dies here, outside the locks, unless this thread is inside a call of it,
    // which keeps its own copy until it returns.
}

bool PortNotifier::set(TCommNotifyEvent Handler, std::chrono::milliseconds Bound) {
    // Polled rather than a timed lock: a shutdown path, and plain mutexes are what the race
    // checker follows best.
    const auto deadline = std::chrono::steady_clock::now() + Bound;
    std::unique_lock call(callMutex_, std::try_to_lock);
    while (!call.owns_lock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        call.try_lock();
    }
    std::shared_ptr<const TCommNotifyEvent> fresh;
    if (Handler)
        fresh = std::make_shared<const TCommNotifyEvent>(std::move(Handler));
    {
        std::lock_guard swap(swapMutex_);
        handler_.swap(fresh);
    }
    call.unlock();
    return true;
}

TCommNotifyEvent PortNotifier::get() const {
    std::lock_guard lock(swapMutex_);
    return handler_ ? *handler_ : TCommNotifyEvent{};
}

void PortNotifier::call(void* Sender, std::uint32_t Bits, std::uint64_t Opening,
                        const std::atomic<bool>* Silenced) {
    std::lock_guard serial(callMutex_);
    if (Silenced && Silenced->load())
        return;
    runHandler(handler_, Sender, Bits, Opening);
}

bool PortNotifier::tryCall(void* Sender, std::uint32_t Bits, std::uint64_t Opening) {
    std::unique_lock serial(callMutex_, std::try_to_lock);
    if (!serial.owns_lock())
        return false;
    runHandler(handler_, Sender, Bits, Opening);
    return true;
}

std::uint64_t PortNotifier::callingOpening() {
    return openingOfThisCall;
}

void PortSession::notify(PortCore& Core, std::uint32_t Bits) {
    Core.notifier.call(Core.sender, Bits, opening, &abandoned);
}

PortSession::~PortSession() {
    for (const int fd : {fd, receiveWake, sendWake})
        if (fd >= 0)
            close(fd);
}
