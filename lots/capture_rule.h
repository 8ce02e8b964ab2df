// Automatic capture: a package is taken once the weight has risen above a load threshold and
// then stayed within a band for a number of readings in a row; the next needs the weight back
// below the threshold first (the package taken off).
#pragma once

#include "decimal_quantity.h"

#include <deque>
#include <optional>

struct CaptureRuleSettings {
    // Above this a package is on the pan (half of Qn or the target unless set).
    DecimalQuantity threshold;
    // The most the readings of a steady run may differ by; the text "2 units of the last
    // digit" is the default the window fills in.
    DecimalQuantity band;
    int readingsInRow = 3;
};

// The threshold and band the window offers for a lot: half of Nominal, two units of the
// readings' last digit (Scale).
CaptureRuleSettings defaultCaptureRule(const DecimalQuantity& Nominal, int Scale);

class CaptureRule {
public:
    explicit CaptureRule(CaptureRuleSettings Settings);
    // One weight reading in the lot's unit: the package's reading when it completes a steady
    // run, else nothing. A reading at the threshold counts as below it.
    std::optional<DecimalQuantity> offer(const DecimalQuantity& Reading);
    // A reply that was not a weight of the lot's unit breaks the run; a package already taken
    // still has to come off first.
    void interrupt();
    // A package was captured and not yet taken off.
    bool waitingForRemoval() const { return taken; }

private:
    CaptureRuleSettings settings;
    bool taken = false;
    // The latest readings above the threshold, at most readingsInRow of them.
    std::deque<DecimalQuantity> recent;
};
