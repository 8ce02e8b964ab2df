// The tolerable negative error T of a prepackage for its nominal quantity, and the zone of a
// package's net against Qn - T and Qn - 2T.
#pragma once

#include "decimal_quantity.h"

#include <optional>
#include <string_view>

// T for Qn, in Qn's unit. The table is in grams (or millilitres); a percentage is rounded up to
// the next 0.1 g. At a band's boundary the lower band's rule applies. Nothing for Qn <= 0 or a
// figure that does not fit.
std::optional<DecimalQuantity> tolerableError(const DecimalQuantity& Nominal, MassUnit Unit);

enum class PackageZone { good, t1Short, t2Short };

// "T2 不足" below Qn - 2T, else "T1 不足" below Qn - T, else "合格".
PackageZone packageZone(const DecimalQuantity& Net, const DecimalQuantity& Nominal,
                        const DecimalQuantity& Tolerance);
std::string_view packageZoneText(PackageZone Zone);
