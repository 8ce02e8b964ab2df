// The package ring: capacity rules, order across the wrap, records cut to their slot.
#include "Tcommpkg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Each record holds a 4-byte length in host byte order followed by that many bytes; memcpy reads
// the length without needing an aligned load. An empty queue and an empty record both give an
// empty vector, so the empty-record test checks Count and Front instead.
std::vector<std::uint8_t> take(TCommPackageQueue& q) {
    const std::uint8_t* r = q.Front();
    if (!r)
        return {};
    std::uint32_t n;
    std::memcpy(&n, r, 4);
    std::vector<std::uint8_t> out(r + 4, r + 4 + n);
    q.Pop();
    return out;
}

} // namespace

TEST(PackageQueue, HoldsOneRecordLessThanItsSlots) {
    struct Case {
        std::uint32_t queueSize;
        std::uint32_t slots;
        std::uint32_t holds;
    };
    // Values of 0 and 1 are raised to 2 slots, and uint32(-5) also ends at 2. A queue of n slots
    // holds n-1 records, so 16 slots hold 15.
    for (const Case c : {Case{0, 2, 1}, Case{1, 2, 1}, Case{2, 2, 1}, Case{3, 3, 2},
                         Case{16, 16, 15}, Case{std::uint32_t(-5), 2, 1}}) {
        SCOPED_TRACE(c.queueSize);
        // Without a port nothing leaves the send queue, so it fills.
        TCommPackage layer(nullptr);
        layer.fSetQueueSize(c.queueSize);
        layer.fSetPackageType(cptFrameHeadTail);
        layer.fSetActive(true);
        const TCommPackageQueue& q = layer.fGetSendQueue();
        EXPECT_EQ(q.SlotCount, c.slots);
        EXPECT_EQ(layer.fGetReceiveQueue().SlotCount, c.slots);
        // With no port the send queue is never emptied, so holds writes fill it and the next write
        // is refused with 0.
        const std::uint8_t b = 7;
        for (std::uint32_t i = 0; i < c.holds; ++i)
            ASSERT_EQ(layer.WritePackage(&b, 1), 1u);
        EXPECT_TRUE(q.Full());
        EXPECT_EQ(layer.WritePackage(&b, 1), 0u);
        EXPECT_EQ(q.Count(), c.holds);
    }
}

TEST(PackageQueue, KeepsOrderAcrossTheWrap) {
    TCommPackageQueue q;
    // Three slots hold two records, so each round fills and empties the ring, and the ten rounds
    // carry both ends past its end several times.
    q.Resize(3, 32);
    std::uint8_t next = 0;
    std::uint8_t expected = 0;
    for (int round = 0; round < 10; ++round) {
        ASSERT_TRUE(q.Put(&next, 1));
        ++next;
        ASSERT_TRUE(q.Put(&next, 1));
        ++next;
        EXPECT_EQ(take(q), std::vector<std::uint8_t>{expected++});
        EXPECT_EQ(take(q), std::vector<std::uint8_t>{expected++});
        EXPECT_TRUE(q.Empty());
        EXPECT_EQ(q.Front(), nullptr);
    }
}

TEST(PackageQueue, SlotsAreAtLeast32BytesAndRecordsAreCutToThem) {
    TCommPackageQueue q;
    // A record size of 8 is raised to 32. With 4 of those bytes taken by the length, a 40-byte put
    // is kept as its first 28 bytes.
    q.Resize(2, 8);
    EXPECT_EQ(q.RecordSize, 32);
    std::vector<std::uint8_t> big(40, 0x5A);
    ASSERT_TRUE(q.Put(big.data(), std::uint32_t(big.size())));
    EXPECT_EQ(take(q), std::vector<std::uint8_t>(28, 0x5A));
}

TEST(PackageQueue, EmptyRecordIsARecord) {
    TCommPackageQueue q;
    q.Resize(4, 32);
    ASSERT_TRUE(q.Put(nullptr, 0));
    EXPECT_EQ(q.Count(), 1u);
    EXPECT_NE(q.Front(), nullptr);
    q.Clear();
    EXPECT_TRUE(q.Empty());
}

TEST(PackageQueue, PackageSizeSetsRecordAndFrameBuffers) {
    TCommPackage layer(nullptr);
    // The default package size is 4096, plus 4 for the length. The frame buffer bound is 4 for the
    // length, 2*4096 if every payload byte is escaped, and 4 for head and tail each doubled.
    EXPECT_EQ(layer.fGetReceiveQueue().RecordSize, 4096 + 4);
    EXPECT_GE(layer.fGetFrameBuffer().size(), 4u + 2 * 4096 + 4);
    // 10 + 4 is below the 32-byte minimum, so both queues use 32.
    layer.fSetPackageSize(10);
    EXPECT_EQ(layer.fGetReceiveQueue().RecordSize, 32);
    EXPECT_EQ(layer.fGetSendQueue().RecordSize, 32);
    EXPECT_GE(layer.fGetReceiveBuffer().size(), 32u);
    EXPECT_GE(layer.fGetFrameBuffer().size(), 32u);
}
