// Lines of a file or of bytes in memory, read through a fixed buffer: a line of any length comes
// in pieces, so memory stays bounded whatever the input holds.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class LineStream {
public:
    // Bytes held elsewhere for the stream's life.
    explicit LineStream(std::string_view Bytes, std::uint64_t From = 0);
    // An open file, read from From on; the descriptor stays the caller's.
    LineStream(int Descriptor, std::uint64_t From);

    // The next line, handed to Piece in one or more parts, its LF included in the last. False,
    // with nothing handed, at the end of the input or when it cannot be read (problem() says).
    template <typename F> bool line(F&& Piece) {
        if (!fill())
            return false;
        for (;;) {
            const std::string_view held = available();
            const std::size_t lf = held.find('\n');
            const std::size_t take = lf == std::string_view::npos ? held.size() : lf + 1;
            Piece(held.substr(0, take));
            consume(take);
            if (lf != std::string_view::npos || !fill())
                return true;
        }
    }
    // A whole line of at most Limit bytes, without its LF; Whole is false for an unfinished last
    // line. False at the end, or for a longer line (Text then holds its first Limit bytes).
    bool shortLine(std::string& Text, std::size_t Limit, bool& Whole);

    std::uint64_t offset() const { return position; }
    const std::string& problem() const { return reason; }

private:
    bool fill();
    std::string_view available() const;
    void consume(std::size_t Count);

    std::string_view memory;
    int descriptor = -1;
    std::vector<char> buffer;
    std::size_t begin = 0;
    std::size_t end = 0;
    std::uint64_t position = 0;
    std::uint64_t readAt = 0;
    bool finished = false;
    std::string reason;
};
