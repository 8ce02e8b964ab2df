/*
 * Opens files for reading, for writing and for exclusive use, refusing any that is not a regular
 * file, and writes whole chunks at a given offset. Each opener fills Reason with the system's text
 * and returns -1 on failure. openLockedFile builds on openRegularFile, and readFileBytes builds on
 * openForReading.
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

bool regular(int Descriptor, std::string& Reason) {
    struct stat info {};
    if (fstat(Descriptor, &info) != 0) {
        Reason = systemReasonText(errno);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        Reason = "not a regular file";
        return false;
    }
    return true;
}

// A file size limit must end in a failed write, not in the signal's default action.
void ignoreFileSizeSignal() {
    static const bool ignored = [] {
        // The static's initializer runs once per process. After that, a write past the file size
        // limit returns an error instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

} // namespace

int openForReading(const std::string& Path, std::string& Reason) {
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer, and the regular-file check
    // then refuses it.
    const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        Reason = systemReasonText(errno);
        return -1;
    }
    if (!regular(fd, Reason)) {
        close(fd);
        return -1;
    }
    return fd;
}

bool readFileBytes(const std::string& Path, std::string& Bytes, std::string& Reason) {
    const int fd = openForReading(Path, Reason);
    if (fd < 0)
        return false;
    bool ok = true;
    // On a read error, Bytes keeps whatever was read before the error.
    Bytes.clear();
    char buffer[65536];
    while (ok) {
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

int openRegularFile(const std::string& Path, unsigned Mode, std::string& Reason) {
    ignoreFileSizeSignal();
    const int fd = open(Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, Mode);
    if (fd < 0) {
        Reason = systemReasonText(errno);
        return -1;
    }
    if (!regular(fd, Reason)) {
        close(fd);
        return -1;
    }
    return fd;
}

int openLockedFile(const std::string& Path, unsigned Mode, std::string& Reason) {
    const int fd = openRegularFile(Path, Mode, Reason);
    if (fd < 0)
        return -1;
    // With LOCK_NB, a lock already held elsewhere fails at once with EWOULDBLOCK instead of
    // waiting.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        Reason = errno == EWOULDBLOCK ? "in use by another program" : systemReasonText(errno);
        close(fd);
        return -1;
    }
    return fd;
}

bool appendAt(int Descriptor, std::uint64_t End, std::string_view Bytes, std::string& Reason) {
    std::size_t done = 0;
    while (done < Bytes.size()) {
        // pwrite writes at an explicit offset, so the descriptor's own position plays no part, and
        // a short write is continued from End + done.
        const ssize_t written = pwrite(Descriptor, Bytes.data() + done, Bytes.size() - done,
                                       static_cast<off_t>(End + done));
        if (written > 0) {
            done += static_cast<std::size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else {
            // A write of zero bytes counts as EIO so the loop cannot spin. Only a partly written
            // chunk needs cutting back to End.
            Reason = systemReasonText(written < 0 ? errno : EIO);
            if (done > 0 && ftruncate(Descriptor, static_cast<off_t>(End)) != 0)
                Reason += "; the part written could not be removed: " + systemReasonText(errno);
            return false;
        }
    }
    return true;
}
