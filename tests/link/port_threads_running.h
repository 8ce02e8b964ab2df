// Whether any of the port's threads still runs in this process, by the names they give themselves:
// the only way to see a thread that a close left behind come to its end.
#pragma once

#include <dirent.h>
#include <fstream>
#include <string>

inline bool portThreadsRunning() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool running = false;
    while (const dirent* e = readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "port-events" || name == "port-lines" || name == "port-write")
            running = true;
    }
    closedir(tasks);
    return running;
}
