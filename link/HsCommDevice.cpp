#include "HsCommDevice.h"

#include "Tcommpkg.h"
#include "device_watch.h"
#include "frame_format.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <system_error>

struct THsCustomCommDevice::Impl {
    // Posted tasks may run after the component is gone; they hold this token and find it false.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    TPoster poster;
    std::unique_ptr<TComm32> comm;
    std::unique_ptr<TCommPackage> package;
    std::unique_ptr<THsCommFrameSettings> frameSettings;
    std::atomic<bool> usePackage{false};
    std::atomic<bool> syncEvents{true};

    // Reconnecting. The owner's thread's, except the atomics that the port's threads read.
    std::atomic<bool> reconnect{false};
    std::atomic<bool> lost{false};
    std::unique_ptr<DeviceWatch> watch;
    std::string watchedPath;
    // Tells the tasks of an ended watch or loss from those of the current one.
    std::uint64_t watchNo = 0;
    std::uint64_t lossNo = 0;
    // Between closing the lost port and the end of the announcements it had posted.
    bool settling = false;
    int retryMs = 0;
    std::chrono::steady_clock::time_point openedAt;

    void portLost(THsCustomCommDevice* Device);
    void startWatch(THsCustomCommDevice* Device);
    void endWatch();
    void watchChanged(THsCustomCommDevice* Device, std::uint64_t WatchNo, DeviceWatch::Change What);
    void markLost(THsCustomCommDevice* Device);
    void finishLoss(THsCustomCommDevice* Device, std::uint64_t LossNo);
    void tryReopen(THsCustomCommDevice* Device);
    void retryLater();
};

namespace {

// Raises Handler (a member of the component) with the component as sender: on the owner's
// thread through the poster when SyncEvents is on, else at once on the notifying thread. An event
// without a handler is not posted: the owner's thread would wake for nothing.
void deliver(THsCustomCommDevice* Device, TDeviceEvent THsCustomCommDevice::*Handler,
             const TPoster& Poster, const std::shared_ptr<std::atomic<bool>>& Alive, bool Sync,
             std::uint32_t NotifyType) {
    if (!Alive->load() || !(Device->*Handler).Assigned())
        return;
    if (Sync && Poster) {
        Poster([Device, Handler, Alive, NotifyType] {
            if (!Alive->load())
                return;
            if (const TDeviceEvent& h = Device->*Handler)
                h(Device, NotifyType);
        });
        return;
    }
    // A copy: a handler that outlives the component's destructor keeps what it captured.
    if (const TDeviceEvent h = Device->*Handler)
        h(Device, NotifyType);
}

// A lost device is looked for again after these, doubling from the first to the last: a node that
// came back but does not open yet is tried a few times at once, then now and then.
constexpr int firstRetryMs = 100;
constexpr int lastRetryMs = 2000;
// An opening that lasted this long was a good one: the next loss starts the retries afresh. A
// device that hangs up as soon as it is opened is thus opened once every few seconds, not in a
// loop.
constexpr auto settledOpening = std::chrono::seconds(10);

} // namespace

THsCustomCommDevice::THsCustomCommDevice(TPoster Poster) : d(std::make_unique<Impl>()) {
    d->poster = std::move(Poster);
    d->comm = std::make_unique<TComm32>();
    // Through the state rather than the component: a call that outlived the destructor (see
    // there) comes back here after the component is gone, and must find the state still there and
    // the component dead.
    d->comm->SetOnCommNotify([this, impl = d.get()](void*, std::uint32_t NotifyType) {
        if ((NotifyType & EV_DEVICE_LOST) && impl->alive->load())
            impl->portLost(this);
        deliver(this, &THsCustomCommDevice::OnCommNotify, impl->poster, impl->alive,
                impl->syncEvents.load(), NotifyType);
    });
    d->package = std::make_unique<TCommPackage>(d->comm.get());
    d->package->fSetPackageNotify([this](void*, std::uint32_t NotifyType) {
        deliver(this, &THsCustomCommDevice::OnPackage, d->poster, d->alive, d->syncEvents.load(),
                NotifyType);
    });
    d->frameSettings = std::make_unique<THsCommFrameSettings>();
}

THsCustomCommDevice::~THsCustomCommDevice() {
    d->alive->store(false);
    d->endWatch();
    d->package->fSetActive(false);
    // Returns once a notification still running on a port thread has left our handlers; none
    // enters them afterwards, even from a port thread that Close leaves behind. A handler that
    // does not return is given as long as Close gives it, not longer.
    const bool handlersLeft = d->comm->SetOnCommNotifyWithinCloseGrace(nullptr);
    try {
        d->comm->Close();
    } catch (...) {
        // A late thread is reported by Close after the device was released; nobody is left to
        // show the report.
    }
    if (!handlersLeft) {
        // The thread still inside a handler comes back through the layer and the port: they are
        // left to it, as Close leaves it its session, rather than destroyed under it.
        static_cast<void>(d.release());
        return;
    }
    // No notification reaches the layer any more, so none is reading it meanwhile.
    d->package->fSetPackageNotify(nullptr);
    d->frameSettings.reset();
    d->package.reset();
    // The layer hands our own handler back to the port as it goes; clearing it again waits for a
    // port thread that outlived Close and found it there, before the component it uses goes.
    d->comm->SetOnCommNotify(nullptr);
    d->comm.reset();
    d->poster = nullptr;
}

std::uint32_t THsCustomCommDevice::Write(const void* Buffer, std::uint32_t Length) {
    if (d->lost.load())
        return 0;
    if (d->usePackage.load())
        return d->package->WritePackage(Buffer, Length);
    return d->comm->Write(Buffer, Length);
}

std::uint32_t THsCustomCommDevice::Read(void* Buffer, std::uint32_t Length) {
    if (d->usePackage.load())
        return d->package->ReadPackage(Buffer, Length);
    return d->comm->Read(Buffer, Length);
}

std::uint32_t THsCustomCommDevice::ReadPackage(void* Buffer, std::uint32_t Length) {
    return d->package->ReadPackage(Buffer, Length);
}

std::uint32_t THsCustomCommDevice::ReadPackage(void* Buffer) {
    return d->package->ReadPackage(Buffer, 0) != 0 ? 1 : 0;
}

void THsCustomCommDevice::fSetActive(bool Value) {
    if (!Value)
        d->endWatch();
    if (Value != d->comm->Opened()) {
        if (Value) {
            d->comm->Open();
        } else {
            try {
                d->comm->Close();
            } catch (...) {
                // The device is released even when a thread ended late; the layer follows it
                // before the report goes on.
                if (d->usePackage.load() && d->package->fGetActive())
                    d->package->fSetActive(false);
                throw;
            }
        }
    }
    if (d->usePackage.load() && d->package->fGetActive() != Value)
        d->package->fSetActive(Value);
    if (Value)
        d->startWatch(this);
}

bool THsCustomCommDevice::fGetActive() const {
    if (d->usePackage.load())
        return d->package->fGetActive() && d->comm->Opened();
    return d->comm->Opened();
}

void THsCustomCommDevice::fSetPort(int PortNo) {
    d->endWatch();
    d->comm->fSetPort(PortNo);
}
int THsCustomCommDevice::fGetPort() const {
    return d->comm->fGetPort();
}
void THsCustomCommDevice::SetPortResolver(TPortResolver Resolver) {
    d->comm->SetPortResolver(std::move(Resolver));
}

void THsCustomCommDevice::fSetBaud(int Rate) {
    d->comm->fSetBaud(Rate);
}
void THsCustomCommDevice::fSetParity(TParity Parity) {
    d->comm->fSetParity(Parity);
}
void THsCustomCommDevice::fSetByteSize(int Size) {
    d->comm->fSetByteSize(Size);
}
void THsCustomCommDevice::fSetStopBits(TStopBits Bits) {
    d->comm->fSetStopBits(Bits);
}
void THsCustomCommDevice::fSetFlowControl(TFlowControl Flow) {
    d->comm->fSetFlowControl(Flow);
}
void THsCustomCommDevice::fSetHwInSize(int Size) {
    d->comm->fSetHwInSize(Size);
}
void THsCustomCommDevice::fSetHwOutSize(int Size) {
    d->comm->fSetHwOutSize(Size);
}

void THsCustomCommDevice::fSetUsePackage(bool Value) {
    d->usePackage.store(Value);
    // On an open port the layer follows, so that plain reads see the bytes it would take.
    if (d->comm->Opened() && d->package->fGetActive() != Value)
        d->package->fSetActive(Value);
}

bool THsCustomCommDevice::fGetUsePackage() const {
    return d->usePackage.load();
}

void THsCustomCommDevice::fSetPackageType(TCommPackageType Type) {
    d->package->fSetPackageType(Type);
}
void THsCustomCommDevice::fSetPackageSize(std::uint32_t Size) {
    d->package->fSetPackageSize(Size);
}
void THsCustomCommDevice::fSetQueueSize(std::uint32_t Size) {
    d->package->fSetQueueSize(Size);
}
void THsCustomCommDevice::fSetPackageInterval(std::uint32_t Ms) {
    d->package->fSetPackageInterval(Ms);
}
void THsCustomCommDevice::fSetSyncEvents(bool Value) {
    d->syncEvents.store(Value);
}

void THsCustomCommDevice::fSetFrameSettings(const THsCommFrameSettings& Settings) {
    *d->frameSettings = Settings;
    d->package->fSetFrameHead(Settings.FrameHead);
    d->package->fSetFrameTail(Settings.FrameTail);
    d->package->fSetFrameCtrl(Settings.FrameCtrl);
    d->package->fSetDoubleFrameMark(Settings.DoubleFrameMark);
}

const THsCommFrameSettings& THsCustomCommDevice::FrameSettings() const {
    return *d->frameSettings;
}

TComm32& THsCustomCommDevice::Comm() {
    return *d->comm;
}
TCommPackage& THsCustomCommDevice::Package() {
    return *d->package;
}

// On a port thread.
void THsCustomCommDevice::Impl::portLost(THsCustomCommDevice* Device) {
    if (!reconnect.load() || !poster || !alive->load())
        return;
    // The opening the report speaks for, not the one open when it is read: a thread that the close
    // of an earlier opening left behind may report after the port was opened again.
    poster([Device, alive = alive, no = TComm32::NotifyingOpening()] {
        if (!alive->load())
            return;
        Impl& d = *Device->d;
        if (d.reconnect.load() && no != 0 && no == d.comm->Opening() && !d.lost.load())
            d.markLost(Device);
    });
}

void THsCustomCommDevice::Impl::startWatch(THsCustomCommDevice* Device) {
    lost = false;
    settling = false;
    ++lossNo;
    retryMs = firstRetryMs;
    openedAt = std::chrono::steady_clock::now();
    if (!reconnect.load() || !poster || !comm->Opened()) {
        endWatch();
        return;
    }
    const std::string path = comm->DeviceName();
    if (watch && watchedPath == path)
        return;
    endWatch();
    const std::uint64_t no = ++watchNo;
    try {
        watch = std::make_unique<DeviceWatch>(
            path, [Device, no, alive = alive, poster = poster](DeviceWatch::Change What) {
                poster([Device, no, alive, What] {
                    if (alive->load())
                        Device->d->watchChanged(Device, no, What);
                });
            });
        watchedPath = path;
    } catch (const std::system_error&) {
        // No thread to be had: a loss the port reports is still shown, only the return is not
        // noticed, and the operator can choose the port again.
    }
}

void THsCustomCommDevice::Impl::endWatch() {
    watch.reset();
    watchedPath.clear();
    ++watchNo;
    ++lossNo;
    lost = false;
    settling = false;
}

void THsCustomCommDevice::Impl::watchChanged(THsCustomCommDevice* Device, std::uint64_t WatchNo,
                                             DeviceWatch::Change What) {
    if (WatchNo != watchNo || !watch)
        return;
    if (What == DeviceWatch::Change::Gone) {
        if (!lost.load() && comm->Opened())
            markLost(Device);
        return;
    }
    if (lost.load())
        tryReopen(Device);
}

// Closing joins the port's threads, so every package they received has been announced by then;
// the rest of the loss waits behind those announcements, so that no reading is dropped with the
// layer's queue and the owner hears of the loss after the last of them.
void THsCustomCommDevice::Impl::markLost(THsCustomCommDevice* Device) {
    lost = true;
    settling = true;
    const std::uint64_t no = ++lossNo;
    try {
        comm->Close();
    } catch (const std::exception&) {
        // The device is released all the same; a thread that ended late has nothing to report
        // that the loss does not say.
    }
    if (std::chrono::steady_clock::now() - openedAt >= settledOpening)
        retryMs = firstRetryMs;
    poster([Device, no, alive = alive] {
        if (alive->load())
            Device->d->finishLoss(Device, no);
    });
}

void THsCustomCommDevice::Impl::finishLoss(THsCustomCommDevice* Device, std::uint64_t LossNo) {
    if (LossNo != lossNo || !lost.load())
        return;
    settling = false;
    // Drops a frame half received from the old device and whatever waited to be sent to it.
    if (usePackage.load() && package->fGetActive())
        package->fSetActive(false);
    retryLater();
    if (Device->OnDeviceLost)
        Device->OnDeviceLost(Device, EV_DEVICE_LOST);
}

// A failure (not there yet, not ready yet, no permission yet) is no news: the next event or
// retry tries again.
void THsCustomCommDevice::Impl::tryReopen(THsCustomCommDevice* Device) {
    if (settling)
        return;
    try {
        comm->Open();
    } catch (const std::exception&) {
        retryLater();
        return;
    }
    if (usePackage.load() && !package->fGetActive())
        package->fSetActive(true);
    lost = false;
    openedAt = std::chrono::steady_clock::now();
    if (Device->OnDeviceBack)
        Device->OnDeviceBack(Device, 0);
}

void THsCustomCommDevice::Impl::retryLater() {
    if (!watch)
        return;
    watch->recheckAfter(retryMs);
    retryMs = std::min(retryMs * 2, lastRetryMs);
}

void THsCustomCommDevice::fSetReconnect(bool Value) {
    d->reconnect = Value;
    if (!Value)
        d->endWatch();
    else if (d->comm->Opened())
        d->startWatch(this);
}

bool THsCustomCommDevice::fGetReconnect() const {
    return d->reconnect.load();
}

bool THsCustomCommDevice::fGetDeviceLost() const {
    return d->lost.load();
}

std::string THsCustomCommDevice::WatchedPath() const {
    return d->watchedPath;
}

THsCommDevice::THsCommDevice(TPoster Poster) : THsCustomCommDevice(std::move(Poster)) {
    fSetPort(2);
    fSetBaud(br9600);
    fSetFrameSettings(
        THsCommFrameSettings{BalanceFrameHead, BalanceFrameTail, BalanceFrameCtrl, false});
    fSetPackageSize(4096);
    fSetQueueSize(16);
    fSetUsePackage(true);
    fSetPackageType(cptFrameHeadTail);
    fSetSyncEvents(true);
}
