#include "refusal_pause.h"

#include <algorithm>

std::chrono::milliseconds RefusalPause::pause() const {
    if (refusedInARow_ <= FreeRetries)
        return std::chrono::milliseconds(0);
    // Past this the doubling is beyond `Longest` anyway, and a shift this far stays defined.
    const unsigned doublings = std::min(refusedInARow_ - FreeRetries - 1, 16u);
    return std::min(Longest, std::chrono::milliseconds(1LL << doublings));
}
