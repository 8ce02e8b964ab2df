#include "lot_launcher.h"

#include "lot_window.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QWidget>

LotLauncher::LotLauncher(QWidget* MainWindow, QMenu* Menu, std::string StateFolder)
    : stateFolder(std::move(StateFolder)) {
    entry = Menu->addAction(QStringLiteral("定量包装检验…"));
    entry->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    QObject::connect(entry, &QAction::triggered, [this] { open(); });
    shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_L), MainWindow);
    QObject::connect(shortcut, &QShortcut::activated, [this] { open(); });
}

// The entry and the shortcut belong to the main window, which outlives this: they go first, so
// neither can reach a launcher that is gone.
LotLauncher::~LotLauncher() {
    delete shortcut;
    delete entry;
    delete lotWindow;
}

void LotLauncher::add(const ShownReading& Reading) {
    if (lotWindow && lotWindow->isVisible())
        lotWindow->reading(Reading);
}

void LotLauncher::open() {
    if (!lotWindow) {
        lotWindow = new LotWindow(stateFolder, hooks);
        lotWindow->show();
        lotWindow->start();
    }
    lotWindow->setWindowState(lotWindow->windowState() & ~Qt::WindowMinimized);
    lotWindow->show();
    lotWindow->raise();
    lotWindow->activateWindow();
}

void LotLauncher::setHooks(LotHooks Hooks) {
    hooks = std::move(Hooks);
    if (lotWindow)
        lotWindow->setHooks(hooks);
}

void LotLauncher::verdictDelivered(const std::string& LotId) {
    if (lotWindow)
        lotWindow->verdictDelivered(LotId);
}

LotWindow* LotLauncher::window() const {
    return lotWindow;
}
