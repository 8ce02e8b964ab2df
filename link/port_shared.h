// What the port's threads share with the port object. Threads hold it by shared_ptr, so a thread
// that outlives a late Close (or the port itself) still finds everything it touches alive.
#pragma once

#include "CommTypes.h"
#include "byte_queue.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>

// The one replaceable handler. Calls are serialized (the package layer's receiver and send step
// assume one caller at a time) and run a shared copy of the handler, so a handler may replace
// itself. Recursive: a handler may notify again, e.g. by closing the port.
class PortNotifier {
public:
    // Waits for a call running on another thread to return, so that once this returns the old
    // handler is never run again and what it uses may go.
    void set(TCommNotifyEvent Handler);
    // As set, but gives up (false, the old handler kept) when a call on another thread has not
    // returned within Bound.
    bool set(TCommNotifyEvent Handler, std::chrono::milliseconds Bound);
    TCommNotifyEvent get() const;
    // Exceptions from the handler are dropped; the calling thread goes on. Opening is the number
    // of the port's opening the call speaks for, which the handler reads from callingOpening().
    // Silenced is looked at under the call lock: once it is set, no call that waited for the lock
    // reaches the handler, so a thread the port left behind never calls into what was closed.
    void call(void* Sender, std::uint32_t Bits, std::uint64_t Opening,
              const std::atomic<bool>* Silenced = nullptr);
    // As call, but gives up (false) at once when another thread is inside a call: a close must not
    // wait for a handler that outlives it.
    bool tryCall(void* Sender, std::uint32_t Bits, std::uint64_t Opening);
    // Inside a call: its Opening; 0 outside any.
    static std::uint64_t callingOpening();

private:
    std::recursive_mutex callMutex_;
    // Written with both mutexes held: a call reads it under callMutex_, get under swapMutex_.
    mutable std::mutex swapMutex_;
    std::shared_ptr<const TCommNotifyEvent> handler_;
};

// Lives as long as the port object or its longest-running thread.
struct PortCore {
    void* sender = nullptr;
    PortNotifier notifier;
    ByteQueue receiveQueue;
    ByteQueue sendQueue;
    // Counts send-side purges, so the write thread drops the bytes it had already taken.
    std::atomic<unsigned> writePurges{0};
    // Bytes the reader can let gather before the event thread looks at the line again; set by
    // the reader's notification handler, taken by the event thread after each notification.
    std::atomic<std::uint32_t> receiveGather{0};
};

// One opening of the device.
struct PortSession {
    PortSession() = default;
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;
    ~PortSession();

    // The port's count of its openings when this one was made; never 0.
    std::uint64_t opening = 0;
    int fd = -1;
    int receiveWake = -1; // stop signal for the event and timer threads
    int sendWake = -1;    // new bytes to send, or stop, for the write thread
    bool hasModemLines = false;
    std::uint32_t baud = 9600;

    std::atomic<bool> stop{false};
    // The device went away: writes are refused, the threads wait only for their stop signal.
    std::atomic<bool> lost{false};
    std::atomic<bool> lostNotified{false};
    std::atomic<bool> eventThreadDone{false};
    std::atomic<bool> timerThreadDone{false};
    std::atomic<bool> writeThreadDone{false};
    // Close gave up waiting for a thread: whatever that thread would still report goes nowhere.
    std::atomic<bool> abandoned{false};

    // Every notification from the session's threads goes through here.
    void notify(PortCore& Core, std::uint32_t Bits);
    // Notifies EV_DEVICE_LOST once, from whichever thread sees the loss first.
    void markLost(PortCore& Core);
};

void runEventThread(std::shared_ptr<PortCore> Core, std::shared_ptr<PortSession> Session);
void runTimerThread(std::shared_ptr<PortCore> Core, std::shared_ptr<PortSession> Session);
void runWriteThread(std::shared_ptr<PortCore> Core, std::shared_ptr<PortSession> Session);
