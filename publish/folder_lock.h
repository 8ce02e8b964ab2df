// One program at a time per state folder: two copies sharing a client id would number readings
// alike and take each other's broker session.
#pragma once

#include <string>

class FolderLock {
public:
    // Takes the lock file in `folder` without waiting.
    explicit FolderLock(const std::string& folder);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Another process (or another publisher in this one) holds it.
    bool heldElsewhere() const { return heldElsewhere_; }
    // Why it is not held (UTF-8).
    const std::string& problem() const { return problem_; }

private:
    int fd_ = -1;
    bool heldElsewhere_ = false;
    std::string problem_;
};
