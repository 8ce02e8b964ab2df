// Readings waiting for the broker, kept in SQLite (WAL) so that a kill at any instant loses none
// that were handed in. One thread inserts (the window's), one other does all the rest.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

struct SpooledReading {
    std::uint64_t seq = 0;
    std::string payload;
};

class Spool {
public:
    // Opens or creates the database at `path` (0600); nothing, and the reason (UTF-8), when it
    // cannot be used.
    static std::unique_ptr<Spool> open(const std::string& path, std::string& why);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    // The highest seq this spool ever held, kept even when its row is gone; 0 for a new spool.
    std::uint64_t highestSeq() const { return highestSeq_; }
    // Readings and payload bytes held; the rows an earlier run left are counted once
    // countKept() ran.
    std::uint64_t rows() const { return rows_; }
    std::uint64_t bytes() const { return bytes_; }

    // The inserting thread: one reading in a transaction of its own. A failure leaves the reading
    // with the caller; `why` tells (UTF-8).
    bool insert(std::uint64_t seq, std::string_view payload, std::string& why);
    // The last insert that failed found the disk full.
    bool diskFull() const { return full_; }

    // The other thread.
    void countKept();
    // Moves the readings a spool of an earlier version kept into the current table, in short
    // transactions (at most `steps` of them), so that an insert never waits long; true once none
    // is left there. Nothing may be sent before: the earlier readings come first by seq.
    bool takeInEarlierReadings(std::size_t steps = SIZE_MAX);
    // Readings whose seq is not yet held are added, in one transaction; numbering will go on above
    // `usedSeq` too.
    bool insertAll(const std::vector<SpooledReading>& readings, std::string& why,
                   std::uint64_t usedSeq = 0);
    // Up to `limit` readings above `seq`, in seq order.
    std::vector<SpooledReading> after(std::uint64_t seq, std::size_t limit);
    bool removeThrough(std::uint64_t seq);
    // Removes up to `count` of the oldest readings; how many went.
    std::uint64_t removeOldest(std::uint64_t count);
    // Makes every committed reading last through a power cut: the log is synced, and copied
    // into the database once it has grown. Nothing to do when nothing was committed since. On a
    // disk with little room left, and once the spool is empty, the log is copied and cut back.
    bool sync();
    // A commit of either thread since the last sync() that succeeded.
    bool unsynced() const { return commits_ != syncedCommits_; }
    // Only the log synced: quick, for a close.
    bool syncLog();

private:
    Spool() = default;
    bool prepare(std::string& why);
    bool upgradeSchema();
    std::uint64_t highestKept();
    sqlite3_stmt* statement(const char* sql, sqlite3* db);
    bool execute(sqlite3_stmt* step);
    bool syncCommitted();
    bool spaceIsLow() const;
    bool isFull(sqlite3* db) const;
    bool moveEarlierStep(bool& done);
    std::string problemOf(sqlite3* db) const;

    std::string path_;
    // The inserting thread's connection, and the other thread's.
    sqlite3* writer_ = nullptr;
    sqlite3* reader_ = nullptr;
    // SQLite would make a second writer sleep a whole millisecond at least; a lock of ours wakes
    // it as soon as the first is done.
    std::mutex writeLock_;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* insertIgnored_ = nullptr;
    sqlite3_stmt* after_ = nullptr;
    sqlite3_stmt* removeThrough_ = nullptr;
    sqlite3_stmt* oldest_ = nullptr;
    sqlite3_stmt* mark_ = nullptr;
    std::uint64_t highestSeq_ = 0;
    // The highest seq committed; only the writers, under writeLock_, touch it.
    std::uint64_t highestWritten_ = 0;
    // An earlier version's table, with its own numbering, is still to be emptied.
    bool earlierKept_ = false;
    std::atomic<std::uint64_t> rows_{0};
    std::atomic<std::uint64_t> bytes_{0};
    std::uint64_t lastRemoved_ = 0;
    std::uint64_t estimatedRows_ = 0;
    std::atomic<bool> full_{false};
    // Frames in the log after the last commit of either connection, and the commits so far.
    std::atomic<int> logFrames_{0};
    std::atomic<std::uint64_t> commits_{0};
    std::atomic<std::uint64_t> syncedCommits_{0};
    // Frames: 1 MiB and 4 MiB of the 1 KiB pages of a new spool, four times that with the 4 KiB
    // pages of an earlier one.
    static constexpr int CheckpointFrames = 1024;
    static constexpr int LogFramesBound = 4096;
    // Below this much free space the log is cut back at every sync: on a small disk it would
    // otherwise take all the room before it ever grew to the frames above.
    static constexpr unsigned long long LowSpace = 8ull << 20;
};
