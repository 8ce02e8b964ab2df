// The readings not yet acknowledged by the broker, each with its seq: in the spool, or in memory
// while the spool cannot take them (it cannot be opened, or the disk is full). Readings in memory
// always come after those in the spool, so seq order is sending order.
#pragma once

#include "seq_reserve.h"
#include "spool.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A problem, told once per kind until that kind is allowed again (UTF-8).
using ReportOnce = std::function<void(const std::string& kind, const std::string& text)>;

class Backlog {
public:
    // Readings held in memory at most; beyond it the oldest go.
    static constexpr std::size_t MemoryLimit = 100000;
    // Seqs recorded ahead of the last given out, so that the record is rewritten seldom and is
    // on disk before the spool fails: the numbers a kill can skip at most.
    static constexpr std::uint64_t ReserveStep = 1000;

    // Without a spool every reading is held in memory, numbered from `firstSeq` on; with one,
    // numbering goes on above the spool's highest seq, the reserve's record and `firstSeq`. With a
    // spool but no reserve, a reading the spool cannot take is dropped and counted: a number that
    // went out from memory alone would be given again by the next start.
    Backlog(std::unique_ptr<Spool> spool, std::unique_ptr<SeqReserve> reserve,
            std::uint64_t firstSeq, std::uint64_t limitRows, std::uint64_t limitBytes,
            ReportOnce report);

    bool hasSpool() const { return spool_ != nullptr; }
    Spool* spool() { return spool_.get(); }

    // The window's thread: numbers the payload made by `payloadFor` and keeps it.
    std::uint64_t add(const std::function<std::string(std::uint64_t seq)>& payloadFor);
    std::uint64_t lastSeq() const { return nextSeq_ - 1; }
    // Every reading numbered up to this one is held, or was before it was acknowledged or dropped
    // (in this run or an earlier one): lastSeq() runs ahead by a reading while it is being kept.
    std::uint64_t keptThrough() const { return keptThrough_; }

    // The publisher's thread.
    // Moves readings held in memory into the spool once it takes them again; true when it took
    // them all and the spool is in use again.
    bool moveToSpool();
    // Drops the oldest readings beyond the bound.
    void applyBound();
    std::vector<SpooledReading> after(std::uint64_t seq, std::size_t limit);
    // The last after() left readings in memory behind, their numbers not yet synced.
    bool withheld() const { return withheld_; }
    void removeThrough(std::uint64_t seq);

    std::uint64_t held() const;
    // Readings held in memory alone, which a kill would lose.
    std::uint64_t inMemory() const;
    // The spool's last failure was a full disk.
    bool diskFull() const { return diskFull_; }
    // Makes the reserve's record last through a power cut; readings in memory go out only up to
    // what it holds.
    void syncReserve();
    // For a normal close: the record comes down to the last seq given out, so that the next start
    // goes on from there without a gap.
    void recordLastSeq();
    // Readings wait in memory for a spool that failed to take them.
    bool waitingForSpool() const { return spoolFailing_; }
    std::uint64_t dropped() const { return dropped_; }
    // Drops not yet told; zero afterwards.
    std::uint64_t takeUntoldDrops() { return untoldDrops_.exchange(0); }

    // Readings that reached the spool from memory, to tell the spool works again.
    std::uint64_t movedToSpool() const { return moved_; }

private:
    bool numberRecorded(std::uint64_t seq) const;

    std::unique_ptr<Spool> spool_;
    std::unique_ptr<SeqReserve> reserve_;
    std::uint64_t limitRows_;
    std::uint64_t limitBytes_;
    ReportOnce report_;
    std::atomic<std::uint64_t> nextSeq_;
    std::atomic<std::uint64_t> keptThrough_;
    mutable std::mutex memoryLock_;
    std::deque<SpooledReading> memory_;
    // Set while readings wait in memory for the spool: later readings queue behind them.
    std::atomic<bool> spoolFailing_{false};
    std::atomic<bool> diskFull_{false};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> untoldDrops_{0};
    std::uint64_t moved_ = 0;
    bool withheld_ = false;
};
