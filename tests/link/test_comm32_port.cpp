// The serial port over real pseudo-terminals: the test plays the far end of the line on the
// master, the port opens the slave by its path.
#include "Comm32.h"
#include "Comm32Error.h"
#include "notify_log.h"
#include "port_threads_running.h"
#include "pty_fixture.h"
#include "release_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Returns 0x00 through 0xFF in ascending order, so a round trip covers every byte value once,
// including exactly one NUL, which the receive side reports as EV_RXFLAG.
Bytes allByteValues() {
    Bytes b;
    for (int v = 0; v < 256; ++v)
        b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

// Byte i is i*7 + i/256, truncated to 8 bits. Because 7 is odd, each block of 256 holds every
// value once, and the i/256 term shifts each block by one. For example, i=1 gives 7, and i=256
// gives (1792+1) mod 256 = 1. A dropped, repeated or reordered block therefore never compares
// equal to the original.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    return b;
}

// A port at the link's line settings on the pty, logging its notifications.
class PortTest : public ::testing::Test {
protected:
    // The resolver ignores the port number and always yields the pty's slave path. The port is
    // declared last, so it is destroyed first, before the log its handler writes to and the pty it
    // has open. The handler also checks that every notification names this port as its sender.
    PortTest() {
        port.SetPortResolver([path = pty.slavePath()](int) { return path; });
        port.fSetBaud(br9600);
        port.SetOnCommNotify([this](void* sender, std::uint32_t bits) {
            EXPECT_EQ(sender, &port);
            log.add(bits);
        });
    }

    // Polls Read in chunks of up to 4096 bytes until at least count bytes have arrived or the
    // deadline passes. The result of eventually is ignored, so a short or overlong result surfaces
    // only as a mismatch in the caller's comparison.
    Bytes readAll(std::size_t count, std::chrono::milliseconds deadline = 10s) {
        Bytes got;
        eventually(
            [&] {
                std::uint8_t buf[4096];
                const std::uint32_t n = port.Read(buf, sizeof buf);
                got.insert(got.end(), buf, buf + n);
                return got.size() >= count;
            },
            deadline);
        return got;
    }

    PtyPair pty;
    NotifyLog log;
    TComm32 port;
};

// Port numbers are 1-based (port 1 is ttyS0), and a set resolver receives the number unchanged. A
// bad rate is tried right after br9600, so reading br115200 proves a fallback rather than a kept
// previous value. Byte sizes are clamped to 0..255.
TEST(Comm32Settings, PortNumbersNameTheirDevicesAndBadValuesAreRefused) {
    TComm32 port;
    EXPECT_EQ(defaultPortPath(1), "/dev/ttyS0");
    EXPECT_EQ(defaultPortPath(8), "/dev/ttyS7");
    EXPECT_EQ(defaultPortPath(3, "/tmp/devices"), "/tmp/devices/ttyS2");
    port.fSetPort(5);
    EXPECT_EQ(port.DeviceName(), "/dev/ttyS4");
    port.SetPortResolver([](int n) { return "/dev/ttyUSB" + std::to_string(n); });
    EXPECT_EQ(port.DeviceName(), "/dev/ttyUSB5");

    for (int bad : {99, -1}) {
        port.fSetBaud(br9600);
        port.fSetBaud(bad);
        EXPECT_EQ(port.fGetBaud(), br115200) << "a rate out of range falls back: " << bad;
    }
    port.fSetByteSize(300);
    EXPECT_EQ(port.fGetByteSize(), 255) << "clamped, never wrapped into a valid size";
    port.fSetByteSize(-3);
    EXPECT_EQ(port.fGetByteSize(), 0);
    EXPECT_EQ(port.Write("x", 1), 0u) << "a closed port takes nothing";
}

// Each path fails either at the open itself or when line settings are applied, since a regular
// file and /dev/null can open but refuse terminal settings. Whichever code comes, the reason must
// name the path, and the port must stay closed and silent.
TEST(Comm32Open, FailuresLeaveThePortClosed) {
    char regular[] = "/tmp/wd-not-a-port-XXXXXX";
    const int fd = mkstemp(regular);
    ASSERT_GE(fd, 0);
    close(fd);
    struct Case {
        std::string path;
        std::vector<int> codes;
    };
    const std::vector<Case> cases = {
        {"/dev/wd-no-such-device", {ecOpenPort}},
        {regular, {ecOpenPort, ecSetCommState}},
        {"/dev/null", {ecOpenPort, ecSetCommState}},
        {"/tmp", {ecOpenPort}},
    };
    for (const auto& c : cases) {
        NotifyLog log;
        TComm32 port;
        port.SetPortResolver([&](int) { return c.path; });
        port.SetOnCommNotify([&](void*, std::uint32_t bits) { log.add(bits); });
        try {
            port.Open();
            ADD_FAILURE() << c.path << " opened";
        } catch (const EComm32Error& e) {
            EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), e.ErrorCode()), c.codes.end())
                << c.path << " gave " << e.ErrorCode();
            EXPECT_NE(e.Reason().find(c.path), std::string::npos) << e.Reason();
        }
        EXPECT_FALSE(port.Opened()) << c.path;
        EXPECT_EQ(port.Write("x", 1), 0u) << c.path;
        // A mask of all ones matches any notification, so this checks that no bit at all was
        // reported for a failed opening.
        EXPECT_EQ(log.countWith(~0u), 0u) << "no opening, no notification: " << c.path;
        EXPECT_NO_THROW(port.Close());
    }
    // Removes the temporary file made by mkstemp at the top; each case's port is already out of
    // scope by now.
    unlink(regular);
}

// The message is compared with the text EComm32Error gives the same code, which holds in any
// system language. The literal English wording is checked only when the system default language is
// English.
TEST(Comm32Open, MissingDeviceSaysSoInTheSystemLanguage) {
    TComm32 port;
    port.SetPortResolver([](int) { return std::string("/dev/wd-no-such-device"); });
    try {
        port.Open();
        FAIL();
    } catch (const EComm32Error& e) {
        EXPECT_EQ(e.ErrorCode(), ecOpenPort);
        EXPECT_EQ(std::string(e.what()), EComm32Error(ecOpenPort).what());
        if (languageOfLangId(systemDefaultLangId()) == TextLanguage::English) {
            EXPECT_STREQ(e.what(), "Cannot open COM port");
        }
    }
}

// EV_MODEM_LINES marks each real open and close: one after the first Open, two after the Close,
// and no more for the repeated Open or the second Close.
TEST_F(PortTest, OpeningTwiceDoesNothingAndModemBitsMarkOpenAndClose) {
    port.Open();
    EXPECT_TRUE(port.Opened());
    EXPECT_NO_THROW(port.Open());
    EXPECT_EQ(log.countExactly(EV_MODEM_LINES), 1u);
    port.Close();
    EXPECT_FALSE(port.Opened());
    EXPECT_EQ(log.countExactly(EV_MODEM_LINES), 2u);
    port.Close();
    EXPECT_EQ(log.countExactly(EV_MODEM_LINES), 2u) << "closing a closed port says nothing";
    port.Open();
    EXPECT_TRUE(port.Opened()) << "reopens after a close";
}

// The first port stays open while the second tries the same slave path. It must fail with
// ecOpenPort and stay closed, and succeed once the first port has closed.
TEST_F(PortTest, SecondPortOnTheSameDeviceIsRefused) {
    port.Open();
    TComm32 other;
    other.SetPortResolver([path = pty.slavePath()](int) { return path; });
    try {
        other.Open();
        FAIL() << "two ports on one device";
    } catch (const EComm32Error& e) {
        EXPECT_EQ(e.ErrorCode(), ecOpenPort);
    }
    EXPECT_FALSE(other.Opened());
    port.Close();
    EXPECT_NO_THROW(other.Open()) << "the device is free again once closed";
}

// Inspects the slave's terminal attributes after Open: raw input and output, 8 data bits, no
// parity, one stop bit, no hardware or software flow control, and the receiver enabled with modem
// control lines ignored.
TEST_F(PortTest, LineIsRawAtTheLinkSettingsWithoutFlowControl) {
    port.Open();
    termios t{};
    ASSERT_EQ(tcgetattr(pty.slaveFd(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(cfgetispeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | INPCK | ISTRIP | ICRNL | IGNCR | INLCR), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

// cflagSet lists bits each case must leave set and cflagClear bits it must leave clear. Each case
// closes the port before the next, so Open applies the new settings to the device.
TEST_F(PortTest, OtherLineSettingsReachTheDevice) {
    struct Case {
        int baud;
        int byteSize;
        TParity parity;
        TStopBits stop;
        TFlowControl flow;
        speed_t speed;
        tcflag_t cflagSet;
        tcflag_t cflagClear;
    };
    const std::vector<Case> cases = {
        {br19200, 7, ptEvenParity, sbTwoStopBit, fcXonXoff, B19200, CS7 | PARENB | CSTOPB,
         PARODD | CMSPAR | CRTSCTS},
        {br115200, 8, ptOddParity, sbOneStopBit, fcRtsCts, B115200, PARENB | PARODD | CRTSCTS,
         CSTOPB | CMSPAR},
        {br1200, 6, ptMarkParity, sbOne_5_StopBits, fcTranXonXoff, B1200,
         CS6 | PARENB | PARODD | CMSPAR | CSTOPB, CRTSCTS},
        {br300, 5, ptSpaceParity, sbOneStopBit, fcRtsCtsXonXoff, B300, PARENB | CMSPAR | CRTSCTS,
         PARODD},
    };
    for (const auto& c : cases) {
        port.fSetBaud(c.baud);
        port.fSetByteSize(c.byteSize);
        port.fSetParity(c.parity);
        port.fSetStopBits(c.stop);
        port.fSetFlowControl(c.flow);
        port.Open();
        termios t{};
        ASSERT_EQ(tcgetattr(pty.slaveFd(), &t), 0);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baud;
        // A pseudo-terminal drops PARENB whatever it is asked; the rest of the word stays.
        const tcflag_t expected = c.cflagSet & ~static_cast<tcflag_t>(PARENB);
        EXPECT_EQ(t.c_cflag & expected, expected) << c.baud;
        EXPECT_EQ(t.c_cflag & c.cflagClear, 0u) << c.baud;
        // XON and XOFF are the frame's head and tail: the driver must never act on them.
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u) << c.baud;
        port.Close();
    }
}

// These rates have no fixed termios speed constant, yet Open must still succeed for each of them.
TEST_F(PortTest, RatesWithoutAConstantStillOpen) {
    for (int rate : {br14400, br56000, br128000, br256000}) {
        port.fSetBaud(rate);
        EXPECT_NO_THROW(port.Open()) << rate;
        EXPECT_TRUE(port.Opened());
        port.Close();
    }
}

// Size 4 is inside the clamp range but not a size the device supports, so Open fails with
// ecSetCommState. Setting 8 afterwards and opening again shows the failed attempt did not keep the
// device.
TEST_F(PortTest, UnsupportedByteSizeFailsWithCode8AndLeavesTheDeviceFree) {
    port.fSetByteSize(4);
    try {
        port.Open();
        FAIL();
    } catch (const EComm32Error& e) {
        EXPECT_EQ(e.ErrorCode(), ecSetCommState);
    }
    EXPECT_FALSE(port.Opened());
    port.fSetByteSize(8);
    EXPECT_NO_THROW(port.Open()) << "the failed opening released the device";
}

// Every line setter closes an open port, even one that writes the value already in place, such as
// br9600, which the fixture has already set. The loop reopens the port before each setter.
TEST_F(PortTest, LineSettersCloseAnOpenPort) {
    const std::vector<std::function<void()>> setters = {
        [&] { port.fSetPort(3); },
        [&] { port.fSetBaud(br9600); },
        [&] { port.fSetParity(ptNoParity); },
        [&] { port.fSetByteSize(8); },
        [&] { port.fSetStopBits(sbOneStopBit); },
        [&] { port.fSetFlowControl(fcNone); },
        [&] { port.fSetHwInSize(1200); },
        [&] { port.fSetHwOutSize(1200); },
    };
    for (std::size_t i = 0; i < setters.size(); ++i) {
        port.Open();
        setters[i]();
        EXPECT_FALSE(port.Opened()) << "setter " << i;
    }
}

// Zero and negative queue sizes each fail Open with the code for that queue, and 8192 restores it.
// Only the two successful open/close pairs notify, which gives the four EV_MODEM_LINES expected at
// the end.
TEST_F(PortTest, QueueWithoutStorageFailsTheOpening) {
    struct Case {
        std::function<void(int)> setSize;
        int code;
    };
    const std::vector<Case> cases = {
        {[&](int n) { port.fSetInBufSize(n); }, ecReadBuffer},
        {[&](int n) { port.fSetOutBufSize(n); }, ecWriteBuffer},
    };
    for (const auto& c : cases) {
        for (int size : {0, -5}) {
            c.setSize(size);
            try {
                port.Open();
                FAIL() << "opened without storage";
            } catch (const EComm32Error& e) {
                EXPECT_EQ(e.ErrorCode(), c.code);
            }
            EXPECT_FALSE(port.Opened());
        }
        c.setSize(8192);
        EXPECT_NO_THROW(port.Open());
        port.Close();
    }
    EXPECT_EQ(log.countExactly(EV_MODEM_LINES), 4u);
}

// All 256 values go out through Write and come back through the master, so no byte may be
// translated, swallowed or acted on by the line discipline.
TEST_F(PortTest, EveryByteValuePassesUnchangedBothWays) {
    port.Open();
    const Bytes all = allByteValues();
    EXPECT_EQ(port.Write(all.data(), static_cast<std::uint32_t>(all.size())), all.size());
    EXPECT_EQ(pty.receive(all.size()), all);

    pty.send(all);
    EXPECT_EQ(readAll(all.size()), all);
    // The bytes are readable just before the notification that announces them is given.
    ASSERT_TRUE(eventually([&] { return log.countWith(EV_RXFLAG) >= 1; }));
    EXPECT_GE(log.countWith(EV_RXCHAR), 1u);
    EXPECT_EQ(log.countWith(EV_RXFLAG), 1u) << "one NUL received";
}

// All 3000 bytes wait in the line before Open, and the handler reads once, at the first EV_RXCHAR.
// Getting all 3000 there shows the port drains every waiting byte into its queue before it
// notifies. The 8192-byte buffer leaves room for all of them.
TEST_F(PortTest, AllWaitingBytesAreReadableWhenNotified) {
    const Bytes sent = pattern(3000);
    pty.send(sent);
    ASSERT_TRUE(eventually([&] { return pty.waitingInput() == 3000; }));
    std::atomic<std::uint32_t> readableAtFirstNotice{0};
    std::atomic<bool> noticed{false};
    port.SetOnCommNotify([&](void*, std::uint32_t bits) {
        if ((bits & EV_RXCHAR) && !noticed.exchange(true)) {
            std::uint8_t buf[8192];
            readableAtFirstNotice = port.Read(buf, sizeof buf);
        }
    });
    port.Open();
    ASSERT_TRUE(eventually([&] { return noticed.load(); }));
    EXPECT_EQ(readableAtFirstNotice.load(), 3000u);
}

// EV_RXCHAR alone for a chunk without NUL; then a chunk carrying one NUL must bring exactly one
// EV_RXFLAG.
TEST_F(PortTest, NulByteRaisesTheEventCharacterBit) {
    port.Open();
    pty.send({0x41, 0x42});
    ASSERT_TRUE(eventually([&] { return log.countWith(EV_RXCHAR) >= 1; }));
    EXPECT_EQ(log.countWith(EV_RXFLAG), 0u);
    pty.send({0x41, 0x00, 0x42});
    ASSERT_TRUE(eventually([&] { return log.countWith(EV_RXFLAG) == 1; }));
}

// Each round waits for its own EV_TXEMPTY before writing again, so the three drains cannot merge
// into one. The final count then shows exactly one notification per drain.
TEST_F(PortTest, EachDrainNotifiesOutputEmptyOnce) {
    port.Open();
    for (std::size_t round = 1; round <= 3; ++round) {
        const Bytes frame = {0x11, 0x01, 0x73, 0x13};
        ASSERT_EQ(port.Write(frame.data(), 4), 4u);
        EXPECT_EQ(pty.receive(4), frame);
        ASSERT_TRUE(eventually([&] { return log.countWith(EV_TXEMPTY) >= round; }));
    }
    EXPECT_EQ(log.countWith(EV_TXEMPTY), 3u);
}

// The varying pattern makes any reordered or repeated block visible when the master's bytes are
// compared with what was written.
TEST_F(PortTest, LargeWriteArrivesWholeAndInOrder) {
    port.Open();
    const Bytes data = pattern(8191);
    EXPECT_EQ(port.Write(data.data(), 9000), 8191u) << "one byte of the queue is never used";
    EXPECT_EQ(pty.receive(data.size()), data);
    ASSERT_TRUE(eventually([&] { return log.countWith(EV_TXEMPTY) >= 1; }));
}

// An input queue of 2000 holds 1999 bytes, so of the 3000 waiting, the first 1999 are kept and the
// newest 1001 are dropped. EV_RX80FULL must come exactly once in this first drain.
TEST_F(PortTest, FullReceiveQueueKeepsTheOldestBytesAndWarns) {
    // All bytes wait in the line before the opening, so the first drain sees every one of them
    // and the queue's fill is known without racing the event thread.
    port.fSetInBufSize(2000);
    const Bytes sent = pattern(3000);
    pty.send(sent);
    ASSERT_TRUE(eventually([&] { return pty.waitingInput() == 3000; }));
    port.Open();
    ASSERT_TRUE(eventually([&] { return log.countWith(EV_RXCHAR) >= 1; }));
    EXPECT_EQ(log.countWith(EV_RX80FULL), 1u);
    EXPECT_EQ(log.countWith(EV_RXCHAR | EV_RX80FULL), log.countWith(EV_RXCHAR));

    std::uint8_t buf[4096];
    ASSERT_EQ(port.Read(buf, sizeof buf), 1999u) << "one byte of the queue is never used";
    EXPECT_TRUE(std::equal(buf, buf + 1999, sent.begin())) << "the oldest bytes are kept";
    EXPECT_EQ(port.Read(buf, sizeof buf), 0u);

    // One more byte after the overflow must still be received, so dropping bytes does not stall
    // the receive side.
    pty.send({0x55});
    EXPECT_EQ(readAll(1), Bytes{0x55}) << "the port goes on after dropping";
}

// Waiting until the line holds nothing more means all three bytes are in the port's queue when the
// purge runs. Otherwise a late byte could land after the purge and be read.
TEST_F(PortTest, PurgeReadDropsWhatWaits) {
    port.Open();
    pty.send({1, 2, 3});
    ASSERT_TRUE(eventually([&] { return log.countWith(EV_RXCHAR) >= 1; }));
    ASSERT_TRUE(eventually([&] { return pty.waitingInput() == 0; }));
    port.PurgeRead();
    std::uint8_t buf[8];
    EXPECT_EQ(port.Read(buf, sizeof buf), 0u);
    pty.send({4});
    EXPECT_EQ(readAll(1), Bytes{4});
}

// Every handler call throws, yet each byte is still received and Open and Close still raise
// nothing.
TEST_F(PortTest, ThrowingHandlerDoesNotStopThePort) {
    port.SetOnCommNotify([](void*, std::uint32_t) { throw std::runtime_error("handler fails"); });
    EXPECT_NO_THROW(port.Open());
    for (std::uint8_t b : {1, 2, 3}) {
        pty.send({b});
        EXPECT_EQ(readAll(1), Bytes{b});
    }
    EXPECT_NO_THROW(port.Close());
}

// A second thread keeps replacing the handler while 4000 bytes arrive in 100-byte chunks. No byte
// may be lost or reordered, and at least one call must reach some installed handler, each of which
// adds 1 or 2.
TEST_F(PortTest, HandlerCanBeSwappedWhileBytesFlow) {
    port.Open();
    std::atomic<bool> done{false};
    std::atomic<int> swaps{0};
    std::atomic<int> calls{0};
    std::thread swapper([&] {
        for (int i = 0; !done; ++i) {
            port.SetOnCommNotify([&, i](void*, std::uint32_t) { calls += i % 2 + 1; });
            EXPECT_TRUE(static_cast<bool>(port.GetOnCommNotify()));
            ++swaps;
        }
    });
    EXPECT_TRUE(eventually([&] { return swaps > 0; }));
    const Bytes sent = pattern(4000);
    std::thread sender([&] {
        for (std::size_t i = 0; i < sent.size(); i += 100)
            pty.send(Bytes(sent.begin() + i, sent.begin() + i + 100));
    });
    const Bytes got = readAll(sent.size());
    sender.join();
    EXPECT_TRUE(eventually([&] { return calls > 0; }));
    done = true;
    swapper.join();
    EXPECT_EQ(got, sent);
}

// A handler slow to return when the port closes: clearing it must wait for the call, or what
// the handler uses could be destroyed under it.
TEST_F(PortTest, ClearingTheHandlerWaitsForACallStillRunning) {
    // Only the first EV_RXCHAR call sleeps for 300 ms. Because finished is set only after that
    // sleep, seeing it true right after SetOnCommNotify(nullptr) returns proves the clear waited
    // for the running call.
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    port.SetOnCommNotify([&](void*, std::uint32_t bits) {
        if (!(bits & EV_RXCHAR) || entered.exchange(true))
            return;
        std::this_thread::sleep_for(300ms);
        finished = true;
    });
    port.Open();
    pty.send({0x41});
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    port.SetOnCommNotify(nullptr);
    EXPECT_TRUE(finished.load());
    port.Close();
}

// A handler that does not return: Close gives up on it after its grace instead of waiting as long
// as the handler runs, reports the late threads, and what those threads still had to report (here
// the write thread's drain, queued behind the running call) never reaches the handler.
TEST_F(PortTest, CloseLeavesAStuckHandlerBehindAndItsThreadsReportNothingMore) {
    // The gate's default five-second deadline lets the stuck call return even if this test fails,
    // so the process does not hang.
    ReleaseGate release;
    std::atomic<bool> stuck{false};
    std::atomic<bool> stuckCallEnded{false};
    std::atomic<bool> closed{false};
    std::atomic<int> callsAfterClose{0};
    port.SetOnCommNotify([&](void*, std::uint32_t bits) {
        if (closed)
            ++callsAfterClose;
        log.add(bits);
        if (!(bits & EV_RXCHAR) || stuck.exchange(true))
            return;
        release.wait();
        stuckCallEnded = true;
    });
    port.Open();
    pty.send({0x41});
    ASSERT_TRUE(eventually([&] { return stuck.load(); }));
    // Writing still works while the handler is blocked: the bytes reach the master without needing
    // the notification path.
    ASSERT_EQ(port.Write("ab", 2), 2u);
    ASSERT_EQ(pty.receive(2), (Bytes{'a', 'b'}));
    // Time for the write thread to come to the call lock with its drain notification.
    std::this_thread::sleep_for(100ms);

    // Close must return early, reporting a late read or write thread by its error code, while the
    // handler is still held at the gate.
    int code = 0;
    try {
        port.Close();
    } catch (const EComm32Error& e) {
        code = e.ErrorCode();
    }
    closed = true;
    EXPECT_FALSE(stuckCallEnded.load()) << "Close waited for the handler";
    EXPECT_TRUE(code == ecCloseReadThread || code == ecCloseWriteThread) << code;
    EXPECT_FALSE(port.Opened());
    EXPECT_EQ(port.Write("x", 1), 0u);

    // Releasing the gate lets the stuck call and then the left-behind threads end. No handler call
    // may happen after Close returned, and the close's EV_MODEM_LINES is never delivered.
    release.open();
    ASSERT_TRUE(eventually([] { return !portThreadsRunning(); }));
    EXPECT_EQ(callsAfterClose.load(), 0);
    EXPECT_EQ(log.countExactly(EV_MODEM_LINES), 1u) << "only the opening's: the handler was busy";

    // The port opens again on the same line and works as before.
    closed = false;
    ASSERT_NO_THROW(port.Open());
    pty.send({0x42});
    EXPECT_EQ(readAll(1), Bytes{0x42});
    EXPECT_NO_THROW(port.Close());
}

// Setting from inside a call (on the port's own thread) cannot wait for itself: it replaces the
// handler at once, and the running call finishes with its own copy.
TEST_F(PortTest, HandlerCanReplaceItselfFromInsideACall) {
    // The first EV_RXCHAR call installs a second handler from inside itself. The next byte must
    // reach that second handler, and both bytes stay readable in order.
    std::atomic<int> second{0};
    std::atomic<bool> replaced{false};
    port.SetOnCommNotify([&](void*, std::uint32_t bits) {
        if (!(bits & EV_RXCHAR))
            return;
        port.SetOnCommNotify([&](void*, std::uint32_t more) {
            if (more & EV_RXCHAR)
                ++second;
        });
        replaced = true;
    });
    port.Open();
    pty.send({0x41});
    ASSERT_TRUE(eventually([&] { return replaced.load(); }));
    pty.send({0x42});
    EXPECT_TRUE(eventually([&] { return second.load() > 0; }));
    EXPECT_EQ(readAll(2), (Bytes{0x41, 0x42}));
}

// Three rounds close the port while one thread writes and reads it and the far end floods and
// drains the master. Each round adds an open and a close notification, six in all. O_NONBLOCK
// stays set on the master after the first round.
TEST_F(PortTest, CloseUnderTrafficEndsCleanly) {
    for (int round = 0; round < 3; ++round) {
        port.Open();
        std::atomic<bool> stop{false};
        // Once the port is closed nobody reads the line: the far end must not block on it.
        const int master = pty.masterFd();
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        std::thread farEnd([&] {
            const Bytes chunk = pattern(256);
            while (!stop) {
                if (::write(master, chunk.data(), chunk.size()) < 0 && errno != EAGAIN)
                    ADD_FAILURE() << "write to the master failed";
                pty.receive(4096, 1ms);
            }
        });
        // Stop is set only after Close returns, so this thread keeps calling Write and Read on the
        // port during and after the close.
        std::thread writer([&] {
            const Bytes chunk = pattern(512);
            while (!stop) {
                port.Write(chunk.data(), static_cast<std::uint32_t>(chunk.size()));
                std::uint8_t buf[1024];
                port.Read(buf, sizeof buf);
            }
        });
        ASSERT_TRUE(eventually([&] { return log.countWith(EV_RXCHAR) >= 3; }));
        EXPECT_NO_THROW(port.Close());
        EXPECT_FALSE(port.Opened());
        EXPECT_EQ(port.Write("x", 1), 0u);
        stop = true;
        writer.join();
        farEnd.join();
    }
    EXPECT_EQ(log.countExactly(EV_MODEM_LINES), 6u);
}

// A reader that always asks for the longest gather: bytes still all arrive in order, and a Close
// while the event thread waits ends it (the wait is on the stop signal too) without an error.
TEST_F(PortTest, GatherWaitLosesNothingAndCloseEndsIt) {
    // The handler runs on a port thread, so every access to got is taken under gotMutex. The
    // handler reads until Read returns 0 and then asks for the longest gather. It stays installed
    // across all five rounds.
    Bytes got;
    std::mutex gotMutex;
    port.SetOnCommNotify([&](void*, std::uint32_t bits) {
        if (!(bits & EV_RXCHAR))
            return;
        std::uint8_t buf[4096];
        std::lock_guard lock(gotMutex);
        for (std::uint32_t n; (n = port.Read(buf, sizeof buf)) != 0;)
            got.insert(got.end(), buf, buf + n);
        port.SetReceiveGather(UINT32_MAX);
    });
    const Bytes sent = pattern(3000);
    // Each round must deliver the 3000 bytes in order and then one extra byte, which also must
    // reach the handler. Close comes next, while the event thread is again inside a gather wait.
    for (int round = 0; round < 5; ++round) {
        {
            std::lock_guard lock(gotMutex);
            got.clear();
        }
        port.Open();
        for (std::size_t at = 0; at < sent.size(); at += 100)
            pty.send(
                Bytes(sent.begin() + std::ptrdiff_t(at), sent.begin() + std::ptrdiff_t(at + 100)));
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(gotMutex);
            return got.size() >= sent.size();
        }));
        {
            std::lock_guard lock(gotMutex);
            EXPECT_EQ(got, sent) << "round " << round;
        }
        // The last notification has set a gather, so the event thread is waiting now or soon.
        pty.send({0x41});
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(gotMutex);
            return got.size() > sent.size();
        }));
        EXPECT_NO_THROW(port.Close()) << "round " << round;
        EXPECT_FALSE(port.Opened());
    }
}

// CPU time used by every thread of the process, in seconds, so a spinning port thread shows up
// even while the test thread sleeps.
double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Closing the master hangs up the line, which must bring exactly one EV_DEVICE_LOST. Over the next
// second, all threads together may use under 0.2 s of CPU, and the port must still close with its
// second EV_MODEM_LINES.
TEST_F(PortTest, HangUpIsReportedOnceAndNothingSpins) {
    port.Open();
    ASSERT_EQ(port.Write("ab", 2), 2u);
    ASSERT_TRUE(eventually([&] { return log.countWith(EV_TXEMPTY) >= 1; }));
    pty.closeMaster();
    ASSERT_TRUE(eventually([&] { return log.countWith(EV_DEVICE_LOST) == 1; }));

    const double cpuBefore = processCpuSeconds();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);
    // Writes go nowhere now, and must not wake a spinning writer either.
    EXPECT_EQ(port.Write("cd", 2), 0u);
    const double cpu = processCpuSeconds() - cpuBefore;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    EXPECT_LT(cpu / wall, 0.2) << "a port thread spins after the hang-up";
    EXPECT_EQ(log.countWith(EV_DEVICE_LOST), 1u);

    EXPECT_NO_THROW(port.Close());
    EXPECT_FALSE(port.Opened());
    EXPECT_EQ(log.countExactly(EV_MODEM_LINES), 2u);
}

} // namespace
