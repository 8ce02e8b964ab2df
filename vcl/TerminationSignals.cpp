#include "TerminationSignals.h"

#include "Application.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int wakeUp = -1;
// Lock-free, so the handler may use them.
std::atomic<bool> closeBegun{false};
std::atomic<int> holds{0};
std::atomic<int> pendingEnd{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// Ends the process as the signal's default action does, so a shell sees it die of the signal.
// Async-signal-safe.
[[noreturn]] void endBy(int Signal) {
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(Signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, Signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(Signal);
    _exit(128 + Signal);
}

// Whichever of the handler and the last hold's end comes second takes the pending signal.
void endIfPendingAndFree() {
    if (holds.load() != 0)
        return;
    if (const int signal = pendingEnd.exchange(0))
        endBy(signal);
}

// Only async-signal-safe calls here: the byte wakes the window's thread, which does the rest.
void onTerminationSignal(int Signal) {
    const int saved = errno;
    if (closeBegun.exchange(true) && (Signal == SIGINT || Signal == SIGTERM)) {
        pendingEnd.store(Signal);
        endIfPendingAndFree();
    } else {
        const char byte = static_cast<char>(Signal);
        [[maybe_unused]] const ssize_t n = write(wakeUp, &byte, 1);
    }
    errno = saved;
}

} // namespace

THoldSignalEnd::THoldSignalEnd() {
    holds.fetch_add(1);
}

THoldSignalEnd::~THoldSignalEnd() {
    holds.fetch_sub(1);
    endIfPendingAndFree();
}

void closeMainFormOnTerminationSignals() {
    if (wakeUp >= 0)
        return;
    int ends[2];
    // Non-blocking both ways: a burst of signals can neither block the handler nor the drain.
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    wakeUp = ends[1];
    auto* notifier =
        new QSocketNotifier(ends[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [readEnd = ends[0]] {
        char drained[64];
        while (read(readEnd, drained, sizeof drained) > 0) {
        }
        if (Application)
            Application->Terminate();
    });
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT})
        sigaction(signal, &action, nullptr);
}
