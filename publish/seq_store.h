// Message numbers that count up per client id across restarts, kept in a file.
#pragma once

#include <cstdint>
#include <string>

// Numbers are reserved in blocks: the file holds the start of the next block, replaced atomically
// before any number of the current one is handed out. A crash skips the rest of a block but never
// hands a number out twice.
class SeqStore {
public:
    static constexpr std::uint64_t BlockSize = 1000;

    explicit SeqStore(std::string path);

    // The next number; nothing (0) when the file cannot be written, as numbers that cannot be
    // kept could repeat after a restart.
    std::uint64_t next();
    // Why the last reservation failed, or why the file was not usable as it stood (UTF-8).
    const std::string& problem() const { return problem_; }

private:
    bool reserve(std::uint64_t blockStart);
    std::string path_;
    std::string problem_;
    std::uint64_t next_ = 0;
    std::uint64_t blockEnd_ = 0;
};
