// A bounded byte ring for the port's receive and send sides. One byte of the storage is never used
// so that full and empty differ. A short mutex guards it: both sides, the purges and the resize
// may come from different threads, and no call ever waits for the other side to make room.
//
// The receive side drops what does not fit and marks the place: a reader never gets bytes from
// both sides of a gap in one pop, and learns of each gap as it reaches it, so a frame cut by the
// loss can be dropped instead of being joined to the next one.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

class ByteQueue {
public:
    // Empties the queue and gives it Size bytes of storage; 0 or less frees it. False when the
    // storage cannot be had (the queue is then without storage).
    bool resize(int Size);
    bool hasStorage() const;
    // Bytes of storage, 0 when freed.
    int size() const;

    // Copy in as much as fits; returns how many were taken. The rest is the caller's.
    std::uint32_t push(const void* Buffer, std::uint32_t n);

    struct Fill {
        std::uint32_t before = 0; // bytes queued before the call
        std::uint32_t after = 0;  // and after it
        std::uint32_t capacity = 0;
    };
    // Copy in what fits and drop the rest, marking the gap.
    Fill receive(const void* Buffer, std::uint32_t n);

    // Copy out up to n bytes, oldest first, and remove them; stops short of a gap.
    std::uint32_t pop(void* Buffer, std::uint32_t n);
    // Bytes dropped just before what the last pop returned (or, when it returned nothing, at the
    // end of the queue); 0 when no gap was reached since the last call.
    std::uint64_t takeGap();
    // Bytes receive() has dropped since the queue was made.
    std::uint64_t dropped() const;

    void clear();

    std::uint32_t used() const;
    // The most the queue can hold: its storage less the unused byte.
    std::uint32_t capacity() const;

private:
    // A loss between the byte numbered At (counted from the queue's start) and the one before.
    struct Gap {
        std::uint64_t at = 0;
        std::uint64_t lost = 0;
    };
    // A reader drains gaps in the order they come; past this many unread gaps, incoming bytes are
    // dropped with the newest one rather than marked, so no gap ever goes unmarked.
    static constexpr std::uint32_t MaxGaps = 8;

    std::uint32_t usedLocked() const;
    std::uint32_t pushLocked(const void* Buffer, std::uint32_t n);
    std::uint32_t copyOut(void* Buffer, std::uint32_t n) const;
    void dropLocked(std::uint32_t n);
    void resetLocked();

    mutable std::mutex mutex_;
    std::unique_ptr<std::uint8_t[]> storage_;
    std::uint32_t size_ = 0;
    std::uint32_t head_ = 0; // next byte to take
    std::uint32_t tail_ = 0; // next free byte
    std::uint64_t pushed_ = 0;
    std::uint64_t popped_ = 0;
    std::array<Gap, MaxGaps> gaps_{};
    std::uint32_t firstGap_ = 0;
    std::uint32_t gapCount_ = 0;
    std::uint64_t reachedGap_ = 0; // lost bytes of gaps the reader has reached, not yet taken
    std::uint64_t dropped_ = 0;
};
