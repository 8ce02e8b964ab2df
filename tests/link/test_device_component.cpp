// The device component: the form's settings, activation order, reads and writes through the
// layer, and delivery of announcements on the window's thread.
#include "Comm32Error.h"
#include "device_fixture.h"
#include "port_threads_running.h"
#include "release_gate.h"

#include <atomic>
#include <chrono>
#include <termios.h>

// The balance's line: 9600 bit/s, 8 data bits, no parity, one stop bit, no flow control.
TEST_F(DeviceOnPty, TheLineOpensAsTheBalanceNeedsIt) {
    // Activation opens the line; terminal settings belong to the terminal and not to one
    // descriptor, so reading them through the pty's slave end shows what the opening set.
    device->fSetActive(true);
    termios t{};
    ASSERT_EQ(tcgetattr(pty.slaveFd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // A clear CSTOPB means one stop bit, and a clear CRTSCTS means no hardware flow control.
    EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), 0u);
    // With IXON, IXOFF and IXANY all clear there is no software flow control either.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u);
    device->fSetActive(false);
}

TEST_F(DeviceOnPty, WriteBeforeTheFirstActivationSendsNothing) {
    const std::uint8_t cmd[] = {0x01, 0x73};
    // A write before any activation returns 0 and queues nothing, so nothing is held back to go
    // out on a later opening.
    EXPECT_EQ(device->Write(cmd, sizeof cmd), 0u);
    EXPECT_EQ(device->Package().fGetSendQueue().Count(), 0u);
    std::uint8_t buf[16];
    EXPECT_EQ(device->ReadPackage(buf, sizeof buf), 0u);
}

TEST_F(DeviceOnPty, ReplyIsRaisedAsOnPackageAndReadOnTheWindowThread) {
    device->fSetActive(true);
    ASSERT_TRUE(device->fGetActive());
    // The incoming frame carries the one payload byte 0x06 between the 0x11 and 0x13 that enclose
    // it.
    pty.send({0x11, 0x06, 0x13});
    // Posted tasks run only when pumped here on the window's thread, so OnPackage is raised during
    // this wait and not before.
    ASSERT_TRUE(tasks.pumpUntil([&] { return packages.countWith(EV_RXCHAR) == 1; }));
    std::uint8_t probe[1];
    // A one-byte probe returns 1 while a package waits; the second probe, after the package has
    // been taken, returns 0.
    EXPECT_EQ(device->ReadPackage(probe), 1u) << "a package with a payload waits";
    EXPECT_EQ(readOne(), Bytes{0x06});
    EXPECT_EQ(device->ReadPackage(probe), 0u);
}

TEST_F(DeviceOnPty, CommandLeavesAsAFrameAndItsDrainIsAnnounced) {
    device->fSetActive(true);
    const std::uint8_t cmd[] = {0x11, 0x74}; // balance 17, letter "t"
    // Write returns the payload's length, 2, and not the five bytes that leave on the line.
    EXPECT_EQ(device->Write(cmd, sizeof cmd), 2u);
    // The payload byte equal to the opening 0x11 goes out preceded by 0x12, while the 0x03 payload
    // in the port-change test goes out unprefixed.
    EXPECT_EQ(pty.receive(5), (Bytes{0x11, 0x12, 0x11, 0x74, 0x13}));
    ASSERT_TRUE(tasks.pumpUntil([&] { return packages.countWith(EV_TXEMPTY) > 0; }));
    EXPECT_EQ(readOne(), Bytes{}) << "the drain brings no package";
}

// Announcements made on another thread reach OnPackage one by one, in order, never merged.
TEST_F(DeviceOnPty, EveryAnnouncementIsOnePostingInOrder) {
    // The combined EV_RXCHAR | EV_TXEMPTY must arrive as one posting, and the two leading
    // EV_RXCHAR must stay two.
    const std::vector<std::uint32_t> sent = {
        EV_RXCHAR, EV_RXCHAR, EV_TXEMPTY, EV_RXCHAR | EV_TXEMPTY, EV_RLSD, EV_RXCHAR};
    std::thread eventThread([&] {
        for (std::uint32_t bits : sent)
            device->Package().CallNotify(bits);
    });
    eventThread.join();
    EXPECT_EQ(packages.bits(), std::vector<std::uint32_t>{}) << "nothing runs before the pump";
    // pump returns the number of tasks it ran, so 6 here means one posting for each CallNotify.
    EXPECT_EQ(tasks.pump(), int(sent.size()));
    EXPECT_EQ(packages.bits(), sent);
}

TEST_F(DeviceOnPty, PostedTaskAfterTheComponentIsGoneDoesNothing) {
    int raised = 0;
    device->OnPackage = [&](void*, std::uint32_t) { ++raised; };
    device->fSetActive(true);
    // The announcement is posted but not run; the component is destroyed before the pump, and the
    // task must then reach no handler.
    device->Package().CallNotify(EV_RXCHAR);
    device.reset();
    tasks.pump();
    EXPECT_EQ(raised, 0);
}

TEST_F(DeviceOnPty, WithoutSyncEventsHandlersRunOnTheNotifyingThread) {
    device->fSetSyncEvents(false);
    std::thread::id ranOn;
    device->OnPackage = [&](void*, std::uint32_t) { ranOn = std::this_thread::get_id(); };
    std::thread other([&] { device->Package().CallNotify(EV_RXCHAR); });
    // The id is taken before join, because a joined std::thread reports a default id.
    const std::thread::id otherId = other.get_id();
    other.join();
    EXPECT_EQ(ranOn, otherId);
    // Handlers run directly on the notifying thread, so nothing was posted.
    EXPECT_EQ(tasks.pump(), 0);
}

TEST_F(DeviceOnPty, PortEventsAreForwardedToOnCommNotify) {
    NotifyLog portEvents;
    device->OnCommNotify = [&](void* sender, std::uint32_t bits) {
        EXPECT_EQ(sender, device.get());
        EXPECT_EQ(std::this_thread::get_id(), windowThread);
        portEvents.add(bits);
    };
    device->fSetActive(true);
    pty.send({0x11, 0x06, 0x13});
    ASSERT_TRUE(tasks.pumpUntil([&] { return portEvents.countWith(EV_RXCHAR) > 0; }));
    // The opening itself reports modem-line bits, besides the received characters.
    EXPECT_GT(portEvents.countWith(EV_MODEM_LINES), 0u) << "the opening's modem-line bits";
}

TEST_F(DeviceOnPty, FailedOpeningLeavesTheLayerAlone) {
    // The resolver is given the port number and returns the path to open; here the path does not
    // exist, so the opening must fail.
    device->SetPortResolver([](int) { return std::string("/nonexistent/ttyWD"); });
    try {
        device->fSetActive(true);
        // ADD_FAILURE records the failure and lets the checks below still run.
        ADD_FAILURE() << "opening a missing device succeeded";
    } catch (const EComm32Error& e) {
        EXPECT_EQ(e.ErrorCode(), ecOpenPort);
    }
    EXPECT_FALSE(device->fGetActive());
    // The failed opening must not have started the package layer.
    EXPECT_FALSE(device->Package().fGetActive());
}

TEST_F(DeviceOnPty, DeactivationClosesThePortThenTheLayer) {
    device->fSetActive(true);
    device->fSetActive(false);
    EXPECT_FALSE(device->fGetActive());
    EXPECT_FALSE(device->Comm().Opened());
    EXPECT_FALSE(device->Package().fGetActive());
    const std::uint8_t cmd[] = {0x01, 0x73};
    // Once deactivated, a write sends nothing and returns 0.
    EXPECT_EQ(device->Write(cmd, sizeof cmd), 0u);
}

TEST_F(DeviceOnPty, PortChangeKeepsQueuedPackages) {
    PtyPair second;
    // Port 3 resolves to the second pty and every other number to the first.
    device->SetPortResolver([first = pty.slavePath(), other = second.slavePath()](int n) {
        return n == 3 ? other : first;
    });
    device->fSetActive(true);
    pty.send({0x11, 0x07, 0x13});
    // The receive queue fills without any pumping, so polling is enough here.
    ASSERT_TRUE(eventually([&] { return device->Package().fGetReceiveQueue().Count() == 1; }));

    // The port change closes the port and clears the active flag, but the package layer, with the
    // package still queued, stays as it was.
    device->fSetPort(3);
    EXPECT_FALSE(device->Comm().Opened());
    EXPECT_TRUE(device->Package().fGetActive()) << "the port change leaves the layer alone";
    EXPECT_FALSE(device->fGetActive());
    device->fSetActive(true);
    EXPECT_TRUE(device->fGetActive());

    EXPECT_EQ(readOne(), Bytes{0x07}) << "queued on the old port";
    second.send({0x11, 0x08, 0x13});
    ASSERT_TRUE(tasks.pumpUntil([&] { return device->Package().fGetReceiveQueue().Count() == 1; }));
    EXPECT_EQ(readOne(), Bytes{0x08});
    const std::uint8_t cmd[] = {0x03, 0x73};
    EXPECT_EQ(device->Write(cmd, sizeof cmd), 2u);
    // The write goes out on the second line only, framed as before.
    EXPECT_EQ(second.receive(4), (Bytes{0x11, 0x03, 0x73, 0x13}));
}

TEST_F(DeviceOnPty, WithoutPackagesWritesAndReadsAreRaw) {
    device->fSetActive(true);
    // Switching packages off on an active component stops the layer, so the bytes below pass
    // unframed in both directions.
    device->fSetUsePackage(false);
    EXPECT_FALSE(device->Package().fGetActive());
    const std::uint8_t raw[] = {0x11, 0x41};
    EXPECT_EQ(device->Write(raw, sizeof raw), 2u);
    EXPECT_EQ(pty.receive(2), (Bytes{0x11, 0x41}));
    pty.send({0x11, 0x06, 0x13});
    Bytes got;
    // Raw reads may return the three bytes in several pieces, so they are gathered until all have
    // come.
    ASSERT_TRUE(eventually([&] {
        std::uint8_t buf[8];
        const std::uint32_t n = device->Read(buf, sizeof buf);
        got.insert(got.end(), buf, buf + n);
        return got.size() >= 3;
    }));
    EXPECT_EQ(got, (Bytes{0x11, 0x06, 0x13}));
}

// Port notifications wake the window only for a handler: without one nothing is posted.
TEST_F(DeviceOnPty, PortEventsWithoutOnCommNotifyPostNothing) {
    device->OnPackage = nullptr;
    device->fSetActive(true);
    // The frame arrives in two parts: first its opening and payload, then, once waitingInput
    // reports zero, its closing byte.
    pty.send({0x11, 0x06});
    ASSERT_TRUE(eventually([&] { return pty.waitingInput() == 0; }));
    pty.send({0x13});
    ASSERT_TRUE(eventually([&] { return device->Package().fGetReceiveQueue().Count() == 1; }));
    EXPECT_EQ(tasks.pump(), 0) << "neither the bytes nor the package woke the window";

    NotifyLog portEvents;
    // A handler set while the port is open takes effect without reopening.
    device->OnCommNotify = [&](void*, std::uint32_t bits) { portEvents.add(bits); };
    pty.send({0x11, 0x07, 0x13});
    ASSERT_TRUE(tasks.pumpUntil([&] { return portEvents.countWith(EV_RXCHAR) > 0; }));
}

// The close gives up on a port thread whose handler is slow when the port closes and leaves it
// running; destroying the component must wait for that call rather than run under it.
TEST_F(DeviceOnPty, DestructionWaitsForAHandlerStillRunningOnAPortThread) {
    device->fSetSyncEvents(false);
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    device->OnCommNotify = [&](void*, std::uint32_t bits) {
        // exchange lets only the first call with EV_RXCHAR block; every later call returns at
        // once.
        if (!(bits & EV_RXCHAR) || entered.exchange(true))
            return;
        // Longer than the close waits for its threads.
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        finished = true;
    };
    device->fSetActive(true);
    pty.send({0x41});
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    try {
        // The close may throw to report the thread it left in the handler; the test goes on either
        // way.
        device->fSetActive(false);
    } catch (const EComm32Error&) {
        // The close reports the thread it left running.
    }
    device.reset();
    // The reset has returned, so the handler must already have finished.
    EXPECT_TRUE(finished.load());
}

// A handler run on a port thread that does not return: the component's destructor gives it as
// long as Close does, then goes on, and the handler, once it returns, finds what it comes back
// through still there.
TEST_F(DeviceOnPty, DestroyingTheComponentWaitsForAStuckHandlerNoLongerThanClose) {
    struct Case {
        const char* name;
        // A pointer to member lets one body test both OnPackage and OnCommNotify.
        TDeviceEvent THsCustomCommDevice::*handler;
    };
    for (const Case c : {Case{"package", &THsCustomCommDevice::OnPackage},
                         Case{"port event", &THsCustomCommDevice::OnCommNotify}}) {
        SCOPED_TRACE(c.name);
        PtyPair line;
        auto stuckDevice = std::make_unique<THsCommDevice>(tasks.poster());
        stuckDevice->SetPortResolver([path = line.slavePath()](int) { return path; });
        stuckDevice->fSetSyncEvents(false);
        ReleaseGate release;
        std::atomic<bool> stuck{false};
        std::atomic<bool> returned{false};
        (*stuckDevice).*c.handler = [&](void*, std::uint32_t bits) {
            if (!(bits & EV_RXCHAR) || stuck.exchange(true))
                return;
            release.wait(std::chrono::seconds(60));
            returned = true;
        };
        stuckDevice->fSetActive(true);
        line.send({0x11, 0x06, 0x13});
        ASSERT_TRUE(eventually([&] { return stuck.load(); }));

        std::atomic<bool> destroyed{false};
        // Destruction runs on its own thread so that the test can still open the gate if the
        // destructor hangs.
        std::thread destroying([&] {
            stuckDevice.reset();
            destroyed = true;
        });
        const bool inTime = eventually([&] { return destroyed.load(); }, std::chrono::seconds(30));
        // Returning before the handler shows that the destructor stopped waiting rather than
        // blocking until the gate opened.
        EXPECT_FALSE(returned.load()) << "the destructor waited for the handler";
        release.open();
        destroying.join();
        EXPECT_TRUE(inTime) << "the destructor hung on the handler";
        EXPECT_TRUE(eventually([&] { return returned.load(); }));
        // Once released, the handler returns, and no port thread outlives the component.
        EXPECT_TRUE(eventually([] { return !portThreadsRunning(); }));
    }
}
