/*
 * Rebuilds, from the simulator's frame log, the weight replies the window should have recorded,
 * and lines them up against the weight fields read from the record file. readSimLog feeds every tx
 * and noise byte, in log order, through one ReferenceReceiver. The receiver's state carries across
 * log lines, so a frame split over several lines or broken by noise is still cut whole.
 * compareRecord then walks both lists, and summaryLine reports its counts.
 */
#include "soak_check.h"

#include "frame_format.h"
#include "record_line.h"
#include "weight_text.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

// A completed frame with a payload of exactly this length is a weight reply; frames of any other
// length only add to otherFrames.
constexpr std::size_t WeightReplyLength = 11;
// Only this many disagreements become notes; the counts keep going past them.
constexpr std::size_t MaxNotes = 10;
// How far a skip may reach, and how many lines after it must agree before it is believed.
constexpr std::size_t Lookahead = 64;
constexpr std::size_t Agreement = 6;

// Written from the frame rules themselves, not from the link's optimised receiver, so that the
// check does not share its faults: an unescaped head starts a frame afresh, the tail ends one,
// the byte after a control byte is payload inside a frame and ignored outside one.
class ReferenceReceiver {
public:
    explicit ReferenceReceiver(std::uint32_t packageSize) : packageSize(packageSize) {}

    // The escape test comes first, so the byte after a control byte is appended even when it has
    // the value of the head, tail or control byte. Outside a frame, append then drops it.
    template <typename OnFrame> void feed(std::uint8_t b, OnFrame&& onFrame) {
        if (escapePending) {
            escapePending = false;
            append(b);
        } else if (b == BalanceFrameHead) {
            inFrame = true;
            payload.clear();
        } else if (b == BalanceFrameCtrl) {
            escapePending = true;
        } else if (b == BalanceFrameTail) {
            if (inFrame)
                onFrame(payload);
            inFrame = false;
            payload.clear();
        } else {
            append(b);
        }
    }

private:
    void append(std::uint8_t b) {
        // Bytes past packageSize are dropped while the frame stays open, so an over-long frame is
        // still delivered, cut to its first packageSize bytes.
        if (inFrame && payload.size() < packageSize)
            payload.push_back(static_cast<char>(b));
    }

    std::uint32_t packageSize;
    bool inFrame = false;
    bool escapePending = false;
    std::string payload;
};

std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

// Six decimals: 1.5 becomes "1.500000 s".
std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f s", s);
    return text;
}

} // namespace

std::optional<SimLogSummary> readSimLog(const std::string& path, std::uint32_t packageSize,
                                        std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read the simulator's log " + path;
        return std::nullopt;
    }
    SimLogSummary summary;
    ReferenceReceiver receiver(packageSize);
    std::string line;
    std::size_t lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        std::istringstream fields(line);
        double at = 0;
        std::string direction;
        if (!(fields >> at >> direction)) {
            error = path + ":" + std::to_string(lineNo) + ": not a frame line";
            return std::nullopt;
        }
        // rx lines are only counted and timed, and their bytes never reach the receiver, so
        // commands cannot mix into the replies' frames.
        if (direction == "rx") {
            ++summary.commands;
            summary.commandSeconds.push_back(at);
            continue;
        }
        if (direction == "tx") {
            ++summary.replies;
            // A reply before any command gets no turnaround. Otherwise it is measured from the
            // latest command: rx at 10.0 and tx at 10.035 gives 0.035 s.
            if (!summary.commandSeconds.empty())
                summary.turnaroundSeconds.push_back(at - summary.commandSeconds.back());
        } else if (direction == "noise")
            ++summary.noiseBursts;
        else {
            error = path + ":" + std::to_string(lineNo) + ": unknown direction " + direction;
            return std::nullopt;
        }
        unsigned byte = 0;
        fields >> std::hex;
        // Reads hex bytes until the first field that does not parse. Each finished frame takes the
        // time of the line its tail arrived on.
        while (fields >> byte)
            receiver.feed(static_cast<std::uint8_t>(byte), [&](const std::string& payload) {
                if (payload.size() == WeightReplyLength)
                    summary.weights.push_back({at, rebuildWeightText(payload)});
                else
                    ++summary.otherFrames;
            });
    }
    return summary;
}

std::optional<std::vector<std::string>> readRecordWeights(const std::string& path,
                                                          std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the record file " + path;
        return std::nullopt;
    }
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::string> weights;
    std::size_t from = 0;
    // Splits on CR LF only. Trailing bytes without CR LF become a "?" entry, and an empty file
    // gives no lines.
    while (from < bytes.size()) {
        const std::size_t end = bytes.find("\r\n", from);
        const std::string line =
            bytes.substr(from, end == std::string::npos ? std::string::npos : end - from);
        from = end == std::string::npos ? bytes.size() : end + 2;
        const auto fields = splitRecordLine(line);
        if (end == std::string::npos || !fields)
            weights.push_back("?" + line);
        else
            weights.push_back(std::string(fields->weight));
    }
    return weights;
}

RecordComparison compareRecord(const std::vector<SentWeight>& expected,
                               const std::vector<std::string>& recorded) {
    RecordComparison c;
    c.lines = recorded.size();
    c.expected = expected.size();
    const std::size_t e = expected.size();
    const std::size_t r = recorded.size();
    // Compares up to Agreement pairs, stopping at the end of either list. It is true when none
    // differ, so near an end fewer lines need to agree, and past one it is always true.
    const auto agree = [&](std::size_t i, std::size_t j) {
        for (std::size_t k = 0; k < Agreement && i + k < e && j + k < r; ++k)
            if (expected[i + k].text != recorded[j + k])
                return false;
        return true;
    };
    const auto note = [&](const std::string& text) {
        if (c.notes.size() < MaxNotes)
            c.notes.push_back(text);
    };
    const auto reply = [&](std::size_t i) {
        return "reply " + std::to_string(i + 1) + " " + quoted(expected[i].text) + " (" +
               seconds(expected[i].seconds) + " in the log)";
    };

    std::size_t i = 0;
    std::size_t j = 0;
    // Tried in a fixed order: a match, a doubled line, missing replies, extra lines, and last a
    // substitution that advances both sides by one.
    while (i < e && j < r) {
        if (expected[i].text == recorded[j]) {
            ++i;
            ++j;
            continue;
        }
        // Example: expected A B C D, recorded A A B C D. At j 1 the second A repeats the line
        // before, and B C D from j 2 agree with expected from i 1, so it counts as doubled.
        if (j > 0 && recorded[j] == recorded[j - 1] && j + 1 < r && agree(i, j + 1)) {
            note("line " + std::to_string(j + 1) + " doubles the line before it, " +
                 quoted(recorded[j]));
            ++c.doubled;
            ++j;
            continue;
        }
        // Finds the smallest number of replies to skip so that recorded[j..] agrees again. The
        // test i + skip < e stops agree from passing on an empty stretch. Example: expected A B C
        // D against recorded A C D gives one missing.
        std::size_t skip = 1;
        while (skip <= Lookahead && i + skip < e && !agree(i + skip, j))
            ++skip;
        if (skip <= Lookahead && i + skip < e) {
            note(std::to_string(skip) + " missing before line " + std::to_string(j + 1) +
                 ", from " + reply(i));
            c.missing += skip;
            i += skip;
            continue;
        }
        // Tried only when no skip of replies fits: the smallest run of recorded lines to pass over
        // before they agree with expected[i..].
        skip = 1;
        while (skip <= Lookahead && j + skip < r && !agree(i, j + skip))
            ++skip;
        if (skip <= Lookahead && j + skip < r) {
            note(std::to_string(skip) + " unexpected from line " + std::to_string(j + 1) + ", " +
                 quoted(recorded[j]) + ", before " + reply(i));
            c.outOfOrder += skip;
            j += skip;
            continue;
        }
        note("line " + std::to_string(j + 1) + " " + quoted(recorded[j]) + " where " + reply(i) +
             " was due");
        ++c.outOfOrder;
        ++i;
        ++j;
    }
    if (i < e) {
        note(std::to_string(e - i) + " missing at the end, from " + reply(i));
        c.missing += e - i;
    }
    // A leftover line counts as doubled when it repeats the line before it, otherwise as out of
    // order.
    for (; j < r; ++j) {
        if (j > 0 && recorded[j] == recorded[j - 1]) {
            ++c.doubled;
            note("line " + std::to_string(j + 1) + " at the end doubles the line before it");
        } else {
            ++c.outOfOrder;
            note("line " + std::to_string(j + 1) + " at the end, " + quoted(recorded[j]) +
                 ", has no reply");
        }
    }
    return c;
}

std::string summaryLine(const RecordComparison& c) {
    return "record file: " + std::to_string(c.lines) + " lines, " + std::to_string(c.expected) +
           " expected, " + std::to_string(c.missing) + " missing, " + std::to_string(c.doubled) +
           " doubled, " + std::to_string(c.outOfOrder) + " out of order";
}
