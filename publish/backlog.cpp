#include "backlog.h"

#include <algorithm>

namespace {

// The spool's oldest readings go in steps of this many, so the window's thread never waits long
// for its insert.
constexpr std::uint64_t DropStep = 1000;
constexpr std::size_t MoveStep = 1000;

} // namespace

Backlog::Backlog(std::unique_ptr<Spool> spool, std::unique_ptr<SeqReserve> reserve,
                 std::uint64_t firstSeq, std::uint64_t limitRows, std::uint64_t limitBytes,
                 ReportOnce report)
    : spool_(std::move(spool)), reserve_(std::move(reserve)), limitRows_(limitRows),
      limitBytes_(limitBytes), report_(std::move(report)),
      nextSeq_(std::max({firstSeq, spool_ ? spool_->highestSeq() + 1 : std::uint64_t{1},
                         reserve_ ? reserve_->recorded() + 1 : std::uint64_t{1}})),
      keptThrough_(nextSeq_ - 1) {}

std::uint64_t Backlog::add(const std::function<std::string(std::uint64_t)>& payloadFor) {
    const std::uint64_t seq = nextSeq_++;
    // Recorded ahead while all is well: a spool that fails finds the next numbers on disk already.
    if (reserve_ && seq > reserve_->recorded())
        reserve_->record(seq - 1 + ReserveStep);
    std::string payload = payloadFor(seq);
    for (;;) {
        if (spool_ && !spoolFailing_) {
            std::string why;
            if (spool_->insert(seq, payload, why)) {
                keptThrough_ = seq;
                return seq;
            }
            diskFull_ = spool_->diskFull();
            spoolFailing_ = true;
            report_("spool", "发布：" + why + "，读数暂存内存（最多 " +
                                 std::to_string(MemoryLimit) + " 条）");
        }
        std::lock_guard guard(memoryLock_);
        // The spool may have taken the memory's readings meanwhile: then this one goes there too,
        // behind them.
        if (spool_ && !spoolFailing_)
            continue;
        if (!numberRecorded(seq)) {
            report_("numbering", "发布：读数的编号无法记下，不在内存中发布，计为丢弃");
            ++dropped_;
            ++untoldDrops_;
        } else {
            if (memory_.size() >= MemoryLimit) {
                memory_.pop_front();
                ++dropped_;
                ++untoldDrops_;
            }
            memory_.push_back({seq, std::move(payload)});
        }
        keptThrough_ = seq;
        return seq;
    }
}

// Without a spool there is no numbering on disk to go back to: the clock's numbers stand alone.
bool Backlog::numberRecorded(std::uint64_t seq) const {
    if (!reserve_)
        return !spool_;
    return seq <= reserve_->recorded();
}

bool Backlog::moveToSpool() {
    if (!spool_ || !spoolFailing_)
        return false;
    for (;;) {
        std::vector<SpooledReading> step;
        {
            std::lock_guard guard(memoryLock_);
            if (memory_.empty()) {
                // The window's thread inserts again from its next reading on.
                spoolFailing_ = false;
                diskFull_ = false;
                return true;
            }
            const std::size_t count = std::min(memory_.size(), MoveStep);
            step.assign(memory_.begin(), memory_.begin() + static_cast<std::ptrdiff_t>(count));
        }
        std::string why;
        if (!spool_->insertAll(step, why)) {
            diskFull_ = spool_->diskFull();
            return false;
        }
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
    withheld_ = false;
    if (spool_)
        found = spool_->after(seq, limit);
    if (found.size() >= limit)
        return found;
    const std::uint64_t from = found.empty() ? seq : found.back().seq;
    // A number not yet on disk for good could be given again after a power cut.
    const std::uint64_t through = reserve_ ? reserve_->synced() : UINT64_MAX;
    std::lock_guard guard(memoryLock_);
    const auto first = std::upper_bound(
        memory_.begin(), memory_.end(), from,
        [](std::uint64_t value, const SpooledReading& r) { return value < r.seq; });
    for (auto at = first; at != memory_.end() && found.size() < limit; ++at) {
        if (at->seq > through) {
            withheld_ = true;
            break;
        }
        found.push_back(*at);
    }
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

std::uint64_t Backlog::inMemory() const {
    std::lock_guard guard(memoryLock_);
    return memory_.size();
}

void Backlog::syncReserve() {
    if (reserve_)
        reserve_->sync();
}

void Backlog::recordLastSeq() {
    if (reserve_ && reserve_->recorded() > lastSeq() && reserve_->record(lastSeq()))
        reserve_->sync();
}
