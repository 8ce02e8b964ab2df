#include "state_folder.h"

#include "digest.h"
#include "user_folders.h"

#include "system_reason.h"

#include <sys/stat.h>

#include <cerrno>

namespace {

// Ids up to this many bytes, once escaped, name their folder as they stand.
constexpr std::size_t PlainNameLimit = 100;
// The readable start of a hashed name, before '~' and the 64 hex digits.
constexpr std::size_t HashedPrefixLimit = 40;

constexpr char Hex[] = "0123456789abcdef";

std::string escaped(const std::string& clientId) {
    std::string name;
    for (const char c : clientId) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '%' || c == '/' || c == '~' || byte < 0x20 || byte == 0x7f ||
            (c == '.' && name.empty())) {
            name += '%';
            name += Hex[byte >> 4];
            name += Hex[byte & 0xF];
        } else {
            name += c;
        }
    }
    return name;
}

// Cut at a character's start, so the prefix stays valid UTF-8, and never inside a %XX.
std::string prefixOf(const std::string& name) {
    std::size_t end = std::min(name.size(), HashedPrefixLimit);
    while (end > 0 && end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80)
        --end;
    for (std::size_t back = 1; back <= 2 && back <= end; ++back)
        if (name[end - back] == '%')
            end -= back;
    return name.substr(0, end);
}

} // namespace

std::string folderNameFor(const std::string& clientId) {
    const std::string name = escaped(clientId);
    if (name.size() <= PlainNameLimit)
        return name.empty() ? "%" : name;
    return prefixOf(name) + "~" + toHex(sha256(clientId));
}

std::string makePrivateFolder(const std::string& path) {
    if (std::string why; !makePrivateFolders(path, why))
        return "无法创建文件夹 " + path + "：" + why;
    // A folder made open by someone else is closed before the spool goes in.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 ||
        ((info.st_mode & 0077) != 0 && chmod(path.c_str(), 0700) != 0))
        return "无法设置文件夹 " + path + " 的权限：" + systemReasonText(errno);
    return {};
}
