/*
 * Keeps the chain file beside one record file in step with it. open reads the record file whole
 * and locks the chain file. It then either begins a chain through begin, or checks the one there
 * and resumes at its last head, chaining as late any record lines written since. append adds one
 * entry per record line, and sealPending closes what pending holds with per-epoch MACs. line,
 * current, recordSize and chainEnd describe the chain's end and move only after a write succeeds.
 * behind marks a chain that has fallen out of step, and it makes the next append reopen.
 */
#include "record_chain.h"

#include "chain_check.h"
#include "chain_text.h"
#include "file_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

std::string baseName(const std::string& Path) {
    const std::size_t slash = Path.rfind('/');
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::uint64_t lineCount(std::string_view Bytes) {
    std::uint64_t count = 0;
    for (char c : Bytes)
        count += c == '\n';
    return count;
}

} // namespace

std::string chainPathOf(const std::string& RecordPath) {
    return RecordPath + ".chain";
}

std::string olderChainPathOf(const std::string& RecordPath) {
    return RecordPath + ".chain.1";
}

std::optional<std::int64_t> RecordChain::oldestUnsealed() const {
    // pending is in write order, so its front is the first entry written that is still unsealed.
    if (pending.empty())
        return std::nullopt;
    return pending.front().time;
}

bool RecordChain::follows(const std::string& Path) const {
    struct stat info {};
    // A file put in its place differs in device or inode, and any write or cut behind the chain's
    // back makes the size differ from recordSize.
    return isOpen() && !behind && Path == record && stat(Path.c_str(), &info) == 0 &&
           info.st_dev == recordDevice && info.st_ino == recordInode &&
           static_cast<std::uint64_t>(info.st_size) == recordSize;
}

RecordChain::~RecordChain() {
    close();
}

void RecordChain::close() {
    if (descriptor >= 0)
        ::close(descriptor);
    descriptor = -1;
}

RecordChain::Opened RecordChain::open(const std::string& RecordPath, Start How,
                                      const std::string& Program,
                                      std::chrono::system_clock::time_point Now) {
    close();
    record = RecordPath;
    program = Program;
    behind = false;
    pending.clear();
    Opened result;
    std::string bytes;
    if (!readFileBytes(RecordPath, bytes, result.problem))
        return result;
    struct stat info {};
    if (stat(RecordPath.c_str(), &info) == 0) {
        recordDevice = info.st_dev;
        recordInode = info.st_ino;
    }
    descriptor = openLockedFile(chainPathOf(RecordPath), 0666, result.problem);
    if (descriptor < 0)
        return result;
    std::string chainBytes;
    // restart never reads the chain, so chainBytes stays empty and a new chain is begun.
    if (How == Start::carryOn &&
        !readFileBytes(chainPathOf(RecordPath), chainBytes, result.problem)) {
        close();
        return result;
    }
    if (chainBytes.empty())
        return begin(bytes, Program, Now);

    ChainCheckOptions options;
    options.listUnsealed = true;
    const ChainVerdict verdict = checkChain(bytes, chainBytes, options);
    if (verdict.finding != ChainFinding::intact && verdict.finding != ChainFinding::unchainedTail) {
        close();
        result.mismatchLine = verdict.line == 0 ? 1 : verdict.line;
        result.problem = verdict.text;
        return result;
    }
    // An older chain is kept beside the file, under the lock still held on it, and a new one
    // begins over the file as it stands: the two forms are never mixed in one chain.
    if (verdict.version == 1) {
        const int older = descriptor;
        if (rename(chainPathOf(RecordPath).c_str(), olderChainPathOf(RecordPath).c_str()) != 0) {
            result.problem = systemReasonText(errno);
            close();
            return result;
        }
        // The old descriptor, now on the renamed file, is closed only after the new one is locked,
        // so one of the two is locked at every moment.
        descriptor = openLockedFile(chainPathOf(RecordPath), 0666, result.problem);
        ::close(older);
        if (descriptor < 0)
            return result;
        Opened begun = begin(bytes, Program, Now);
        begun.olderChainKept = olderChainPathOf(RecordPath);
        return begun;
    }
    // A whole line cut off the chain's end is dropped before anything follows it.
    chainEnd = parseChain(chainBytes).wholeBytes;
    if (chainEnd != chainBytes.size() && ftruncate(descriptor, static_cast<off_t>(chainEnd)) != 0) {
        result.problem = systemReasonText(errno);
        close();
        return result;
    }
    line = verdict.prefixLines + verdict.chainedLines;
    current = verdict.head;
    recordSize = verdict.chainedEnd;
    const std::uint64_t firstUnsealed = line + 1 - verdict.unsealed.size();
    for (std::size_t i = 0; i < verdict.unsealed.size(); ++i)
        pending.push_back(
            {verdict.unsealed[i].first, firstUnsealed + i, verdict.unsealed[i].second});
    // Each record line past chainedEnd, including a final one without LF, gets a late entry dated
    // Now and joins pending.
    for (std::size_t from = recordSize; from < bytes.size();) {
        const std::size_t lf = bytes.find('\n', from);
        const std::size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
        // late is set before entryHead runs because version 2 hashes the flag with the other
        // fields.
        const ChainEntry entry{line + 1, {}, utcTimeText(Now), userAtHost(), true};
        const Digest next = entryHead(ChainVersion, current, entry,
                                      std::string_view(bytes).substr(from, end - from));
        if (!writeLine(entryLine({entry.line, next, entry.time, entry.who, true}),
                       result.problem)) {
            close();
            return result;
        }
        ++line;
        current = next;
        recordSize = end;
        from = end;
        pending.push_back({std::chrono::system_clock::to_time_t(Now), line, current});
    }
    result.ok = true;
    return result;
}

RecordChain::Opened RecordChain::begin(const std::string& Existing, const std::string& Program,
                                       std::chrono::system_clock::time_point Now) {
    Opened result;
    ChainHeader header;
    header.program = Program;
    header.fileName = baseName(record);
    header.time = utcTimeText(Now);
    header.prefixBytes = Existing.size();
    // Only LF-ended lines are counted, so an unfinished last line adds to prefixBytes but not to
    // prefixLines. Entries number from prefixLines + 1.
    header.prefixLines = lineCount(Existing);
    header.prefixHash = sha256(Existing);
    const std::string text = headerLine(header);
    // The chain file is emptied before the header goes in, so no earlier lines survive under the
    // new header.
    if (ftruncate(descriptor, 0) != 0) {
        result.problem = systemReasonText(errno);
        close();
        return result;
    }
    chainEnd = 0;
    if (!writeLine(text, result.problem)) {
        close();
        return result;
    }
    line = header.prefixLines;
    current = sha256(text);
    recordSize = Existing.size();
    // The header's own H_0 is pending, so the first seal covers it even before any record line is
    // chained.
    pending.assign(1, {std::chrono::system_clock::to_time_t(Now), line, current});
    result.ok = true;
    result.begun = true;
    return result;
}

bool RecordChain::writeLine(std::string Text, std::string& Reason) {
    // The line ends here so that it goes out in one write, without a copy.
    std::string bytes = std::move(Text);
    // chainEnd moves only once the whole line is in, because appendAt cuts a partial write back to
    // chainEnd.
    bytes += '\n';
    if (!appendAt(descriptor, chainEnd, bytes, Reason))
        return false;
    chainEnd += bytes.size();
    return true;
}

bool RecordChain::append(std::string_view Line, std::chrono::system_clock::time_point Now,
                         std::string& Reason) {
    if (behind) {
        // The record file now holds Line past the chain's end, so reopening chains it as a late
        // entry. If the chain file was deleted, reopening creates it empty and begins a new chain
        // whose prefix takes in Line.
        const Opened again = open(record, Start::carryOn, program, Now);
        if (!again.ok) {
            Reason = again.problem;
            behind = true;
            return false;
        }
        // The file as read already holds Line: it was chained just now, late.
        return true;
    }
    if (!isOpen()) {
        Reason = "the chain file is not open";
        return false;
    }
    // Entries into a chain file deleted behind us would be lost unseen: the next line begins a
    // new chain over the record file as it then stands.
    struct stat info {};
    if (fstat(descriptor, &info) == 0 && info.st_nlink == 0) {
        Reason = "the chain file " + chainPathOf(record) + " was deleted; a new chain begins";
        close();
        behind = true;
        return false;
    }
    ChainEntry entry{line + 1, {}, utcTimeText(Now), userAtHost(), false};
    entry.head = entryHead(ChainVersion, current, entry, Line);
    if (!writeLine(entryLine(entry), Reason)) {
        // The record line is already written, so the chain is one line behind. The next append
        // reopens and chains that line late.
        behind = true;
        return false;
    }
    ++line;
    current = entry.head;
    recordSize += Line.size();
    pending.push_back({std::chrono::system_clock::to_time_t(Now), line, current});
    return true;
}

bool RecordChain::sealPending(const EpochClock& Clock, const EpochKeySource& Keys,
                              std::chrono::system_clock::time_point Now, std::vector<Sealed>& Done,
                              std::string& Reason) {
    if (!isOpen() || behind) {
        Reason = "the chain file is not open";
        return false;
    }
    const std::int64_t now = std::chrono::system_clock::to_time_t(Now);
    std::size_t sealedUpTo = 0;
    std::uint64_t lastEpoch = 0;
    while (sealedUpTo < pending.size()) {
        // One epoch's entries, in the order written; a clock set back joins the epoch before.
        const std::uint64_t epoch =
            std::max(lastEpoch, Clock.epochOf(pending[sealedUpTo].time).value_or(0));
        std::size_t last = sealedUpTo;
        // With 3600-second epochs starting at 0, times 7000, 7100 and 10900 make two groups: epoch
        // 1 holds the first two and epoch 3 holds the last.
        while (last + 1 < pending.size() &&
               Clock.epochOf(pending[last + 1].time).value_or(0) <= epoch)
            ++last;
        auto key = Keys(epoch);
        if (!key) {
            Reason = "no key to seal epoch " + std::to_string(epoch) + " with";
            return false;
        }
        const std::uint64_t sealEpoch = key->first;
        // The key source may return a later epoch's key when the one asked for is gone. The seal
        // is then filed under that later epoch, and the note stays in Reason even if the call
        // returns true.
        if (sealEpoch != epoch)
            Reason = "lines dated in epoch " + std::to_string(epoch) +
                     " were sealed late, in epoch " + std::to_string(sealEpoch);
        std::int64_t through = pending[last].time;
        for (std::size_t i = sealedUpTo; i <= last; ++i)
            through = std::max(through, pending[i].time);
        // Within the seal's epoch, even when the clock stands before it (set back).
        through = std::clamp(through, Clock.startOf(sealEpoch), Clock.endOf(sealEpoch) - 1);
        SealEntry seal{ChainVersion,
                       sealEpoch,
                       pending[last].line,
                       pending[last].head,
                       utcTimeText(std::chrono::system_clock::from_time_t(through)),
                       utcTimeText(std::chrono::system_clock::from_time_t(std::max(now, through))),
                       {}};
        // The MAC covers the seal line's fields apart from the MAC itself, and the key copy is
        // wiped as soon as it has been used.
        seal.mac = sealMac(seal, key->second);
        wipe(key->second);
        // A failed write stops sealing, and only the groups sealed before it leave pending.
        if (!writeLine(sealLine(seal), Reason))
            break;
        Done.push_back({sealEpoch, seal.line, seal.head});
        lastEpoch = sealEpoch;
        sealedUpTo = last + 1;
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(sealedUpTo));
    // Seals written in this call are made durable even after a write failure. The result is true
    // only when nothing is left unsealed.
    if (fdatasync(descriptor) != 0) {
        Reason = systemReasonText(errno);
        return false;
    }
    return pending.empty();
}
