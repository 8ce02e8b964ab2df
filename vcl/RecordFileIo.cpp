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
    return {0, systemReason(Error)};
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

// Opens with the lock taken, moved off descriptor 0 (which stands for "no file").
TRecordFileResult openLocked(const std::string& Path, int Flags) {
    ignoreFileSizeSignal();
    int fd = open(Path.c_str(), Flags | O_CLOEXEC, 0666);
    if (fd < 0)
        return failure(errno);
    if (fd == 0) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        const int error = errno;
        close(fd);
        if (moved < 0)
            return failure(error);
        fd = moved;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        close(fd);
        if (error == EWOULDBLOCK)
            return {0, utf8ToGbk("文件正被另一个程序使用")};
        return failure(error);
    }
    return {fd, {}};
}

} // namespace

// Emptied only once the lock is ours: a file another copy holds keeps its lines.
TRecordFileResult createRecordFile(const std::string& Path) {
    TRecordFileResult result = openLocked(Path, O_RDWR | O_CREAT);
    if (result.Handle != 0 && ftruncate(result.Handle, 0) != 0) {
        const int error = errno;
        close(result.Handle);
        return failure(error);
    }
    return result;
}

TRecordFileResult openRecordFile(const std::string& Path) {
    return openLocked(Path, O_WRONLY);
}

bool recordFileExists(const std::string& Path) {
    struct stat info {};
    return stat(Path.c_str(), &info) == 0;
}

bool appendToRecordFile(std::int32_t Handle, const std::string& Bytes, std::string& Reason) {
    const off_t start = lseek(Handle, 0, SEEK_END);
    if (start < 0) {
        Reason = systemReason(errno);
        return false;
    }
    ssize_t written;
    do
        written = write(Handle, Bytes.data(), Bytes.size());
    while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(Bytes.size()))
        return true;
    if (written < 0) {
        Reason = systemReason(errno);
        return false;
    }
    Reason = utf8ToGbk("只写入了一部分，磁盘可能已满");
    if (ftruncate(Handle, start) == 0)
        lseek(Handle, start, SEEK_SET);
    return false;
}

void closeRecordFile(std::int32_t Handle) {
    close(Handle);
}
