// Whole-file reads and whole-line appends for the chain and the trail, with the system's reason
// (UTF-8) on failure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "system_reason.h"

// Regular files only: a FIFO or a device in the file's place is refused without waiting on it.
bool readFileBytes(const std::string& Path, std::string& Bytes, std::string& Reason);

// Opens for reading only, refusing anything but a regular file. -1 on failure.
int openForReading(const std::string& Path, std::string& Reason);
// Opens for reading and writing, created with Mode (less the umask) when missing, refusing
// anything but a regular file. -1 on failure.
int openRegularFile(const std::string& Path, unsigned Mode, std::string& Reason);
// The same, held with an exclusive lock while open: no second copy of the program takes it.
int openLockedFile(const std::string& Path, unsigned Mode, std::string& Reason);

// Writes Bytes at End. A write that does not go in whole is cut back off, so the file never
// ends in a part of a line; false then, with the reason.
bool appendAt(int Descriptor, std::uint64_t End, std::string_view Bytes, std::string& Reason);
