// A program whose close hangs until a byte comes on standard input, for the signals that end it.
//   signal_end_probe plain   the close waits outside any hold
//   signal_end_probe held    the close waits inside a THoldSignalEnd
// Prints "closing" once the close has begun, "released" when the byte came, "ended" after Run.
#include "Application.h"
#include "Form.h"
#include "TerminationSignals.h"

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

void say(const char* Line) {
    std::printf("%s\n", Line);
    std::fflush(stdout);
}

void waitForByte() {
    char byte = 0;
    while (read(0, &byte, 1) < 0) {
    }
    say("released");
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    TApplication app(argc, argv);
    closeMainFormOnTerminationSignals();
    TForm form;
    form.OnClose = [&](TCloseAction&) {
        if (mode == "held") {
            const THoldSignalEnd hold;
            say("closing");
            waitForByte();
        } else {
            say("closing");
            waitForByte();
        }
    };
    form.Show();
    say("shown");
    app.Run();
    say("ended");
    return 0;
}
