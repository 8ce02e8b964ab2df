// A window on a real X display whose caption changes as a reading's does; prints "painted" once
// a few changes are on screen, then runs until it is ended.
#include "Application.h"
#include "Form.h"
#include "Label.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    TForm form;
    form.SetClientSize(356, 425);
    TLabel weight(&form);
    weight.SetBounds(8, 46, 340, 92);
    weight.SetCaption("+0012.3456g");
    form.Show();
    for (int i = 0; i < 10; ++i) {
        weight.SetCaption("+0012.345" + std::to_string(i) + "g");
        QElapsedTimer spell;
        spell.start();
        while (spell.elapsed() < 50)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    std::printf("painted\n");
    std::fflush(stdout);
    app.Run();
    return 0;
}
