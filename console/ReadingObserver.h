// What follows the readings the window shows (the statistics, the publisher): the window knows
// only this, and app/ decides what stands behind it.
#pragma once

#include "reading.h"

#include <cstdint>
#include <string>

// Told on the window's thread, in order of arrival.
class TReadingObserver {
public:
    virtual ~TReadingObserver() = default;
    // Every weight reply and acknowledge, as shown.
    virtual void ReadingShown(const ShownReading& Reading) = 0;
    // The link's running total of replies dropped, with the status line's notice of it (GBK).
    virtual void ReadingsDropped(std::uint64_t Total, const std::string& Notice) = 0;
};
