/*
 * Opens, appends to and closes the record file through TRecordFileHandle. The three free functions
 * differ only in their open flags and in whether the file is emptied, and all go through
 * openLocked. Append keeps fragmentStart between calls, so a partial line left by a failed write
 * is cut back or set apart by the next append. The handle owns its descriptor and closes it on
 * destruction or move-assignment.
 */
#include "RecordFileIo.h"

#include "file_bytes.h"

#include "gbk_text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TRecordFileResult failure(int Error) {
    return {{}, utf8ToGbk(systemReasonText(Error))};
}

} // namespace

TRecordFileHandle::~TRecordFileHandle() {
    if (IsOpen())
        close(descriptor);
}

TRecordFileHandle::TRecordFileHandle(TRecordFileHandle&& Other) noexcept
    : number(Other.number), descriptor(Other.descriptor), fragmentStart(Other.fragmentStart) {
    // The source is left as a default handle, number 0 and descriptor -1, so its destructor closes
    // nothing.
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
        Reason = utf8ToGbk(systemReasonText(EBADF));
        return false;
    }
    // The end is found afresh each time, so the line lands after whatever the file holds now.
    off_t start = lseek(descriptor, 0, SEEK_END);
    if (start < 0) {
        Reason = utf8ToGbk(systemReasonText(errno));
        return false;
    }
    std::string bytes = Bytes;
    if (fragmentStart >= 0) {
        // Example: a 12-byte write at offset 100 that stopped after 5 bytes and could not be cut
        // left fragmentStart at 100; this cuts the file back to 100 and writes the new line there.
        if (ftruncate(descriptor, fragmentStart) == 0 &&
            lseek(descriptor, fragmentStart, SEEK_SET) == fragmentStart) {
            start = fragmentStart;
            fragmentStart = -1;
        } else {
            // The part left behind ends its own line instead of taking this one's start.
            bytes = "\r\n" + Bytes;
        }
    }
    const AppendOutcome outcome =
        writeWholeAt(descriptor, static_cast<std::uint64_t>(start), bytes);
    if (outcome.Error == 0) {
        // Success also clears the marker, since a prefixed CR LF has already closed off any piece
        // left behind.
        fragmentStart = -1;
        return true;
    }
    Reason = utf8ToGbk(systemReasonText(outcome.Error));
    if (outcome.CutError == 0)
        return false;
    Reason += utf8ToGbk("；已写入的一部分未能删去：" + systemReasonText(outcome.CutError));
    // An older fragment is kept, because cutting back to it removes this part as well.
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
    // Marked closed before close runs, so a failed close still leaves the handle closed and Append
    // refuses to write.
    descriptor = -1;
    fragmentStart = -1;
    // Not retried on EINTR: Linux has let go of the number whatever close reports.
    if (close(closing) == 0)
        return true;
    Reason = utf8ToGbk(systemReasonText(errno));
    return false;
}

TRecordFileResult TRecordFileHandle::openLocked(const std::string& Path, int Flags, bool Emptied) {
    const FileOpening opening = openRegular(Path, Flags, 0666, true);
    switch (opening.Refused) {
    case FileOpening::Refusal::none:
        break;
    case FileOpening::Refusal::notRegular:
        return {{}, utf8ToGbk("不是普通文件，不能用作记录文件")};
    case FileOpening::Refusal::inUse:
        return {{}, utf8ToGbk("文件正被另一个程序使用")};
    case FileOpening::Refusal::system:
        return failure(opening.Error);
    }
    TRecordFileHandle handle(opening.Descriptor);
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
    // stat follows symbolic links, so a link that leads nowhere counts as absent.
    return stat(Path.c_str(), &info) == 0;
}
