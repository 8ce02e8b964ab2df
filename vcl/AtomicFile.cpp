#include "AtomicFile.h"

#include "gbk_text.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string systemReason(int Errno) {
    return utf8ToGbk(std::strerror(Errno));
}

// The file a symbolic link leads to, so that the link itself stays in place.
std::string finalPath(const std::string& Path) {
    struct stat st {};
    if (lstat(Path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return Path;
    char* resolved = realpath(Path.c_str(), nullptr);
    if (!resolved)
        return Path;
    std::string target(resolved);
    std::free(resolved);
    return target;
}

std::string folderOf(const std::string& Path) {
    const std::size_t slash = Path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : Path.substr(0, slash);
}

// A new file beside the target, removed again unless it is renamed into the target's place.
class TempFile {
public:
    explicit TempFile(const std::string& Target) {
        const std::size_t slash = Target.rfind('/');
        const std::string prefix = slash == std::string::npos ? "." + Target
                                                              : Target.substr(0, slash + 1) + "." +
                                                                    Target.substr(slash + 1);
        std::random_device seed;
        std::mt19937 pick(seed());
        constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
        std::uniform_int_distribution<std::size_t> letter(0, sizeof letters - 2);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = prefix + ".";
            for (int i = 0; i < 8; ++i)
                name += letters[letter(pick)];
            // 0666 less the umask, as any new file of the user's.
            fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                path_ = std::move(name);
                return;
            }
            if (errno != EEXIST)
                return;
        }
    }
    ~TempFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!path_.empty())
            unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    // Closes the file, reporting a late write error.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }
    void renamed() { path_.clear(); }

private:
    int fd_ = -1;
    std::string path_;
};

bool writeAll(int Fd, const std::string& Bytes) {
    std::size_t done = 0;
    while (done < Bytes.size()) {
        const ssize_t n = write(Fd, Bytes.data() + done, Bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = EIO;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The owner first, since changing it clears the set-id bits; a user who may not give the file
// away still keeps its group when a member of it.
void keepOwnerAndMode(int Fd, const struct stat& Old) {
    struct stat now {};
    if (fstat(Fd, &now) == 0 && (now.st_uid != Old.st_uid || now.st_gid != Old.st_gid)) {
        if (fchown(Fd, Old.st_uid, Old.st_gid) != 0 && now.st_gid != Old.st_gid)
            (void)fchown(Fd, static_cast<uid_t>(-1), Old.st_gid);
    }
    (void)fchmod(Fd, Old.st_mode & 07777);
}

} // namespace

bool saveFileAtomically(const std::string& Path, const std::string& Bytes, std::string& Error) {
    auto fail = [&Error](int Errno) {
        Error = systemReason(Errno);
        return false;
    };
    const std::string target = finalPath(Path);
    struct stat old {};
    const bool existed = stat(target.c_str(), &old) == 0;
    if (!existed && errno != ENOENT)
        return fail(errno);
    if (existed) {
        if (S_ISDIR(old.st_mode))
            return fail(EISDIR);
        if (!S_ISREG(old.st_mode))
            return fail(EINVAL);
        // A file its owner keeps from this user is not replaced behind the owner's back.
        if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return fail(errno);
    }

    TempFile temp(target);
    if (temp.fd() < 0)
        return fail(errno);
    if (!writeAll(temp.fd(), Bytes))
        return fail(errno);
    if (existed)
        keepOwnerAndMode(temp.fd(), old);
    if (fsync(temp.fd()) != 0)
        return fail(errno);
    if (!temp.close())
        return fail(errno);
    if (rename(temp.path().c_str(), target.c_str()) != 0)
        return fail(errno);
    temp.renamed();

    // The rename itself reaches the disk with the folder.
    const int folder = open(folderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        fsync(folder);
        close(folder);
    }
    return true;
}
