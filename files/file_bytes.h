// Whole-file reads, files held locked, and whole-line appends: the one way the record file, its
// chain and the audit trail are opened and written, with the system's reason (UTF-8) on failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "system_reason.h"

// Regular files only: a FIFO or a device in the file's place is refused without waiting on it.
bool readFileBytes(const std::string& Path, std::string& Bytes, std::string& Reason);

// How an opening went: a descriptor, or why there is none.
struct FileOpening {
    enum class Refusal { none, notRegular, inUse, system };
    int Descriptor = -1;
    Refusal Refused = Refusal::none;
    // The errno value behind Refusal::system.
    int Error = 0;
};

// Opens with Flags (O_CREAT makes it with Mode, less the umask), on a descriptor above 0, held
// with an exclusive lock when Locked: no second copy of the program takes it. Anything but a
// regular file is refused before it is opened, and again once open in case it was swapped in
// between: opening a FIFO would wait for a peer, opening a device may act on it. From the first
// opening on, a file size limit ends a write with an error instead of ending the program.
FileOpening openRegular(const std::string& Path, int Flags, unsigned Mode, bool Locked);

// Opens for reading and writing, created with Mode (less the umask) when missing, refusing
// anything but a regular file. -1 on failure.
int openRegularFile(const std::string& Path, unsigned Mode, std::string& Reason);
// The same, held with an exclusive lock while open: no second copy of the program takes it.
int openLockedFile(const std::string& Path, unsigned Mode, std::string& Reason);

// What a write at the end left.
struct AppendOutcome {
    // 0 when every byte went in; else the errno value of the write that failed.
    int Error = 0;
    // The failed write had put part of the bytes in, and cutting them back off failed with this
    // errno value: the file now ends in a part of a line.
    int CutError = 0;
};

// Writes Bytes at End, retrying after a signal and after a short write (the second write says
// why the rest does not fit). A write that does not go in whole is cut back off to End.
AppendOutcome writeWholeAt(int Descriptor, std::uint64_t End, std::string_view Bytes);

// writeWholeAt, with the reason on failure.
bool appendAt(int Descriptor, std::uint64_t End, std::string_view Bytes, std::string& Reason);
