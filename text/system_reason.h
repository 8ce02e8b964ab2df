// The system's own account of a failure, the one reason text for every file the program reads
// or writes.
#pragma once

#include <string>

// The text of an errno value, e.g. "No space left on device", in the locale's encoding.
std::string systemReasonText(int Errno);
