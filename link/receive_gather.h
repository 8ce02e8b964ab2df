// Letting received bytes gather in the driver while the reader says that nothing can be complete
// yet: the port's event thread then sleeps through a frame's bytes, up to the byte that may
// complete it, and reads them in one go, instead of waking once for each byte a UART without FIFO
// hands over. All of it is here.
#pragma once

#include <chrono>
#include <cstdint>

namespace receive_gather {

using std::chrono::nanoseconds;

// A reading that a wrong hint delays by this much is not seen late: a 50 Hz screen shows a new
// picture every 20 ms.
inline constexpr nanoseconds longestWait = std::chrono::milliseconds(20);
// Added to every wait, so that the byte that may complete a frame is in the driver when the wait
// ends: a wake-up before it would cost a second one for that byte alone. More than the kernel's
// timer slack (50 µs) and a byte's jitter at the sender, and too little for anyone to see.
inline constexpr nanoseconds afterLastByte = std::chrono::microseconds(150);
// Bytes that may come at once faster than the line's rate without the line being flooded: an
// adapter hands over its receive buffer (an FTDI chip's holds up to 512 bytes) in one lump.
inline constexpr std::uint64_t largestLump = 512;

// How long to wait when Bytes more bytes can gather before anything can be complete, at Baud (10
// bits a byte), after Taken bytes came in the SinceLastDrain before: until the byte after them
// (the one that may complete a frame) has come. None when nothing may gather, and none when more
// came than the line could bring (a pseudo-terminal or an adapter flooding, or a wrong rate),
// where a wait would only fill the receive queue until it drops bytes.
nanoseconds waitFor(std::uint32_t Bytes, std::uint32_t Taken, nanoseconds SinceLastDrain,
                    std::uint32_t Baud);

// Sleeps for Time on Wake alone, leaving the device's bytes to gather, and returns at once when
// Wake is signalled (a close), without consuming the signal.
void sleepUnlessWoken(int Wake, nanoseconds Time);

} // namespace receive_gather
