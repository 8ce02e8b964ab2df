// Letting received bytes gather in the driver while the reader says that nothing can be complete
// yet: the port's event thread then sleeps through a frame's bytes and reads them in one go,
// instead of waking once for each byte a UART without FIFO hands over. All of it is here.
#pragma once

#include <chrono>
#include <cstdint>

namespace receive_gather {

using std::chrono::nanoseconds;

// A reading that a wrong hint delays by this much is not seen late: a 50 Hz screen shows a new
// picture every 20 ms.
inline constexpr nanoseconds longestWait = std::chrono::milliseconds(20);
// Taken off every wait, so that the read at its end still comes before the byte that would
// complete a frame when this thread wakes a little late: the kernel's timer slack (50 µs) and
// a scheduler's usual delay on a busy machine. poll then catches that byte without delay.
inline constexpr nanoseconds lateWakeUp = std::chrono::microseconds(150);
// Bytes that may come at once faster than the line's rate without the line being flooded: an
// adapter hands over its receive buffer (an FTDI chip's holds up to 512 bytes) in one lump.
inline constexpr std::uint64_t largestLump = 512;

// How long to let Bytes more bytes gather at Baud (10 bits a byte), after Taken bytes came in the
// SinceLastDrain before: none when a wait would save no wake-up (one byte wakes the thread
// anyway) or be shorter than the lateness it allows for, and none when more came than the line
// could bring (a pseudo-terminal or an adapter flooding, or a wrong rate), where a wait would only
// fill the receive queue until it drops bytes.
nanoseconds waitFor(std::uint32_t Bytes, std::uint32_t Taken, nanoseconds SinceLastDrain,
                    std::uint32_t Baud);

// Sleeps for Time on Wake alone, leaving the device's bytes to gather, and returns at once when
// Wake is signalled (a close), without consuming the signal.
void sleepUnlessWoken(int Wake, nanoseconds Time);

} // namespace receive_gather
