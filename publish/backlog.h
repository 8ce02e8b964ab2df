// The readings not yet acknowledged by the broker, each with its seq: in the spool, or in memory
// while the spool cannot take them (it cannot be opened, or the disk is full). Readings in memory
// always come after those in the spool, so seq order is sending order.
#pragma once

#include "spool.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class Backlog {
public:
    // Readings held in memory at most; beyond it the oldest go.
    static constexpr std::size_t MemoryLimit = 100000;

    // Without a spool every reading is held in memory, numbered from `firstSeq` on; with one,
    // numbering goes on above both the spool's highest seq and `firstSeq`.
    Backlog(std::unique_ptr<Spool> spool, std::uint64_t firstSeq, std::uint64_t limitRows,
            std::uint64_t limitBytes, std::function<void(const std::string&)> report);

    bool hasSpool() const { return spool_ != nullptr; }
    Spool* spool() { return spool_.get(); }

    // The window's thread: numbers the payload made by `payloadFor` and keeps it.
    std::uint64_t add(const std::function<std::string(std::uint64_t seq)>& payloadFor);
    std::uint64_t lastSeq() const { return nextSeq_ - 1; }
    // Every reading numbered up to this one is held, or was before it was acknowledged or dropped
    // (in this run or an earlier one): lastSeq() runs ahead by a reading while it is being kept.
    std::uint64_t keptThrough() const { return keptThrough_; }

    // The publisher's thread.
    // Moves readings held in memory into the spool once it takes them again.
    void moveToSpool();
    // Drops the oldest readings beyond the bound.
    void applyBound();
    std::vector<SpooledReading> after(std::uint64_t seq, std::size_t limit);
    void removeThrough(std::uint64_t seq);

    std::uint64_t held() const;
    // Readings wait in memory for a spool that failed to take them.
    bool waitingForSpool() const { return spoolFailing_; }
    std::uint64_t dropped() const { return dropped_; }
    // Drops not yet told; zero afterwards.
    std::uint64_t takeUntoldDrops() { return untoldDrops_.exchange(0); }

    // Readings that reached the spool from memory, to tell the spool works again.
    std::uint64_t movedToSpool() const { return moved_; }

private:
    std::unique_ptr<Spool> spool_;
    std::uint64_t limitRows_;
    std::uint64_t limitBytes_;
    std::function<void(const std::string&)> report_;
    std::atomic<std::uint64_t> nextSeq_;
    std::atomic<std::uint64_t> keptThrough_;
    mutable std::mutex memoryLock_;
    std::deque<SpooledReading> memory_;
    // Set while readings wait in memory for the spool: later readings queue behind them.
    std::atomic<bool> spoolFailing_{false};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> untoldDrops_{0};
    std::uint64_t moved_ = 0;
};
