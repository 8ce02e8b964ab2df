/*
 * Keeps a fixed ring of package records, each RecordSize bytes: a TCommPackageHead header, then
 * the payload. Put fills the slot at WriteIndex and only then publishes it with a release store,
 * so a reader acquiring WriteIndex sees the payload; one slot stays empty so full and empty
 * differ. TAutoResetEvent is a latched signal: Set wakes one waiter, and a successful Wait
 * consumes it.
 */
#include "Tcommpkg.h"

#include "byte_runs.h"

#include <algorithm>
#include <chrono>
#include <cstring>

void TCommPackageQueue::Resize(std::uint32_t Slots, std::int32_t Size) {
    // At least 2 slots, since one always stays empty.
    const std::uint32_t slots = std::max<std::uint32_t>(Slots, 2);
    const std::int32_t size = std::max<std::int32_t>(Size, 32);
    // Allocate before touching anything, so a failure leaves the old ring usable.
    auto storage = std::make_unique<std::uint8_t[]>(std::size_t(slots) * std::size_t(size));
    Buffer = std::move(storage);
    SlotCount = slots;
    RecordSize = size;
    // Every package queued before is lost.
    Clear();
}

void TCommPackageQueue::Clear() {
    ReadIndex.store(0, std::memory_order_release);
    WriteIndex.store(0, std::memory_order_release);
}

std::uint32_t TCommPackageQueue::PayloadCapacity() const {
    return std::uint32_t(RecordSize) - TCommPackageHead::HeaderSize;
}

bool TCommPackageQueue::Put(const std::uint8_t* Payload, std::uint32_t Length) {
    if (SlotCount == 0)
        return false;
    const std::uint32_t w = WriteIndex.load(std::memory_order_relaxed);
    const std::uint32_t next = nextSlot(w);
    // Full when advancing would meet the reader: a refused package is counted in DroppedCount, not
    // queued.
    if (next == ReadIndex.load(std::memory_order_acquire)) {
        DroppedCount.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // A longer payload is cut to the slot's capacity and still reported as put.
    const std::uint32_t n = std::min(Length, PayloadCapacity());
    TCommPackageHead slot{Buffer.get() + std::size_t(w) * std::size_t(RecordSize)};
    slot.SetLength(n);
    // Only the payload: the slot's bytes past it have no meaning.
    copyBytes(slot.Data(), Payload, n);
    WriteIndex.store(next, std::memory_order_release);
    return true;
}

std::uint32_t TCommPackageQueue::Count() const {
    if (SlotCount == 0)
        return 0;
    const std::uint32_t w = WriteIndex.load(std::memory_order_acquire);
    const std::uint32_t r = ReadIndex.load(std::memory_order_acquire);
    // Wrapped example: SlotCount 4, w 1, r 3 gives (1 + 4 - 3) % 4 = 2.
    return (w + SlotCount - r) % SlotCount;
}

bool TCommPackageQueue::Full() const {
    return SlotCount != 0 && Count() == SlotCount - 1;
}

void TAutoResetEvent::Set() {
    {
        std::lock_guard<std::mutex> lock(m_);
        signalled_ = true;
    }
    // Notifies after the lock is released; signalled_ stays set, so a Set before any Wait is not
    // lost.
    cv_.notify_one();
}

bool TAutoResetEvent::Wait(std::uint32_t TimeoutMs, bool Timed) {
    std::unique_lock<std::mutex> lock(m_);
    if (Timed) {
        if (!cv_.wait_for(lock, std::chrono::milliseconds(TimeoutMs),
                          [this] { return signalled_; }))
            return false;
    } else {
        cv_.wait(lock, [this] { return signalled_; });
    }
    // Only a successful wait clears the signal, so each Set releases a single Wait.
    signalled_ = false;
    return true;
}
