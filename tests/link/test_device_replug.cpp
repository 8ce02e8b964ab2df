// The device component when its adapter is pulled out and plugged in again: a symbolic link in a
// temporary folder stands in for the by-id name, a new pseudo-terminal behind it for the adapter
// that comes back.
#include "Comm32Error.h"
#include "HsCommDevice.h"
#include "Tcommpkg.h"
#include "balance_frames.h"
#include "notify_log.h"
#include "posted_tasks.h"
#include "pty_fixture.h"
#include "release_gate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <sys/file.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

class DeviceReplug : public ::testing::Test {
protected:
    DeviceReplug() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("device-replug-" + std::to_string(rd()));
        fs::create_directories(root);
        plugIn();
        device = std::make_unique<THsCommDevice>(tasks.poster());
        device->SetPortResolver([this](int) { return name(); });
        // As the window's handler: every package waiting, on the window's thread.
        device->OnPackage = [this](void*, std::uint32_t) {
            std::uint8_t buf[16];
            while (device->ReadPackage(buf) != 0) {
                const std::uint32_t n = device->ReadPackage(buf, sizeof buf);
                events.push_back("package " + std::string(buf, buf + n));
            }
        };
        device->OnCommNotify = [this](void*, std::uint32_t bits) { notified.add(bits); };
        device->OnDeviceLost = [this](void* sender, std::uint32_t bits) {
            EXPECT_EQ(sender, device.get());
            EXPECT_EQ(bits, EV_DEVICE_LOST);
            EXPECT_EQ(std::this_thread::get_id(), windowThread);
            events.push_back("lost");
        };
        device->OnDeviceBack = [this](void* sender, std::uint32_t) {
            EXPECT_EQ(sender, device.get());
            EXPECT_EQ(std::this_thread::get_id(), windowThread);
            events.push_back("back");
        };
    }
    ~DeviceReplug() override {
        device.reset();
        pty.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    std::string name() const { return (root / "usb-balance").string(); }
    // A new adapter: a new pseudo-terminal (maybe with the old one's number) behind the name.
    void plugIn() {
        pty = std::make_unique<PtyPair>();
        fs::create_symlink(pty->slavePath(), name());
    }
    // The far end goes, taking its node, and the name goes with it.
    void unplug() {
        pty.reset();
        fs::remove(name());
    }

    void sendReading(const std::string& text) {
        pty->send(frameOf(Bytes(text.begin(), text.end())));
    }
    bool waitForEvents(std::size_t count) {
        return tasks.pumpUntil([&] { return events.size() >= count; });
    }

    const std::thread::id windowThread = std::this_thread::get_id();
    fs::path root;
    std::unique_ptr<PtyPair> pty;
    PostedTasks tasks;
    NotifyLog notified;
    std::vector<std::string> events;
    std::unique_ptr<THsCommDevice> device;
};

const std::uint8_t sample[] = {0x01, 0x73};
const Bytes sampleFrame{0x11, 0x01, 0x73, 0x13};

speed_t lineSpeed(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    return cfgetospeed(&t);
}

TEST_F(DeviceReplug, UnplugClosesThePortAndEachReplugOpensItAgainWithTheSameSettings) {
    device->fSetBaud(br19200);
    device->fSetReconnect(true);
    device->fSetActive(true);
    EXPECT_EQ(device->WatchedPath(), name());
    EXPECT_EQ(lineSpeed(pty->slaveFd()), B19200);

    std::vector<std::string> expected;
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(device->Write(sample, sizeof sample), 2u);
        EXPECT_EQ(pty->receive(sampleFrame.size()), sampleFrame);
        const std::string reading = "+00" + std::to_string(round) + ".0000g";
        sendReading(reading);
        expected.push_back("package " + reading);
        ASSERT_TRUE(waitForEvents(expected.size()));

        unplug();
        expected.push_back("lost");
        ASSERT_TRUE(waitForEvents(expected.size()));
        EXPECT_FALSE(device->fGetActive());
        EXPECT_TRUE(device->fGetDeviceLost());
        EXPECT_EQ(device->Write(sample, sizeof sample), 0u) << "nothing waits to be sent";
        EXPECT_EQ(device->Package().fGetSendQueue().Count(), 0u);

        plugIn();
        expected.push_back("back");
        ASSERT_TRUE(waitForEvents(expected.size()));
        EXPECT_TRUE(device->fGetActive());
        EXPECT_FALSE(device->fGetDeviceLost());
        EXPECT_EQ(lineSpeed(pty->slaveFd()), B19200);
        EXPECT_EQ(device->WatchedPath(), name());
    }
    // The first thing on the new line is the next command: nothing from the gap is sent late.
    ASSERT_EQ(device->Write(sample, sizeof sample), 2u);
    EXPECT_EQ(pty->receive(sampleFrame.size()), sampleFrame);
    sendReading("+009.0000g");
    expected.push_back("package +009.0000g");
    ASSERT_TRUE(waitForEvents(expected.size()));
    tasks.pump();
    EXPECT_EQ(events, expected) << "each loss and each return raised once";
}

// The name taken away while the line itself still works (its node removed) is a loss too; the
// reading that had come is handed over before the loss is told.
TEST_F(DeviceReplug, NameRemovedWhileTheLineWorksIsALossAfterTheLastReading) {
    device->fSetReconnect(true);
    device->fSetActive(true);
    sendReading("+001.5000g");
    ASSERT_TRUE(eventually([&] { return device->Package().fGetReceiveQueue().Count() == 1; }));
    fs::remove(name());
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events, (std::vector<std::string>{"package +001.5000g", "lost"}));
    EXPECT_FALSE(device->fGetActive());

    // The same line behind the name again.
    fs::create_symlink(pty->slavePath(), name());
    ASSERT_TRUE(waitForEvents(3));
    EXPECT_EQ(events.back(), "back");
    ASSERT_EQ(device->Write(sample, sizeof sample), 2u);
    EXPECT_EQ(pty->receive(sampleFrame.size()), sampleFrame);
}

// A node that is there but cannot be opened yet (here: another program holds it; on a real
// machine udev has not yet given it its group) is tried again without any further event.
TEST_F(DeviceReplug, ReopeningThatFailsIsTriedAgain) {
    device->fSetReconnect(true);
    device->fSetActive(true);
    unplug();
    ASSERT_TRUE(waitForEvents(1));

    pty = std::make_unique<PtyPair>();
    ASSERT_EQ(flock(pty->slaveFd(), LOCK_EX), 0);
    fs::create_symlink(pty->slavePath(), name());
    // Gives the attempt that the new name brings time to fail; it cannot succeed however long.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    tasks.pumpUntil([&] { return std::chrono::steady_clock::now() > until; });
    EXPECT_TRUE(device->fGetDeviceLost());
    EXPECT_EQ(events, std::vector<std::string>{"lost"});

    ASSERT_EQ(flock(pty->slaveFd(), LOCK_UN), 0);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events.back(), "back");
    EXPECT_TRUE(device->fGetActive());
}

TEST_F(DeviceReplug, ChangingOrClosingThePortEndsTheWatch) {
    device->fSetReconnect(true);
    device->fSetActive(true);
    unplug();
    ASSERT_TRUE(waitForEvents(1));

    device->fSetPort(3);
    EXPECT_EQ(device->WatchedPath(), "");
    EXPECT_FALSE(device->fGetDeviceLost());
    // The watch's thread is joined: whatever it posted before is all there will be, and stale.
    plugIn();
    tasks.pump();
    EXPECT_FALSE(device->fGetActive());
    EXPECT_EQ(events, std::vector<std::string>{"lost"});

    // Opened again by hand, lost again, then closed by hand while lost.
    device->fSetActive(true);
    EXPECT_EQ(device->WatchedPath(), name());
    unplug();
    ASSERT_TRUE(waitForEvents(2));
    device->fSetActive(false);
    EXPECT_EQ(device->WatchedPath(), "");
    EXPECT_FALSE(device->fGetDeviceLost());
    plugIn();
    tasks.pump();
    EXPECT_FALSE(device->fGetActive());
    EXPECT_EQ(events, (std::vector<std::string>{"lost", "lost"}));
}

// The port's report of a loss reaches the component late, from a thread that the close of that
// opening left behind in a handler; the port has been opened again on a new adapter meanwhile.
// The report speaks for the opening that was closed, so the new one stays open.
TEST_F(DeviceReplug, LateLossReportOfAClosedOpeningLeavesTheNextOneOpen) {
    ReleaseGate release;
    std::atomic<bool> held{false};
    std::atomic<bool> heldCallEnded{false};
    device->fSetSyncEvents(false);
    device->OnPackage = [&](void*, std::uint32_t bits) {
        if (!(bits & EV_DEVICE_LOST) || held.exchange(true))
            return;
        release.wait();
        heldCallEnded = true;
    };
    device->fSetReconnect(true);
    device->fSetActive(true);
    pty->closeMaster();
    ASSERT_TRUE(eventually([&] { return held.load(); }));

    EXPECT_THROW(device->fSetActive(false), EComm32Error);
    EXPECT_FALSE(heldCallEnded.load()) << "closing waited for the handler";
    unplug();
    plugIn();
    // Lets the held report go on once the new opening is in place.
    std::thread releaser([&] {
        eventually([&] { return device->Comm().Opened(); });
        release.open();
    });
    device->fSetActive(true);
    releaser.join();
    // The component's own handler runs after the package handler, and forwards the report last.
    ASSERT_TRUE(eventually([&] { return notified.countWith(EV_DEVICE_LOST) == 1; }));
    for (int i = 0; i < 3; ++i)
        tasks.pump();

    EXPECT_TRUE(device->fGetActive());
    EXPECT_FALSE(device->fGetDeviceLost());
    EXPECT_EQ(events, std::vector<std::string>{});
    ASSERT_EQ(device->Write(sample, sizeof sample), 2u);
    EXPECT_EQ(pty->receive(sampleFrame.size()), sampleFrame);
}

// Reconnecting is the window's choice: without it the port reports the loss as before and stays
// open, quiet, until closed.
TEST_F(DeviceReplug, WithoutReconnectTheLossIsOnlyNotified) {
    device->fSetActive(true);
    EXPECT_EQ(device->WatchedPath(), "");
    unplug();
    ASSERT_TRUE(tasks.pumpUntil([&] { return notified.countWith(EV_DEVICE_LOST) == 1; }));
    tasks.pump();
    EXPECT_TRUE(device->fGetActive());
    EXPECT_FALSE(device->fGetDeviceLost());
    EXPECT_EQ(events, std::vector<std::string>{});
}

} // namespace
