/*
 * Opens, reads and appends to files through POSIX calls, turning each failure into the system's
 * reason text. readFileBytes reads a whole file over one descriptor, while openRegularFile and
 * openLockedFile both go through openRegular, which checks the file kind before and after opening,
 * clears the non-blocking flag, moves off descriptor 0 and may take an exclusive lock. appendAt
 * reports what writeWholeAt left, which writes at an explicit offset and cuts a partial write back
 * off.
 */
#include "file_bytes.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file size limit must end in a failed write the operator is told of, not in the signal's
// default action, which ends the program.
void ignoreFileSizeSignal() {
    // A static local is initialised once, on the first call, so the handler is set a single time
    // however many files are opened.
    static const bool ignored = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

FileOpening refused(FileOpening::Refusal Why, int Error = 0) {
    return {-1, Why, Error};
}

// The descriptor is closed before the refusal is returned, so the caller only ever gets -1 to
// handle.
FileOpening closedAfter(int Descriptor, FileOpening::Refusal Why, int Error = 0) {
    close(Descriptor);
    return refused(Why, Error);
}

// Refusal::system and Refusal::none both fall through to the text of the stored errno value.
std::string reasonOf(const FileOpening& Opening) {
    switch (Opening.Refused) {
    case FileOpening::Refusal::notRegular:
        return "not a regular file";
    case FileOpening::Refusal::inUse:
        return "in use by another program";
    case FileOpening::Refusal::system:
    case FileOpening::Refusal::none:
        break;
    }
    return systemReasonText(Opening.Error);
}

} // namespace

bool readFileBytes(const std::string& Path, std::string& Bytes, std::string& Reason) {
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer; the fstat check below then
    // refuses it.
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        Reason = systemReasonText(errno);
        return false;
    }
    struct stat info {};
    bool ok = false;
    if (fstat(fd, &info) != 0)
        Reason = systemReasonText(errno);
    else if (!S_ISREG(info.st_mode))
        Reason = "not a regular file";
    else
        ok = true;
    // Bytes is emptied even when the file was refused; a read error later leaves the bytes read so
    // far.
    Bytes.clear();
    char buffer[65536];
    while (ok) {
        // The loop ends only at end of file (0) or a failed read; EINTR leaves ok set and reads
        // again.
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0)
            Bytes.append(buffer, static_cast<std::size_t>(got));
        else if (got == 0)
            break;
        else if (errno != EINTR) {
            Reason = systemReasonText(errno);
            ok = false;
        }
    }
    close(fd);
    return ok;
}

FileOpening openRegular(const std::string& Path, int Flags, unsigned Mode, bool Locked) {
    ignoreFileSizeSignal();
    struct stat info {};
    // A missing file passes this check, so O_CREAT can still make it.
    if (stat(Path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return refused(FileOpening::Refusal::notRegular);
    int fd = open(Path.c_str(), Flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, Mode);
    if (fd < 0)
        return refused(FileOpening::Refusal::system, errno);
    if (fstat(fd, &info) != 0)
        return closedAfter(fd, FileOpening::Refusal::system, errno);
    if (!S_ISREG(info.st_mode))
        return closedAfter(fd, FileOpening::Refusal::notRegular);
    // Once the file is known to be regular, later reads and writes block as usual.
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return closedAfter(fd, FileOpening::Refusal::system, errno);
    // Descriptor 0 stands for "no file" to the window's state.
    if (fd == 0) {
        // F_DUPFD_CLOEXEC gives the lowest free descriptor from 1 up, keeping close-on-exec; errno
        // is saved first because close may change it.
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        const int error = errno;
        close(fd);
        if (moved < 0)
            return refused(FileOpening::Refusal::system, error);
        fd = moved;
    }
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK, reported as inUse instead
    // of waiting.
    if (Locked && flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? closedAfter(fd, FileOpening::Refusal::inUse)
                                    : closedAfter(fd, FileOpening::Refusal::system, errno);
    return {fd, FileOpening::Refusal::none, 0};
}

int openRegularFile(const std::string& Path, unsigned Mode, std::string& Reason) {
    const FileOpening opening = openRegular(Path, O_RDWR | O_CREAT, Mode, false);
    if (opening.Descriptor < 0)
        Reason = reasonOf(opening);
    return opening.Descriptor;
}

int openLockedFile(const std::string& Path, unsigned Mode, std::string& Reason) {
    const FileOpening opening = openRegular(Path, O_RDWR | O_CREAT, Mode, true);
    if (opening.Descriptor < 0)
        Reason = reasonOf(opening);
    return opening.Descriptor;
}

AppendOutcome writeWholeAt(int Descriptor, std::uint64_t End, std::string_view Bytes) {
    std::size_t done = 0;
    while (done < Bytes.size()) {
        // pwrite leaves the file offset alone; each retry starts after the bytes already in.
        // Example: 100 bytes at End 500, the first write takes 60, the second writes 40 at offset
        // 560.
        const ssize_t written = pwrite(Descriptor, Bytes.data() + done, Bytes.size() - done,
                                       static_cast<off_t>(End + done));
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            // A write returning 0 sets no errno, so EIO is reported for it.
            AppendOutcome outcome{written < 0 ? errno : EIO, 0};
            // Only a write that put part of the bytes in needs cutting back; with nothing written
            // the file is unchanged.
            if (done > 0 && ftruncate(Descriptor, static_cast<off_t>(End)) != 0)
                outcome.CutError = errno;
            return outcome;
        }
    }
    return {};
}

bool appendAt(int Descriptor, std::uint64_t End, std::string_view Bytes, std::string& Reason) {
    const AppendOutcome outcome = writeWholeAt(Descriptor, End, Bytes);
    if (outcome.Error == 0)
        return true;
    Reason = systemReasonText(outcome.Error);
    if (outcome.CutError != 0)
        Reason += "; the part written could not be removed: " + systemReasonText(outcome.CutError);
    return false;
}
