/*
 * Places the per-user state folder and creates it. stateEnvironment gathers XDG_STATE_HOME, HOME
 * and, only when HOME is not absolute, the password database's home; stateFolderOf takes the first
 * absolute one in that order and appends the program's folder; makePrivateFolders then creates
 * each missing folder on the way.
 */
#include "user_folders.h"

#include "system_reason.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The leading slash joins it straight onto a folder whose trailing slashes were removed.
constexpr const char* OwnFolder = "/weighdisplay";

std::optional<std::string> variable(const char* Name) {
    const char* value = std::getenv(Name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

bool isAbsolute(const std::optional<std::string>& Folder) {
    return Folder && !Folder->empty() && Folder->front() == '/';
}

// Example: "/var/st//" becomes "/var/st"; "/" or "///" becomes empty, so appending gives
// "/weighdisplay" and not "//weighdisplay".
std::string withoutTrailingSlashes(std::string Folder) {
    while (Folder.size() > 1 && Folder.back() == '/')
        Folder.pop_back();
    return Folder == "/" ? std::string() : Folder;
}

} // namespace

std::optional<std::string> passwdHome() {
    // The reentrant form: the publisher's and the audit's threads may look as well.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when the system sets no size, and 16384 bytes is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the buffer was too small; any other failure ends the loop with found null,
    // giving nothing.
    while (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (!found || !found->pw_dir)
        return std::nullopt;
    return std::string(found->pw_dir);
}

StateEnvironment stateEnvironment() {
    StateEnvironment environment{variable("XDG_STATE_HOME"), variable("HOME"), std::nullopt};
    if (!isAbsolute(environment.Home))
        environment.PasswdHome = passwdHome();
    return environment;
}

StateFolder stateFolderOf(const StateEnvironment& Environment) {
    if (isAbsolute(Environment.StateHome))
        return {withoutTrailingSlashes(*Environment.StateHome) + OwnFolder, {}};
    // HOME wins over the password database's home.
    for (const auto* home : {&Environment.Home, &Environment.PasswdHome})
        if (isAbsolute(*home))
            return {withoutTrailingSlashes(**home) + "/.local/state" + OwnFolder, {}};
    return {{},
            "no folder for the program's state: neither XDG_STATE_HOME nor HOME names an absolute "
            "folder, and the user has no home folder in the password database"};
}

StateFolder stateFolder() {
    return stateFolderOf(stateEnvironment());
}

bool makePrivateFolders(const std::string& Folder, std::string& Reason) {
    // Top down: each folder on the way that is not there yet.
    for (std::size_t slash = Folder.find('/', 1);; slash = Folder.find('/', slash + 1)) {
        const std::string part = Folder.substr(0, slash);
        if (!part.empty() && part.back() != '/' && mkdir(part.c_str(), 0700) != 0 &&
            errno != EEXIST) {
            Reason = systemReasonText(errno);
            return false;
        }
        if (slash == std::string::npos)
            break;
    }
    struct stat info {};
    // EEXIST was accepted above even for a file, so the end of the path is checked here; stat
    // follows a link to a folder.
    if (stat(Folder.c_str(), &info) != 0) {
        Reason = systemReasonText(errno);
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        Reason = systemReasonText(ENOTDIR);
        return false;
    }
    return true;
}
