/*
 * Checks that the path names a regular file, opens it, and streams it in 64 KiB pieces through a
 * RecordLineReader into Into, publishing the bytes read so far and watching a cancel flag between
 * pieces. ReadHandle owns the descriptor, so every return closes it. The result carries the
 * status, the system error on failure, and the reader's count of unrecognised lines.
 */
#include "record_file_read.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ReadHandle {
public:
    explicit ReadHandle(const std::string& Path)
        : fd_(open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {}
    ~ReadHandle() {
        if (fd_ >= 0)
            close(fd_);
    }
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;

    int fd() const { return fd_; }

private:
    int fd_;
};

RecordFileRead failure(int Error) {
    return {RecordFileStatus::failed, Error, 0};
}

} // namespace

// Looked at before it is opened, and again once open in case it was swapped in between: opening
// a FIFO waits for a writer, opening a device may act on it.
RecordFileRead readRecordFile(const std::string& Path, const TimeTextReader& LocaleTime,
                              WeightSeries& Into, RecordFileProgress& Progress) {
    struct stat info {};
    // A failed stat is not refused here: the open below reports its errno instead.
    if (stat(Path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        return {RecordFileStatus::notRegularFile, 0, 0};
    const ReadHandle file(Path);
    if (file.fd() < 0)
        return failure(errno);
    if (fstat(file.fd(), &info) != 0)
        return failure(errno);
    if (!S_ISREG(info.st_mode))
        return {RecordFileStatus::notRegularFile, 0, 0};
    // Taken from the opened descriptor, so it is the size of the file actually read.
    Progress.size = static_cast<std::uint64_t>(info.st_size);

    RecordLineReader reader(LocaleTime, Into);
    static constexpr std::size_t PieceBytes = 1 << 16;
    std::string piece(PieceBytes, '\0');
    std::uint64_t total = 0;
    for (;;) {
        // Checked before each piece, so a stop takes effect within 64 KiB; finish is skipped, so a
        // last unended line is neither taken nor counted.
        if (Progress.cancelled)
            return {RecordFileStatus::cancelled, 0, reader.unrecognised()};
        const ssize_t got = read(file.fd(), piece.data(), piece.size());
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return failure(errno);
        if (got == 0)
            break;
        reader.feed(std::string_view(piece.data(), static_cast<std::size_t>(got)));
        total += static_cast<std::uint64_t>(got);
        Progress.bytesRead = total;
    }
    // Counts a last line that ended without CR or LF.
    reader.finish();
    return {RecordFileStatus::read, 0, reader.unrecognised()};
}
