/*
 * Finds the per-user state folder, taken from an absolute XDG_STATE_HOME, else an absolute HOME,
 * else the password database's home folder. It can then make that folder together with any missing
 * parents.
 */
#include "audit_folder.h"

#include "file_bytes.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

std::string auditStateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return std::string(state) + "/weighdisplay";
    const char* home = std::getenv("HOME");
    std::string base = home && home[0] == '/' ? home : "";
    if (base.empty())
        if (const passwd* user = getpwuid(geteuid()); user && user->pw_dir)
            base = user->pw_dir;
    return base.empty() ? std::string() : base + "/.local/state/weighdisplay";
}

bool makeStateFolder(const std::string& Folder, std::string& Reason) {
    // Each prefix up to the next slash is made in turn, and EEXIST counts as success: "/a/b" makes
    // "/a", then "/a/b", and stops once no slash is left.
    for (std::size_t slash = 1;; ++slash) {
        slash = Folder.find('/', slash);
        const std::string part = Folder.substr(0, slash);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            Reason = systemReasonText(errno);
            return false;
        }
        if (slash == std::string::npos)
            return true;
    }
}
