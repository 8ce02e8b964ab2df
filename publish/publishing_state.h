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
    // Readings held in memory alone, because the spool cannot take them; a kill loses them.
    std::uint64_t inMemory = 0;
    // The spool failed on a full disk.
    bool diskFull = false;
    // Another program publishes for the same client id: this one publishes nothing.
    bool heldElsewhere = false;
};

// "发布：已连接" or "发布：未连接（N 条待发）", then the dropped count when there is one (GBK).
std::string publishingStateText(const PublishingState& state);

// The state in a few characters, for a field of the status bar (GBK): "发布：正常",
// "发布：待发 1,234", "发布：磁盘已满，内存中 1,900 条", "发布：另一程序占用".
std::string publishingFieldText(const PublishingState& state);

// Readings a connected publisher may hold in passing, its batches on their way, and still be
// keeping up.
constexpr std::uint64_t PendingInPassing = 512;
