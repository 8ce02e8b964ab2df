// A small file system with only a few bytes free, for writes that fail as on a full disk. It is
// mounted in a mount namespace that the calling thread alone enters (private, so the mount
// reaches neither the machine nor any other thread or process) and the thread stays there; the
// rest of the file system looks the same from inside. Needs root: Ready() is false elsewhere.
#pragma once

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

class FullDisk {
public:
    explicit FullDisk(off_t FreeBytes) : why(prepare(FreeBytes)) {}
    ~FullDisk() {
        if (mounted)
            umount2(dir.c_str(), MNT_DETACH);
        if (!dir.empty())
            rmdir(dir.c_str());
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool Ready() const { return why.empty(); }
    const std::string& Why() const { return why; }
    std::string path(const std::string& Name) const { return dir + "/" + Name; }

private:
    // Empty when done, else the step that failed and why.
    std::string prepare(off_t FreeBytes) {
        char pattern[] = "/tmp/weighdisplay-full-XXXXXX";
        if (!mkdtemp(pattern))
            return fail("mkdtemp");
        dir = pattern;
        if (unshare(CLONE_NEWNS) != 0)
            return fail("unshare(CLONE_NEWNS)");
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return fail("making the mounts private");
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=1m") != 0)
            return fail("mount tmpfs");
        mounted = true;
        const std::string filler = path("filler");
        const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return fail("creating the filler");
        static const char block[4096] = {};
        off_t size = 0;
        for (ssize_t n; (n = write(fd, block, sizeof block)) > 0;)
            size += n;
        const bool trimmed = ftruncate(fd, size > FreeBytes ? size - FreeBytes : 0) == 0;
        close(fd);
        if (!trimmed)
            return fail("trimming the filler");
        return {};
    }
    static std::string fail(const char* Step) {
        return std::string(Step) + ": " + std::strerror(errno);
    }

    std::string dir;
    bool mounted = false;
    // Last: prepare sets the members above.
    std::string why;
};
