#include "TerminationSignals.h"

#include "Application.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int wakeUp = -1;

// Only async-signal-safe calls here: the byte wakes the window's thread, which does the rest.
void onTerminationSignal(int Signal) {
    const int saved = errno;
    const char byte = static_cast<char>(Signal);
    [[maybe_unused]] const ssize_t n = write(wakeUp, &byte, 1);
    errno = saved;
}

} // namespace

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
