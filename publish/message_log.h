// Keyed entries kept in one append-only file: each change appends one record. Records gather in
// memory and reach the file together at flush(), or once they fill FlushBound, so a batch of
// messages costs one write() instead of one per change. A crash loses only the records after the
// last flush; the file then holds an earlier state of the store, which at worst sends a message
// again. A caller that must not lose an entry flushes before it relies on it.
// Values are held in memory up to a bound, beyond which they are read back from the file: a long
// outage's backlog stays on disk.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class MessageLog {
public:
    // Opens or creates the file and replays it. A record cut short or garbled by a crash ends the
    // replay and is cut off, so that later records are never written behind it.
    explicit MessageLog(std::string path);
    // Flushes what is still in memory.
    ~MessageLog();
    MessageLog(const MessageLog&) = delete;
    MessageLog& operator=(const MessageLog&) = delete;

    // Empty when the file is usable (UTF-8 otherwise).
    const std::string& problem() const { return problem_; }

    // The value is the parts one after the other.
    bool put(std::string_view key, const std::vector<std::string_view>& parts);
    std::optional<std::string> get(std::string_view key) const;
    bool remove(std::string_view key);
    bool contains(std::string_view key) const;
    std::vector<std::string> keys() const;
    bool clear();
    // Writes the records not yet on file. On a failure they stay in memory for the next try and
    // `why` names the file and the reason (UTF-8).
    bool flush(std::string& why);

    // The log's length, written or not, to see it shrink when dead records are dropped.
    std::uint64_t fileSize() const;

    // Below this the file is never rewritten: dead records cost only disk space.
    static constexpr std::uint64_t CompactFloor = 1 << 20;
    static constexpr std::uint64_t MemoryLimit = 4 << 20;
    // Unflushed records beyond this are written at once: a long delivery with no caller flushing
    // neither grows memory nor leaves much to send again after a crash.
    static constexpr std::size_t FlushBound = 64 << 10;

private:
    struct Extent {
        std::uint64_t offset; // of the value
        std::uint32_t length;
        std::uint64_t recordSize;
        std::optional<std::string> value;
    };
    void replay();
    bool append(char type, std::string_view key, const std::vector<std::string_view>& parts,
                std::string* record);
    bool flushLocked(std::string& why);
    bool readValue(const Extent& extent, std::string& value) const;
    void forget(const Extent& extent);
    void compactIfMostlyDead();
    bool compact();

    std::string path_;
    std::string problem_;
    int fd_ = -1;
    // The log's length with the records not yet on file; the file ends at `written_`.
    std::uint64_t end_ = 0;
    std::uint64_t written_ = 0;
    std::string unwritten_;
    std::uint64_t liveBytes_ = 0;
    std::uint64_t heldBytes_ = 0;
    std::uint64_t compactFloor_ = CompactFloor;
    std::unordered_map<std::string, Extent> index_;
    mutable std::mutex lock_;
};
