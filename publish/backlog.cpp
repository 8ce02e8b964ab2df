#include "backlog.h"

#include <algorithm>

namespace {

// The spool's oldest readings go in steps of this many, so the window's thread never waits long
// for its insert.
constexpr std::uint64_t DropStep = 1000;
constexpr std::size_t MoveStep = 1000;

} // namespace

Backlog::Backlog(std::unique_ptr<Spool> spool, std::uint64_t firstSeq, std::uint64_t limitRows,
                 std::uint64_t limitBytes, std::function<void(const std::string&)> report)
    : spool_(std::move(spool)), limitRows_(limitRows), limitBytes_(limitBytes),
      report_(std::move(report)),
      nextSeq_(std::max(firstSeq, spool_ ? spool_->highestSeq() + 1 : std::uint64_t{1})),
      keptThrough_(nextSeq_ - 1) {}

std::uint64_t Backlog::add(const std::function<std::string(std::uint64_t)>& payloadFor) {
    const std::uint64_t seq = nextSeq_++;
    std::string payload = payloadFor(seq);
    for (;;) {
        if (spool_ && !spoolFailing_) {
            std::string why;
            if (spool_->insert(seq, payload, why)) {
                keptThrough_ = seq;
                return seq;
            }
            spoolFailing_ = true;
            report_("发布：" + why + "，读数暂存内存（最多 " + std::to_string(MemoryLimit) +
                    " 条）");
        }
        std::lock_guard guard(memoryLock_);
        // The spool may have taken the memory's readings meanwhile: then this one goes there too,
        // behind them.
        if (spool_ && !spoolFailing_)
            continue;
        if (memory_.size() >= MemoryLimit) {
            memory_.pop_front();
            ++dropped_;
            ++untoldDrops_;
        }
        memory_.push_back({seq, std::move(payload)});
        keptThrough_ = seq;
        return seq;
    }
}

void Backlog::moveToSpool() {
    if (!spool_ || !spoolFailing_)
        return;
    for (;;) {
        std::vector<SpooledReading> step;
        {
            std::lock_guard guard(memoryLock_);
            if (memory_.empty()) {
                // The window's thread inserts again from its next reading on.
                spoolFailing_ = false;
                return;
            }
            const std::size_t count = std::min(memory_.size(), MoveStep);
            step.assign(memory_.begin(), memory_.begin() + static_cast<std::ptrdiff_t>(count));
        }
        std::string why;
        if (!spool_->insertAll(step, why))
            return;
        moved_ += step.size();
        std::lock_guard guard(memoryLock_);
        // Readings the bound dropped meanwhile are gone from the front already.
        while (!memory_.empty() && memory_.front().seq <= step.back().seq)
            memory_.pop_front();
    }
}

void Backlog::applyBound() {
    if (!spool_)
        return;
    while (spool_->rows() > limitRows_ || spool_->bytes() > limitBytes_) {
        std::uint64_t excess = spool_->rows() > limitRows_ ? spool_->rows() - limitRows_ : 0;
        if (spool_->bytes() > limitBytes_) {
            const std::uint64_t average = std::max<std::uint64_t>(
                1, spool_->bytes() / std::max<std::uint64_t>(1, spool_->rows()));
            excess = std::max(excess, (spool_->bytes() - limitBytes_ + average - 1) / average);
        }
        const std::uint64_t gone = spool_->removeOldest(std::min(excess, DropStep));
        if (gone == 0)
            return;
        dropped_ += gone;
        untoldDrops_ += gone;
    }
}

std::vector<SpooledReading> Backlog::after(std::uint64_t seq, std::size_t limit) {
    std::vector<SpooledReading> found;
    if (spool_)
        found = spool_->after(seq, limit);
    if (found.size() >= limit)
        return found;
    const std::uint64_t from = found.empty() ? seq : found.back().seq;
    std::lock_guard guard(memoryLock_);
    const auto first = std::upper_bound(
        memory_.begin(), memory_.end(), from,
        [](std::uint64_t value, const SpooledReading& r) { return value < r.seq; });
    for (auto at = first; at != memory_.end() && found.size() < limit; ++at)
        found.push_back(*at);
    return found;
}

void Backlog::removeThrough(std::uint64_t seq) {
    if (spool_)
        spool_->removeThrough(seq);
    std::lock_guard guard(memoryLock_);
    while (!memory_.empty() && memory_.front().seq <= seq)
        memory_.pop_front();
}

std::uint64_t Backlog::held() const {
    std::lock_guard guard(memoryLock_);
    return (spool_ ? spool_->rows() : 0) + memory_.size();
}
