// Checking a record file against its chain, its seals and a head witnessed elsewhere: one verdict,
// naming the first place where the two part ways.
#pragma once

#include "chain_text.h"
#include "digest.h"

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
    chainDamaged,
    headMismatch,
    sealMismatch,
    unsealed,
};

struct ChainVerdict {
    ChainFinding finding = ChainFinding::intact;
    // One clear sentence, UTF-8.
    std::string text;
    // The first record line (numbered in the record file) that does not match; 0 when none.
    std::uint64_t line = 0;
    // What agrees: the record file's bytes through the last chained line, and that line's head.
    std::uint64_t prefixLines = 0;
    std::uint64_t chainedLines = 0;
    std::uint64_t chainedEnd = 0;
    Digest head{};
    // Record lines after the chained ones (an unchained tail).
    std::uint64_t tailLines = 0;

    // 0 intact, 1 not intact.
    int exitStatus() const { return finding == ChainFinding::intact ? 0 : 1; }
};

struct ChainCheckOptions {
    // K_0: with it the seals are checked, and a chain with none is "unsealed".
    std::optional<Digest> key;
    // A head witnessed off the machine: the record line number and H at that line.
    std::optional<std::pair<std::uint64_t, Digest>> witness;
    // The record file's own name: a chain begun for another name is told (a copy renamed, or one
    // file passed off as another).
    std::optional<std::string> fileName;
};

ChainVerdict checkChain(std::string_view Record, std::string_view Chain,
                        const ChainCheckOptions& Options = {});

// The verdict on a record file that has a chain beside it (read from RecordPath + ".chain");
// nothing when it has none.
std::optional<ChainVerdict> verdictBeside(const std::string& RecordPath, std::string_view Record);

// The epoch's key: K_0 hashed Epoch times. Nothing beyond a sane number of epochs.
std::optional<Digest> epochKey(const Digest& Key0, std::uint64_t Epoch);
inline constexpr std::uint64_t MaxEpoch = 10'000'000;
