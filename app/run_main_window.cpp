#include "run_main_window.h"

#include "Application.h"
#include "TerminationSignals.h"
#include "Unit1.h"
#include "window_audit.h"
#include "window_parts.h"

#include <QGuiApplication>
#include <QIcon>

int runMainWindow(int argc, char** argv, const TMainWindowHooks& Hooks) {
    TApplication app(argc, argv);
    // Before the window exists: a signal during its start-up closes it as soon as it is up.
    closeMainFormOnTerminationSignals();
    // Desktops match the window to its menu entry by this name (Wayland shells only so), and the
    // window shows the menu's icon once the package is installed.
    QGuiApplication::setDesktopFileName(WD_APP_ID);
    QGuiApplication::setWindowIcon(QIcon::fromTheme(WD_APP_ID));
    try {
        if (Hooks.Starting)
            Hooks.Starting();
        TForm1 Form1;
        const std::unique_ptr<AuditSession> audit = startWindowAudit(Form1);
        TWindowParts Parts(Form1);
        if (audit)
            Parts.ReportTo(*audit);
        Form1.Show();
        if (Hooks.Shown)
            Hooks.Shown(Form1);
        app.Run();
        // The window has closed its record file: what it wrote is sealed now.
        if (audit) {
            audit->closing();
            Form1.SetAudit(nullptr);
        }
    } catch (...) {
        // Whatever reaches the entry is reported like any other failure; the run still ends
        // normally.
        app.HandleException();
    }
    return 0;
}
