// One run's record-file chain, its trail and their seals, with the time always given by the
// caller (a test passes its own clock). The program keeps in memory the key its own unsealed
// lines need and moves the stored key on only as far as they allow: a run stopped by a kill leaves
// the key at its last epoch, and the next start seals what it left.
//
// Nothing is adopted that this program did not write: a record file taken up again is compared
// with the trail's last mark for it (its path, device and inode, line and head), and a file
// changed since is refused until the operator empties it or picks another.
#pragma once

#include "audit_trail.h"
#include "epoch_key.h"
#include "json_text.h"
#include "record_chain.h"
#include "seal_key.h"
#include "seal_witness.h"
#include "trail_marks.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class SealedRun {
public:
    using Time = std::chrono::system_clock::time_point;
    struct Entry {
        std::string event;
        JsonMembers members;
        // A record file's seal, told to the witness once entered.
        std::optional<SealNotice> notice;
    };
    struct Taken {
        bool ok = false;
        // Why the file was refused, for the box (UTF-8); the kind of refusal by its event.
        std::string refusal;
        std::uint64_t mismatchLine = 0;
        bool changed = false;
        std::vector<std::string> problems;
        // What goes into the trail about it, in order, once the taking is over.
        std::vector<Entry> entries;
    };

    // Copies of the program may each run one over the same state folder.
    SealedRun(const std::string& StateFolder, std::string Program);
    ~SealedRun();
    SealedRun(const SealedRun&) = delete;
    SealedRun& operator=(const SealedRun&) = delete;

    bool sealing() const { return clock.has_value(); }
    // Why the sealing key cannot be used, when it is there; empty otherwise.
    const std::string& keyProblem() const { return keyTrouble; }
    std::optional<std::uint64_t> heldEpoch() const;
    AuditTrail& trail() { return auditTrail; }
    const RecordChain& chain() const { return recordChain; }

    // Writes an entry; false when the trail cannot be written (trail().problem() says why).
    bool enter(const std::string& Event, const JsonMembers& Members, Time Now);

    // At the start: the chains an earlier run left open (killed) are sealed, each with the key of
    // its epoch. Problems come back as texts.
    std::vector<std::string> sealLeftovers(Time Now);

    // Takes up Path: checked against its chain and the trail's last mark, carried on or begun
    // anew. Safe to run off the window's thread, as long as nothing else uses the run meanwhile;
    // the trail is written by enterAll afterwards.
    Taken take(const std::string& Path, RecordChain::Start How, Time Now);
    void enterAll(const std::vector<Entry>& Entries, Time Now);
    // Lets go of the chain in use: its lines are sealed and its close is entered. Problems come
    // back as texts.
    std::vector<std::string> letGo(Time Now);

    // After the record line went in. False with Reason when its entry could not be written.
    bool lineWritten(std::string_view Line, Time Now, std::string& Reason);

    // Seals the chain's and the trail's unsealed lines, each in its epoch, then moves the key on.
    // Problems come back as texts.
    std::vector<std::string> seal(Time Now);
    // When the next seal is due at the latest: the current epoch's end.
    std::optional<Time> epochEnd(Time Now) const;

    void setWitness(SealWitness Witness) { witness = std::move(Witness); }

private:
    SealingKey keyOf(std::uint64_t Epoch) const;
    std::vector<Entry> sealChain(RecordChain& Chain, Time Now, std::vector<std::string>& Problems);
    void moveKeyOn(Time Now, std::vector<std::string>& Problems);
    // Path against its chain and the trail's last mark for it, or against Own: what this run
    // itself last chained in it.
    Taken check(const std::string& Path, const std::optional<ChainMark>& Own) const;
    void noticeClock(Time Now);

    std::string program;
    std::string trailFolder;
    AuditTrail auditTrail;
    RecordChain recordChain;
    // Set by key's opening, so declared before it.
    std::string keyTrouble;
    std::optional<SealKey> key;
    std::optional<EpochClock> clock;
    // The key this run seals with: of the oldest epoch its own unsealed lines are dated in.
    Digest held{};
    std::uint64_t epochHeld = 0;
    std::int64_t lastSeen = 0;
    // The last epoch this run sealed the trail for at its end, so that each gets one seal.
    std::optional<std::uint64_t> trailSealedFor;
    SealWitness witness;
};
