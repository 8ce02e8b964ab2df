// The program entry. What the operator sets is in cfg.ini. Of the environment it reads where the
// files go (XDG_CONFIG_HOME, XDG_CONFIG_DIRS, XDG_STATE_HOME, HOME), the language (LANG and the
// LC_ variables, for the system's reasons and the locale's numbers and times), Qt's variables
// (QT_QPA_PLATFORM and the like; QT_XCB_NO_MITSHM is set when unset) and Paho's trace
// (MQTT_C_CLIENT_TRACE and MQTT_C_CLIENT_TRACE_LEVEL). Of the command line, only what Qt itself
// takes (-platform, for one).
#include "run_main_window.h"

int main(int argc, char** argv) {
    return runMainWindow(argc, argv);
}
