// A logout, a closed terminal and Ctrl-C end the program as "退出" does, not at once.
#pragma once

// From now on SIGTERM, SIGHUP and SIGINT make the application close its main form the ordinary
// way (TApplication::Terminate), on the window's thread. Call once the application exists.
void closeMainFormOnTerminationSignals();
