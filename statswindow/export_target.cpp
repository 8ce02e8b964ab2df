#include "export_target.h"

#include "gbk_text.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool sameFile(const struct stat& A, const struct stat& B) {
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino;
}

// A file the record file code holds is locked for writing; so is one another copy of this program
// writes. A shared lock of our own is refused then, and let go of at once.
bool lockedByAnother(const std::string& Path) {
    const int fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool locked = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return locked;
}

} // namespace

std::string csvPath(const std::string& Chosen) {
    const std::size_t slash = Chosen.rfind('/');
    const std::string name = slash == std::string::npos ? Chosen : Chosen.substr(slash + 1);
    // A leading dot names a hidden file, not a suffix.
    if (name.find('.', 1) != std::string::npos)
        return Chosen;
    return Chosen + ".csv";
}

bool fileExists(const std::string& Path) {
    struct stat info {};
    return lstat(Path.c_str(), &info) == 0;
}

std::optional<std::string> exportRefusal(const std::string& Path, const std::string& RecordFile) {
    struct stat target {};
    if (stat(Path.c_str(), &target) != 0)
        return std::nullopt;
    if (!S_ISREG(target.st_mode))
        return utf8ToGbk("不是普通文件，不能用作导出文件");
    struct stat record {};
    if (!RecordFile.empty() && stat(RecordFile.c_str(), &record) == 0 && sameFile(target, record))
        return utf8ToGbk("这是正在写入读数的记录文件，不能被导出覆盖");
    if (lockedByAnother(Path))
        return utf8ToGbk("文件正被另一个程序使用");
    return std::nullopt;
}
