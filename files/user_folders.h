// The user's own folders: the home folder, the folder the program keeps its state in (the spool,
// the audit trail and keys), and making folders private to the user.
#pragma once

#include <optional>
#include <string>

// The variables and the password database entry that place the state folder; nothing when unset.
struct StateEnvironment {
    std::optional<std::string> StateHome;  // XDG_STATE_HOME
    std::optional<std::string> Home;       // HOME
    std::optional<std::string> PasswdHome; // the user's home in the password database
};

// The process's own; the password database is asked only when HOME is not an absolute folder.
StateEnvironment stateEnvironment();

// The home folder in the password database of the effective user; nothing when it has none.
std::optional<std::string> passwdHome();

// Either a folder, or why there is none.
struct StateFolder {
    std::string Path;
    // UTF-8, for the status line and standard error; empty when Path is set.
    std::string Problem;
};

// $XDG_STATE_HOME/weighdisplay when that is absolute, else ~/.local/state/weighdisplay in HOME,
// else in the password database's home. Relative folders are ignored, as the XDG base directory
// rules ask. Without any of them there is no state folder: never a shared one such as /tmp,
// where another user could plant or read the files.
StateFolder stateFolderOf(const StateEnvironment& Environment);
StateFolder stateFolder();

// Makes Folder and any missing folders above it, each private to the user (0700), and checks
// that Folder is a folder. On failure returns false with the system's reason (UTF-8).
bool makePrivateFolders(const std::string& Folder, std::string& Reason);
