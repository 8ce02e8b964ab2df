// Where the settings file lives. A program the operator may write beside (a copied, portable one)
// keeps it there; an installed one keeps it in the user's configuration folder, which starts from
// the administrator's system-wide file until the user's own has been written.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct TSettingsFiles {
    // Read while it exists, written at close.
    std::string File;
    // Read instead while File does not exist yet; never written. Empty when there is none.
    std::string Seed;
    // File lies in the user's configuration folder, which is made when the file is written.
    bool PerUser = false;
};

// The variables that place the user's and the system's configuration folders; nothing when unset.
struct TSettingsEnvironment {
    std::optional<std::string> ConfigHome; // XDG_CONFIG_HOME
    std::optional<std::string> ConfigDirs; // XDG_CONFIG_DIRS, folders separated by ':'
    std::optional<std::string> Home;       // HOME, else the user's home in the password database
};

TSettingsEnvironment settingsEnvironment();

// True when a file can be created in Folder by this process: the folder's permissions and a
// read-only file system both count.
bool folderIsWritable(const std::string& Folder);

// cfg.ini beside the program when it is there or its folder is writable; otherwise
// weighdisplay/cfg.ini in the user's configuration folder, seeded from the first readable
// weighdisplay/cfg.ini along the system's configuration folders. Relative folders in the
// environment are ignored, as the base directory rules ask. Without any home to go to the file
// stays beside the program.
TSettingsFiles locateSettingsFiles(
    const std::string& ProgramFolder, const TSettingsEnvironment& Environment,
    const std::function<bool(const std::string&)>& FolderWritable = folderIsWritable);

// The administrator's weighdisplay/cfg.ini files that can be read along the system's
// configuration folders, first (most important) first.
std::vector<std::string> systemSettingsFiles(const TSettingsEnvironment& Environment);
