#include "seq_reserve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

// The file's space, taken when it is made; the record is rewritten at its start.
constexpr off_t FileSize = 4096;
// The seq and its complement, both in decimal, so that a write cut short never reads as a number.
constexpr int RecordSize = 42;

std::string systemProblem(const std::string& path) {
    return "无法使用 " + path + "：" + std::strerror(errno);
}

bool readRecord(int fd, std::uint64_t& seq) {
    char text[RecordSize + 1] = {};
    if (pread(fd, text, RecordSize, 0) != RecordSize)
        return false;
    // A file just made holds zeros: nothing recorded yet.
    if (text[0] == '\0') {
        seq = 0;
        return true;
    }
    std::uint64_t value = 0;
    std::uint64_t complement = 0;
    int used = 0;
    return std::sscanf(text, "%20" SCNu64 " %20" SCNu64 "\n%n", &value, &complement, &used) == 2 &&
           used == RecordSize && complement == ~value && (seq = value, true);
}

// Made under another name and renamed once its space is taken: a file by the final name always
// has its space.
int makeFile(const std::string& path, std::string& why) {
    const std::string making = path + ".new";
    const int fd =
        ::open(making.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        why = systemProblem(making);
        return -1;
    }
    fchmod(fd, 0600);
    int failure = posix_fallocate(fd, 0, FileSize);
    if (failure == EOPNOTSUPP || failure == EINVAL) {
        static const char zeros[FileSize] = {};
        failure = pwrite(fd, zeros, sizeof zeros, 0) == FileSize ? 0 : (errno ? errno : ENOSPC);
    }
    if (failure == 0 && (fdatasync(fd) != 0 || ::rename(making.c_str(), path.c_str()) != 0))
        failure = errno;
    if (failure != 0) {
        errno = failure;
        why = systemProblem(path);
        ::close(fd);
        ::unlink(making.c_str());
        return -1;
    }
    return fd;
}

} // namespace

std::unique_ptr<SeqReserve> SeqReserve::open(const std::string& path, std::string& why) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT)
        fd = makeFile(path, why);
    else if (fd < 0)
        why = systemProblem(path);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        errno = EINVAL;
        why = systemProblem(path);
        ::close(fd);
        return nullptr;
    }
    std::unique_ptr<SeqReserve> reserve(new SeqReserve);
    reserve->fd_ = fd;
    std::uint64_t seq = 0;
    reserve->damaged_ = !readRecord(fd, seq);
    reserve->recorded_ = seq;
    reserve->synced_ = seq;
    return reserve;
}

SeqReserve::~SeqReserve() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool SeqReserve::record(std::uint64_t seq) {
    char text[RecordSize + 1];
    std::snprintf(text, sizeof text, "%020" PRIu64 " %020" PRIu64 "\n", seq, ~seq);
    if (pwrite(fd_, text, RecordSize, 0) != RecordSize)
        return false;
    recorded_ = seq;
    damaged_ = false;
    return true;
}

bool SeqReserve::sync() {
    // A record written while this runs waits for the next sync.
    const std::uint64_t seq = recorded_;
    if (seq == synced_)
        return true;
    if (fdatasync(fd_) != 0)
        return false;
    synced_ = seq;
    return true;
}
