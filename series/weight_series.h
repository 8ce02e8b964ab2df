// The readings of a run (or of a record file) in order of arrival, cut into segments by unit,
// bounded in number: the oldest drop out beyond the bound. Entries are compact, so a million take
// about 40 MB, and the chart's min/max blocks 5 MB more.
#pragma once

#include "reading.h"
#include "running_statistics.h"
#include "value_pyramid.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// One reading as the series hands it out; texts are GBK and live as long as the series does not
// change.
struct SeriesReading {
    // Milliseconds since the epoch; nothing for a record line whose time could not be read.
    std::optional<std::int64_t> timeMs;
    std::string_view balance;
    std::string_view raw;
    double value = 0;
    int decimals = 0;
    std::string_view unit;
};

// A number no other series holds: what a reader keeps of one series is never taken for another's,
// nor for a copy's, which may go its own way.
class SeriesLineage {
public:
    SeriesLineage() : value(next()) {}
    SeriesLineage(const SeriesLineage&) : value(next()) {}
    SeriesLineage& operator=(const SeriesLineage&) {
        value = next();
        return *this;
    }
    void renew() { value = next(); }
    std::uint64_t number() const { return value; }

private:
    static std::uint64_t next() {
        static std::atomic<std::uint64_t> last{0};
        return ++last;
    }
    std::uint64_t value;
};

class WeightSeries {
public:
    static constexpr std::size_t DefaultCapacity = 1'000'000;
    explicit WeightSeries(std::size_t Capacity = DefaultCapacity);

    // A weight reply joins; an acknowledge, or a reply that is not a number, is counted only.
    void add(const ShownReading& Reading);
    void add(std::optional<std::int64_t> TimeMs, std::string_view Balance, std::string_view Raw,
             const WeightValue& Weight);
    void countNotANumber() {
        ++notCounted_;
        ++revision_;
    }
    // A new series: readings, segments and counts all start again.
    void clear();

    std::size_t size() const { return entries.size(); }
    SeriesReading at(std::size_t Index) const;
    // Readings that dropped out at the bound since the last clear.
    std::uint64_t dropped() const { return dropped_; }
    std::uint64_t notCounted() const { return notCounted_; }
    // Changes with every change: whoever draws the series knows when to draw again.
    std::uint64_t revision() const { return revision_; }
    // The reading at Index keeps its sequence number while it is kept, however many drop out
    // before it; numbers compare only within one lineage, which a clear renews.
    std::uint64_t sequenceAt(std::size_t Index) const { return firstSequence + Index; }
    std::uint64_t lineage() const { return lineage_.number(); }

    // Calls Visit(timeMs, value) for each reading of [Begin, End) that has a time, in order:
    // what a chart walks through a million times a second needs no texts.
    template <class Visitor>
    void visitTimedValues(std::size_t Begin, std::size_t End, Visitor&& Visit) const {
        auto it = entries.begin() + static_cast<std::ptrdiff_t>(Begin);
        const auto last = entries.begin() + static_cast<std::ptrdiff_t>(End);
        for (; it != last; ++it)
            if (it->timeMs != NoTime)
                Visit(it->timeMs, it->value);
    }

    // Summaries that cover the readings [Begin, End) with a time, in order: whole blocks of
    // readings where Split(summary) is false, else their parts, down to single readings. A
    // chart of a million readings then reads a few entries per pixel column.
    template <class SplitFn, class TakeFn>
    void visitSummaries(std::size_t Begin, std::size_t End, SplitFn&& Split, TakeFn&& Take) const {
        pyramid.visit(firstSequence + Begin, firstSequence + End, Split, Take,
                      [&](std::uint64_t Sequence) {
                          const Entry& entry = entries[Sequence - firstSequence];
                          if (entry.timeMs != NoTime)
                              Take(ValueSummary::of(Sequence, entry.timeMs, entry.value));
                      });
    }

    // The current segment: the readings since the unit last changed, as far as they are kept.
    std::size_t segmentBegin() const;
    std::string_view segmentUnit() const;
    // The most decimals a reading of the current segment was written with.
    int segmentDecimals() const { return segmentDecimals_; }
    StatisticsFigures segmentStatistics() const { return statistics.figures(); }
    // Segments begun since the last clear, those dropped at the bound included.
    std::uint64_t segmentCount() const { return segmentCount_; }

private:
    static constexpr std::uint8_t LongRaw = 0xFF;
    static constexpr std::int64_t NoTime = INT64_MIN;
    struct Entry {
        std::int64_t timeMs;
        double value;
        std::uint32_t balance;
        std::uint32_t unit;
        std::uint8_t decimals;
        // Bytes of raw held inline, or LongRaw: raw then holds the index into longRaws.
        std::uint8_t rawLength;
        char raw[12];
    };

    std::uint32_t intern(std::string_view Text, std::uint32_t& LastIndex);
    void dropOldest();
    void recountSegment();

    std::size_t capacity;
    std::deque<Entry> entries;
    // Raw texts longer than an entry holds (whole record lines), oldest first.
    std::deque<std::string> longRaws;
    std::uint64_t longRawsDropped = 0;
    std::uint64_t longRawsAdded = 0;
    std::vector<std::string> texts;
    std::unordered_map<std::string, std::uint32_t> textIndex;
    // Readings come with the balance and unit of the one before: no look-up then.
    std::uint32_t lastBalance = UINT32_MAX;
    std::uint32_t lastUnit = UINT32_MAX;

    std::uint64_t firstSequence = 0;
    std::uint64_t segmentStart = 0;
    std::uint32_t currentUnit = 0;
    int segmentDecimals_ = 0;
    std::uint64_t segmentCount_ = 0;
    RunningStatistics statistics;
    ValuePyramid pyramid;
    // Readings that left the segment's sums since they were last summed afresh.
    std::uint64_t removedSinceRecount = 0;

    std::uint64_t dropped_ = 0;
    std::uint64_t notCounted_ = 0;
    std::uint64_t revision_ = 0;
    SeriesLineage lineage_;
};
