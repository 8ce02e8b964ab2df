/*
 * Hands out lines from either a view of memory or a file read by pread into a 64 KiB buffer.
 * available, consume and fill hide which of the two is behind the stream, and position counts
 * every byte consumed. shortLine gathers one line through line() under a length cap.
 */
#include "line_stream.h"

#include "system_reason.h"

#include <cerrno>
#include <unistd.h>

namespace {

constexpr std::size_t BufferSize = 1 << 16;

} // namespace

LineStream::LineStream(std::string_view Bytes, std::uint64_t From)
    : memory(Bytes.substr(std::min<std::uint64_t>(From, Bytes.size()))), position(From) {}

LineStream::LineStream(int Descriptor, std::uint64_t From)
    : descriptor(Descriptor), buffer(BufferSize), position(From), readAt(From) {}

std::string_view LineStream::available() const {
    if (descriptor < 0)
        return memory;
    return std::string_view(buffer.data() + begin, end - begin);
}

void LineStream::consume(std::size_t Count) {
    position += Count;
    if (descriptor < 0)
        memory.remove_prefix(Count);
    else
        begin += Count;
}

bool LineStream::fill() {
    if (descriptor < 0)
        return !memory.empty();
    if (begin < end)
        return true;
    begin = end = 0;
    // pread leaves the caller's descriptor offset alone. End of file or an error sets finished, so
    // later calls return false without reading again. Only an error sets reason.
    while (!finished) {
        const ssize_t got =
            pread(descriptor, buffer.data(), buffer.size(), static_cast<off_t>(readAt));
        if (got > 0) {
            end = static_cast<std::size_t>(got);
            readAt += end;
            return true;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            reason = systemReasonText(errno);
        finished = true;
    }
    return false;
}

bool LineStream::shortLine(std::string& Text, std::size_t Limit, bool& Whole) {
    Text.clear();
    Whole = false;
    bool tooLong = false;
    const bool any = line([&](std::string_view Piece) {
        if (!Piece.empty() && Piece.back() == '\n') {
            Whole = true;
            Piece.remove_suffix(1);
        }
        // Text never grows past Limit, so room cannot underflow. The whole line is still consumed:
        // with Limit 4, "abcdef\n" gives Text "abcd", Whole true and a false result, and the next
        // call starts on the following line.
        const std::size_t room = Limit - Text.size();
        if (Piece.size() > room)
            tooLong = true;
        Text.append(Piece.substr(0, room));
    });
    return any && !tooLong;
}
