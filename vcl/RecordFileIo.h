// The record file on disk: held with an exclusive lock while open, so a second copy of the
// program cannot write into it, and appended a whole line at a time.
#pragma once

#include <cstdint>
#include <string>

// Handle 0 means the operation failed; Reason then holds the system's reason (GBK). A handle
// that succeeded is never 0, since 0 stands for "no file" to the caller.
struct TRecordFileResult {
    std::int32_t Handle = 0;
    std::string Reason;
};

// Paths are in the file system's own bytes.
// Read and write, created when missing, emptied when present. A file that another program holds
// is refused and left as it was.
TRecordFileResult createRecordFile(const std::string& Path);
// Write only; the file must exist.
TRecordFileResult openRecordFile(const std::string& Path);
bool recordFileExists(const std::string& Path);

// One write of Bytes at the end of the file. A write that fails or stops short is cut back off,
// so the file never ends in a partial line; false then, with the reason (GBK) in Reason.
bool appendToRecordFile(std::int32_t Handle, const std::string& Bytes, std::string& Reason);
void closeRecordFile(std::int32_t Handle);
