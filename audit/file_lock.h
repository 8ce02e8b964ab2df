// An exclusive lock on an open file for the length of a scope: copies of the program that share a
// file (the trail, the sealing key) each take it for one step.
#pragma once

#include <sys/file.h>

class FileLock {
public:
    explicit FileLock(int Descriptor) : descriptor(Descriptor) { flock(descriptor, LOCK_EX); }
    ~FileLock() { flock(descriptor, LOCK_UN); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int descriptor;
};
