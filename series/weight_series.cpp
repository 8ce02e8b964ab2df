/*
 * Stores readings in a bounded deque of compact entries, with balance and unit texts interned and
 * raw texts kept inline or, when too long, in a side deque. Each add feeds the current segment's
 * running statistics and the value pyramid under the reading's sequence number, firstSequence plus
 * its index; a change of unit starts a new segment. Past capacity the oldest reading leaves the
 * entries, the statistics and the pyramid together, and revision grows with every change.
 */
#include "weight_series.h"

#include <algorithm>
#include <cstring>

// A capacity of 0 becomes 1, so dropOldest never runs on an empty deque.
WeightSeries::WeightSeries(std::size_t Capacity) : capacity(std::max<std::size_t>(Capacity, 1)) {}

void WeightSeries::add(const ShownReading& Reading) {
    if (Reading.kind != ReplyKind::weight) {
        countNotANumber();
        return;
    }
    const std::optional<WeightValue> weight = parseWeight(Reading.raw);
    if (!weight) {
        countNotANumber();
        return;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Reading.time.time_since_epoch());
    add(ms.count(), Reading.balance, Reading.raw, *weight);
}

void WeightSeries::add(std::optional<std::int64_t> TimeMs, std::string_view Balance,
                       std::string_view Raw, const WeightValue& Weight) {
    if (entries.size() >= capacity)
        dropOldest();
    Entry entry{};
    entry.timeMs = TimeMs.value_or(NoTime);
    entry.value = Weight.value;
    entry.balance = intern(Balance, lastBalance);
    entry.unit = intern(Weight.unit, lastUnit);
    entry.decimals = static_cast<std::uint8_t>(std::clamp(Weight.decimals, 0, 99));
    // Long raw texts go to longRaws, and the entry's raw bytes hold an index counted from the last
    // clear.
    if (Raw.size() <= sizeof entry.raw) {
        entry.rawLength = static_cast<std::uint8_t>(Raw.size());
        std::memcpy(entry.raw, Raw.data(), Raw.size());
    } else {
        entry.rawLength = LongRaw;
        const std::uint64_t index = longRawsAdded++;
        std::memcpy(entry.raw, &index, sizeof index);
        longRaws.emplace_back(Raw);
    }
    // A segment begins at the first reading since a clear or at a change of unit, starting at this
    // reading's sequence number.
    if (entries.empty() || entry.unit != currentUnit || segmentCount_ == 0) {
        segmentStart = firstSequence + entries.size();
        currentUnit = entry.unit;
        segmentDecimals_ = 0;
        ++segmentCount_;
        statistics.reset();
        removedSinceRecount = 0;
    }
    segmentDecimals_ = std::max<int>(segmentDecimals_, entry.decimals);
    statistics.add(entry.value, entry.decimals);
    pyramid.add(firstSequence + entries.size(), entry.timeMs != NoTime, entry.timeMs, entry.value);
    entries.push_back(entry);
    ++revision_;
}

void WeightSeries::dropOldest() {
    const Entry& oldest = entries.front();
    // The oldest reading counts in the segment only when the segment starts at or before it; it
    // then leaves the sums and the segment starts one later.
    const bool inSegment = firstSequence >= segmentStart;
    if (inSegment) {
        statistics.removeOldest(oldest.value, oldest.decimals);
        segmentStart = firstSequence + 1;
    }
    if (oldest.rawLength == LongRaw) {
        longRaws.pop_front();
        ++longRawsDropped;
    }
    entries.pop_front();
    ++firstSequence;
    pyramid.dropBefore(firstSequence);
    ++dropped_;
    // Values no whole-number sum holds are summed as long doubles, whose removals lose precision
    // once the window has turned over: those are summed afresh, once per window, so the cost
    // stays constant.
    if (inSegment && ++removedSinceRecount >= statistics.count() && !statistics.exact())
        recountSegment();
}

// Sums the kept part of the segment afresh, from segmentBegin() to the newest entry.
void WeightSeries::recountSegment() {
    removedSinceRecount = 0;
    statistics.reset();
    for (auto it = entries.begin() + static_cast<std::ptrdiff_t>(segmentBegin());
         it != entries.end(); ++it)
        statistics.add(it->value, it->decimals);
}

void WeightSeries::clear() {
    entries.clear();
    longRaws.clear();
    longRawsDropped = longRawsAdded = 0;
    texts.clear();
    textIndex.clear();
    lastBalance = lastUnit = UINT32_MAX;
    firstSequence = segmentStart = 0;
    currentUnit = 0;
    segmentDecimals_ = 0;
    segmentCount_ = 0;
    statistics.reset();
    pyramid.clear();
    removedSinceRecount = 0;
    dropped_ = notCounted_ = 0;
    ++revision_;
    lineage_.renew();
}

// Tries the index last returned through LastIndex before the map, and appends new texts; an index
// stays valid until clear.
std::uint32_t WeightSeries::intern(std::string_view Text, std::uint32_t& LastIndex) {
    if (LastIndex < texts.size() && texts[LastIndex] == Text)
        return LastIndex;
    const auto found = textIndex.find(std::string(Text));
    if (found != textIndex.end())
        return LastIndex = found->second;
    const auto index = static_cast<std::uint32_t>(texts.size());
    texts.emplace_back(Text);
    textIndex.emplace(texts.back(), index);
    return LastIndex = index;
}

SeriesReading WeightSeries::at(std::size_t Index) const {
    const Entry& entry = entries[Index];
    SeriesReading out;
    if (entry.timeMs != NoTime)
        out.timeMs = entry.timeMs;
    out.balance = texts[entry.balance];
    out.unit = texts[entry.unit];
    out.value = entry.value;
    out.decimals = entry.decimals;
    if (entry.rawLength == LongRaw) {
        std::uint64_t index;
        std::memcpy(&index, entry.raw, sizeof index);
        // Subtracting the long raws dropped turns the running index into a place in longRaws:
        // index 7 with 5 dropped is longRaws[2].
        out.raw = longRaws[index - longRawsDropped];
    } else {
        out.raw = std::string_view(entry.raw, entry.rawLength);
    }
    return out;
}

std::size_t WeightSeries::segmentBegin() const {
    // dropOldest keeps segmentStart at or after firstSequence, so the difference is never
    // negative.
    return static_cast<std::size_t>(segmentStart - firstSequence);
}

std::string_view WeightSeries::segmentUnit() const {
    return entries.empty() ? std::string_view() : std::string_view(texts[currentUnit]);
}
