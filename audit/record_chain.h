// The chain beside one record file, <record file>.chain: a header, then one entry per record line
// written, each holding H_n = SHA-256(H_(n-1) || the line's bytes), and seals now and then. The
// record line is always written first, its entry second, so a program stopped in between leaves
// one record line without an entry, which the next opening chains, marked "late".
#pragma once

#include "digest.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

std::string chainPathOf(const std::string& RecordPath);

class RecordChain {
public:
    enum class Start {
        // Check the chain there and go on with it, or begin one over what the file holds.
        carryOn,
        // Begin a new chain over what the file holds now (nothing, once it has been emptied).
        restart,
    };
    struct Opened {
        bool ok = false;
        // The first record line that does not match the chain there; 0 when the trouble is not
        // a mismatch (the chain file cannot be had: Problem says why).
        std::uint64_t mismatchLine = 0;
        std::string problem;
    };

    RecordChain() = default;
    ~RecordChain();
    RecordChain(const RecordChain&) = delete;
    RecordChain& operator=(const RecordChain&) = delete;

    Opened open(const std::string& RecordPath, Start How, const std::string& Program,
                std::chrono::system_clock::time_point Now);
    // After Line (its bytes exactly, CR LF included) has gone into the record file.
    bool append(std::string_view Line, std::chrono::system_clock::time_point Now,
                std::string& Reason);
    // Seals the current head with the epoch's key, and makes the seal durable.
    bool seal(std::uint64_t Epoch, const Digest& Key, std::chrono::system_clock::time_point Now,
              std::string& Reason);
    void close();

    bool isOpen() const { return descriptor >= 0; }
    const std::string& recordPath() const { return record; }
    // The record file's line number of the last chained line, and its head.
    std::uint64_t lastLine() const { return line; }
    const Digest& head() const { return current; }
    // Whether Path is still the very file this chain follows, at the size chained: the same file,
    // not one put in its place, and nothing added or cut behind the chain's back.
    bool follows(const std::string& Path) const;

private:
    bool writeLine(std::string Text, std::string& Reason);
    Opened begin(const std::string& Existing, const std::string& Program,
                 std::chrono::system_clock::time_point Now);

    std::string record;
    int descriptor = -1;
    std::uint64_t chainEnd = 0;
    std::uint64_t line = 0;
    std::uint64_t recordSize = 0;
    std::uint64_t recordDevice = 0;
    std::uint64_t recordInode = 0;
    Digest current{};
    // A failed entry leaves a record line unchained: the next append takes up the file afresh.
    bool behind = false;
    std::string program;
};
