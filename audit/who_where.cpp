/*
 * Names the process's effective user and its host, falling back to "uid<N>" or "unknown".
 */
#include "who_where.h"

#include <pwd.h>
#include <unistd.h>

std::string systemUser() {
    if (const passwd* user = getpwuid(geteuid()); user && user->pw_name)
        return user->pw_name;
    return "uid" + std::to_string(geteuid());
}

std::string hostName() {
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "unknown";
}
