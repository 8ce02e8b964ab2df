// The lot window's way in: an entry in the weight display's context menu and Ctrl+L. Readings
// reach the window only while it is open; with it closed nothing is opened, read or kept.
#pragma once

#include "lot_hooks.h"
#include "reading.h"

#include <QPointer>
#include <memory>
#include <string>

class LotStore;
class LotWindow;
class QAction;
class QMenu;
class QShortcut;
class QWidget;

class LotLauncher {
public:
    // MainWindow takes the shortcut; Menu (the weight display's) the entry. StateFolder holds
    // lots.db; empty when the program's state folder cannot be known.
    LotLauncher(QWidget* MainWindow, QMenu* Menu, std::string StateFolder);
    ~LotLauncher();
    LotLauncher(const LotLauncher&) = delete;
    LotLauncher& operator=(const LotLauncher&) = delete;

    void add(const ShownReading& Reading);
    // Shows the window, made on first use, and brings it forward.
    void open();

    // A window made already takes them at once. Verdicts waiting in an existing lots.db go to a
    // publisher set here even while the window stays closed.
    void setHooks(LotHooks Hooks);
    // The broker took the verdict of Lot: it waits no longer.
    void verdictDelivered(const std::string& LotId);

    // Nothing until first opened.
    LotWindow* window() const;

private:
    // lots.db as it is on disk; none made where there is none.
    std::unique_ptr<LotStore> existingStore();

    std::string stateFolder;
    LotHooks hooks;
    QPointer<LotWindow> lotWindow;
    QPointer<QShortcut> shortcut;
    QPointer<QAction> entry;
};
