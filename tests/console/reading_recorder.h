// The window's reading observer, keeping everything it is told.
#pragma once

#include "ReadingObserver.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Appends each call to its own list in the order the calls came, with no filtering or merging of
// repeats.
struct ReadingRecorder : TReadingObserver {
    void ReadingShown(const ShownReading& Reading) override { shown.push_back(Reading); }
    void ReadingsDropped(std::uint64_t Total, const std::string& Notice) override {
        dropped.emplace_back(Total, Notice);
    }
    std::vector<ShownReading> shown;
    std::vector<std::pair<std::uint64_t, std::string>> dropped;
};
