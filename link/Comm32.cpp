/*
 * Runs a serial port on a POSIX device. Open maps the port number to a path, opens the device
 * exclusively, applies the line settings, raises DTR/RTS and makes two eventfds. It then starts
 * the event, timer and write threads, each holding the shared PortCore and the new PortSession.
 * The session pointer in Impl marks the port as open and is guarded by sessionMutex; the queues
 * and the notifier live in PortCore and outlast sessions. Close takes the session out under the
 * lock, stops it outside the lock, then clears the send queue and notifies with the opening's
 * number.
 */
#include "Comm32.h"

#include "Comm32Error.h"
#include "gbk_text.h"
#include "port_shared.h"
#include "serial_device.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <sys/eventfd.h>
#include <system_error>
#include <termios.h>
#include <thread>

namespace {

constexpr int defaultQueueSize = 8192;
constexpr int defaultHwSize = 1200;
constexpr auto closeGrace = std::chrono::milliseconds(500);
constexpr auto closeCheckPeriod = std::chrono::milliseconds(5);
// With 500 ms and 5 ms this gives 100 polls in stopSession.
constexpr int closeChecks = int(closeGrace / closeCheckPeriod);

// The reason text is converted with utf8ToGbk before it goes into the exception.
[[noreturn]] void raise(int Code, const std::string& Why = {}) {
    throw EComm32Error(Code, utf8ToGbk(Why));
}

} // namespace

std::string defaultPortPath(int PortNo, const std::string& DeviceRoot) {
    // Device numbering starts at zero: port 2 under /dev gives /dev/ttyS1, and port 1 gives ttyS0.
    return DeviceRoot + "/ttyS" + std::to_string(PortNo - 1);
}

struct TComm32::Impl {
    // std::thread copies this pointer into each port thread, so the core stays alive while a
    // detached thread still runs after Impl is gone.
    std::shared_ptr<PortCore> core = std::make_shared<PortCore>();

    int portNo = 2;
    int baud = br115200;
    TParity parity = ptNoParity;
    int byteSize = 8;
    TStopBits stopBits = sbOneStopBit;
    TFlowControl flow = fcNone;
    int hwInSize = defaultHwSize;
    int hwOutSize = defaultHwSize;
    TPortResolver resolver;

    // Guards session against Write, the purges and Close on different threads.
    mutable std::mutex sessionMutex;
    std::shared_ptr<PortSession> session;
    // Starts at 0 and is pre-incremented in Open, so the first opening is 1 and Opening() can use
    // 0 for closed.
    std::uint64_t openings = 0;
    std::thread eventThread;
    std::thread timerThread;
    std::thread writeThread;

    std::shared_ptr<PortSession> openSession(const std::string& Path);
    void startThreads(const std::shared_ptr<PortSession>& Session);
    int stopSession(PortSession& Session);
};

// Every failure path releases the descriptor and sets it to -1 before raising, and the half-built
// session never reaches Impl.
std::shared_ptr<PortSession> TComm32::Impl::openSession(const std::string& Path) {
    auto s = std::make_shared<PortSession>();
    std::string why;
    s->fd = openDeviceExclusive(Path, why);
    if (s->fd < 0)
        raise(ecOpenPort, why);
    const LineSettings line{baudRateBits(baud), byteSize, parity, stopBits, flow};
    s->baud = line.baud;
    if (!applyLineSettings(s->fd, line, why) || !raiseDtrRts(s->fd, s->hasModemLines, why)) {
        releaseDevice(s->fd);
        s->fd = -1;
        raise(ecSetCommState, Path + ": " + why);
    }
    s->receiveWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // sendWake is only tried when receiveWake succeeded, so one test of sendWake covers both; the
    // code then tells which one failed.
    s->sendWake = s->receiveWake < 0 ? -1 : eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (s->sendWake < 0) {
        const int code = s->receiveWake < 0 ? ecReadEvent : ecWriteEvent;
        why = std::string("eventfd: ") + std::strerror(errno);
        releaseDevice(s->fd);
        s->fd = -1;
        raise(code, why);
    }
    return s;
}

void TComm32::Impl::startThreads(const std::shared_ptr<PortSession>& Session) {
    // Tracks the stage: a failure starting either of the first two threads reports ecReadThread, a
    // failure starting the third reports ecWriteThread.
    int code = ecReadThread;
    try {
        eventThread = std::thread(runEventThread, core, Session);
        timerThread = std::thread(runTimerThread, core, Session);
        code = ecWriteThread;
        writeThread = std::thread(runWriteThread, core, Session);
    } catch (const std::system_error& e) {
        {
            std::lock_guard lock(sessionMutex);
            // Unpublished under the lock first, so Opened() is false before the threads that did
            // start are stopped and the device is released.
            session.reset();
        }
        stopSession(*Session);
        raise(code, e.what());
    }
}

// Stops the threads, giving them 500 ms, and releases the device in any case. A thread that did
// not end is left running with the session it holds, which is marked abandoned so that nothing it
// still reports reaches the handler; the device's descriptor is then pointed at /dev/null rather
// than closed, so the late thread never touches a reused descriptor. Returns 0, or the close code,
// the write thread's winning.
int TComm32::Impl::stopSession(PortSession& Session) {
    // The flag is set before both eventfds are signalled, so a woken thread sees it.
    Session.stop = true;
    eventfd_write(Session.receiveWake, 1);
    eventfd_write(Session.sendWake, 1);

    struct Running {
        std::thread& thread;
        const std::atomic<bool>& done;
        int lateCode;
    };
    const Running threads[] = {{eventThread, Session.eventThreadDone, ecCloseReadThread},
                               {timerThread, Session.timerThreadDone, ecCloseReadThread},
                               {writeThread, Session.writeThreadDone, ecCloseWriteThread}};
    const auto self = std::this_thread::get_id();
    // A handler may close the port on the port's own thread: that thread ends once it returns.
    auto settled = [&](const Running& r) {
        return !r.thread.joinable() || r.done || r.thread.get_id() == self;
    };
    // Leaves early once all three are settled, so a quick close does not wait the whole 500 ms.
    for (int i = 0; i < closeChecks; ++i) {
        if (std::all_of(std::begin(threads), std::end(threads), settled))
            break;
        std::this_thread::sleep_for(closeCheckPeriod);
    }

    int code = 0;
    bool stillRunning = false;
    for (const Running& r : threads) {
        if (!r.thread.joinable())
            continue;
        // The calling thread is never joined, because joining itself would throw; it is detached
        // instead.
        if (r.done && r.thread.get_id() != self) {
            r.thread.join();
            continue;
        }
        // The calling thread adds no code, since it ends once its handler returns; each other late
        // thread raises the result to its code through max.
        if (r.thread.get_id() != self)
            code = std::max(code, r.lateCode);
        stillRunning = true;
        r.thread.detach();
    }
    if (stillRunning) {
        Session.abandoned = true;
        // The descriptor stays in the session, which detached threads still share, so it is
        // disarmed rather than released.
        disarmDevice(Session.fd);
    } else {
        releaseDevice(Session.fd);
        Session.fd = -1;
    }
    return code;
}

TComm32::TComm32() : d(std::make_unique<Impl>()) {
    d->core->sender = this;
    // Both queues get 8192 bytes at construction; a failed resize makes construction throw
    // ecOutOfMemory.
    if (!d->core->receiveQueue.resize(defaultQueueSize) ||
        !d->core->sendQueue.resize(defaultQueueSize))
        raise(ecOutOfMemory);
}

TComm32::~TComm32() {
    try {
        Close();
    } catch (const EComm32Error&) {
        // Nobody is left to tell; the device is released all the same.
    }
}

void TComm32::Open() {
    if (Opened())
        return;
    PortCore& core = *d->core;
    // Storage can be missing after fSetInBufSize or fSetOutBufSize freed it.
    if (!core.receiveQueue.hasStorage())
        raise(ecReadBuffer);
    if (!core.sendQueue.hasStorage())
        raise(ecWriteBuffer);
    // Clearing keeps bytes from an earlier opening out of this one.
    core.receiveQueue.clear();
    core.sendQueue.clear();
    // Settings without a counterpart here (the event mask, the driver's buffer sizes) cannot fail.
    std::shared_ptr<PortSession> s = d->openSession(DeviceName());
    {
        std::lock_guard lock(d->sessionMutex);
        // The number is assigned under the same lock that publishes the session, so Opening()
        // never sees a session without its number.
        s->opening = ++d->openings;
        d->session = s;
    }
    // Started after publishing; on failure startThreads unpublishes it again.
    d->startThreads(s);
    core.notifier.call(this, EV_MODEM_LINES, s->opening);
}

void TComm32::Close() {
    std::shared_ptr<PortSession> s;
    {
        std::lock_guard lock(d->sessionMutex);
        // Moving the session out under the lock makes a second or concurrent Close find null and
        // return.
        s = std::move(d->session);
    }
    if (!s)
        return;
    // Runs outside the lock, so Write, Opened and the purges do not wait out the grace period.
    const int code = d->stopSession(*s);
    d->core->sendQueue.clear();
    // A thread left behind may be inside the handler, holding its call lock for as long as the
    // handler runs: the close then goes without its notification rather than past its bound.
    if (s->abandoned)
        d->core->notifier.tryCall(this, EV_MODEM_LINES, s->opening);
    else
        d->core->notifier.call(this, EV_MODEM_LINES, s->opening);
    // Raised only after the device is released and the notification is sent.
    if (code != 0)
        raise(code);
}

bool TComm32::Opened() const {
    std::lock_guard lock(d->sessionMutex);
    return d->session != nullptr;
}

std::uint64_t TComm32::Opening() const {
    std::lock_guard lock(d->sessionMutex);
    return d->session ? d->session->opening : 0;
}

std::uint64_t TComm32::NotifyingOpening() {
    return PortNotifier::callingOpening();
}

std::uint32_t TComm32::Read(void* Buffer, std::uint32_t n) {
    // Reads from the queue without checking for a session, so bytes left over from a closed
    // opening can still be read until the next Open clears them.
    return d->core->receiveQueue.pop(Buffer, n);
}

std::uint64_t TComm32::TakeReceiveGap() {
    return d->core->receiveQueue.takeGap();
}

std::uint64_t TComm32::ReceiveDropped() const {
    return d->core->receiveQueue.dropped();
}

void TComm32::SetReceiveGather(std::uint32_t Bytes) {
    d->core->receiveGather.store(Bytes, std::memory_order_relaxed);
}

std::uint32_t TComm32::Write(const void* Buffer, std::uint32_t n) {
    std::lock_guard lock(d->sessionMutex);
    // A session marked lost takes no more bytes.
    if (!d->session || d->session->lost)
        return 0;
    const std::uint32_t taken = d->core->sendQueue.push(Buffer, n);
    // The write thread is woken only when something was queued.
    if (taken > 0)
        eventfd_write(d->session->sendWake, 1);
    return taken;
}

// Nothing is ever pending inside a call here, so Abort has nothing more to cut short.
void TComm32::PurgeRead(bool) {
    std::lock_guard lock(d->sessionMutex);
    if (!d->session)
        return;
    // Flushing the driver and clearing the queue happen under the lock, so the session's
    // descriptor cannot be closed in between.
    tcflush(d->session->fd, TCIFLUSH);
    d->core->receiveQueue.clear();
}

void TComm32::PurgeWrite(bool) {
    std::lock_guard lock(d->sessionMutex);
    if (!d->session)
        return;
    d->core->sendQueue.clear();
    ++d->core->writePurges;
    tcflush(d->session->fd, TCOFLUSH);
}

void TComm32::SetOnCommNotify(TCommNotifyEvent Handler) {
    d->core->notifier.set(std::move(Handler));
}
bool TComm32::SetOnCommNotifyWithinCloseGrace(TCommNotifyEvent Handler) {
    // Bounded by the same 500 ms that Close gives the port's threads.
    return d->core->notifier.set(std::move(Handler), closeGrace);
}
TCommNotifyEvent TComm32::GetOnCommNotify() const {
    return d->core->notifier.get();
}

void TComm32::fSetPort(int PortNo) {
    Close();
    d->portNo = PortNo;
}
int TComm32::fGetPort() const {
    return d->portNo;
}

void TComm32::fSetBaud(int Rate) {
    Close();
    // Any rate outside br110..br256000 falls back to br115200.
    d->baud = Rate >= br110 && Rate <= br256000 ? Rate : br115200;
}
int TComm32::fGetBaud() const {
    return d->baud;
}

void TComm32::fSetParity(TParity Parity) {
    Close();
    d->parity = Parity;
}
TParity TComm32::fGetParity() const {
    return d->parity;
}

void TComm32::fSetByteSize(int Size) {
    Close();
    // For example, 300 becomes 255 and -1 becomes 0.
    d->byteSize = std::clamp(Size, 0, 255);
}
int TComm32::fGetByteSize() const {
    return d->byteSize;
}

void TComm32::fSetStopBits(TStopBits Bits) {
    Close();
    d->stopBits = Bits;
}
TStopBits TComm32::fGetStopBits() const {
    return d->stopBits;
}

void TComm32::fSetFlowControl(TFlowControl Flow) {
    Close();
    d->flow = Flow;
}
TFlowControl TComm32::fGetFlowControl() const {
    return d->flow;
}

void TComm32::fSetHwInSize(int Size) {
    Close();
    d->hwInSize = Size;
}
int TComm32::fGetHwInSize() const {
    return d->hwInSize;
}

void TComm32::fSetHwOutSize(int Size) {
    Close();
    d->hwOutSize = Size;
}
int TComm32::fGetHwOutSize() const {
    return d->hwOutSize;
}

void TComm32::fSetInBufSize(int Size) {
    if (!d->core->receiveQueue.resize(Size))
        raise(ecOutOfMemory);
}
int TComm32::fGetInBufSize() const {
    return d->core->receiveQueue.size();
}

void TComm32::fSetOutBufSize(int Size) {
    if (!d->core->sendQueue.resize(Size))
        raise(ecOutOfMemory);
}
int TComm32::fGetOutBufSize() const {
    return d->core->sendQueue.size();
}

void TComm32::SetPortResolver(TPortResolver Resolver) {
    d->resolver = std::move(Resolver);
}

std::string TComm32::DeviceName() const {
    // A resolver that is set wins; otherwise the default /dev mapping applies.
    return d->resolver ? d->resolver(d->portNo) : defaultPortPath(d->portNo);
}
