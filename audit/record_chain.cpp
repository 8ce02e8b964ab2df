#include "record_chain.h"

#include "chain_check.h"
#include "chain_text.h"
#include "file_bytes.h"

#include <cerrno>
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

bool RecordChain::follows(const std::string& Path) const {
    struct stat info {};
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
    if (How == Start::carryOn &&
        !readFileBytes(chainPathOf(RecordPath), chainBytes, result.problem)) {
        close();
        return result;
    }
    if (chainBytes.empty())
        return begin(bytes, Program, Now);

    const ChainVerdict verdict = checkChain(bytes, chainBytes);
    if (verdict.finding != ChainFinding::intact && verdict.finding != ChainFinding::unchainedTail) {
        close();
        result.mismatchLine = verdict.line == 0 ? 1 : verdict.line;
        result.problem = verdict.text;
        return result;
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
    for (std::size_t from = recordSize; from < bytes.size();) {
        const std::size_t lf = bytes.find('\n', from);
        const std::size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
        const Digest next = chainNext(current, std::string_view(bytes).substr(from, end - from));
        if (!writeLine(entryLine({line + 1, next, utcTimeText(Now), userAtHost(), true}),
                       result.problem)) {
            close();
            return result;
        }
        ++line;
        current = next;
        recordSize = end;
        from = end;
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
    header.prefixLines = lineCount(Existing);
    header.prefixHash = sha256(Existing);
    const std::string text = headerLine(header);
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
    result.ok = true;
    return result;
}

bool RecordChain::writeLine(std::string Text, std::string& Reason) {
    // The line ends here so that it goes out in one write, without a copy.
    std::string bytes = std::move(Text);
    bytes += '\n';
    if (!appendAt(descriptor, chainEnd, bytes, Reason))
        return false;
    chainEnd += bytes.size();
    return true;
}

bool RecordChain::append(std::string_view Line, std::chrono::system_clock::time_point Now,
                         std::string& Reason) {
    if (behind) {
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
    const Digest next = chainNext(current, Line);
    if (!writeLine(entryLine({line + 1, next, utcTimeText(Now), userAtHost(), false}), Reason)) {
        behind = true;
        return false;
    }
    ++line;
    current = next;
    recordSize += Line.size();
    return true;
}

bool RecordChain::seal(std::uint64_t Epoch, const Digest& Key,
                       std::chrono::system_clock::time_point Now, std::string& Reason) {
    if (!isOpen() || behind) {
        Reason = "the chain file is not open";
        return false;
    }
    const std::string time = utcTimeText(Now);
    const Digest mac = hmacSha256(Key, sealMessage(Epoch, line, current, time));
    if (!writeLine(sealLine({Epoch, line, current, time, mac}), Reason))
        return false;
    if (fdatasync(descriptor) != 0) {
        Reason = systemReasonText(errno);
        return false;
    }
    return true;
}
