// The record file on disk: held with an exclusive lock while open, so a second copy of the
// program cannot write into it, and appended a whole line at a time.
#pragma once

#include <cstdint>
#include <string>

struct TRecordFileResult;

// One open of the record file. It keeps the number it was opened under after it is closed, as
// the window's state does, but writes only while it is open: the system hands a closed number
// out again at once (to the port, an eventfd, an inotify watch), and nothing may ever be written
// through it. A default handle stands for "no file" and has number 0.
class TRecordFileHandle {
public:
    TRecordFileHandle() = default;
    ~TRecordFileHandle();
    TRecordFileHandle(TRecordFileHandle&& Other) noexcept;
    TRecordFileHandle& operator=(TRecordFileHandle&& Other) noexcept;
    TRecordFileHandle(const TRecordFileHandle&) = delete;
    TRecordFileHandle& operator=(const TRecordFileHandle&) = delete;

    // Never 0 for a file that was opened.
    std::int32_t Number() const { return number; }
    bool IsOpen() const { return descriptor >= 0; }

    // Bytes at the end of the file, in one write unless the system takes only a part (then the
    // rest follows, or the second write says why it cannot). A line that fails is cut back off,
    // so the file never ends in a partial line; false then, with the system's reason (GBK) in
    // Reason. A part that cannot be cut off is reported too, and the next line then starts on a
    // line of its own rather than being joined to it.
    bool Append(const std::string& Bytes, std::string& Reason);

    // True while Path still names this open file: not deleted, renamed or replaced, and its file
    // system still there.
    bool IsNamedBy(const std::string& Path) const;

    // The file is let go of even when closing reports an error; false then, with the reason
    // (GBK), since a network file system may report a failed write only here. Closing what is
    // closed does nothing and succeeds.
    bool Close(std::string& Reason);

private:
    friend TRecordFileResult createRecordFile(const std::string& Path);
    friend TRecordFileResult openRecordFile(const std::string& Path);
    friend TRecordFileResult openOrCreateRecordFile(const std::string& Path);
    static TRecordFileResult openLocked(const std::string& Path, int Flags, bool Emptied);
    explicit TRecordFileHandle(int Descriptor) : number(Descriptor), descriptor(Descriptor) {}

    std::int32_t number = 0;
    int descriptor = -1;
    // Where a partial line that could not be cut off begins, or -1: the next append cuts it off
    // first, or starts on a new line.
    std::int64_t fragmentStart = -1;
};

// Handle with number 0 means the operation failed; Reason then holds the system's reason (GBK).
struct TRecordFileResult {
    TRecordFileHandle Handle;
    std::string Reason;
};

// Paths are in the file system's own bytes. Only a regular file is taken: a FIFO, a device or a
// folder is refused without waiting for a peer and without touching the device.
// Read and write, created when missing, emptied when present. A file that another program holds
// is refused and left as it was.
TRecordFileResult createRecordFile(const std::string& Path);
// Write only; the file must exist.
TRecordFileResult openRecordFile(const std::string& Path);
// Write only, created when missing, kept as it is when present.
TRecordFileResult openOrCreateRecordFile(const std::string& Path);
bool recordFileExists(const std::string& Path);
