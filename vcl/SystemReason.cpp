/*
 * Turns the system's errno text from local encoding into GBK through Qt.
 */
#include "SystemReason.h"

#include "QtText.h"
#include "system_reason.h"

std::string systemReason(int Errno) {
    return fromQt(QString::fromLocal8Bit(systemReasonText(Errno)));
}
