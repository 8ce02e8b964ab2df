#include "background_task.h"

#include <QThread>

BackgroundTask::BackgroundTask(std::function<void()> Work, std::function<void()> Done)
    : thread(QThread::create(std::move(Work))) {
    // The receiver lives on this thread: the end arrives as an event, after Work has returned.
    QObject::connect(thread, &QThread::finished, &receiver, [this, Done = std::move(Done)] {
        running_ = false;
        Done();
    });
    thread->start();
}

BackgroundTask::~BackgroundTask() {
    thread->wait();
    delete thread;
}
