// A logout, a closed terminal and Ctrl-C end the program as "退出" does, not at once.
#pragma once

// From now on SIGTERM, SIGHUP and SIGINT make the application close its main form the ordinary
// way (TApplication::Terminate), on the window's thread. Call once the application exists.
// Once such a close has begun, a further SIGINT or SIGTERM ends the program at once, by that
// signal: an operator pressing Ctrl-C again does not wait for a close that hangs.
void closeMainFormOnTerminationSignals();

// While one lives, that further signal waits for it to go: the settings being written are
// written whole before the program ends. For the window's thread; never nested deeply.
class THoldSignalEnd {
public:
    THoldSignalEnd();
    ~THoldSignalEnd();
    THoldSignalEnd(const THoldSignalEnd&) = delete;
    THoldSignalEnd& operator=(const THoldSignalEnd&) = delete;
};
