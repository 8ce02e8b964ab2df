/*
 * Computes the event thread's gather wait: waitFor turns a byte count into line time at the baud
 * rate, and sleepUnlessWoken sleeps for that long while watching only the wake descriptor.
 */
#include "receive_gather.h"

#include <algorithm>
#include <ctime>
#include <poll.h>

namespace receive_gather {

namespace {

constexpr double bitsPerByte = 10;

double lineSeconds(std::uint64_t Bytes, std::uint32_t Baud) {
    return double(Bytes) * bitsPerByte / double(std::max<std::uint32_t>(Baud, 1));
}

bool fasterThanTheLine(std::uint32_t Taken, nanoseconds Since, std::uint32_t Baud) {
    const double seconds = std::max(std::chrono::duration<double>(Since).count(), 0.0);
    return lineSeconds(Taken, Baud) > seconds + lineSeconds(largestLump, Baud);
}

} // namespace

nanoseconds waitFor(std::uint32_t Bytes, std::uint32_t Taken, nanoseconds SinceLastDrain,
                    std::uint32_t Baud) {
    if (Bytes == 0 || fasterThanTheLine(Taken, SinceLastDrain, Baud))
        return nanoseconds::zero();
    const auto line = std::chrono::duration_cast<nanoseconds>(
        std::chrono::duration<double>(lineSeconds(std::uint64_t(Bytes) + 1, Baud)));
    return std::min(line + afterLastByte, nanoseconds(longestWait));
}

void sleepUnlessWoken(int Wake, nanoseconds Time) {
    if (Time <= nanoseconds::zero())
        return;
    // The time is split into whole seconds and the remainder, because timespec's nanosecond field
    // must stay below one second.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Time);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>((Time - seconds).count())};
    pollfd p{Wake, POLLIN, 0};
    ppoll(&p, 1, &wait, nullptr);
}

} // namespace receive_gather
