/*
 * Checks the pause RefusalPause gives after each refusal in a row, read just after refused(). The
 * first FreeRetries refusals get no pause. After that it goes 1, 2, 4 ms and so on, doubling up to
 * Longest, and it stays there through a hundred refusals. A call to accepted() brings it back to
 * zero.
 */
#include "refusal_pause.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using std::chrono::milliseconds;

// The pause after each refusal in a row: none for the first few, then doubling up to the longest.
TEST(RefusalPause, GrowsOnlyOnceRefusalsGoOnAndStaysBounded) {
    RefusalPause pause;
    std::vector<milliseconds> seen;
    for (int n = 0; n < 100; ++n) {
        pause.refused();
        seen.push_back(pause.pause());
    }
    for (unsigned n = 0; n < RefusalPause::FreeRetries; ++n)
        EXPECT_EQ(seen[n], milliseconds(0)) << "refusal " << n + 1;
    const std::vector<milliseconds> growing = {
        milliseconds(1),  milliseconds(2),  milliseconds(4),  milliseconds(8),
        milliseconds(16), milliseconds(32), milliseconds(64), RefusalPause::Longest};
    for (std::size_t n = 0; n < growing.size(); ++n)
        EXPECT_EQ(seen[RefusalPause::FreeRetries + n], growing[n]) << "refusal " << n + 5;
    EXPECT_EQ(seen.back(), RefusalPause::Longest);
}

TEST(RefusalPause, AnAcceptedReadingStartsAfresh) {
    RefusalPause pause;
    for (int n = 0; n < 50; ++n)
        pause.refused();
    // accepted() must clear the count built up by 50 refusals. The one refusal after it then falls
    // within the free retries, so it gets no pause.
    pause.accepted();
    pause.refused();
    EXPECT_EQ(pause.pause(), milliseconds(0));
}
