// The folder that holds one client id's spool and lock: its name, and making it private.
#pragma once

#include <string>

// A folder name that no other client id shares: '%', '/', '~', controls and a leading '.' are
// written as %XX, everything else as it stands. A name that would be long keeps a readable start
// and ends in '~' and the SHA-256 of the whole id, so that any id fits a file system's name limit.
std::string folderNameFor(const std::string& clientId);

// Creates the folder and any missing parents, and leaves the folder itself readable by its owner
// alone. Empty on success, else the reason (UTF-8).
std::string makePrivateFolder(const std::string& path);
