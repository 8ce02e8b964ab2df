// The program's own run, sampling with auto-save on from the start, as an operator would set it:
// the save dialog is answered with the record file named on the command line. It runs until a
// signal ends it.
//   sampling_probe RECORD_FILE
#include "Dialogs.h"
#include "Unit1.h"
#include "run_main_window.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sampling_probe RECORD_FILE\n");
        return 2;
    }
    const std::string record = argv[1];
    TMainWindowHooks hooks;
    hooks.Starting = [record] {
        TSaveDialog::setTestHook([record](const std::string&) { return record; });
    };
    hooks.Shown = [](TForm1& form) {
        form.SpeedButton3.Click();
        form.SpeedButton2.Click();
    };
    int qtArgc = 1;
    return runMainWindow(qtArgc, argv, hooks);
}
