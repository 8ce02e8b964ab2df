// The run's series and its statistics window: readings join the series whether the window is
// open or not; the LED panel's context menu and Ctrl+T open the window, or bring it forward.
#pragma once

#include "reading.h"
#include "weight_series.h"

#include <QPointer>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

class QMenu;
class QShortcut;
class QWidget;
class StatsWindow;

class StatsLauncher {
public:
    // MainWindow takes the shortcut; each of MenuHosts the context menu.
    StatsLauncher(QWidget* MainWindow, std::initializer_list<QWidget*> MenuHosts);
    ~StatsLauncher();
    StatsLauncher(const StatsLauncher&) = delete;
    StatsLauncher& operator=(const StatsLauncher&) = delete;

    void add(const ShownReading& Reading);
    // Shows the window, made on first use, and brings it forward.
    void open();

    // The path of the record file the readings are written to, or empty; exports never
    // replace it.
    void setRecordFileInUse(std::function<std::string()> Query);

    // The publishing state line of the window (GBK), kept until the window is first made.
    void showPublishingState(const std::string& Gbk);
    // The readings the link dropped (GBK), kept until the window is first made.
    void showDroppedReadings(const std::string& Gbk);

    // Told of each file an export from the window wrote.
    std::function<void(const std::string& Path)> onExported;

    WeightSeries& series() { return readings; }
    // Nothing until first opened.
    StatsWindow* window() const;
    QMenu* contextMenu() const;

private:
    WeightSeries readings;
    QPointer<StatsWindow> statsWindow;
    QPointer<QMenu> menu;
    QPointer<QShortcut> shortcut;
    std::optional<std::string> publishingState;
    std::optional<std::string> droppedReadings;
    std::function<std::string()> recordFileInUse;
};
