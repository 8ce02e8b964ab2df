/*
 * Keeps a bounded byte ring whose bytes are numbered from the queue's start by pushed_ and
 * popped_, so gaps can be placed by byte number and survive wrapping. push and receive copy in at
 * tail_; receive hands what did not fit to dropLocked, which records a gap at pushed_. pop copies
 * out at head_, retires a gap once popped_ reaches it by adding its loss to reachedGap_ for
 * takeGap, and stops at the next one. Public calls take mutex_; the *Locked helpers and copyOut
 * expect it held.
 */
#include "byte_queue.h"

#include <algorithm>
#include <cstring>
#include <new>

// Allocates outside the lock so neither side waits on it; a failed allocation turns Size to 0,
// leaving the queue without storage. resetLocked leaves reachedGap_ alone, so it is cleared here,
// while dropped_ keeps counting.
bool ByteQueue::resize(int Size) {
    std::unique_ptr<std::uint8_t[]> fresh;
    bool ok = true;
    if (Size > 0) {
        fresh.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(Size)]);
        ok = fresh != nullptr;
        if (!ok)
            Size = 0;
    }
    // Holds the previous buffer until the lock is released, so it is freed outside the lock.
    std::unique_ptr<std::uint8_t[]> old;
    {
        std::lock_guard lock(mutex_);
        old = std::move(storage_);
        storage_ = std::move(fresh);
        size_ = Size > 0 ? static_cast<std::uint32_t>(Size) : 0;
        resetLocked();
        reachedGap_ = 0;
    }
    return ok;
}

bool ByteQueue::hasStorage() const {
    std::lock_guard lock(mutex_);
    return size_ > 0;
}

int ByteQueue::size() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(size_);
}

std::uint32_t ByteQueue::usedLocked() const {
    // Wrapped case: size_ 8, head_ 6, tail_ 2 gives 8 - 6 + 2 = 4 bytes.
    return tail_ >= head_ ? tail_ - head_ : size_ - head_ + tail_;
}

void ByteQueue::resetLocked() {
    head_ = tail_ = 0;
    pushed_ = popped_ = 0;
    firstGap_ = gapCount_ = 0;
}

std::uint32_t ByteQueue::push(const void* Buffer, std::uint32_t n) {
    std::lock_guard lock(mutex_);
    return pushLocked(Buffer, n);
}

std::uint32_t ByteQueue::pushLocked(const void* Buffer, std::uint32_t n) {
    if (size_ == 0)
        return 0;
    // The one unused byte: with size_ 8 and 3 bytes queued, at most 4 are taken.
    n = std::min(n, size_ - 1 - usedLocked());
    if (n == 0)
        return 0;
    const auto* src = static_cast<const std::uint8_t*>(Buffer);
    // Fills up to the storage's end, then wraps. With size_ 8, tail_ 6 and n 4: 2 bytes at 6..7, 2
    // at 0..1, tail_ becomes 2.
    const std::uint32_t first = std::min(n, size_ - tail_);
    std::memcpy(storage_.get() + tail_, src, first);
    std::memcpy(storage_.get(), src + first, n - first);
    tail_ = (tail_ + n) % size_;
    pushed_ += n;
    return n;
}

ByteQueue::Fill ByteQueue::receive(const void* Buffer, std::uint32_t n) {
    std::lock_guard lock(mutex_);
    if (size_ == 0)
        return {};
    Fill fill;
    fill.before = usedLocked();
    const std::uint32_t taken = pushLocked(Buffer, n);
    // After the push, so the gap lands at pushed_, past the bytes just taken.
    if (taken < n)
        dropLocked(n - taken);
    fill.after = usedLocked();
    fill.capacity = size_ - 1;
    return fill;
}

// The gap goes after the last byte queued. Consecutive drops with nothing queued between them
// are one gap.
void ByteQueue::dropLocked(std::uint32_t n) {
    dropped_ += n;
    if (gapCount_ > 0) {
        Gap& newest = gaps_[(firstGap_ + gapCount_ - 1) % MaxGaps];
        // Example: newest.at 100, pushed_ 130, size_ 64, tail_ 10 gives after 30, tail_ (10 + 64 -
        // 30) % 64 = 44 and pushed_ 100.
        if (newest.at != pushed_ && gapCount_ == MaxGaps) {
            // No mark left: the bytes queued after the newest gap are dropped with it.
            const auto after = static_cast<std::uint32_t>(pushed_ - newest.at);
            tail_ = (tail_ + size_ - after) % size_;
            pushed_ = newest.at;
            dropped_ += after;
            newest.lost += after;
        }
        // After that rollback this always holds, so a full gap list never grows.
        if (newest.at == pushed_) {
            newest.lost += n;
            return;
        }
    }
    gaps_[(firstGap_ + gapCount_) % MaxGaps] = Gap{pushed_, n};
    ++gapCount_;
}

std::uint32_t ByteQueue::copyOut(void* Buffer, std::uint32_t n) const {
    if (size_ == 0)
        return 0;
    n = std::min(n, usedLocked());
    if (n == 0)
        return 0;
    auto* dst = static_cast<std::uint8_t*>(Buffer);
    const std::uint32_t first = std::min(n, size_ - head_);
    std::memcpy(dst, storage_.get() + head_, first);
    std::memcpy(dst + first, storage_.get(), n - first);
    return n;
}

std::uint32_t ByteQueue::pop(void* Buffer, std::uint32_t n) {
    if (n == 0)
        return 0;
    std::lock_guard lock(mutex_);
    // Retires at most one gap per pop; no two gaps share a position, because dropLocked merges
    // drops with nothing queued between them.
    if (gapCount_ > 0 && gaps_[firstGap_].at == popped_) {
        reachedGap_ += gaps_[firstGap_].lost;
        firstGap_ = (firstGap_ + 1) % MaxGaps;
        --gapCount_;
    }
    if (gapCount_ > 0)
        n = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, gaps_[firstGap_].at - popped_));
    // copyOut only copies; head_ and popped_ move here.
    n = copyOut(Buffer, n);
    if (n > 0) {
        head_ = (head_ + n) % size_;
        popped_ += n;
    }
    return n;
}

std::uint64_t ByteQueue::takeGap() {
    std::lock_guard lock(mutex_);
    const std::uint64_t lost = reachedGap_;
    reachedGap_ = 0;
    return lost;
}

std::uint64_t ByteQueue::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

// A gap among the bytes thrown away still stands between what was read before and what comes
// next.
void ByteQueue::clear() {
    std::lock_guard lock(mutex_);
    // resetLocked then clears the gaps and the byte counts but keeps reachedGap_ and dropped_.
    for (std::uint32_t i = 0; i < gapCount_; ++i)
        reachedGap_ += gaps_[(firstGap_ + i) % MaxGaps].lost;
    resetLocked();
}

std::uint32_t ByteQueue::used() const {
    std::lock_guard lock(mutex_);
    return size_ == 0 ? 0 : usedLocked();
}

std::uint32_t ByteQueue::capacity() const {
    std::lock_guard lock(mutex_);
    return size_ == 0 ? 0 : size_ - 1;
}
