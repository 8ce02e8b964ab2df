#include "system_reason.h"

#include <cstring>

std::string systemReasonText(int Errno) {
    char buffer[256];
    // The GNU variant: the text may live in the buffer or elsewhere.
    return strerror_r(Errno, buffer, sizeof buffer);
}
