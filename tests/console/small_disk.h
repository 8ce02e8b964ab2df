// A small file system of its own for tests of a full disk: a tmpfs of a few pages, mounted in a
// mount namespace private to the calling thread, so neither the machine's disks nor other
// processes see it. Needs root (or CAP_SYS_ADMIN); a test skips without it.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <string>

class SmallDisk {
public:
    // Mounts at Folder (created when missing). Check Mounted() before use.
    SmallDisk(const std::string& Folder, std::size_t Bytes) : folder_(Folder) {
        std::filesystem::create_directories(folder_);
        if (unshare(CLONE_NEWNS) != 0)
            return;
        // Mounts made here must not travel back to the machine's namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return;
        const std::string options = "size=" + std::to_string(Bytes);
        mounted_ =
            mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_)
            umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    std::string path(const std::string& Name) const { return folder_ + "/" + Name; }

    // Takes every byte left with a file of its own; Free gives them back.
    void Fill() {
        const int fd =
            open(path("filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        static const char block[4096] = {};
        while (write(fd, block, sizeof block) > 0) {
        }
        // The last bytes of a page that is only partly free.
        while (write(fd, block, 1) > 0) {
        }
        close(fd);
    }
    void Free() { std::filesystem::remove(path("filler")); }
    // The file system goes away as a pulled stick's does; its folder is empty again.
    void Unmount() {
        if (mounted_ && umount2(folder_.c_str(), MNT_DETACH) == 0)
            mounted_ = false;
    }

private:
    std::string folder_;
    bool mounted_ = false;
};
