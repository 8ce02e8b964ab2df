// The program's run: the application, the main window, the event loop until the window closes.
#pragma once

#include <functional>

class TForm1;

// Optional steps for the screenshot tool: `Starting` runs once the application exists, before the
// window is made (a message box of the start-up can then be watched for); `Shown` once the window
// is on screen.
struct TMainWindowHooks {
    std::function<void()> Starting;
    std::function<void(TForm1&)> Shown;
};

int runMainWindow(int argc, char** argv, const TMainWindowHooks& Hooks = {});
