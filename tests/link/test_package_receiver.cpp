// Bytes on the line become queued, announced packages.
#include "layer_fixture.h"
#include "memory_port.h"

namespace {

// A whole frame with payload 0xAA. It goes after test input so that packagesUntil has a known last
// package, and its head discards any frame the input left unfinished.
const Bytes sentinel{0x11, 0xAA, 0x13};
const Bytes sentinelPayload{0xAA};

// Gives n bytes counting up from from, wrapping past 0xFF through the uint8 cast; seq(0x30, 11) is
// 0x30 to 0x3A.
Bytes seq(std::uint8_t from, std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i)
        b[i] = std::uint8_t(from + i);
    return b;
}

} // namespace

TEST_F(LayerOnPty, WholeFrameIsQueuedAndAnnouncedOnce) {
    activate();
    pty.send({0x11, 0x06, 0x13});
    ASSERT_TRUE(eventually([&] { return announced.countWith(EV_RXCHAR) == 1; }));
    EXPECT_EQ(layer->ReadPackage(nullptr, 0), 1u) << "the null form tells the length";
    EXPECT_EQ(layer->fGetReceiveQueue().Count(), 1u) << "and leaves the package queued";
    std::uint8_t buf[16] = {};
    EXPECT_EQ(layer->ReadPackage(buf, sizeof buf), 1u);
    EXPECT_EQ(buf[0], 0x06);
    EXPECT_EQ(layer->ReadPackage(buf, sizeof buf), 0u) << "queue empty";

    // Nothing more was announced for that frame: the next frame brings exactly one more.
    pty.send(sentinel);
    EXPECT_EQ(packagesUntil(sentinelPayload), std::vector<Bytes>{sentinelPayload});
    // Queued before announced: wait for the announcement, then for the port event behind it.
    ASSERT_TRUE(eventually([&] { return announced.countWith(EV_RXCHAR) >= 2; }));
    ASSERT_TRUE(eventually([&] { return portEvents.countWith(EV_RXCHAR) >= 2; }));
    // Exactly two: the first frame was announced once, not once per byte or once per read.
    EXPECT_EQ(announced.countWith(EV_RXCHAR), 2u);
}

TEST_F(LayerOnPty, FrameByteByByteIsAnnouncedOnlyAfterItsTail) {
    activate();
    const Bytes frame{0x11, 0x06, 0x13};
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const std::size_t before = portEvents.countWith(EV_RXCHAR);
        pty.send({frame[i]});
        ASSERT_TRUE(eventually([&] { return portEvents.countWith(EV_RXCHAR) > before; }));
        // For the 3-byte frame, i = 0 and 1 expect no announcement and i = 2, the tail, expects
        // one. Waiting for the port event before the next send makes each byte its own read.
        const std::size_t expected = i + 1 < frame.size() ? 0 : 1;
        EXPECT_EQ(announced.countWith(EV_RXCHAR), expected) << "after byte " << i;
    }
    std::uint8_t buf[16];
    EXPECT_EQ(layer->ReadPackage(buf, sizeof buf), 1u);
    EXPECT_EQ(buf[0], 0x06);
}

TEST_F(LayerOnPty, TwoFramesInOneReadAreBothQueued) {
    activate();
    // Both frames arrive in one port read, so a single pass of the receiver queues both.
    pty.send({0x11, 0x01, 0x13, 0x11, 0x02, 0x13});
    ASSERT_TRUE(eventually([&] { return layer->fGetReceiveQueue().Count() == 2; }));
    // The layer announces before it passes the port event on, so let both logs settle.
    EXPECT_TRUE(eventually([&] {
        return announced.countWith(EV_RXCHAR) <= portEvents.countWith(EV_RXCHAR);
    })) << "at most one announcement per port event";
    std::uint8_t buf[16];
    ASSERT_EQ(layer->ReadPackage(buf, sizeof buf), 1u);
    EXPECT_EQ(buf[0], 0x01);
    EXPECT_EQ(layer->fGetReceiveQueue().Count(), 1u)
        << "one read per event leaves the second queued";
    ASSERT_EQ(layer->ReadPackage(buf, sizeof buf), 1u);
    EXPECT_EQ(buf[0], 0x02);
}

// Each line is sent, then a sentinel frame; the packages read up to the sentinel must match.
TEST_F(LayerOnPty, ByteStreamsGiveTheirPackages) {
    struct Case {
        const char* name;
        Bytes line;
        std::vector<Bytes> packages; // as ReadPackage(buffer, 16) copies them
    };
    // twenty is 0x40 to 0x53; reading it into 16 bytes copies 0x40 to 0x4F.
    const Bytes eleven = seq(0x30, 11);
    const Bytes twenty = seq(0x40, 20);
    // In these frames 0x11 is head, 0x12 control and 0x13 tail. A control byte makes the next byte
    // payload, so 11 12 11 74 12 13 13 gives 11 74 13. Doubled marks follow from the other rules:
    // the second head restarts an empty frame, and the second tail is noise outside one.
    const std::vector<Case> cases = {
        {"weight reply of 11 bytes", frameOf(eleven), {eleven}},
        {"20 bytes read into 16 lose the last 4", frameOf(twenty), {seq(0x40, 16)}},
        {"empty frame", {0x11, 0x13}, {{}}},
        {"second head drops what was gathered", {0x11, 0x01, 0x02, 0x11, 0x06, 0x13}, {{0x06}}},
        {"escaped head outside a frame begins nothing", {0x12, 0x11, 0x06, 0x13}, {}},
        {"escaped marks inside a frame are payload",
         {0x11, 0x12, 0x11, 0x74, 0x12, 0x13, 0x13},
         {{0x11, 0x74, 0x13}}},
        {"doubled marks read like single ones",
         {0x11, 0x11, 0x01, 0x73, 0x13, 0x13},
         {{0x01, 0x73}}},
        {"lone tail and noise outside a frame", {0x13, 0x00, 0x55, 0x13}, {}},
    };
    activate();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The line is copied so the sentinel can be appended. All cases share one layer, and the
        // sentinel closes each so the next case starts outside a frame.
        Bytes line = c.line;
        line.insert(line.end(), sentinel.begin(), sentinel.end());
        pty.send(line);
        std::vector<Bytes> expected = c.packages;
        expected.push_back(sentinelPayload);
        EXPECT_EQ(packagesUntil(sentinelPayload), expected);
    }
}

TEST_F(LayerOnPty, ControlByteEndingOneReadEscapesTheFirstOfTheNext) {
    activate();
    // The trailing 0x12 is waited into its own read. Its escape must therefore carry over to the
    // 0x13 that opens the next read, which gives the payload 01 13 02.
    pty.send({0x11, 0x01, 0x12});
    ASSERT_TRUE(eventually([&] { return portEvents.countWith(EV_RXCHAR) > 0; }));
    pty.send({0x13, 0x02, 0x13});
    EXPECT_EQ(packagesUntil({0x01, 0x13, 0x02}), (std::vector<Bytes>{{0x01, 0x13, 0x02}}));
}

TEST_F(LayerOnPty, FrameLongerThanPackageSizeIsCut) {
    // With package size 8, the 12 bytes 0x20 to 0x2B are kept as 0x20 to 0x27. The sentinel after
    // them shows that none of the rest spills into a second package.
    layer->fSetPackageSize(8);
    activate();
    pty.send(frameOf(seq(0x20, 12)));
    pty.send(sentinel);
    EXPECT_EQ(packagesUntil(sentinelPayload), (std::vector<Bytes>{seq(0x20, 8), sentinelPayload}));
}

TEST(PackageReceiver, FullQueueDropsTheNewestPackage) {
    // The test fills port.pending before notifying, so all sixteen one-byte frames arrive in a
    // single read.
    MemoryPort port;
    TCommPackage layer(&port);
    useBalanceFrames(layer);
    NotifyLog announced;
    layer.fSetPackageNotify([&](void*, std::uint32_t bits) { announced.add(bits); });
    layer.fSetActive(true);

    for (std::uint8_t i = 1; i <= 16; ++i) {
        const Bytes f = frameOf({i});
        port.pending.insert(port.pending.end(), f.begin(), f.end());
    }
    layer.fNewCommNotify(&port, EV_RXCHAR);
    // The queue holds 15 records, so the sixteenth frame is dropped, and the single read is
    // announced once.
    EXPECT_EQ(layer.fGetReceiveQueue().Count(), 15u);
    EXPECT_EQ(announced.bits(), std::vector<std::uint32_t>{EV_RXCHAR});

    // A later frame is dropped too while nobody reads; the waiting ones are announced again.
    port.pending = frameOf({0x20});
    layer.fNewCommNotify(&port, EV_RXCHAR);
    EXPECT_EQ(announced.countWith(EV_RXCHAR), 2u);

    // Frames 1 to 15 come back in order, so the oldest frames are kept and the newest is dropped.
    for (std::uint8_t i = 1; i <= 15; ++i) {
        std::uint8_t buf[16];
        ASSERT_EQ(layer.ReadPackage(buf, sizeof buf), 1u);
        EXPECT_EQ(buf[0], i);
    }
    EXPECT_EQ(layer.fGetReceiveQueue().Count(), 0u);
}

TEST_F(LayerOnPty, ReactivationDropsAHalfReceivedFrameAndTheQueue) {
    activate();
    // One frame is queued, and a second is begun with 01 02 but has no tail.
    pty.send({0x11, 0x07, 0x13, 0x11, 0x01, 0x02});
    ASSERT_TRUE(eventually([&] { return layer->fGetReceiveQueue().Count() == 1; }));
    layer->fSetActive(false);
    EXPECT_EQ(layer->ReadPackage(nullptr, 0), 0u) << "an inactive layer hands out nothing";
    layer->fSetActive(true);
    EXPECT_EQ(layer->fGetReceiveQueue().Count(), 0u);
    // Had the half frame survived, 03 13 would finish it. Instead 03 and the lone tail are noise,
    // and only 05 arrives.
    pty.send({0x03, 0x13, 0x11, 0x05, 0x13});
    EXPECT_EQ(packagesUntil({0x05}), (std::vector<Bytes>{{0x05}}));
}

TEST_F(LayerOnPty, PurgeReadEmptiesTheQueueButKeepsTheFrameBeingReceived) {
    activate();
    pty.send({0x11, 0x07, 0x13});
    ASSERT_TRUE(eventually([&] { return layer->fGetReceiveQueue().Count() == 1; }));
    // One byte per port event, so each is known to be through the receiver before the purge.
    for (std::uint8_t b : {0x11, 0x01}) {
        const std::size_t before = portEvents.countWith(EV_RXCHAR);
        pty.send({b});
        ASSERT_TRUE(eventually([&] { return portEvents.countWith(EV_RXCHAR) > before; }));
    }
    layer->PurgeRead();
    EXPECT_EQ(layer->fGetReceiveQueue().Count(), 0u);
    pty.send({0x02, 0x13});
    // Getting 01 02 shows that the bytes received before the purge were kept in the frame being
    // built.
    EXPECT_EQ(packagesUntil({0x01, 0x02}), (std::vector<Bytes>{{0x01, 0x02}}));
}

TEST_F(LayerOnPty, QueueSizeChangeWhileActiveRebuildsAndStaysActive) {
    activate();
    pty.send({0x11, 0x07, 0x13});
    ASSERT_TRUE(eventually([&] { return layer->fGetReceiveQueue().Count() == 1; }));
    // Three slots hold two records, so of the three frames sent below only 01 and 02 are queued.
    layer->fSetQueueSize(3);
    EXPECT_TRUE(layer->fGetActive());
    EXPECT_EQ(layer->fGetReceiveQueue().Count(), 0u) << "a rebuilt queue starts empty";
    EXPECT_EQ(layer->fGetReceiveQueue().SlotCount, 3u);
    Bytes line;
    for (std::uint8_t i = 1; i <= 3; ++i) {
        const Bytes f = frameOf({i});
        line.insert(line.end(), f.begin(), f.end());
    }
    pty.send(line);
    ASSERT_TRUE(eventually([&] { return layer->fGetReceiveQueue().Count() == 2; }));
    EXPECT_EQ(packagesUntil({0x02}), (std::vector<Bytes>{{0x01}, {0x02}}));
}

TEST(PackageReceiver, SettingWhatIsAlreadySetKeepsWaitingPackagesAndAHalfFrame) {
    MemoryPort port;
    TCommPackage layer(&port);
    useBalanceFrames(layer);
    layer.fSetActive(true);
    port.pending = frameOf({0x01});
    // A complete frame 01, then a head and 02 with no tail: one package is queued and one frame is
    // half built.
    port.pending.insert(port.pending.end(), {0x11, 0x02});
    layer.fNewCommNotify(&port, EV_RXCHAR);
    ASSERT_EQ(layer.fGetReceiveQueue().Count(), 1u);

    // Each setter is given the value it already has. A rebuild would empty the queue and drop the
    // half frame, and the reads below rule that out.
    layer.fSetPackageType(cptFrameHeadTail);
    layer.fSetQueueSize(layer.fGetQueueSize());
    layer.fSetPackageSize(layer.fGetPackageSize());

    port.pending = {0x13};
    layer.fNewCommNotify(&port, EV_RXCHAR);
    ASSERT_EQ(layer.fGetReceiveQueue().Count(), 2u);
    std::uint8_t buf[16];
    ASSERT_EQ(layer.ReadPackage(buf, sizeof buf), 1u);
    EXPECT_EQ(buf[0], 0x01);
    ASSERT_EQ(layer.ReadPackage(buf, sizeof buf), 1u);
    EXPECT_EQ(buf[0], 0x02) << "the frame begun before the settings completes after them";
}

// Where the port lost bytes the frame they cut is dropped and the receiver starts afresh at the
// next head; frames on either side of the loss are whole and kept.
TEST(PackageReceiver, LostBytesDropTheFrameTheyCut) {
    struct Case {
        const char* name;
        Bytes before;
        Bytes after;
        std::vector<Bytes> packages;
    };
    // In "after a control byte", the pending escape is forgotten along with the dropped frame, so
    // both 0x13 are lone tails and only 02 arrives. In "before a tail alone", the tail ends
    // nothing.
    const std::vector<Case> cases = {
        {"inside a frame", {0x11, 0x01, 0x02}, {0x03, 0x13, 0x11, 0x04, 0x13}, {{0x04}}},
        {"between frames", {0x11, 0x01, 0x13}, {0x11, 0x02, 0x13}, {{0x01}, {0x02}}},
        {"after a control byte", {0x11, 0x01, 0x12}, {0x13, 0x13, 0x11, 0x02, 0x13}, {{0x02}}},
        {"before a tail alone", {0x11, 0x01}, {0x13}, {}},
        {"outside a frame after a control byte", {0x12}, {0x11, 0x05, 0x13}, {{0x05}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPort port;
        TCommPackage layer(&port);
        useBalanceFrames(layer);
        layer.fSetActive(true);

        // Once with the loss and what follows in the same read, once with what follows later.
        for (const bool later : {false, true}) {
            port.pending = c.before;
            // The loss falls right after c.before; in the later pass, c.after comes in a second
            // read.
            port.loseHere(7);
            if (!later)
                port.pending.insert(port.pending.end(), c.after.begin(), c.after.end());
            layer.fNewCommNotify(&port, EV_RXCHAR);
            if (later) {
                port.pending = c.after;
                layer.fNewCommNotify(&port, EV_RXCHAR);
            }
            std::vector<Bytes> got;
            std::uint8_t buf[16];
            // Reads until the queue is empty, collecting each package as it is copied into 16
            // bytes.
            while (layer.fGetReceiveQueue().Count() > 0) {
                const std::uint32_t n = layer.ReadPackage(buf, sizeof buf);
                got.emplace_back(buf, buf + n);
            }
            EXPECT_EQ(got, c.packages) << (later ? "loss at the end of a read" : "in one read");
        }
    }
}
