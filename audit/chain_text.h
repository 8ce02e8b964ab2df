// The lines of a chain file: a header, one entry per chained record line, and seals. All ASCII,
// one per LF-ended line; names from outside (a file name, a user) are %-escaped so that no byte
// of theirs can break a line or a field.
#pragma once

#include "digest.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// 2: each entry's head covers its time, user, host and flag, and a seal covers its whole line.
// 1: the older form, whose heads cover the record line alone.
inline constexpr int ChainVersion = 2;

struct ChainHeader {
    int version = ChainVersion;
    std::string program;  // "weighdisplay 1.0.0"
    std::string fileName; // the record file's own name, as the file system spells it
    std::string time;     // UTC, when the chain began
    // What the record file held when the chain began: these bytes are not chained line by line.
    std::uint64_t prefixBytes = 0;
    std::uint64_t prefixLines = 0;
    Digest prefixHash{};
};

struct ChainEntry {
    std::uint64_t line = 0; // the record file's line number
    Digest head{};
    std::string time;
    std::string who; // user@host
    // Chained when the program next took the file: it was written but its entry was not.
    bool late = false;
};

// Version 2 carries the time through which it seals (the newest entry it covers, within its
// epoch) and the moment it was made, which may be later: a run's leftover is sealed at the next
// start with its own epoch's key. Version 1 has one time, the moment.
struct SealEntry {
    int version = ChainVersion;
    std::uint64_t epoch = 0;
    std::uint64_t line = 0; // the last line the seal covers
    Digest head{};
    std::string through;
    std::string made;
    Digest mac{};
};

// Without the LF. H_0 is the SHA-256 of exactly these bytes.
std::string headerLine(const ChainHeader& Header);
std::optional<ChainHeader> parseHeader(std::string_view Line);
std::string entryLine(const ChainEntry& Entry);
std::string sealLine(const SealEntry& Seal);
// A line that is neither an entry nor a seal gives monostate.
std::variant<std::monostate, ChainEntry, SealEntry> parseChainLine(std::string_view Line);
// An entry line into Entry, whose strings keep their room: a verifier reads a million of them.
bool parseEntryLine(std::string_view Line, ChainEntry& Entry);

// What an older seal's MAC covers; the same for a record file's chain and the audit trail.
std::string sealMessage(std::uint64_t Epoch, std::uint64_t Line, const Digest& Head,
                        const std::string& Time);
// A seal's MAC under its epoch's key: over its whole line but the MAC, for either version.
Digest sealMac(const SealEntry& Seal, const Digest& Key);

// H_n from H_(n-1): version 2 hashes the entry's fields, an LF, then the record line's bytes
// (the fields hold no LF, so the two cannot be shifted into each other).
Digest entryHead(int Version, const Digest& Previous, const ChainEntry& Entry,
                 std::string_view Line);
// The part hashed before the line in version 2, added to Stream without a copy.
void addEntryFields(Sha256Stream& Stream, const ChainEntry& Entry);

// Unix seconds of a time as utcTimeText writes it; nothing for anything else.
std::optional<std::int64_t> parseUtcTime(std::string_view Text);

// 2026-12-13T05:40:00Z
std::string utcTimeText(std::chrono::system_clock::time_point Time);
// Bytes below 0x21, '%', '|', 0x7f and above are written %XX.
std::string escapeField(std::string_view Bytes);
std::string unescapeField(std::string_view Text);
// The operating system's user and the host, user@host, escaped.
const std::string& userAtHost();
