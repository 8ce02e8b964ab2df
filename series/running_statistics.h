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

// Whole numbers wide enough for a million squares of 15-digit readings.
__extension__ typedef __int128 WideInteger;

class RunningStatistics {
public:
    // Decimals: the digits after the point the value was written with. Values so written are
    // summed as whole numbers of their last digit, exactly, however far apart they lie.
    void add(double Value, int Decimals);
    // The oldest value still counted, given again: values leave in the order they came.
    void removeOldest(double Value, int Decimals);
    void reset();

    StatisticsFigures figures() const;
    std::uint64_t count() const { return count_; }
    // False once a value had more digits than a whole-number sum holds, or the sums would have
    // grown past their room: the figures then come from the rounded sums until reset.
    bool exact() const { return exact_; }

private:
    void addExactly(double Value, int Decimals);
    void removeExactly(double Value, int Decimals);
    bool raiseScale(int Decimals);

    std::uint64_t count_ = 0;

    // Sums of the values' distances from a shift, in whole units of 10^-scale.
    struct UnitSums {
        std::int64_t shift = 0;
        WideInteger sum = 0;
        WideInteger squares = 0;
    };
    // Moves the shift to the mean: false, and Sums unchanged, when that does not fit.
    static bool rebase(UnitSums& Sums, std::uint64_t Count);

    bool exact_ = true;
    int scale = 0;
    UnitSums units;

    // Sums of the values' distances from a shift near them, for values no whole-number sum
    // holds. Long double leaves room for removals.
    double shift = 0;
    long double sum = 0;
    long double sumOfSquares = 0;

    // Sequence numbers make the oldest value known without keeping every value here.
    std::uint64_t nextSequence = 0;
    std::uint64_t oldestSequence = 0;
    // Candidates for the smallest and largest value, oldest first (sliding-window extremes).
    std::deque<std::pair<std::uint64_t, double>> minima;
    std::deque<std::pair<std::uint64_t, double>> maxima;
};
