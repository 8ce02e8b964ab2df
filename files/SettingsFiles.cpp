/*
 * Decides where cfg.ini is read and written. The file beside the program wins when it exists, when
 * its folder is writable or when no user folder is known. Otherwise the per-user copy under the
 * XDG config home is used, and while that copy does not exist, the first readable system copy is
 * named as its seed. settingsEnvironment gathers the environment once and callers pass it in, so
 * the choice can be made from any given values.
 */
#include "SettingsFiles.h"

#include "user_folders.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* FileName = "cfg.ini";
constexpr const char* OwnFolder = "weighdisplay";
constexpr const char* SystemFoldersDefault = "/etc/xdg";

std::optional<std::string> variable(const char* Name) {
    const char* value = std::getenv(Name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

bool isAbsolute(const std::string& Folder) {
    return !Folder.empty() && Folder.front() == '/';
}

std::string withSlash(const std::string& Folder) {
    return !Folder.empty() && Folder.back() == '/' ? Folder : Folder + "/";
}

bool entryExists(const std::string& Path) {
    struct stat st {};
    return lstat(Path.c_str(), &st) == 0;
}

bool readableFile(const std::string& Path) {
    struct stat st {};
    return stat(Path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           faccessat(AT_FDCWD, Path.c_str(), R_OK, AT_EACCESS) == 0;
}

// A relative XDG_CONFIG_HOME is passed over, as the XDG base directory rules ask; HOME/.config is
// tried next.
std::optional<std::string> userConfigFolder(const TSettingsEnvironment& Environment) {
    if (Environment.ConfigHome && isAbsolute(*Environment.ConfigHome))
        return *Environment.ConfigHome;
    if (Environment.Home && isAbsolute(*Environment.Home))
        return withSlash(*Environment.Home) + ".config";
    return std::nullopt;
}

std::vector<std::string> systemConfigFolders(const TSettingsEnvironment& Environment) {
    const std::string list = Environment.ConfigDirs && !Environment.ConfigDirs->empty()
                                 ? *Environment.ConfigDirs
                                 : SystemFoldersDefault;
    std::vector<std::string> folders;
    std::size_t from = 0;
    // Example: "/etc/xdg::rel:/opt" yields "/etc/xdg" and "/opt", and the empty and relative
    // pieces are dropped. The <= lets the piece after the last colon be read, and from = size + 1
    // ends the loop.
    while (from <= list.size()) {
        const std::size_t colon = std::min(list.find(':', from), list.size());
        std::string folder = list.substr(from, colon - from);
        if (isAbsolute(folder))
            folders.push_back(std::move(folder));
        from = colon + 1;
    }
    return folders;
}

} // namespace

TSettingsEnvironment settingsEnvironment() {
    TSettingsEnvironment environment{variable("XDG_CONFIG_HOME"), variable("XDG_CONFIG_DIRS"),
                                     variable("HOME")};
    // An unset or empty HOME falls back to passwdHome.
    if (!environment.Home || environment.Home->empty())
        environment.Home = passwdHome();
    return environment;
}

bool folderIsWritable(const std::string& Folder) {
    return faccessat(AT_FDCWD, Folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

TSettingsFiles locateSettingsFiles(const std::string& ProgramFolder,
                                   const TSettingsEnvironment& Environment,
                                   const std::function<bool(const std::string&)>& FolderWritable) {
    const std::string beside = withSlash(ProgramFolder) + FileName;
    const std::optional<std::string> userFolder = userConfigFolder(Environment);
    // entryExists uses lstat, so even a dangling link or an unreadable file beside the program
    // keeps the settings there.
    if (entryExists(beside) || FolderWritable(ProgramFolder) || !userFolder)
        return {beside, {}, false};

    TSettingsFiles files{withSlash(*userFolder) + OwnFolder + "/" + FileName, {}, true};
    // Once the per-user entry exists, no seed is looked for, even when that entry is unreadable.
    if (entryExists(files.File))
        return files;
    for (const std::string& folder : systemConfigFolders(Environment)) {
        const std::string candidate = withSlash(folder) + OwnFolder + "/" + FileName;
        if (readableFile(candidate)) {
            files.Seed = candidate;
            break;
        }
    }
    return files;
}

std::vector<std::string> systemSettingsFiles(const TSettingsEnvironment& Environment) {
    std::vector<std::string> files;
    for (const std::string& folder : systemConfigFolders(Environment)) {
        const std::string candidate = withSlash(folder) + OwnFolder + "/" + FileName;
        if (readableFile(candidate))
            files.push_back(candidate);
    }
    return files;
}
