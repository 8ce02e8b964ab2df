// "历史批次": the past lots, newest first (product, opening time, verdict); the chosen one's id.
#pragma once

#include "lot_store.h"

#include <cstdint>
#include <optional>
#include <vector>

class QWidget;

std::optional<std::int64_t> chooseLot(QWidget* Parent, const std::vector<LotListEntry>& Lots);
