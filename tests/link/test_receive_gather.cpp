// How long the port's event thread lets received bytes gather, and that a close still ends the
// wait at once.
#include "receive_gather.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using receive_gather::afterLastByte;
using receive_gather::longestWait;
using receive_gather::waitFor;
using std::chrono::nanoseconds;

// Each row feeds bytes, taken, since and baud to waitFor in that order and gives the wait it
// should return; what names the row when it fails.
struct Case {
    const char* what;
    std::uint32_t bytes;
    std::uint32_t taken;
    nanoseconds since;
    std::uint32_t baud;
    nanoseconds expected;
};

// Bytes at 9600 bit/s, 10 bits each.
constexpr nanoseconds atLineRate(std::int64_t Bytes) {
    // Multiplies before dividing so a part of a nanosecond is lost only once: 12 bytes are 120
    // bits, and 120 × 10⁹ / 9600 = 12 500 000 ns.
    return nanoseconds(Bytes * 10 * 1'000'000'000 / 9600);
}

TEST(ReceiveGather, WaitsForTheBytesAndTheNextAtTheLinesRateUnlessFlooded) {
    // Outside the flood, zero and bounded rows, each row expects one byte more than asked at the
    // line rate, plus afterLastByte: at 256000 bit/s, 2 bytes become 3, that is 30 bits or 117
    // 187.5 ns, written as 117187ns.
    const Case cases[] = {
        {"the rest of a weight frame, a byte per wake-up", 11, 1, 1042us, 9600,
         atLineRate(12) + afterLastByte},
        {"between frames, the whole next one", 12, 13, 2ms, 9600, atLineRate(13) + afterLastByte},
        {"a burst an adapter holds back still gathers", 12, 512, 1ms, 9600,
         atLineRate(13) + afterLastByte},
        {"more than the line brings is a flood: no wait", 12, 2000, 1ms, 9600, 0ns},
        {"a flood long after the last look is none", 12, 2000, 2s, 9600,
         atLineRate(13) + afterLastByte},
        {"one byte before the last: both in one wake-up", 1, 1, 1ms, 9600,
         atLineRate(2) + afterLastByte},
        {"nothing asked", 0, 1, 1ms, 9600, 0ns},
        {"a fast rate", 2, 1, 1ms, 256000, 117187ns + afterLastByte},
        {"a long frame waits no longer than the bound", 4000, 1, 1ms, 9600, longestWait},
        {"the largest hint at the slowest rate", UINT32_MAX, 0, 0ns, 110, longestWait},
        {"a rate of 0 is taken as 1", 2, 0, 1s, 0, longestWait},
    };
    for (const Case& c : cases) {
        const nanoseconds got = waitFor(c.bytes, c.taken, c.since, c.baud);
        // The 1000 ns tolerance absorbs the rounding of whole nanoseconds.
        EXPECT_NEAR(double(got.count()), double(c.expected.count()), 1000.0) << c.what;
    }
}

// The stop signal stays set for the thread's loop, which then sees it and ends.
TEST(ReceiveGather, SignalledWakeEndsTheWaitAndStaysSignalled) {
    // Non-blocking, so the poll below can look at the counter without waiting.
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ASSERT_GE(wake, 0);
    auto sleeper =
        std::async(std::launch::async, [wake] { receive_gather::sleepUnlessWoken(wake, 30s); });
    eventfd_write(wake, 1);
    EXPECT_EQ(sleeper.wait_for(5s), std::future_status::ready) << "the wait did not hear the wake";
    // Joins the sleeper before the descriptor is closed under it.
    sleeper.wait();
    pollfd p{wake, POLLIN, 0};
    // One ready descriptor means the wait left the counter set instead of reading it down.
    EXPECT_EQ(poll(&p, 1, 0), 1);
    close(wake);
}

} // namespace
