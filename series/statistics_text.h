// The current segment's figures as the statistics window shows them (GBK): the readings' own
// decimals, one more for the mean and the deviation, the unit after each.
#pragma once

#include "running_statistics.h"

#include <string>
#include <string_view>

struct StatisticsTexts {
    std::string count;
    std::string mean;
    std::string standardDeviation;
    std::string relativeStandardDeviation;
    std::string minimum;
    std::string maximum;
    std::string range;
};

// What a figure that cannot be worked out shows: the deviation of one reading, the relative
// deviation of a mean of zero, anything of no reading.
inline constexpr std::string_view NoFigure = "--";

StatisticsTexts statisticsTexts(const StatisticsFigures& Figures, int Decimals,
                                std::string_view Unit);
