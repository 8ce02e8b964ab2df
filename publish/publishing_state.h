// The publisher's state as the statistics window shows it.
#pragma once

#include <cstdint>
#include <string>

struct PublishingState {
    bool connected = false;
    // Readings kept for the broker: not yet acknowledged by it.
    std::uint64_t pending = 0;
    // Readings given up because the backlog was full, oldest first.
    std::uint64_t dropped = 0;
};

// "发布：已连接" or "发布：未连接（N 条待发）", then the dropped count when there is one (GBK).
std::string publishingStateText(const PublishingState& state);
