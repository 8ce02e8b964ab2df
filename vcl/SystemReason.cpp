#include "SystemReason.h"

#include "QtText.h"

#include <cstring>

std::string systemReason(int Errno) {
    char buffer[256];
    // The GNU variant: the text may live in the buffer or elsewhere, in the locale's encoding.
    return fromQt(QString::fromLocal8Bit(strerror_r(Errno, buffer, sizeof buffer)));
}
