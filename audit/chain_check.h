// Checking a record file against its chain, its seals and heads witnessed elsewhere: one verdict,
// naming the first place where the two part ways. Both files are read as streams: memory grows
// with the number of lines (a head and a time each), never with a line's length.
#pragma once

#include "chain_text.h"
#include "digest.h"
#include "epoch_key.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The chain file as read: its header, entries and seals in order, up to its last whole line.
struct ParsedChain {
    std::optional<ChainHeader> header;
    std::vector<ChainEntry> entries;
    std::vector<SealEntry> seals;
    // Bytes up to the end of the last whole line: an unfinished last line is a write cut off.
    std::uint64_t wholeBytes = 0;
    // The chain file's own line number (1 = header) of the first line that does not read; 0 if
    // none.
    std::uint64_t damagedAt = 0;
};

ParsedChain parseChain(std::string_view Chain);

enum class ChainFinding {
    intact,
    unchainedTail,
    altered,
    deleted,
    inserted,
    swapped,
    cutShort,
    prefixAltered,
    headerAltered,
    chainDamaged,
    headMismatch,
    addedAfterClose,
    sealMismatch,
    datedBeforeEpoch,
    unsealed,
    cannotCheck,
};

// A head known from elsewhere: --head, the trail's chain-seal entries, a broker's message.
struct WitnessedHead {
    std::uint64_t line = 0;
    Digest head{};
    // Who saw it, as the verdict names it: "the witnessed head", "the trail's chain-seal of …".
    std::string by = "the witnessed head";
};

struct ChainVerdict {
    ChainFinding finding = ChainFinding::intact;
    // One clear sentence, UTF-8, with no control character in it.
    std::string text;
    // The first record line (numbered in the record file) that does not match; 0 when none.
    std::uint64_t line = 0;
    // What agrees: the record file's bytes through the last chained line, and that line's head.
    std::uint64_t prefixLines = 0;
    std::uint64_t chainedLines = 0;
    std::uint64_t chainedEnd = 0;
    Digest head{};
    // H_0, the hash of the chain's header.
    Digest head0{};
    int version = ChainVersion;
    // Record lines after the chained ones (an unchained tail).
    std::uint64_t tailLines = 0;
    // The last line a seal covers, and (when asked for) the entries after it, which are still to
    // be sealed: their times (Unix seconds) and heads. The header's comes first when no seal
    // covers it.
    std::optional<std::uint64_t> sealedLine;
    std::vector<std::pair<std::int64_t, Digest>> unsealed;

    // 0 intact, 1 not intact, 2 cannot check.
    int exitStatus() const {
        return finding == ChainFinding::intact ? 0 : finding == ChainFinding::cannotCheck ? 2 : 1;
    }
};

struct ChainCheckOptions {
    // K_0 (with its epochs' clock): with it the seals are checked, and a chain with none is
    // "unsealed".
    std::optional<VerificationKey> key;
    std::vector<WitnessedHead> witnesses;
    // The record file's own name: a chain begun for another name is told (a copy renamed, or one
    // file passed off as another).
    std::optional<std::string> fileName;
    // The epoch the machine's sealing state has reached: lines dated before it can no longer be
    // sealed, so any left unsealed were not sealed when they should have been.
    std::optional<std::uint64_t> keyEpoch;
    // The line at which the program last closed the file (the trail's last mark for it): lines
    // after it were not written by the program.
    std::optional<std::uint64_t> closedAt;
    // Whether the verdict lists the entries not yet sealed (the program seals them).
    bool listUnsealed = false;
};

ChainVerdict checkChain(std::string_view Record, std::string_view Chain,
                        const ChainCheckOptions& Options = {});
// The same over two open files, read in pieces.
ChainVerdict checkChainFiles(int Record, int Chain, const ChainCheckOptions& Options = {});

// The verdict on a record file that has a chain beside it (read from RecordPath + ".chain");
// nothing when it has none.
std::optional<ChainVerdict> verdictBeside(const std::string& RecordPath, std::string_view Record);

// A record line as a verdict quotes it: GBK shown as UTF-8, control characters as \xNN, and cut
// at a readable length.
std::string quotedLine(std::string_view Line);
