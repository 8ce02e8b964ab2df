#include "running_statistics.h"

#include <cmath>
#include <limits>
#include <optional>

namespace {

// Whole numbers of the last digit beyond this may not come back exactly from a double.
constexpr std::int64_t LargestUnits = 1'000'000'000'000'000LL;
constexpr int MostDecimals = 18;

std::int64_t powerOfTen(int Exponent) {
    std::int64_t out = 1;
    for (int i = 0; i < Exponent; ++i)
        out *= 10;
    return out;
}

// Value as a whole number of 10^-Decimals, when that number gives Value back exactly.
std::optional<std::int64_t> unitsOf(double Value, int Decimals) {
    if (Decimals < 0 || Decimals > MostDecimals || !std::isfinite(Value))
        return std::nullopt;
    const long double scaled = static_cast<long double>(Value) * powerOfTen(Decimals);
    if (std::fabs(scaled) > static_cast<long double>(LargestUnits))
        return std::nullopt;
    const auto units = static_cast<std::int64_t>(std::llround(scaled));
    if (static_cast<double>(units) / static_cast<double>(powerOfTen(Decimals)) != Value)
        return std::nullopt;
    return units;
}

bool multiplyChecked(WideInteger& Value, WideInteger By) {
    return !__builtin_mul_overflow(Value, By, &Value);
}

bool addChecked(WideInteger& Value, WideInteger By) {
    return !__builtin_add_overflow(Value, By, &Value);
}

long double toLongDouble(WideInteger Value) {
    return static_cast<long double>(Value);
}

} // namespace

void RunningStatistics::add(double Value, int Decimals) {
    if (count_ == 0) {
        shift = Value;
        sum = 0;
        sumOfSquares = 0;
    }
    const long double d = static_cast<long double>(Value) - shift;
    sum += d;
    sumOfSquares += d * d;
    if (exact_)
        addExactly(Value, Decimals);
    ++count_;
    const std::uint64_t sequence = nextSequence++;
    while (!minima.empty() && minima.back().second >= Value)
        minima.pop_back();
    minima.emplace_back(sequence, Value);
    while (!maxima.empty() && maxima.back().second <= Value)
        maxima.pop_back();
    maxima.emplace_back(sequence, Value);
}

// The scale only grows: a value of fewer decimals is a whole number of finer units too.
bool RunningStatistics::raiseScale(int Decimals) {
    if (Decimals <= scale)
        return true;
    if (Decimals > MostDecimals)
        return false;
    const WideInteger factor = powerOfTen(Decimals - scale);
    WideInteger shifted = units.shift;
    WideInteger sum = units.sum;
    WideInteger squares = units.squares;
    if (!multiplyChecked(shifted, factor) || shifted > LargestUnits || shifted < -LargestUnits ||
        !multiplyChecked(sum, factor) || !multiplyChecked(squares, factor) ||
        !multiplyChecked(squares, factor))
        return false;
    units = {static_cast<std::int64_t>(shifted), sum, squares};
    scale = Decimals;
    return true;
}

void RunningStatistics::addExactly(double Value, int Decimals) {
    const std::optional<std::int64_t> whole = unitsOf(Value, Decimals);
    if (!whole || (count_ > 0 && !raiseScale(Decimals))) {
        exact_ = false;
        return;
    }
    if (count_ == 0) {
        scale = Decimals;
        units = {*whole, 0, 0};
        return;
    }
    WideInteger d = *whole;
    if (!multiplyChecked(d, powerOfTen(scale - Decimals)) ||
        !addChecked(d, -static_cast<WideInteger>(units.shift))) {
        exact_ = false;
        return;
    }
    WideInteger square = d;
    if (!multiplyChecked(square, d) || !addChecked(units.sum, d) ||
        !addChecked(units.squares, square))
        exact_ = false;
}

void RunningStatistics::removeOldest(double Value, int Decimals) {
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
    if (exact_)
        removeExactly(Value, Decimals);
    if (!minima.empty() && minima.front().first == sequence)
        minima.pop_front();
    if (!maxima.empty() && maxima.front().first == sequence)
        maxima.pop_front();
}

// What was added is taken away again: no overflow on the way, since the sums held it before.
void RunningStatistics::removeExactly(double Value, int Decimals) {
    const std::optional<std::int64_t> whole = unitsOf(Value, Decimals);
    if (!whole || Decimals > scale) {
        exact_ = false;
        return;
    }
    const WideInteger d =
        static_cast<WideInteger>(*whole) * powerOfTen(scale - Decimals) - units.shift;
    units.sum -= d;
    units.squares -= d * d;
    // The shift follows the values as far-off ones leave, so the sums stay far from their room
    // however long the stream drifts.
    rebase(units, count_);
}

// Sum (d - delta)^2 = Sum d^2 - 2 delta Sum d + n delta^2, in whole numbers.
bool RunningStatistics::rebase(UnitSums& Sums, std::uint64_t Count) {
    const auto n = static_cast<WideInteger>(Count);
    const WideInteger delta = Sums.sum / n;
    if (delta == 0)
        return true;
    const WideInteger shifted = static_cast<WideInteger>(Sums.shift) + delta;
    if (shifted > LargestUnits || shifted < -LargestUnits)
        return false;
    WideInteger twiceCross = Sums.sum;
    WideInteger nDeltaSquared = delta;
    if (!multiplyChecked(twiceCross, 2 * delta) || !multiplyChecked(nDeltaSquared, delta) ||
        !multiplyChecked(nDeltaSquared, n))
        return false;
    WideInteger squares = Sums.squares;
    if (!addChecked(squares, -twiceCross) || !addChecked(squares, nDeltaSquared))
        return false;
    Sums = {static_cast<std::int64_t>(shifted), Sums.sum - n * delta, squares};
    return true;
}

void RunningStatistics::reset() {
    count_ = 0;
    sum = 0;
    sumOfSquares = 0;
    exact_ = true;
    scale = 0;
    units = {};
    oldestSequence = nextSequence;
    minima.clear();
    maxima.clear();
}

StatisticsFigures RunningStatistics::figures() const {
    StatisticsFigures out;
    out.count = count_;
    out.standardDeviation = std::numeric_limits<double>::quiet_NaN();
    if (count_ == 0)
        return out;
    out.minimum = minima.front().second;
    out.maximum = maxima.front().second;
    const long double n = static_cast<long double>(count_);
    if (!exact_) {
        const long double meanOffset = sum / n;
        out.mean = static_cast<double>(shift + meanOffset);
        if (count_ < 2)
            return out;
        // Removals leave rounding behind: a spread of equal values may come out a hair below 0.
        const long double squares = sumOfSquares - sum * meanOffset;
        out.standardDeviation =
            squares > 0 ? static_cast<double>(std::sqrt(squares / (n - 1))) : 0.0;
        return out;
    }
    // Near the mean, n Sum d^2 - (Sum d)^2 (n^2 times the squared deviations) is a whole number
    // that fits; only sums beyond that room come from long doubles, and then far from cancelling.
    UnitSums nearMean = units;
    rebase(nearMean, count_);
    const long double unit = std::pow(10.0L, static_cast<long double>(scale));
    const long double offsets = toLongDouble(nearMean.sum);
    out.mean = static_cast<double>((static_cast<long double>(nearMean.shift) + offsets / n) / unit);
    if (count_ < 2)
        return out;
    WideInteger scaledSquares = nearMean.squares;
    WideInteger sumSquared = nearMean.sum;
    long double deviations;
    if (multiplyChecked(scaledSquares, static_cast<WideInteger>(count_)) &&
        multiplyChecked(sumSquared, nearMean.sum))
        deviations = toLongDouble(scaledSquares - sumSquared) / n;
    else
        deviations = toLongDouble(nearMean.squares) - offsets * (offsets / n);
    out.standardDeviation =
        deviations > 0 ? static_cast<double>(std::sqrt(deviations / (n - 1)) / unit) : 0.0;
    return out;
}
