// Fed far faster than any balance, the port drops what does not fit; the receiver must then drop
// the frames the loss cut and never join the head of one frame to the tail of another.
#include "layer_fixture.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

namespace {

constexpr std::size_t PayloadLength = 18;
// A flood under ThreadSanitizer on two busy cores moves slowly; the waits are for progress, not
// for time.
constexpr std::chrono::seconds FloodWait{60};

// A 20-byte frame whose payload is its number twice over, so any splice of two frames shows.
Bytes numberedFrame(std::uint32_t k) {
    char text[PayloadLength + 1];
    std::snprintf(text, sizeof text, "%09u%09u", k, k);
    Bytes f(PayloadLength + 2);
    f.front() = 0x11;
    std::copy(text, text + PayloadLength, f.begin() + 1);
    f.back() = 0x13;
    return f;
}

// The frame's number, or -1 when the payload is not one that was sent.
long long numberOf(const Bytes& payload) {
    if (payload.size() != PayloadLength ||
        !std::equal(payload.begin(), payload.begin() + 9, payload.begin() + 9))
        return -1;
    return std::stoll(std::string(payload.begin(), payload.begin() + 9));
}

class OverloadOnPty : public LayerOnPty {
protected:
    OverloadOnPty() { layer->fSetQueueSize(64); }

    ~OverloadOnPty() override { stopFlood(); }

    // Back-to-back frames at the pty's full speed until stopped.
    void startFlood() {
        flood = std::thread([this] {
            while (!stop.load()) {
                Bytes batch;
                for (int i = 0; i < 100; ++i) {
                    const Bytes f = numberedFrame(sent++);
                    batch.insert(batch.end(), f.begin(), f.end());
                }
                pty.send(batch);
            }
        });
    }

    void stopFlood() {
        stop = true;
        if (flood.joinable())
            flood.join();
    }

    // Takes every waiting package, checking each as it comes.
    void readWaiting() {
        std::uint8_t buf[64];
        while (layer->fGetReceiveQueue().Count() > 0) {
            const std::uint32_t n = layer->ReadPackage(buf, sizeof buf);
            const long long k = numberOf(Bytes(buf, buf + n));
            ASSERT_GE(k, 0) << "a package that was never sent: "
                            << std::string(reinterpret_cast<char*>(buf), n);
            ASSERT_GT(k, last) << "out of order";
            last = k;
            ++delivered;
        }
    }

    // Stops the flood and reads until the line is quiet and everything it brought is read.
    void finish() {
        stopFlood();
        ASSERT_TRUE(eventually(
            [&] {
                readWaiting();
                return pty.waitingInput() == 0 && layer->fGetReceiveQueue().Count() == 0;
            },
            FloodWait));
        // Frames on a quiet line come through whole: the receiver has recovered. The first may
        // still be read in the same pass as the flood's last bytes and meet a full queue.
        const std::uint32_t firstAfter = sent;
        ASSERT_TRUE(eventually(
            [&] {
                pty.send(numberedFrame(sent++));
                readWaiting();
                return last >= static_cast<long long>(firstAfter);
            },
            FloodWait));
    }

    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> sent{0};
    std::thread flood;
    long long last = -1;
    std::size_t delivered = 0;
};

} // namespace

TEST_F(OverloadOnPty, FloodDeliversOnlyFramesThatWereSentInOrder) {
    for (const int inBufSize : {8192, 100}) {
        SCOPED_TRACE(inBufSize);
        port.fSetInBufSize(inBufSize);
        stop = false;
        activate();
        startFlood();
        ASSERT_TRUE(eventually(
            [&] {
                readWaiting();
                return delivered >= 200 && sent.load() >= 10000;
            },
            FloodWait));
        finish();
        port.Close();
    }
}

// Nobody takes the port's bytes for a while, so its queue fills and the bytes after it are
// dropped; the layer then starts reading in the middle of the flood. The frame cut by the loss
// must go, not be joined to the frame tail that follows it.
TEST_F(OverloadOnPty, LossWhileNobodyReadsCutsNoFrameIntoAnother) {
    port.Open();
    startFlood();
    ASSERT_TRUE(eventually([&] { return port.ReceiveDropped() > 1000; }, FloodWait));
    layer->fSetActive(true);
    ASSERT_TRUE(eventually(
        [&] {
            readWaiting();
            return delivered >= 200;
        },
        FloodWait));
    finish();
    EXPECT_GT(port.ReceiveDropped(), 1000u);
}

// The reader stalls while a burst arrives at the line's full speed: every frame is delivered or
// counted as dropped, by the package queue or by the port's own receive queue.
TEST_F(OverloadOnPty, EveryFrameLostInAStallIsCounted) {
    struct Stall {
        const char* what;
        int inBufSize;
        std::uint32_t frames;
        // The layer takes the port's bytes throughout, only the reader of packages stalls.
        bool layerActive;
    };
    const Stall stalls[] = {
        {"the port's queue of 8 KiB overflows", 8192, 2000, false},
        {"a port queue of 100 bytes overflows", 100, 300, false},
        {"the package queue fills, the port keeps up", 8192, 300, true},
    };
    for (const Stall& s : stalls) {
        SCOPED_TRACE(s.what);
        port.fSetInBufSize(s.inBufSize);
        if (s.layerActive)
            activate();
        else
            port.Open();
        const std::uint64_t queueBefore = layer->fGetReceiveDropped();
        const std::uint64_t lineBefore = layer->fGetLineDropped();
        delivered = 0;
        Bytes burst;
        for (std::uint32_t i = 0; i < s.frames; ++i) {
            const Bytes f = numberedFrame(sent++);
            burst.insert(burst.end(), f.begin(), f.end());
        }
        pty.send(burst);
        ASSERT_TRUE(eventually([&] { return pty.waitingInput() == 0; }, FloodWait));
        if (!s.layerActive)
            layer->fSetActive(true);
        // The next frame wakes the receiver, as the balance's next reply would.
        pty.send(numberedFrame(sent++));
        const std::uint32_t total = s.frames + 1;
        const auto counted = [&] {
            return delivered + (layer->fGetReceiveDropped() - queueBefore) +
                   (layer->fGetLineDropped() - lineBefore);
        };
        eventually(
            [&] {
                readWaiting();
                return counted() >= total;
            },
            FloodWait);
        EXPECT_EQ(counted(), total) << "delivered " << delivered << ", dropped by the queue "
                                    << layer->fGetReceiveDropped() - queueBefore << ", at the port "
                                    << layer->fGetLineDropped() - lineBefore;
        EXPECT_GT(delivered, 0u);
        if (!s.layerActive) {
            EXPECT_GT(layer->fGetLineDropped(), lineBefore);
        }
        layer->fSetActive(false);
        port.Close();
    }
}

// A window that falls behind a balance sending on its own: the queue keeps its 15 oldest replies,
// drops the newest, and counts each one it drops, across a reopening too.
TEST_F(LayerOnPty, AFullQueueDropsTheNewestAndCountsEachDrop) {
    layer->fSetQueueSize(16);
    activate();
    EXPECT_EQ(layer->fGetReceiveDropped(), 0u);
    struct Burst {
        std::uint32_t frames;
        std::uint64_t droppedAfter;
    };
    std::uint32_t next = 0;
    for (const Burst b : {Burst{15, 0}, Burst{40, 25}, Burst{3, 25}, Burst{16, 26}}) {
        SCOPED_TRACE(b.frames);
        const std::uint32_t first = next;
        Bytes line;
        for (std::uint32_t i = 0; i < b.frames; ++i) {
            const Bytes f = numberedFrame(next++);
            line.insert(line.end(), f.begin(), f.end());
        }
        pty.send(line);
        const std::uint32_t kept = std::min<std::uint32_t>(b.frames, 15);
        ASSERT_TRUE(eventually([&] {
            return layer->fGetReceiveQueue().Count() == kept &&
                   layer->fGetReceiveDropped() == b.droppedAfter;
        })) << "dropped "
            << layer->fGetReceiveDropped();
        for (std::uint32_t i = 0; i < kept; ++i) {
            std::uint8_t buf[64];
            const std::uint32_t n = layer->ReadPackage(buf, sizeof buf);
            EXPECT_EQ(numberOf(Bytes(buf, buf + n)), first + i) << "the oldest are kept";
        }
    }
    layer->fSetActive(false);
    layer->fSetActive(true);
    EXPECT_EQ(layer->fGetReceiveDropped(), 26u) << "a running total";
}
