// Whole reads and writes at an offset, and making a rename last: what the publisher's files on disk
// share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// False on a failure (errno tells) or an end of file before `size` bytes.
bool writeAllAt(int fd, const std::string& bytes, std::uint64_t offset);
bool readAllAt(int fd, char* to, std::size_t size, std::uint64_t offset);

// After a rename into the file's folder: the new name must be on disk before anything relies on it.
void syncFolderOf(const std::string& path);

// Replaces the file at `path` with `bytes` in one step: a temporary file beside it (path + ".new")
// written and synced, renamed into its place, then the folder synced, so a crash or a full disk
// leaves the old file or the new one, whole. 0, or the errno of the failure, which leaves the old
// file as it was and no temporary file behind.
int replaceFileWhole(const std::string& path, const std::string& bytes);
