#include "RecordFileIo.h"

#include "SystemReason.h"

#include "gbk_text.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TRecordFileResult failure(int Error) {
    return {{}, systemReason(Error)};
}

TRecordFileResult notRegularFile() {
    return {{}, utf8ToGbk("不是普通文件，不能用作记录文件")};
}

// A file size limit must end in a failed write the operator is told of, not in the signal's
// default action, which ends the program.
void ignoreFileSizeSignal() {
    static const bool ignored = [] {
        std::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)ignored;
}

} // namespace

TRecordFileHandle::~TRecordFileHandle() {
    if (IsOpen())
        close(descriptor);
}

TRecordFileHandle::TRecordFileHandle(TRecordFileHandle&& Other) noexcept
    : number(Other.number), descriptor(Other.descriptor), fragmentStart(Other.fragmentStart) {
    Other.number = 0;
    Other.descriptor = -1;
    Other.fragmentStart = -1;
}

TRecordFileHandle& TRecordFileHandle::operator=(TRecordFileHandle&& Other) noexcept {
    if (this != &Other) {
        if (IsOpen())
            close(descriptor);
        number = Other.number;
        descriptor = Other.descriptor;
        fragmentStart = Other.fragmentStart;
        Other.number = 0;
        Other.descriptor = -1;
        Other.fragmentStart = -1;
    }
    return *this;
}

bool TRecordFileHandle::Append(const std::string& Bytes, std::string& Reason) {
    if (!IsOpen()) {
        Reason = systemReason(EBADF);
        return false;
    }
    off_t start = lseek(descriptor, 0, SEEK_END);
    if (start < 0) {
        Reason = systemReason(errno);
        return false;
    }
    std::string bytes = Bytes;
    if (fragmentStart >= 0) {
        if (ftruncate(descriptor, fragmentStart) == 0 &&
            lseek(descriptor, fragmentStart, SEEK_SET) == fragmentStart) {
            start = fragmentStart;
            fragmentStart = -1;
        } else {
            // The part left behind ends its own line instead of taking this one's start.
            bytes = "\r\n" + Bytes;
        }
    }
    // A short write is followed by one for the rest: a signal may have cut it, and otherwise
    // the second one says why the line does not fit.
    std::size_t done = 0;
    int error = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(descriptor, bytes.data() + done, bytes.size() - done);
        if (written > 0)
            done += static_cast<std::size_t>(written);
        else if (written < 0 && errno == EINTR)
            continue;
        else {
            error = written < 0 ? errno : EIO;
            break;
        }
    }
    if (done == bytes.size()) {
        fragmentStart = -1;
        return true;
    }
    Reason = systemReason(error);
    if (done == 0)
        return false;
    if (ftruncate(descriptor, start) == 0) {
        lseek(descriptor, start, SEEK_SET);
        return false;
    }
    const int cutError = errno;
    Reason += utf8ToGbk("；已写入的一部分未能删去：") + systemReason(cutError);
    if (fragmentStart < 0)
        fragmentStart = start;
    return false;
}

bool TRecordFileHandle::IsNamedBy(const std::string& Path) const {
    struct stat held {};
    struct stat named {};
    return IsOpen() && fstat(descriptor, &held) == 0 && stat(Path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

bool TRecordFileHandle::Close(std::string& Reason) {
    if (!IsOpen())
        return true;
    const int closing = descriptor;
    descriptor = -1;
    fragmentStart = -1;
    // Not retried on EINTR: Linux has let go of the number whatever close reports.
    if (close(closing) == 0)
        return true;
    Reason = systemReason(errno);
    return false;
}

// Opens with the lock taken, moved off descriptor 0 (which stands for "no file"). Anything but a
// regular file is refused before it is opened, and again once open, in case it was swapped in
// between: opening a FIFO would wait for a reader, and opening a device may act on it.
TRecordFileResult TRecordFileHandle::openLocked(const std::string& Path, int Flags, bool Emptied) {
    ignoreFileSizeSignal();
    struct stat info {};
    if (stat(Path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return notRegularFile();
    int fd = open(Path.c_str(), Flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0)
        return failure(errno);
    TRecordFileHandle handle(fd);
    if (fstat(fd, &info) != 0)
        return failure(errno);
    if (!S_ISREG(info.st_mode))
        return notRegularFile();
    if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        return failure(errno);
    if (fd == 0) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        if (moved < 0)
            return failure(errno);
        handle = TRecordFileHandle(moved);
    }
    if (flock(handle.descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return {{}, utf8ToGbk("文件正被另一个程序使用")};
        return failure(errno);
    }
    // Emptied only once the lock is ours: a file another copy holds keeps its lines.
    if (Emptied && ftruncate(handle.descriptor, 0) != 0)
        return failure(errno);
    return {std::move(handle), {}};
}

TRecordFileResult createRecordFile(const std::string& Path) {
    return TRecordFileHandle::openLocked(Path, O_RDWR | O_CREAT, true);
}

TRecordFileResult openRecordFile(const std::string& Path) {
    return TRecordFileHandle::openLocked(Path, O_WRONLY, false);
}

TRecordFileResult openOrCreateRecordFile(const std::string& Path) {
    return TRecordFileHandle::openLocked(Path, O_WRONLY | O_CREAT, false);
}

bool recordFileExists(const std::string& Path) {
    struct stat info {};
    return stat(Path.c_str(), &info) == 0;
}
