// The highest seq that may have gone out, in a small file of its own whose space is taken when it
// is made: a disk that fills later still takes its rewrites in place, so numbering never goes back
// even for readings that only memory holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class SeqReserve {
public:
    // Opens the file at `path`, making it (0600, its space allocated) when missing; nothing, and
    // the reason (UTF-8), when it cannot be had.
    static std::unique_ptr<SeqReserve> open(const std::string& path, std::string& why);
    ~SeqReserve();
    SeqReserve(const SeqReserve&) = delete;
    SeqReserve& operator=(const SeqReserve&) = delete;

    // The record did not read back whole (a write cut short): what it held is unknown until the
    // next record.
    bool damaged() const { return damaged_; }
    // No seq above this one was given out before it was recorded; 0 for a new file.
    std::uint64_t recorded() const { return recorded_; }
    // Records `seq` as the highest that may go out; false, with the old record kept in force,
    // when the write failed. One thread at a time.
    bool record(std::uint64_t seq);
    // Makes the record last through a power cut; nothing to do when it has not changed.
    bool sync();
    // The highest seq recorded that a power cut cannot take back.
    std::uint64_t synced() const { return synced_; }

private:
    SeqReserve() = default;
    int fd_ = -1;
    std::atomic<bool> damaged_{false};
    std::atomic<std::uint64_t> recorded_{0};
    std::atomic<std::uint64_t> synced_{0};
};
