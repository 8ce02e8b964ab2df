// Replaces a file in one step, so a failure (a full disk, a folder without write access) never
// leaves a half-written file behind.
#pragma once

#include <string>

// Path in the file system's own bytes; a symbolic link is followed and the file it leads to is
// replaced. The new file keeps the old one's owner, group and mode, so that a run by another user
// (root, say) never takes the file away from its owner; the owner is kept as far as the system
// lets the running user give the file away, the group and mode always when allowed. A file the
// running user may not write is not replaced. On failure returns false with the system's reason
// in Error (GBK) and leaves any existing file as it was.
bool saveFileAtomically(const std::string& Path, const std::string& Bytes, std::string& Error);
