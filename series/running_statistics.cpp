#include "running_statistics.h"

#include <cmath>
#include <limits>

void RunningStatistics::add(double Value) {
    if (count_ == 0) {
        shift = Value;
        sum = 0;
        sumOfSquares = 0;
    }
    const long double d = static_cast<long double>(Value) - shift;
    sum += d;
    sumOfSquares += d * d;
    ++count_;
    const std::uint64_t sequence = nextSequence++;
    while (!minima.empty() && minima.back().second >= Value)
        minima.pop_back();
    minima.emplace_back(sequence, Value);
    while (!maxima.empty() && maxima.back().second <= Value)
        maxima.pop_back();
    maxima.emplace_back(sequence, Value);
}

void RunningStatistics::removeOldest(double Value) {
    if (count_ == 0)
        return;
    const std::uint64_t sequence = oldestSequence++;
    --count_;
    if (count_ == 0) {
        reset();
        return;
    }
    const long double d = static_cast<long double>(Value) - shift;
    sum -= d;
    sumOfSquares -= d * d;
    if (!minima.empty() && minima.front().first == sequence)
        minima.pop_front();
    if (!maxima.empty() && maxima.front().first == sequence)
        maxima.pop_front();
}

void RunningStatistics::reset() {
    count_ = 0;
    sum = 0;
    sumOfSquares = 0;
    oldestSequence = nextSequence;
    minima.clear();
    maxima.clear();
}

StatisticsFigures RunningStatistics::figures() const {
    StatisticsFigures out;
    out.count = count_;
    if (count_ == 0) {
        out.standardDeviation = std::numeric_limits<double>::quiet_NaN();
        return out;
    }
    const long double n = static_cast<long double>(count_);
    const long double meanOffset = sum / n;
    out.mean = static_cast<double>(shift + meanOffset);
    if (count_ < 2) {
        out.standardDeviation = std::numeric_limits<double>::quiet_NaN();
    } else {
        // Removals leave rounding behind: a spread of equal values may come out a hair below 0.
        const long double squares = sumOfSquares - sum * meanOffset;
        out.standardDeviation =
            squares > 0 ? static_cast<double>(std::sqrt(squares / (n - 1))) : 0.0;
    }
    out.minimum = minima.front().second;
    out.maximum = maxima.front().second;
    return out;
}
