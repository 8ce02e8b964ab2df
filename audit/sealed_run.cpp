/*
 * Ties one run's record chain and audit trail to the sealing key. The run holds its own copy of
 * the key, and keyOf derives any later epoch's key from it for the chain and the trail alike. take
 * checks a record file and opens its chain, lineWritten appends each line's entry, and seal and
 * letGo turn pending seals into trail entries. moveKeyOn then moves the held and stored key no
 * further than the oldest unsealed line allows. Entries are gathered as values and written by
 * enterAll, which also hands each record seal to the witness.
 */
#include "sealed_run.h"

#include "chain_check.h"
#include "chain_text.h"
#include "file_bytes.h"

#include <algorithm>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::system_clock;

std::int64_t seconds(Clock::time_point Time) {
    return Clock::to_time_t(Time);
}

ChainMark markOf(const RecordChain& Chain, const std::string& Event) {
    return {Event,        Chain.recordPath(), {},           Chain.lastLine(),
            Chain.head(), Chain.device(),     Chain.inode()};
}

SealedRun::Entry markEntry(const ChainMark& Mark) {
    return {Mark.event, chainMarkMembers(Mark), std::nullopt};
}

std::string linesWord(std::uint64_t Count) {
    return std::to_string(Count) + (Count == 1 ? " line" : " lines");
}

} // namespace

// With no key, clock stays empty and every sealing step below returns at once. With a key, the run
// copies the stored clock, key and epoch and moves its copy on by itself from then on.
SealedRun::SealedRun(const std::string& StateFolder, std::string Program)
    : program(std::move(Program)),
      trailFolder(StateFolder.empty() ? std::string() : StateFolder + "/audit"),
      auditTrail(trailFolder),
      key(StateFolder.empty() ? std::nullopt
                              : SealKey::open(sealKeyPath(StateFolder), keyTrouble)) {
    if (!key)
        return;
    clock = key->clock();
    held = key->key();
    epochHeld = key->epoch();
    auditTrail.sealWith(*clock, [this](std::uint64_t Epoch) { return keyOf(Epoch); });
}

SealedRun::~SealedRun() {
    wipe(held);
}

std::optional<std::uint64_t> SealedRun::heldEpoch() const {
    if (!clock)
        return std::nullopt;
    return epochHeld;
}

// When sealing, sealingKeyFrom derives the key of Epoch from the held key and its epoch.
SealingKey SealedRun::keyOf(std::uint64_t Epoch) const {
    if (!clock)
        return std::nullopt;
    return sealingKeyFrom(held, epochHeld, Epoch);
}

bool SealedRun::enter(const std::string& Event, const JsonMembers& Members, Time Now) {
    return auditTrail.write(Event, Members, Now);
}

void SealedRun::enterAll(const std::vector<Entry>& Entries, Time Now) {
    for (const Entry& entry : Entries) {
        enter(entry.event, entry.members, Now);
        if (entry.notice && witness)
            witness(*entry.notice);
    }
}

// When epochOf gives no epoch for Now, the end of epoch 0 is returned.
std::optional<SealedRun::Time> SealedRun::epochEnd(Time Now) const {
    if (!clock)
        return std::nullopt;
    return Clock::from_time_t(clock->endOf(clock->epochOf(seconds(Now)).value_or(0)));
}

// A clock set back is entered as it is seen: lines dated before their seal's epoch follow, and
// the auditor can tell this from a forgery.
void SealedRun::noticeClock(Time Now) {
    // Only a backward step of more than two seconds is entered. Example: with 1000 last seen, 997
    // is entered but 998 is not. A lastSeen of 0 means nothing has been seen yet.
    const std::int64_t now = seconds(Now);
    if (lastSeen != 0 && now + 2 < lastSeen)
        auditTrail.write("clock-set-back",
                         {{"from", jsonString(utcTimeText(Clock::from_time_t(lastSeen)))},
                          {"to", jsonString(utcTimeText(Now))}},
                         Now);
    lastSeen = now;
}

// Seals the chain's pending lines with keys from keyOf. Each seal the chain reports becomes a
// chain-seal entry with its epoch and a notice for the witness. Seals made before a failure are
// still returned, and the failure text goes into Problems.
std::vector<SealedRun::Entry> SealedRun::sealChain(RecordChain& Chain, Time Now,
                                                   std::vector<std::string>& Problems) {
    std::vector<Entry> entries;
    if (!clock || !Chain.isOpen() || !Chain.oldestUnsealed())
        return entries;
    std::vector<RecordChain::Sealed> done;
    std::string why;
    Chain.sealPending(
        *clock, [this](std::uint64_t Epoch) { return keyOf(Epoch); }, Now, done, why);
    for (const RecordChain::Sealed& sealed : done) {
        // The mark starts from the chain's end, then takes this seal's line and head, since one
        // call may report several seals.
        ChainMark mark = markOf(Chain, "chain-seal");
        mark.line = sealed.line;
        mark.head = sealed.head;
        Entry entry = markEntry(mark);
        entry.members.push_back({"epoch", jsonNumber(static_cast<std::int64_t>(sealed.epoch))});
        entry.notice = SealNotice{sealed.epoch, utcTimeText(Now), Chain.recordPath(), sealed.line,
                                  sealed.head};
        entries.push_back(std::move(entry));
    }
    if (!why.empty())
        Problems.push_back("记录链未能封印：" + Chain.recordPath() + "\n" + why);
    return entries;
}

// The target is the current epoch, lowered to the oldest unsealed line's epoch so the held key can
// still seal that line. Example: now in epoch 10, oldest unsealed line in epoch 8, held epoch 6:
// the key moves to 8.
void SealedRun::moveKeyOn(Time Now, std::vector<std::string>& Problems) {
    if (!clock)
        return;
    std::uint64_t need = clock->epochOf(seconds(Now)).value_or(0);
    if (const auto oldest = recordChain.oldestUnsealed())
        need = std::min(need, clock->epochOf(*oldest).value_or(0));
    if (need <= epochHeld)
        return;
    // The trail gets a seal of the epoch the key moves to before it moves: the key's epoch,
    // read off the machine, then tells how far the trail must reach.
    if (!auditTrail.seal(need, Now))
        Problems.push_back("审计记录无法写入：" + auditTrail.problem());
    // The held key moves even if the trail seal failed. If keyForward fails, the held and stored
    // keys both stay where they were.
    const auto next = keyForward(held, epochHeld, need);
    if (!next)
        return;
    wipe(held);
    held = *next;
    epochHeld = need;
    std::string reason;
    if (!key->moveTo(need, reason))
        Problems.push_back("审计封印密钥无法更新：" + reason);
}

// Order matters here: chain seals, then the trail seal, then the key move, so each seal is made
// before its key can be lost. The trail gets an ending seal for the previous epoch once per epoch,
// and only if that epoch is not before the held one. Example: now in epoch 12, held 10, last trail
// seal for 10: ending is 11.
std::vector<std::string> SealedRun::seal(Time Now) {
    std::vector<std::string> problems;
    noticeClock(Now);
    enterAll(sealChain(recordChain, Now, problems), Now);
    if (clock) {
        const std::uint64_t epoch = clock->epochOf(seconds(Now)).value_or(0);
        std::optional<std::uint64_t> ending;
        if (epoch > 0 && epoch - 1 >= epochHeld && (!trailSealedFor || *trailSealedFor < epoch - 1))
            ending = epoch - 1;
        if (!auditTrail.seal(ending, Now))
            problems.push_back("审计记录无法写入：" + auditTrail.problem());
        else if (ending)
            trailSealedFor = ending;
    }
    moveKeyOn(Now, problems);
    return problems;
}

// Chains that another running copy holds locked are skipped. Changed chains are refused and their
// entries entered. The rest are carried on, sealed, and closed in the trail.
std::vector<std::string> SealedRun::sealLeftovers(Time Now) {
    std::vector<std::string> problems;
    if (!clock || trailFolder.empty())
        return problems;
    for (const ChainMark& mark : chainsLeftOpen(trailFolder)) {
        // A chain in use by a copy still running is that copy's to seal: its lock says so.
        std::string reason;
        const int chainFile = openForReading(chainPathOf(mark.path), reason);
        // A failed non-blocking exclusive flock means some other open file holds the lock. A lock
        // taken here is released by the close below.
        const bool inUse = chainFile >= 0 && flock(chainFile, LOCK_EX | LOCK_NB) != 0;
        if (chainFile >= 0)
            ::close(chainFile);
        if (inUse)
            continue;
        Taken checked = check(mark.path, std::nullopt);
        if (!checked.ok) {
            problems.push_back(checked.refusal);
            enterAll(checked.entries, Now);
            continue;
        }
        RecordChain left;
        if (!left.open(mark.path, RecordChain::Start::carryOn, program, Now).ok)
            continue;
        enterAll(sealChain(left, Now, problems), Now);
        enter("chain-close", chainMarkMembers(markOf(left, "chain-close")), Now);
    }
    return problems;
}

// Compares Path with its chain and with a mark: Own when given, else the trail's last mark for
// Path. ok stays true when the file cannot be read, or when there is neither chain nor mark,
// leaving that case to the open.
SealedRun::Taken SealedRun::check(const std::string& Path,
                                  const std::optional<ChainMark>& Own) const {
    Taken taken;
    taken.ok = true;
    std::string bytes;
    std::string chainBytes;
    std::string reason;
    // What cannot be read is told when the chain is opened.
    if (!readFileBytes(Path, bytes, reason))
        return taken;
    const auto mark = Own                   ? Own
                      : trailFolder.empty() ? std::nullopt
                                            : lastChainMark(trailFolder, Path);
    const bool hasChain =
        readFileBytes(chainPathOf(Path), chainBytes, reason) && !chainBytes.empty();
    const auto changed = [&](const std::string& Why, std::uint64_t Line, const Digest& Head) {
        taken.ok = false;
        taken.changed = true;
        taken.refusal = "记录文件在上次关闭后被改动：" + Path + "\n" + Why;
        JsonMembers members = {{"path", jsonString(Path)},
                               {"found_line", jsonNumber(static_cast<std::int64_t>(Line))},
                               {"found_head", jsonString(toHex(Head))},
                               {"reason", jsonString(Why)}};
        if (mark) {
            members.push_back({"trail_line", jsonNumber(static_cast<std::int64_t>(mark->line))});
            members.push_back({"trail_head", jsonString(toHex(mark->head))});
        }
        taken.entries.push_back({"record-file-changed", members, std::nullopt});
        return taken;
    };
    // A missing or empty chain counts as a change only when the trail knows the file.
    if (!hasChain)
        return mark ? changed("its chain is missing; the trail knows it through line " +
                                  std::to_string(mark->line),
                              0, Digest{})
                    : taken;
    ChainCheckOptions options;
    options.listUnsealed = true;
    if (mark)
        options.witnesses.push_back({mark->line, mark->head, "the trail's last " + mark->event});
    const ChainVerdict verdict = checkChain(bytes, chainBytes, options);
    const std::uint64_t total = verdict.prefixLines + verdict.chainedLines;
    if (verdict.finding == ChainFinding::headMismatch)
        return changed(verdict.text, total, verdict.head);
    if (verdict.finding != ChainFinding::intact && verdict.finding != ChainFinding::unchainedTail) {
        taken.ok = false;
        taken.mismatchLine = verdict.line == 0 ? 1 : verdict.line;
        taken.refusal = "记录文件与记录链不符：第 " + std::to_string(taken.mismatchLine) + " 行";
        taken.entries.push_back(
            {"record-file-refused",
             {{"path", jsonString(Path)},
              {"first_bad_line", jsonNumber(static_cast<std::int64_t>(taken.mismatchLine))},
              {"verdict", jsonString(verdict.text)}},
             std::nullopt});
        return taken;
    }
    if (!mark)
        return taken;
    // For this run's own file, the chain must end exactly where the run last chained it.
    if (Own && total != Own->line)
        return changed("chain entries added behind the program", total, verdict.head);
    struct stat info {};
    if (stat(Path.c_str(), &info) == 0 && mark->inode != 0 &&
        (static_cast<std::uint64_t>(info.st_dev) != mark->device ||
         static_cast<std::uint64_t>(info.st_ino) != mark->inode))
        return changed("another file stands in its place", total, verdict.head);
    if (mark->event == "chain-close") {
        if (total != mark->line || verdict.tailLines > 0)
            return changed(linesWord(total + verdict.tailLines - mark->line) +
                               " added after its last close",
                           total, verdict.head);
        return taken;
    }
    // Left open by a run that was killed: one record line may lack its entry, and what is not
    // sealed must be dated where the key still reaches, or it is not that run's leftover.
    if (verdict.tailLines > 1)
        return changed(linesWord(verdict.tailLines) + " without chain entries", total,
                       verdict.head);
    // An unsealed line dated before the held epoch's start is out of reach of the held key, so the
    // file is treated as changed.
    if (clock)
        for (const auto& [time, head] : verdict.unsealed)
            if (time < clock->startOf(epochHeld))
                return changed("lines dated before the sealing key's epoch, never sealed", total,
                               verdict.head);
    return taken;
}

// For carryOn, the file is checked first; if it is this run's open chain, it is checked against
// what the run chained in it. A failed open becomes a refused entry when the open names a line,
// and an unavailable entry otherwise. A new chain gets a chain-begun entry.
SealedRun::Taken SealedRun::take(const std::string& Path, RecordChain::Start How, Time Now) {
    Taken taken;
    if (How == RecordChain::Start::carryOn) {
        // The file this run has been chaining is held to what the run itself wrote.
        std::optional<ChainMark> own;
        if (recordChain.isOpen() && recordChain.recordPath() == Path)
            own = markOf(recordChain, "chain-seal");
        taken = check(Path, own);
        if (!taken.ok)
            return taken;
    }
    const RecordChain::Opened opened = recordChain.open(Path, How, program, Now);
    if (!opened.ok) {
        taken.ok = false;
        taken.mismatchLine = opened.mismatchLine;
        if (opened.mismatchLine != 0) {
            taken.refusal =
                "记录文件与记录链不符：第 " + std::to_string(opened.mismatchLine) + " 行";
            taken.entries.push_back(
                {"record-file-refused",
                 {{"path", jsonString(Path)},
                  {"first_bad_line", jsonNumber(static_cast<std::int64_t>(opened.mismatchLine))},
                  {"verdict", jsonString(opened.problem)}},
                 std::nullopt});
        } else {
            taken.refusal = "无法建立记录链：" + chainPathOf(Path) + "\n" + opened.problem;
            taken.entries.push_back(
                {"chain-unavailable",
                 {{"path", jsonString(Path)}, {"reason", jsonString(opened.problem)}},
                 std::nullopt});
        }
        return taken;
    }
    taken.ok = true;
    if (opened.begun) {
        Entry begun = markEntry(markOf(recordChain, "chain-begun"));
        if (!opened.olderChainKept.empty())
            begun.members.push_back({"older_chain_kept", jsonString(opened.olderChainKept)});
        taken.entries.push_back(std::move(begun));
    }
    // A leftover from an earlier epoch is sealed now, before its key can move on.
    if (clock) {
        const auto oldest = recordChain.oldestUnsealed();
        // An empty epoch for the oldest line compares below any epoch, so such lines are sealed
        // now too.
        if (oldest && clock->epochOf(*oldest) < clock->epochOf(seconds(Now))) {
            auto sealed = sealChain(recordChain, Now, taken.problems);
            taken.entries.insert(taken.entries.end(), sealed.begin(), sealed.end());
        }
    }
    return taken;
}

// Sealing comes before the close entry, so the close mark carries the sealed head and last line.
std::vector<std::string> SealedRun::letGo(Time Now) {
    std::vector<std::string> problems;
    if (!recordChain.isOpen())
        return problems;
    enterAll(sealChain(recordChain, Now, problems), Now);
    enter("chain-close", chainMarkMembers(markOf(recordChain, "chain-close")), Now);
    recordChain.close();
    return problems;
}

// Pending lines from a past epoch are sealed before the append, so that no seal spans an epoch's
// end. Problems from this seal are not returned.
bool SealedRun::lineWritten(std::string_view Line, Time Now, std::string& Reason) {
    noticeClock(Now);
    if (clock) {
        const auto oldest = recordChain.oldestUnsealed();
        if (oldest && clock->epochOf(*oldest) < clock->epochOf(seconds(Now))) {
            std::vector<std::string> problems;
            enterAll(sealChain(recordChain, Now, problems), Now);
        }
    }
    return recordChain.append(Line, Now, Reason);
}
