// A reply as the window showed it, and the number and unit read out of a weight reply. What the
// statistics and the publisher are handed; no Qt here.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// What asked for the reply: a click on "手动采样", the automatic sampling tick, or the follow-up
// sent after an acknowledge. An unasked reply counts as the last request's.
enum class ReadingSource { manual, automatic, acknowledge };

enum class ReplyKind { weight, acknowledge };

struct ShownReading {
    std::chrono::system_clock::time_point time;
    // As typed in the balance number field when the reply was shown (GBK).
    std::string balance;
    // The payload as received: the eleven bytes of a weight reply, the one byte of an
    // acknowledge.
    std::string raw;
    ReplyKind kind = ReplyKind::weight;
    ReadingSource source = ReadingSource::manual;
};

struct WeightValue {
    double value = 0;
    // Digits after the decimal point, as the balance wrote them.
    int decimals = 0;
    // The rest of the reply, blanks trimmed; may be empty, never holds digits, control bytes or
    // "?".
    std::string unit;
    // The sign, digits and point as the balance wrote them, blanks left out: the value exactly.
    // Last and with an initialiser, so that braces naming the fields above may leave it out.
    std::string number = {};
};

// The leading sign and digits with the decimal point (blanks allowed before the sign and between
// sign and digits), then the unit. Nothing when there are no digits, as in "  OVERLOAD ", or when
// the rest is not a unit, as in "+0010.0\x0102g": noise must not start a segment of its own.
std::optional<WeightValue> parseWeight(std::string_view raw);
