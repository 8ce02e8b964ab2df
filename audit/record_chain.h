// The chain beside one record file, <record file>.chain: a header, then one entry per record line
// written, each holding H_n over the line's bytes and the entry's own fields, and seals now and
// then. The record line is always written first, its entry second, so a program stopped in
// between leaves one record line without an entry, which the next opening chains, marked "late".
#pragma once

#include "chain_check.h"
#include "digest.h"
#include "epoch_key.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

std::string chainPathOf(const std::string& RecordPath);
// Where a chain of the older form is kept when its file is taken up again: the new chain begins
// over the file as it stands, and the old one still checks what it sealed.
std::string olderChainPathOf(const std::string& RecordPath);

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
        // A new chain was begun (its head is H_0), and why when it replaced one of the older form.
        bool begun = false;
        std::string olderChainKept;
    };
    // One seal written: its epoch, the last line it covers and that line's head.
    struct Sealed {
        std::uint64_t epoch = 0;
        std::uint64_t line = 0;
        Digest head{};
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
    // Seals what is not yet sealed, one seal per epoch its entries are dated in, each with that
    // epoch's key, and makes the seals durable. An epoch whose key can no longer be had is
    // sealed with the oldest key there is and said in Reason: the verifier then names the lines.
    bool sealPending(const EpochClock& Clock, const EpochKeySource& Keys,
                     std::chrono::system_clock::time_point Now, std::vector<Sealed>& Done,
                     std::string& Reason);
    void close();

    bool isOpen() const { return descriptor >= 0; }
    const std::string& recordPath() const { return record; }
    // The record file's line number of the last chained line, and its head.
    std::uint64_t lastLine() const { return line; }
    const Digest& head() const { return current; }
    // The oldest time (Unix seconds) not yet sealed; nothing when all is.
    std::optional<std::int64_t> oldestUnsealed() const;
    std::uint64_t device() const { return recordDevice; }
    std::uint64_t inode() const { return recordInode; }
    // Whether Path is still the very file this chain follows, at the size chained: the same file,
    // not one put in its place, and nothing added or cut behind the chain's back.
    bool follows(const std::string& Path) const;

private:
    struct Pending {
        std::int64_t time;
        std::uint64_t line;
        Digest head;
    };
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
    std::vector<Pending> pending;
    // A failed entry leaves a record line unchained: the next append takes up the file afresh.
    bool behind = false;
    std::string program;
};
