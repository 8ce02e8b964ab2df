// The system's own account of a failure, as the operator reads it in a message.
#pragma once

#include <string>

// The text of an errno value in the user's language (GBK), e.g. "Permission denied".
std::string systemReason(int Errno);
