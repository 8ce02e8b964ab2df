// Where the program keeps its own state: $XDG_STATE_HOME/weighdisplay, else
// ~/.local/state/weighdisplay. Empty when neither can be known.
#pragma once

#include <string>

std::string auditStateFolder();
// Makes the folder and those above it that are missing, private to the user (0700).
bool makeStateFolder(const std::string& Folder, std::string& Reason);
