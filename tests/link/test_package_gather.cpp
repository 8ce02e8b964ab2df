// The receiver tells the port how many bytes it can let gather before anything can be complete,
// and gathering never changes what is delivered.
#include "layer_fixture.h"
#include "memory_port.h"

#include <thread>
#include <time.h>

namespace {

// A weight reply: 13 bytes on the line.
Bytes weightFrame(std::uint8_t last = '6') {
    return frameOf({'+', '0', '0', '1', '2', '.', '3', '4', '5', last, 'g'});
}

Bytes part(const Bytes& b, std::size_t from, std::size_t to) {
    return Bytes(b.begin() + std::ptrdiff_t(from), b.begin() + std::ptrdiff_t(to));
}

Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class GatherHint : public ::testing::Test {
protected:
    GatherHint() {
        useBalanceFrames(layer);
        layer.fSetActive(true);
    }

    // Delivers bytes as one read (after Lost dropped bytes, if any); returns what the receiver
    // asked the port to let gather.
    std::uint32_t read(const Bytes& bytes, std::uint64_t lost = 0) {
        if (lost != 0)
            port.loseHere(lost);
        port.pending.insert(port.pending.end(), bytes.begin(), bytes.end());
        port.gathers.clear();
        layer.fNewCommNotify(&port, EV_RXCHAR);
        EXPECT_EQ(port.gathers.size(), 1u);
        while (layer.ReadPackage(buf, sizeof buf) != 0) {
        }
        return port.gathers.empty() ? UINT32_MAX : port.gathers.back();
    }

    // A frame in two reads, as it comes from a line without FIFO; the hint after its tail.
    std::uint32_t readInPieces(const Bytes& frame) {
        read(part(frame, 0, frame.size() - 1));
        return read(part(frame, frame.size() - 1, frame.size()));
    }

    MemoryPort port;
    TCommPackage layer{&port};
    std::uint8_t buf[64];
};

} // namespace

TEST_F(GatherHint, FollowsTheShortestRecentFrame) {
    const Bytes w = weightFrame();
    const Bytes shortFrame = frameOf({1, 2, 3}); // 5 bytes
    struct Step {
        const char* what;
        Bytes bytes;
        std::uint64_t lost;
        std::uint32_t hint;
    };
    const std::vector<Step> steps = {
        {"nothing learned yet", part(w, 0, 5), 0, 0},
        {"a whole frame teaches 13: between frames 12", part(w, 5, 13), 0, 12},
        {"5 of the next received", part(w, 0, 5), 0, 7},
        {"all but the tail", part(w, 5, 12), 0, 0},
        {"tail", part(w, 12, 13), 0, 12},
        {"noise between frames begins nothing", {0x05, 0x13}, 0, 12},
        {"frames that come whole because they were let gather keep the gathering", join(w, w), 0,
         12},
        {"all but the tail asks for nothing", part(w, 0, 12), 0, 0},
        {"frames that come whole in one read unasked need no gather between them",
         join(part(w, 12, 13), w), 0, 0},
        {"but one that comes in pieces does", part(w, 0, 4), 0, 8},
        {"a gap forgets what was learned, the cut frame teaches nothing", part(w, 7, 13), 3, 0},
        {"learning again", part(w, 0, 6), 0, 0},
        {"learned", part(w, 6, 13), 0, 12},
        {"the head of a shorter frame", part(shortFrame, 0, 2), 0, 10},
        {"a shorter frame lowers it", part(shortFrame, 2, 5), 0, 4},
        {"2 of the next received", part(shortFrame, 0, 2), 0, 2},
        {"rest", part(shortFrame, 2, 5), 0, 4},
        {"a longer frame", part(w, 0, 12), 0, 0},
        {"keeps the shortest", part(w, 12, 13), 0, 4},
        {"restart after payload", {0x11, '+', '0', 0x11, '+'}, 0, 0},
        {"the restarted frame teaches nothing and forgets the rest", part(w, 2, 13), 0, 0},
        {"learning again after it", part(shortFrame, 0, 2), 0, 0},
        {"learned", part(shortFrame, 2, 5), 0, 4},
    };
    for (const Step& s : steps)
        EXPECT_EQ(read(s.bytes, s.lost), s.hint) << s.what;
}

TEST_F(GatherHint, OnlyTheLastEightFramesCount) {
    readInPieces(frameOf({1})); // 3 bytes
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(readInPieces(weightFrame()), 2u) << "frame " << i;
    EXPECT_EQ(readInPieces(weightFrame()), 12u) << "the short frame has been pushed out";
}

TEST_F(GatherHint, OversizedFrameForgetsWhatWasLearned) {
    layer.fSetPackageSize(8);
    readInPieces(frameOf({1, 2}));
    EXPECT_EQ(read({0x11, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 0u) << "over the package size";
    EXPECT_EQ(read({0x13}), 0u) << "and forgotten when it ends";
    EXPECT_EQ(readInPieces(frameOf({1, 2})), 3u);
}

TEST_F(GatherHint, ReactivationForgetsWhatWasLearned) {
    readInPieces(weightFrame());
    layer.fSetActive(false);
    layer.fSetActive(true);
    EXPECT_EQ(read({0x11}), 0u);
}

// An inactive layer reads nothing, so it cannot tell what is needed: the port is left as it is.
TEST_F(GatherHint, InactiveLayerGivesNoHint) {
    read(weightFrame());
    layer.fSetActive(false);
    port.pending = weightFrame();
    port.gathers.clear();
    layer.fNewCommNotify(&port, EV_RXCHAR);
    EXPECT_TRUE(port.gathers.empty());
}

namespace {

// Sends bytes one at a time at a 9600 bit/s line's pace, as a UART without FIFO delivers them.
void sendPaced(PtyPair& pty, const Bytes& bytes) {
    constexpr long byteNs = 10L * 1'000'000'000 / 9600;
    timespec due{};
    clock_gettime(CLOCK_MONOTONIC, &due);
    for (const std::uint8_t b : bytes) {
        due.tv_nsec += byteNs;
        if (due.tv_nsec >= 1'000'000'000) {
            due.tv_nsec -= 1'000'000'000;
            ++due.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr);
        pty.send({b});
    }
}

} // namespace

// Frames of several lengths, a shorter one after longer ones among them, byte by byte at the
// line's pace: each is one package, whole and in order, however the port let the bytes gather.
TEST_F(LayerOnPty, PacedFramesOfMixedLengthsArriveWholeAndInOrder) {
    // Room for every frame, so a reader held up on a busy machine loses none.
    layer->fSetQueueSize(64);
    activate();
    std::vector<Bytes> payloads;
    Bytes line;
    const auto add = [&](const Bytes& payload) {
        payloads.push_back(payload);
        const Bytes f = frameOf(payload);
        line.insert(line.end(), f.begin(), f.end());
    };
    for (int round = 0; round < 3; ++round) {
        for (char c = '0'; c < '6'; ++c)
            add({'+', '0', '0', '1', '2', '.', '3', '4', '5', std::uint8_t(c), 'g'});
        add({0x06});
        add({std::uint8_t('A' + round)});
        add({'+', '0', '0', '0', '0', '.', '0', '0', '0', '0', '0', '0', 'g', 'x'});
        // An escaped head: 4 bytes on the line for one of payload.
        payloads.push_back({0x11});
        line.insert(line.end(), {0x11, 0x12, 0x11, 0x13});
    }
    const Bytes sentinel{0x11, 0xAA, 0x13};
    line.insert(line.end(), sentinel.begin(), sentinel.end());
    payloads.push_back({0xAA});

    std::thread farEnd([&] { sendPaced(pty, line); });
    const std::vector<Bytes> got = packagesUntil({0xAA});
    farEnd.join();
    EXPECT_EQ(got, payloads);
}

// A frame shorter than all the recent ones, with nothing after it on the line: it must not wait
// for more bytes to be delivered.
TEST_F(LayerOnPty, ShortFrameAfterLongOnesIsDeliveredWithoutMoreTraffic) {
    activate();
    for (char c = '0'; c < '8'; ++c)
        sendPaced(pty, weightFrame(c));
    EXPECT_EQ(packagesUntil({'+', '0', '0', '1', '2', '.', '3', '4', '5', '7', 'g'}).size(), 8u);
    pty.send(frameOf({0x06}));
    ASSERT_TRUE(eventually([&] { return layer->fGetReceiveQueue().Count() == 1; }));
    std::uint8_t buf[16];
    ASSERT_EQ(layer->ReadPackage(buf, sizeof buf), 1u);
    EXPECT_EQ(buf[0], 0x06);
}
