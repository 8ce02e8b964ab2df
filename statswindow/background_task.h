// Work on a thread of its own, its end told on the thread that started it: long work never holds
// the window's thread.
#pragma once

#include <QObject>
#include <functional>

class QThread;

class BackgroundTask {
public:
    // Done runs on the starting thread once Work has returned, unless the task is gone by then.
    BackgroundTask(std::function<void()> Work, std::function<void()> Done);
    // Waits for Work: what it touches must outlive it.
    ~BackgroundTask();
    BackgroundTask(const BackgroundTask&) = delete;
    BackgroundTask& operator=(const BackgroundTask&) = delete;

    // True until Done has run.
    bool running() const { return running_; }

private:
    QObject receiver;
    QThread* thread;
    bool running_ = true;
};
