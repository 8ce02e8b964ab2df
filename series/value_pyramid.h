// The smallest and largest value of each block of consecutive readings, at a few block sizes, kept
// as readings come and go: a chart of a million readings reads a few entries per pixel column
// instead of every reading.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>

// What a block of readings holds, as far as its readings have a time.
struct ValueSummary {
    bool any = false;
    std::int64_t firstMs = 0;
    std::int64_t lastMs = 0;
    double low = 0;
    double high = 0;
    std::int64_t lowMs = 0;
    std::int64_t highMs = 0;
    // Sequence numbers: which of low and high came first. Ties keep the earliest.
    std::uint64_t lowSequence = 0;
    std::uint64_t highSequence = 0;

    static ValueSummary of(std::uint64_t Sequence, std::int64_t TimeMs, double Value) {
        return {true, TimeMs, TimeMs, Value, Value, TimeMs, TimeMs, Sequence, Sequence};
    }
    // Later: a summary of readings that came after this one's.
    void merge(const ValueSummary& Later) {
        if (!Later.any)
            return;
        if (!any) {
            *this = Later;
            return;
        }
        firstMs = std::min(firstMs, Later.firstMs);
        lastMs = std::max(lastMs, Later.lastMs);
        if (Later.low < low) {
            low = Later.low;
            lowMs = Later.lowMs;
            lowSequence = Later.lowSequence;
        }
        if (Later.high > high) {
            high = Later.high;
            highMs = Later.highMs;
            highSequence = Later.highSequence;
        }
    }
};

class ValuePyramid {
public:
    static constexpr int Levels = 4;
    static constexpr std::uint64_t Fan = 16;

    // Sequences come one after another from 0, or from where the last clear left them.
    void add(std::uint64_t Sequence, bool Timed, std::int64_t TimeMs, double Value);
    // Forgets blocks that lie wholly before First; a block partly before it is kept but, holding
    // readings that left, is never taken whole for a range that starts at or after First.
    void dropBefore(std::uint64_t First);
    void clear();

    // Summaries that together cover the readings [Begin, End), in order: a block whole where it
    // lies inside the range and Split(summary) is false, else its parts, down to single readings
    // handed to Leaf(sequence, Take) to summarise.
    template <class SplitFn, class TakeFn, class LeafFn>
    void visit(std::uint64_t Begin, std::uint64_t End, SplitFn&& Split, TakeFn&& Take,
               LeafFn&& Leaf) const {
        if (Begin >= End)
            return;
        const int top = Levels - 1;
        const std::uint64_t size = blockSize(top);
        for (std::uint64_t block = Begin / size; block * size < End; ++block)
            visitBlock(top, block, Begin, End, Split, Take, Leaf);
    }

private:
    static constexpr std::uint64_t blockSize(int Level) {
        std::uint64_t size = Fan;
        for (int i = 0; i < Level; ++i)
            size *= Fan;
        return size;
    }

    template <class SplitFn, class TakeFn, class LeafFn>
    void visitBlock(int Level, std::uint64_t Block, std::uint64_t Begin, std::uint64_t End,
                    SplitFn& Split, TakeFn& Take, LeafFn& Leaf) const {
        const std::uint64_t size = blockSize(Level);
        const std::uint64_t start = Block * size;
        const std::uint64_t stop = start + size;
        const std::deque<ValueSummary>& blocks = levels[static_cast<std::size_t>(Level)];
        const std::uint64_t first = firstBlock[static_cast<std::size_t>(Level)];
        const bool stored = Block >= first && Block - first < blocks.size();
        if (stored && start >= Begin && stop <= End) {
            const ValueSummary& summary = blocks[Block - first];
            if (!summary.any)
                return;
            if (!Split(summary)) {
                Take(summary);
                return;
            }
        }
        const std::uint64_t from = std::max(start, Begin);
        const std::uint64_t to = std::min(stop, End);
        if (Level == 0) {
            for (std::uint64_t sequence = from; sequence < to; ++sequence)
                Leaf(sequence);
            return;
        }
        const std::uint64_t childSize = size / Fan;
        for (std::uint64_t child = from / childSize; child * childSize < to; ++child)
            visitBlock(Level - 1, child, Begin, End, Split, Take, Leaf);
    }

    std::array<std::deque<ValueSummary>, Levels> levels;
    // The block number of each level's first stored block.
    std::array<std::uint64_t, Levels> firstBlock{};
};
