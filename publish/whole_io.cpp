/*
 * Wraps pread and pwrite in loops that retry after EINTR and go on from where a short transfer
 * stopped. On top of them, replaceFileWhole swaps in a file's whole content: it writes and fsyncs
 * a temporary file, renames it over the target, then fsyncs the folder so that the rename survives
 * a crash.
 */
#include "whole_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

bool writeAllAt(int fd, const std::string& bytes, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n =
            pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 counts as a failure, so a device that accepts nothing cannot keep the loop
        // spinning.
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readAllAt(int fd, char* to, std::size_t size, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pread(fd, to + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

int replaceFileWhole(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    int failure = 0;
    if (!writeAllAt(fd, bytes, 0) || fsync(fd) != 0)
        failure = errno ? errno : EIO;
    // A close error is kept only when nothing failed before, so the first failure's errno is the
    // one returned.
    if (close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure == 0 && std::rename(temporary.c_str(), path.c_str()) != 0)
        failure = errno;
    if (failure != 0) {
        unlink(temporary.c_str());
        return failure;
    }
    // Any failure to sync the folder is ignored; the replacement has already happened.
    syncFolderOf(path);
    return 0;
}

void syncFolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    // For example, "a.db" gives ".", "/a.db" gives "/", and "d/a.db" gives "d".
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}
