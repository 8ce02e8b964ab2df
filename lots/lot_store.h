// Lots and their captures in SQLite (WAL), lots.db in the state folder: a capture is committed
// before the caller shows it, so that a kill or a power cut loses nothing that was shown. A closed
// lot is read-only. Every call returns its result; a failure carries the system's reason (UTF-8).
// One thread at a time uses a store; a second store on the same file (a second copy of the
// program) is safe.
#pragma once

#include "lot_capture.h"
#include "lot_settings.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

struct LotRecord {
    std::int64_t id = 0;
    LotSettings settings;
    // Who ran the lot and on which machine.
    std::string user;
    std::string host;
    std::chrono::system_clock::time_point opened;
    bool closed = false;
    std::chrono::system_clock::time_point closedAt;
    // Set at close: "合格"/"不合格" (or the state the lot was closed in) and the reasons, one
    // a line.
    std::string verdict;
    std::string reasons;
};

// A line of the history list.
struct LotListEntry {
    std::int64_t id = 0;
    std::string product;
    std::chrono::system_clock::time_point opened;
    bool closed = false;
    std::string verdict;
};

// A verdict waiting for the broker.
struct PendingVerdict {
    std::int64_t lotId = 0;
    std::string payload;
};

class LotStore {
public:
    // lots.db in the program's state folder, which is made private (0700) when missing.
    static std::string defaultPath(std::string& Why);
    // Opens or creates the store (0600, WAL); nothing, and the reason, when it cannot be used.
    static std::unique_ptr<LotStore> open(const std::string& Path, std::string& Why);
    ~LotStore();
    LotStore(const LotStore&) = delete;
    LotStore& operator=(const LotStore&) = delete;

    // A new open lot; its id. Refused while another lot is open.
    std::optional<std::int64_t> openLot(const LotSettings& Settings, const std::string& User,
                                        const std::string& Host,
                                        std::chrono::system_clock::time_point Opened,
                                        std::string& Why);
    // The lot left open (after a kill or a power cut), to offer for resuming.
    std::optional<std::int64_t> openLotId(std::string& Why);

    // Adds the capture under the next number of its kind, committed and on disk in the log
    // before it returns; Capture.number is set. Refused for a closed or unknown lot.
    bool addCapture(std::int64_t LotId, LotCapture& Capture, std::string& Why);
    // Marks the capture void with the operator's reason (not empty). Refused for a closed lot,
    // an unknown capture or one already void.
    bool voidCapture(std::int64_t LotId, CaptureKind Kind, std::uint64_t Number,
                     const std::string& Reason, std::chrono::system_clock::time_point When,
                     std::string& Why);
    // Closes the lot with its verdict, and keeps the payload for the broker (when not empty) in
    // the same transaction.
    bool closeLot(std::int64_t LotId, const std::string& Verdict, const std::string& Reasons,
                  std::chrono::system_clock::time_point When, const std::string& Payload,
                  std::string& Why);

    std::optional<LotRecord> lot(std::int64_t LotId, std::string& Why);
    // In number order, tare weighings first.
    std::optional<std::vector<LotCapture>> captures(std::int64_t LotId, std::string& Why);
    // Newest first.
    std::optional<std::vector<LotListEntry>> history(std::string& Why);

    std::optional<std::vector<PendingVerdict>> pendingVerdicts(std::string& Why);
    // The broker acknowledged it.
    bool verdictSent(std::int64_t LotId, std::string& Why);

private:
    LotStore() = default;
    std::string problem() const;

    sqlite3* db = nullptr;
    // Prepared once: preparing it, triggers and all, would cost a capture more than the insert.
    sqlite3_stmt* insertCapture = nullptr;
};
