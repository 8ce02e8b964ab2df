/*
 * Keeps the pyramid's per-level block deques in step with the readings. Add extends each level up
 * to the block holding the new sequence and merges a timed reading into that last block.
 * dropBefore pops whole leading blocks, and clear empties every level.
 */
#include "value_pyramid.h"

void ValuePyramid::add(std::uint64_t Sequence, bool Timed, std::int64_t TimeMs, double Value) {
    for (int level = 0; level < Levels; ++level) {
        auto& blocks = levels[static_cast<std::size_t>(level)];
        auto& first = firstBlock[static_cast<std::size_t>(level)];
        const std::uint64_t block = Sequence / blockSize(level);
        if (blocks.empty())
            first = block;
        // Untimed readings still extend the deques with empty summaries, so stored block numbers
        // stay contiguous from firstBlock.
        while (first + blocks.size() <= block)
            blocks.emplace_back();
        if (Timed)
            blocks.back().merge(ValueSummary::of(Sequence, TimeMs, Value));
    }
}

void ValuePyramid::dropBefore(std::uint64_t First) {
    for (int level = 0; level < Levels; ++level) {
        auto& blocks = levels[static_cast<std::size_t>(level)];
        auto& first = firstBlock[static_cast<std::size_t>(level)];
        const std::uint64_t size = blockSize(level);
        while (!blocks.empty() && (first + 1) * size <= First) {
            blocks.pop_front();
            ++first;
        }
    }
}

void ValuePyramid::clear() {
    for (auto& blocks : levels)
        blocks.clear();
    firstBlock = {};
}
