// Who made an entry and on which machine, as chain lines and trail entries name them.
#pragma once

#include <string>

// The operating-system user of the process, or "uid<N>" when it has no name.
std::string systemUser();
// The machine's host name, or "unknown".
std::string hostName();
