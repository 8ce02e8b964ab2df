// Count, mean, deviation and extremes of a window of values that gains values at its end and
// loses them at its start, in order: the current segment of a bounded series.
#pragma once

#include <cstdint>
#include <deque>
#include <utility>

struct StatisticsFigures {
    std::uint64_t count = 0;
    double mean = 0;
    // Divided by n-1; not a number below two values.
    double standardDeviation = 0;
    double minimum = 0;
    double maximum = 0;
};

class RunningStatistics {
public:
    void add(double Value);
    // The oldest value still counted, given again: values leave in the order they came.
    void removeOldest(double Value);
    void reset();

    StatisticsFigures figures() const;
    std::uint64_t count() const { return count_; }

private:
    // Sums of the values' distances from a shift near them: a million readings around 100000 g
    // that differ in the fourth decimal keep their spread, where sums of the values themselves
    // would cancel it away. Long double leaves room for removals.
    double shift = 0;
    long double sum = 0;
    long double sumOfSquares = 0;
    std::uint64_t count_ = 0;

    // Sequence numbers make the oldest value known without keeping every value here.
    std::uint64_t nextSequence = 0;
    std::uint64_t oldestSequence = 0;
    // Candidates for the smallest and largest value, oldest first (sliding-window extremes).
    std::deque<std::pair<std::uint64_t, double>> minima;
    std::deque<std::pair<std::uint64_t, double>> maxima;
};
