// A port that never opens: received bytes come from memory and written bytes go to memory, so a
// test runs the notification itself and knows exactly what each step saw.
#pragma once

#include "Comm32.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

class MemoryPort : public TComm32 {
public:
    std::vector<std::uint8_t> pending;
    std::vector<std::uint8_t> written;
    std::uint32_t writeLimit = UINT32_MAX;                   // most bytes one Write takes
    std::vector<std::pair<std::size_t, std::uint64_t>> gaps; // (offset into pending, bytes lost)
    std::uint64_t reached = 0;
    std::vector<std::uint32_t> gathers; // what the reader asked to let gather, call by call

    // Marks Lost bytes as dropped after what is pending now, as a port whose queue overflowed.
    void loseHere(std::uint64_t Lost) { gaps.push_back({pending.size(), Lost}); }

    // Like the port: never across a gap, and a gap is told once it is reached.
    std::uint32_t Read(void* Buffer, std::uint32_t n) override {
        if (!gaps.empty() && gaps.front().first == 0) {
            reached += gaps.front().second;
            gaps.erase(gaps.begin());
        }
        std::size_t limit = pending.size();
        if (!gaps.empty())
            limit = gaps.front().first;
        const std::uint32_t k = std::min<std::uint32_t>(n, std::uint32_t(limit));
        std::copy_n(pending.begin(), k, static_cast<std::uint8_t*>(Buffer));
        pending.erase(pending.begin(), pending.begin() + k);
        for (auto& gap : gaps)
            gap.first -= k;
        return k;
    }
    std::uint64_t TakeReceiveGap() override { return std::exchange(reached, 0); }
    void SetReceiveGather(std::uint32_t Bytes) override { gathers.push_back(Bytes); }
    std::uint32_t Write(const void* Buffer, std::uint32_t n) override {
        const std::uint32_t k = std::min(n, writeLimit);
        const auto* b = static_cast<const std::uint8_t*>(Buffer);
        written.insert(written.end(), b, b + k);
        return k;
    }
};
