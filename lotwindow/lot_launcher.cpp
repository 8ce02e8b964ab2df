/*
 * Gives the lot window its entry points and makes the window lazily: the menu action and Ctrl+L
 * both call open. While a window exists, readings, hooks and delivered verdicts pass to it; before
 * that, setHooks and verdictDelivered work directly on lots.db when that file already exists.
 */
#include "lot_launcher.h"

#include "lot_window.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QWidget>

#include <unistd.h>

LotLauncher::LotLauncher(QWidget* MainWindow, QMenu* Menu, std::string StateFolder)
    : stateFolder(std::move(StateFolder)) {
    entry = Menu->addAction(QStringLiteral("定量包装检验…"));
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
    // start runs only when the window is made; later calls only bring it back.
    if (!lotWindow) {
        lotWindow = new LotWindow(stateFolder, hooks);
        lotWindow->show();
        lotWindow->start();
    }
    // Clears just the minimised flag, keeping any maximised state, before showing, raising and
    // focusing.
    lotWindow->setWindowState(lotWindow->windowState() & ~Qt::WindowMinimized);
    lotWindow->show();
    lotWindow->raise();
    lotWindow->activateWindow();
}

void LotLauncher::setHooks(LotHooks Hooks) {
    // True only when this call turns publishing on: no publisher before, one now. Setting hooks
    // again with a publisher already present replays nothing.
    const bool publishing = !hooks.publishVerdict && Hooks.publishVerdict;
    hooks = std::move(Hooks);
    if (lotWindow) {
        lotWindow->setHooks(hooks);
        return;
    }
    if (!publishing)
        return;
    // A verdict closed before a restart goes out without the window being opened.
    std::string why;
    // Nothing is sent when the store cannot be opened or its pending verdicts cannot be read.
    if (const auto store = existingStore())
        if (const auto waiting = store->pendingVerdicts(why))
            for (const PendingVerdict& verdict : *waiting)
                hooks.publishVerdict(std::to_string(verdict.lotId), verdict.payload);
}

void LotLauncher::verdictDelivered(const std::string& LotId) {
    if (lotWindow) {
        lotWindow->verdictDelivered(LotId);
        return;
    }
    std::string why;
    if (const auto store = existingStore())
        markVerdictSent(*store, LotId);
}

std::unique_ptr<LotStore> LotLauncher::existingStore() {
    const std::string path = stateFolder + "/lots.db";
    std::string why;
    // Null with no state folder or no lots.db, so no database is ever created here; otherwise
    // whatever LotStore::open returns.
    if (stateFolder.empty() || access(path.c_str(), F_OK) != 0)
        return nullptr;
    return LotStore::open(path, why);
}

LotWindow* LotLauncher::window() const {
    return lotWindow;
}
