// One weighing of a lot as the store keeps it: an empty package for an averaged tare, or a
// package of the sample.
#pragma once

#include "decimal_quantity.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

enum class CaptureKind { tare, package };

struct LotCapture {
    // 1, 2, … within the lot in the order taken, tare weighings and packages counted apart; a
    // void keeps its number.
    std::uint64_t number = 0;
    CaptureKind kind = CaptureKind::package;
    std::chrono::system_clock::time_point time;
    // The reply's bytes as received, for the record.
    std::string raw;
    DecimalQuantity gross;
    // What was taken off for the package (zero for a tare weighing or net readings), and the net.
    DecimalQuantity tare;
    DecimalQuantity net;
    bool voided = false;
    std::string voidReason;
    std::chrono::system_clock::time_point voidTime;
};

// The captures that count: not voided, of the kind.
std::vector<const LotCapture*> countedCaptures(const std::vector<LotCapture>& Captures,
                                               CaptureKind Kind);

// SHA-256 (hex) of the captures as one text, one line each in number order with every field
// including voids: what the report prints and the audit trail's close entry holds.
std::string capturesDigest(const std::vector<LotCapture>& Captures);
