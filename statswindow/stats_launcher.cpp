/*
 * Keeps the run's weight series filled with every reading and opens one statistics window on
 * demand, from the hosts' context menu or Ctrl+T. The window is made on first open, and the
 * publishing and dropped-readings lines and the record-file query are stored so they can be handed
 * to it then. Setters called after that also pass their value straight to the open window.
 */
#include "stats_launcher.h"

#include "stats_window.h"

#include <QKeySequence>
#include <QMenu>
#include <QShortcut>
#include <QWidget>

StatsLauncher::StatsLauncher(QWidget* MainWindow, std::initializer_list<QWidget*> MenuHosts) {
    menu = new QMenu(MainWindow);
    QObject::connect(menu->addAction(QStringLiteral("称重统计…")), &QAction::triggered,
                     [this] { open(); });
    for (QWidget* host : MenuHosts) {
        // Without this policy Qt never emits customContextMenuRequested, and the menu would not
        // appear.
        host->setContextMenuPolicy(Qt::CustomContextMenu);
        // popup, not exec: the menu must not hold the window's thread while readings come.
        QObject::connect(host, &QWidget::customContextMenuRequested, menu,
                         [this, host](const QPoint& At) { menu->popup(host->mapToGlobal(At)); });
    }
    shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_T), MainWindow);
    QObject::connect(shortcut, &QShortcut::activated, [this] { open(); });
}

// The menu and the shortcut belong to the main window, which outlives this: they go first, so
// neither can reach a launcher that is gone.
StatsLauncher::~StatsLauncher() {
    delete shortcut;
    delete menu;
    delete statsWindow;
}

void StatsLauncher::add(const ShownReading& Reading) {
    readings.add(Reading);
    // The window decides itself when to refresh, at most five times a second.
    if (statsWindow)
        statsWindow->seriesChanged();
}

void StatsLauncher::open() {
    if (!statsWindow) {
        // The window has no parent, so it is a top-level window over the launcher's series.
        statsWindow = new StatsWindow(readings);
        // Reads onExported when the export finishes, so a handler assigned after the window exists
        // still gets told.
        statsWindow->onExported = [this](const std::string& Path) {
            if (onExported)
                onExported(Path);
        };
        if (publishingState)
            statsWindow->showPublishingState(*publishingState);
        if (droppedReadings)
            statsWindow->showDroppedReadings(*droppedReadings);
        statsWindow->setRecordFileInUse(recordFileInUse);
    }
    // Clears only the minimized flag, so a minimized window comes back before it is raised.
    statsWindow->setWindowState(statsWindow->windowState() & ~Qt::WindowMinimized);
    statsWindow->show();
    statsWindow->raise();
    statsWindow->activateWindow();
}

void StatsLauncher::setRecordFileInUse(std::function<std::string()> Query) {
    recordFileInUse = std::move(Query);
    if (statsWindow)
        statsWindow->setRecordFileInUse(recordFileInUse);
}

void StatsLauncher::showPublishingState(const std::string& Gbk) {
    publishingState = Gbk;
    if (statsWindow)
        statsWindow->showPublishingState(Gbk);
}

void StatsLauncher::showDroppedReadings(const std::string& Gbk) {
    droppedReadings = Gbk;
    if (statsWindow)
        statsWindow->showDroppedReadings(Gbk);
}

StatsWindow* StatsLauncher::window() const {
    return statsWindow;
}

QMenu* StatsLauncher::contextMenu() const {
    return menu;
}
