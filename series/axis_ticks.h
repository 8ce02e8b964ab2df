// Value ticks at round steps (1, 2 or 5 × 10^k), as people read a chart's axis.
#pragma once

#include <vector>

struct AxisTicks {
    // Multiples of step within the range, lowest first.
    std::vector<double> values;
    double step = 0;
    // Digits after the point that write every tick exactly: 0 for a step of 1 or more.
    int decimals = 0;
};

// The finest round step that puts at most MaxTicks ticks in [Low, High] (MaxTicks >= 2). A range
// of no width gets the one tick at its value, with the digits its magnitude calls for; no ticks
// for a range that is not finite.
AxisTicks roundTicks(double Low, double High, int MaxTicks);
