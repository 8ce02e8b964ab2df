#include "AtomicFile.h"

#include "QtText.h"
#include "SystemReason.h"

#include <QFile>
#include <QSaveFile>
#include <cerrno>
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

// Qt names files in Unicode, which a folder named in GBK would not survive; through the folder's
// descriptor only the file's own name is converted.
bool qtNameIn(const FolderHandle& Folder, const std::string& Name, QString& QtName) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(Name));
    if (QFile::encodeName(name).toStdString() != Name)
        return false;
    QtName = QStringLiteral("/proc/self/fd/%1/").arg(Folder.fd()) + name;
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
    auto failWith = [&Error](const QSaveFile& File) {
        Error = fromQt(File.errorString());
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
    QString name;
    if (!qtNameIn(folder, split.Name, name))
        return fail(EILSEQ);

    // Written beside the target and renamed into its place only once complete.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly))
        return failWith(file);
    // Written through the descriptor: Qt reports a full disk as "Unknown error", the system
    // says "No space left on device".
    for (std::size_t done = 0; done < Bytes.size();) {
        const ssize_t wrote = write(file.handle(), Bytes.data() + done, Bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return fail(errno);
        done += static_cast<std::size_t>(wrote);
    }
    if (existed)
        keepOwnerAndMode(file.handle(), old);
    // The commit's own flush to disk ignores a failure; a full disk or an I/O error must show.
    if (fsync(file.handle()) != 0)
        return fail(errno);
    if (!file.commit())
        return failWith(file);
    // The rename itself reaches the disk with the folder.
    fsync(folder.fd());
    return true;
}
