#include "AtomicFile.h"

#include "gbk_text.h"
#include "system_reason.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

struct SplitPath {
    std::string Folder;
    std::string Name;
};

SplitPath splitPath(const std::string& Path) {
    const std::size_t slash = Path.rfind('/');
    if (slash == std::string::npos)
        return {".", Path};
    return {slash == 0 ? "/" : Path.substr(0, slash), Path.substr(slash + 1)};
}

class FolderHandle {
public:
    explicit FolderHandle(const std::string& Path)
        : fd_(open(Path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~FolderHandle() {
        if (fd_ >= 0)
            close(fd_);
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    int fd() const { return fd_; }

private:
    int fd_;
};

// A new, unused name beside the file, made exclusively: O_EXCL never takes over a name another
// writer or an attacker planted. Created with 0666 less the umask, as any new file.
int createTemporary(const FolderHandle& Folder, const std::string& Name, std::string& TempName) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto tick = std::chrono::steady_clock::now().time_since_epoch().count();
        TempName = "." + Name + "." + std::to_string(getpid()) + "." +
                   std::to_string(counter.fetch_add(1)) + "." + std::to_string(tick % 1000000);
        const int fd = openat(Folder.fd(), TempName.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// The temporary file goes again on any failure; only a complete one takes the file's name.
class TemporaryFile {
public:
    TemporaryFile(const FolderHandle& Folder, const std::string& Name)
        : folder(Folder), fd_(createTemporary(Folder, Name, name)) {}
    ~TemporaryFile() {
        if (fd_ >= 0)
            close(fd_);
        if (!committed && fd_ >= 0)
            unlinkat(folder.fd(), name.c_str(), 0);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_; }
    // Closes and renames it into Target's place; errno tells a failure.
    bool commit(const std::string& Target) {
        const int closing = fd_;
        fd_ = -1;
        if (close(closing) != 0) {
            const int error = errno;
            unlinkat(folder.fd(), name.c_str(), 0);
            errno = error;
            return false;
        }
        if (renameat(folder.fd(), name.c_str(), folder.fd(), Target.c_str()) != 0) {
            const int error = errno;
            unlinkat(folder.fd(), name.c_str(), 0);
            errno = error;
            return false;
        }
        committed = true;
        return true;
    }

private:
    const FolderHandle& folder;
    std::string name;
    int fd_;
    bool committed = false;
};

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
        Error = utf8ToGbk(systemReasonText(Errno));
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

    const SplitPath split = splitPath(target);
    const FolderHandle folder(split.Folder);
    if (folder.fd() < 0)
        return fail(errno);

    // Written beside the target and renamed into its place only once complete.
    TemporaryFile file(folder, split.Name);
    if (file.fd() < 0)
        return fail(errno);
    for (std::size_t done = 0; done < Bytes.size();) {
        const ssize_t wrote = write(file.fd(), Bytes.data() + done, Bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return fail(errno);
        done += static_cast<std::size_t>(wrote);
    }
    if (existed)
        keepOwnerAndMode(file.fd(), old);
    // A full disk or an I/O error may show only here.
    if (fsync(file.fd()) != 0)
        return fail(errno);
    if (!file.commit(split.Name))
        return fail(errno);
    // The rename itself reaches the disk with the folder.
    fsync(folder.fd());
    return true;
}
