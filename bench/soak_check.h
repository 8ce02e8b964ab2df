// The soak's correctness check: the weight replies the balance sent and the window had to accept,
// read back from the simulator's frame log, against the weight fields of the record file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct SentWeight {
    double seconds;   // since the simulator started, from its log
    std::string text; // as the window shows it
};

struct SimLogSummary {
    std::size_t commands = 0;    // rx frames
    std::size_t replies = 0;     // tx frames
    std::size_t noiseBursts = 0; // noise entries
    std::size_t otherFrames = 0; // frames cut from the stream that are not weight replies
    std::vector<SentWeight> weights;
    std::vector<double> commandSeconds;
    // From each request to the end of the reply after it, as the simulator saw them.
    std::vector<double> turnaroundSeconds;
};

// Cuts frames out of everything the simulator put on the line (noise and replies, in order) by
// the per-byte rules of the window's receiver, with its package size; every 11-byte payload is a
// weight reply the window accepts. Nothing, with a reason in `error`, when the log is unreadable.
std::optional<SimLogSummary> readSimLog(const std::string& path, std::uint32_t packageSize,
                                        std::string& error);

// The "重量:" field of every line, in order. A line without the field or without its CR LF
// gives its raw bytes prefixed with "?" so that it shows as a mismatch.
std::optional<std::vector<std::string>> readRecordWeights(const std::string& path,
                                                          std::string& error);

struct RecordComparison {
    std::size_t lines = 0;
    std::size_t expected = 0;
    std::size_t missing = 0;
    std::size_t doubled = 0;
    // Lines in the wrong place or with a text no reply had there.
    std::size_t outOfOrder = 0;
    // The first few disagreements, for a person to follow up in the log.
    std::vector<std::string> notes;

    bool ok() const { return lines == expected && missing == 0 && doubled == 0 && outOfOrder == 0; }
};

// Walks both sequences in step. Weights repeat (the reading drifts by a few steps), so a skip is
// taken only where the lines after it agree again for a stretch.
RecordComparison compareRecord(const std::vector<SentWeight>& expected,
                               const std::vector<std::string>& recorded);

// "record file: N lines, N expected, 0 missing, 0 doubled, 0 out of order"
std::string summaryLine(const RecordComparison& c);
