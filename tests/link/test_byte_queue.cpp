// The port's byte ring: what the receive side drops is counted and marked, and a reader never
// gets bytes from both sides of a loss without being told.
#include "byte_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

std::string popText(ByteQueue& q, std::uint32_t n = 64) {
    char buf[64];
    return std::string(buf, q.pop(buf, std::min<std::uint32_t>(n, sizeof buf)));
}

void receiveText(ByteQueue& q, const std::string& s) {
    q.receive(s.data(), static_cast<std::uint32_t>(s.size()));
}

} // namespace

TEST(ByteQueueGaps, OverflowIsCountedAndMarkedWhereItHappened) {
    ByteQueue q;
    ASSERT_TRUE(q.resize(9)); // holds 8
    receiveText(q, "abcde");
    const ByteQueue::Fill fill = q.receive("fghij", 5);
    EXPECT_EQ(fill.before, 5u);
    EXPECT_EQ(fill.after, 8u);
    EXPECT_EQ(fill.capacity, 8u);
    EXPECT_EQ(q.dropped(), 2u);

    EXPECT_EQ(popText(q, 3), "abc");
    EXPECT_EQ(q.takeGap(), 0u);
    receiveText(q, "kl"); // after the gap
    EXPECT_EQ(popText(q), "defgh") << "a pop stops short of the gap";
    EXPECT_EQ(q.takeGap(), 0u) << "the gap lies after these bytes, not before";
    EXPECT_EQ(popText(q), "kl");
    EXPECT_EQ(q.takeGap(), 2u) << "reached with the bytes after it";
    EXPECT_EQ(q.takeGap(), 0u) << "told once";
}

TEST(ByteQueueGaps, GapAtTheEndIsToldWhenThePopFindsNothing) {
    ByteQueue q;
    ASSERT_TRUE(q.resize(5));
    receiveText(q, "abcdef");
    receiveText(q, "gh"); // nothing queued between: the same gap
    EXPECT_EQ(popText(q), "abcd");
    EXPECT_EQ(popText(q), "");
    EXPECT_EQ(q.takeGap(), 4u);
    EXPECT_EQ(q.dropped(), 4u);
}

TEST(ByteQueueGaps, PurgedGapStillSeparatesWhatCameBeforeFromWhatComesNext) {
    ByteQueue q;
    ASSERT_TRUE(q.resize(5));
    receiveText(q, "abcdef");
    q.clear();
    receiveText(q, "x");
    EXPECT_EQ(popText(q), "x");
    EXPECT_GT(q.takeGap(), 0u);
}

TEST(ByteQueueGaps, SendSidePushTakesWhatFitsWithoutDropping) {
    ByteQueue q;
    ASSERT_TRUE(q.resize(5));
    EXPECT_EQ(q.push("abcdef", 6), 4u);
    EXPECT_EQ(q.dropped(), 0u);
    EXPECT_EQ(popText(q), "abcd");
    EXPECT_EQ(q.takeGap(), 0u);
}

// A counting stream through a small queue, a slow reader and many losses, more than the queue
// has marks for: every run a pop returns is a stretch of the stream, every jump between runs is
// told as a gap, and the losses told add up to the bytes dropped.
TEST(ByteQueueGaps, EveryJumpInTheStreamIsToldAsAGap) {
    for (const int size : {3, 17, 64}) {
        SCOPED_TRACE(size);
        ByteQueue q;
        ASSERT_TRUE(q.resize(size));
        std::mt19937 random(size);
        std::uint32_t next = 0; // value of the next byte sent (counted in 32 bits, sent mod 256)
        std::uint64_t sent = 0;
        std::uint64_t got = 0;
        std::uint64_t told = 0;
        int expected = -1; // the byte that follows the last one read, if nothing was lost
        int jumps = 0;
        std::uint64_t lost = 0; // told since the last bytes read
        for (int round = 0; round < 20000; ++round) {
            std::uint8_t chunk[40];
            const std::uint32_t n = random() % 40;
            for (std::uint32_t i = 0; i < n; ++i)
                chunk[i] = static_cast<std::uint8_t>(next++);
            q.receive(chunk, n);
            sent += n;
            std::uint8_t out[40];
            const std::uint32_t m = q.pop(out, random() % 12);
            // A gap at the end is told before the bytes after it have come.
            lost += q.takeGap();
            if (m == 0)
                continue;
            for (std::uint32_t i = 1; i < m; ++i)
                ASSERT_EQ(out[i], static_cast<std::uint8_t>(out[i - 1] + 1)) << "round " << round;
            if (expected >= 0 && out[0] != expected) {
                ++jumps;
                ASSERT_GT(lost, 0u) << "a jump without a gap in round " << round;
            }
            expected = static_cast<std::uint8_t>(out[m - 1] + 1);
            got += m;
            told += lost;
            lost = 0;
        }
        std::uint8_t out[64];
        while (const std::uint32_t m = q.pop(out, sizeof out))
            got += m;
        told += lost + q.takeGap();
        EXPECT_GT(jumps, 0);
        EXPECT_EQ(q.dropped(), sent - got);
        EXPECT_EQ(told, q.dropped());
    }
}
