/*
 * Takes an exclusive, non-waiting flock on the folder's lock file and keeps the descriptor open
 * for the object's life; closing it releases the lock.
 */
#include "folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

FolderLock::FolderLock(const std::string& folder) {
    const std::string path = folder + "/lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        problem_ = "无法打开锁文件 " + path + "：" + std::strerror(errno);
        return;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0)
        return;
    // Only EWOULDBLOCK means another holder; any other errno is some other failure.
    heldElsewhere_ = errno == EWOULDBLOCK;
    problem_ = "无法锁定 " + path + "：" + std::strerror(errno);
    close(fd_);
    fd_ = -1;
}

FolderLock::~FolderLock() {
    if (fd_ >= 0)
        close(fd_);
}
