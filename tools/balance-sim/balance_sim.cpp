/*
 * Runs a simulated balance on a pseudo-terminal in one ppoll loop. Each pass waits on the signal
 * pipe and the pty master for as long as pollTimeout allows. Client bytes are assembled into
 * frames, each frame is answered through the responder and the fault injector, and replies and
 * noise are handed to the pacer, which writes them when due. An optional cut hangs up the line
 * after a count of replies and may reopen a new device later. The fields quietUntil, writeBlocked,
 * the hang-up fields and replugAt carry state between passes and decide what the next poll waits
 * for.
 */
#include "balance_sim.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <poll.h>
#include <unistd.h>

namespace {

constexpr std::uint32_t CommandPackageSize = 256;
// rawFrame never grows past the largest encoded frame for a 256-byte payload; a frame that never
// ends only truncates the logged copy.
constexpr std::size_t RawFrameCap = maxFrameLength(CommandPackageSize);
constexpr auto LineErrorPause = std::chrono::milliseconds(100);
// Before hanging up, the client gets this long to read the last reply.
constexpr auto HangUpGrace = std::chrono::milliseconds(50);
constexpr auto HangUpMaxWait = std::chrono::seconds(2);
constexpr auto HangUpRecheck = std::chrono::milliseconds(10);
constexpr auto BlockedWriteRecheck = std::chrono::milliseconds(100);

// A single wait is capped at 60 s; longer deadlines are reached over several passes.
constexpr SimClock::duration MaxPollWait = std::chrono::seconds(60);

// Kept to the nanosecond: a byte takes about a millisecond at 9600 bit/s, so a wait rounded up to
// whole milliseconds would send each paced byte up to a millisecond late.
SimClock::duration until(SimClock::time_point when, SimClock::time_point now) {
    // A deadline already passed gives zero, so ppoll returns at once.
    if (when <= now)
        return SimClock::duration::zero();
    return std::min<SimClock::duration>(when - now, MaxPollWait);
}

timespec toTimespec(SimClock::duration d) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    // For example, 1.5 s becomes {1, 500000000}.
    return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

} // namespace

BalanceSim::BalanceSim(const SimOptions& options)
    : options(options), format(balanceLinkFormat(CommandPackageSize)),
      scale(options.baseGrams, options.pieceGrams, options.seed), responder(options.number, scale),
      faults(options.faults, options.seed + 1), pacer(options.pacing ? options.baud : 0),
      payload(CommandPackageSize),
      cutAfter(options.hangupAfter ? options.hangupAfter : options.replugAfter) {
    rawFrame.reserve(RawFrameCap);
}

bool BalanceSim::setUp() {
    std::string error;
    if (!signals.install()) {
        std::fprintf(stderr, "balance-sim: cannot set up signal handling\n");
        return false;
    }
    if (!log.open(options.logPath)) {
        std::fprintf(stderr, "balance-sim: cannot write log %s\n", options.logPath.c_str());
        return false;
    }
    // A reader of our output may stop after the first line; a later line must not kill us.
    std::signal(SIGPIPE, SIG_IGN);
    if (!openDevice())
        return false;
    // A count of zero cuts the line before any reply, so the client first meets a hung-up device.
    if (cutAfter == 0)
        cutLine(SimClock::now());
    return true;
}

// The device path goes out on a line of its own once the link, if any, leads to it.
bool BalanceSim::openDevice() {
    std::string error;
    if (!pty.open(error) || (!options.linkPath.empty() && !pty.makeLink(options.linkPath, error))) {
        std::fprintf(stderr, "balance-sim: %s\n", error.c_str());
        return false;
    }
    std::printf("%s\n", pty.slavePath().c_str());
    std::fflush(stdout);
    return true;
}

int BalanceSim::run() {
    if (!setUp())
        return 1;
    for (;;) {
        const SimClock::time_point now = SimClock::now();
        pollfd fds[2] = {{signals.fd(), POLLIN, 0}, {-1, 0, 0}};
        // During a quiet pause the master stays out of the poll, since ppoll ignores an fd of -1.
        // POLLOUT is asked for only while a write is blocked.
        if (pty.isOpen() && now >= quietUntil)
            fds[1] = {pty.masterFd(), static_cast<short>(POLLIN | (writeBlocked ? POLLOUT : 0)), 0};
        const auto wait = pollTimeout(now);
        const timespec waitSpec = toTimespec(wait.value_or(SimClock::duration::zero()));
        // An interrupted wait is not an error; the rest of the pass runs and rechecks every
        // deadline.
        if (::ppoll(fds, 2, wait ? &waitSpec : nullptr, nullptr) < 0 && errno != EINTR) {
            std::perror("balance-sim: poll");
            return 1;
        }
        // A readable signal pipe ends the run with status 0 before any further line work.
        if (fds[0].revents & POLLIN)
            return 0;
        const SimClock::time_point woke = SimClock::now();
        if (fds[1].revents & POLLIN)
            readFromClient(woke);
        else if (fds[1].revents & (POLLHUP | POLLERR))
            quietUntil = woke + LineErrorPause;
        // This runs on every pass, not only on POLLOUT, because paced bytes come due by time.
        if (pty.isOpen())
            sendDue(woke);
        maybeHangUp(woke);
        if (!maybeReplug(woke))
            return 1;
    }
}

std::optional<SimClock::duration> BalanceSim::pollTimeout(SimClock::time_point now) const {
    // With no device open, only the replug deadline matters; without one, the wait is for a signal
    // alone.
    if (!pty.isOpen()) {
        if (replugAt)
            return until(*replugAt, now);
        return std::nullopt;
    }
    std::optional<SimClock::duration> timeout;
    // Keeps the smallest duration offered; the first call sets it.
    const auto consider = [&](SimClock::duration d) { timeout = std::min(timeout.value_or(d), d); };
    if (now < quietUntil)
        consider(until(quietUntil, now));
    if (const auto due = pacer.nextDue())
        // A blocked write waits for POLLOUT; the cap only guards against a missed wake-up.
        consider(writeBlocked ? BlockedWriteRecheck : until(*due, now));
    if (hangUpPending)
        consider(HangUpRecheck);
    return timeout;
}

void BalanceSim::readFromClient(SimClock::time_point now) {
    std::uint8_t buf[4096];
    // Bounded per wake-up so a flooding client cannot starve signals and replies.
    for (int i = 0; i < 16; ++i) {
        const ssize_t n = ::read(pty.masterFd(), buf, sizeof buf);
        if (n > 0) {
            receiveBytes(buf, static_cast<std::size_t>(n), now);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN only means nothing more to read now. End of file or any other error starts a
        // quiet pause.
        if (n == 0 || errno != EAGAIN)
            quietUntil = now + LineErrorPause;
        return;
    }
}

void BalanceSim::receiveBytes(const std::uint8_t* bytes, std::size_t n, SimClock::time_point now) {
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = bytes[i];
        // An unescaped head byte starts a new frame, so the raw copy restarts; an escaped head
        // byte is data.
        if (!receiver.escapePending && b == format.head)
            rawFrame.clear();
        if ((receiver.inFrame || b == format.head) && rawFrame.size() < RawFrameCap)
            rawFrame.push_back(b);
        // Feeding one byte at a time means that, when onFrame logs, rawFrame ends at exactly the
        // byte that completed the frame.
        feedFrameBytes(receiver, payload.data(), format, &b, 1,
                       [&](const std::uint8_t* p, std::uint32_t len) { onFrame(p, len, now); });
    }
}

void BalanceSim::onFrame(const std::uint8_t* framePayload, std::size_t length,
                         SimClock::time_point now) {
    log.write("rx", rawFrame.data(), rawFrame.size());
    rawFrame.clear();
    auto reply = responder.answer(framePayload, length);
    // No reply, or a dropped one, means the frame is logged as received and nothing goes out.
    if (!reply || faults.dropReply())
        return;
    faults.maybeBreakLength(*reply);
    const SimClock::time_point earliest = now + std::chrono::milliseconds(options.delayMs);
    // Noise is scheduled first, with the same earliest time as the reply.
    std::vector<std::uint8_t> noise = faults.noise(format.head, format.ctrl);
    if (!noise.empty())
        pacer.schedule({LinePacer::Kind::Noise, std::move(noise)}, earliest);
    // The buffer is sized for the largest encoding, then shrunk to the length that encodeFrame
    // returns.
    std::vector<std::uint8_t> frame(maxFrameLength(static_cast<std::uint32_t>(reply->size())));
    frame.resize(encodeFrame(reply->data(), static_cast<std::uint32_t>(reply->size()), frame.data(),
                             format));
    pacer.schedule({LinePacer::Kind::Reply, std::move(frame)}, earliest);
}

void BalanceSim::sendDue(SimClock::time_point now) {
    const auto result = pacer.pump(pty.masterFd(), now, [&](const LinePacer::Transmission& t) {
        const bool isReply = t.kind == LinePacer::Kind::Reply;
        log.write(isReply ? "tx" : "noise", t.bytes.data(), t.bytes.size());
        if (!isReply)
            return;
        ++repliesSent;
        // The hang-up is armed once, when the replies sent reach cutAfter: not before 50 ms after
        // that reply, and not after 2 s.
        if (cutAfter && repliesSent >= *cutAfter && !hangUpPending) {
            hangUpPending = true;
            hangUpNotBefore = now + HangUpGrace;
            hangUpDeadline = now + HangUpMaxWait;
        }
    });
    // A blocked pump makes the next poll ask for POLLOUT.
    writeBlocked = result == LinePacer::PumpResult::Blocked;
    // After a failed write, everything queued is dropped and the line rests.
    if (result == LinePacer::PumpResult::Failed) {
        pacer.clear();
        quietUntil = now + LineErrorPause;
    }
}

void BalanceSim::maybeHangUp(SimClock::time_point now) {
    if (!hangUpPending || now < hangUpNotBefore)
        return;
    // Waits while the client still has unread bytes, but never past the deadline.
    if (pty.unreadByClient() > 0 && now < hangUpDeadline)
        return;
    cutLine(now);
}

void BalanceSim::cutLine(SimClock::time_point now) {
    // Resetting cutAfter makes the cut happen only once; a replugged device is never cut again.
    cutAfter.reset();
    hangUpPending = false;
    pacer.clear();
    writeBlocked = false;
    quietUntil = {};
    // Nothing of a frame begun on this line may join bytes of the next one.
    receiver = {};
    rawFrame.clear();
    if (options.replugAfter) {
        // The name goes before the line, as a watcher that sees the hang-up and then looks for
        // the name must find it gone.
        pty.removeLink();
        replugAt = now + std::chrono::milliseconds(options.replugPauseMs);
    }
    pty.hangUp();
}

bool BalanceSim::maybeReplug(SimClock::time_point now) {
    if (!replugAt || now < *replugAt)
        return true;
    // Cleared before reopening, so a reached replug time opens the device once, and openDevice
    // prints the new path.
    replugAt.reset();
    return openDevice();
}
