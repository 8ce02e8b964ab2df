// What the trail says about each record file's chain: where it began, each seal, each close. (A
// file found changed is entered too, but what was found is no mark: it never stands for what the
// program wrote.) The program compares a file it takes up with the last of these; the
// verifier checks a file against all of them.
#pragma once

#include "digest.h"
#include "json_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ChainMark {
    // "chain-begun", "chain-seal" or "chain-close".
    std::string event;
    std::string path;
    std::string time;
    std::uint64_t line = 0;
    Digest head{};
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// The members of a mark's trail entry after its event.
JsonMembers chainMarkMembers(const ChainMark& Mark);
// The mark a trail line makes, if it makes one.
std::optional<ChainMark> chainMarkOf(std::string_view Line);
// Keeps the marks for one path from the last "chain-begun" on: an older chain's marks (before a
// "覆盖") say nothing about the chain there now.
struct ChainMarks {
    std::string path;
    std::vector<ChainMark> marks;
    void take(std::string_view Line);
};
// The trail's last mark for Path, looked for from its newest month back.
std::optional<ChainMark> lastChainMark(const std::string& Folder, const std::string& Path);
// Chains the last two months of the trail leave open: a run that ended without closing them (a
// kill) may have left lines to seal.
std::vector<ChainMark> chainsLeftOpen(const std::string& Folder);
