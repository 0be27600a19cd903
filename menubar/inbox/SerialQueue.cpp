/*
 * Runs jobs one at a time by queueing them to a bare QObject that lives on the worker thread,
 * whose event loop takes them in the order of posting.
 */
#include "menubar/inbox/SerialQueue.h"

#include "platform/MainThread.h"

#include <QPointer>

SerialQueue::SerialQueue(const QString& label, QObject* parent) : QObject(parent), context_(new QObject) {
    thread_.setObjectName(label);
    context_->moveToThread(&thread_);
    thread_.start();
}

SerialQueue::~SerialQueue() {
    shutdown();
    // The thread has been joined by now, so no job can be running on context_ while it is deleted
    // from this thread.
    delete context_;
}

void SerialQueue::post(std::function<void()> job) {
    if (!thread_.isRunning())
        return;
    QMetaObject::invokeMethod(context_, std::move(job), Qt::QueuedConnection);
}

platform::Cancellable SerialQueue::after(double seconds, std::function<void()> job) {
    // The clock fires on the GUI thread; the guard drops jobs of a queue that
    // is gone by then.
    QPointer<SerialQueue> self(this);
    return platform::MainThread::after(seconds, this, [self, job = std::move(job)]() mutable {
        if (self)
            self->post(std::move(job));
    });
}

void SerialQueue::runAndWait(std::function<void()> job) {
    // A blocking call from the worker to itself would wait forever, hence the isCurrent() test.
    if (!thread_.isRunning() || isCurrent())
        return;
    QMetaObject::invokeMethod(context_, std::move(job), Qt::BlockingQueuedConnection);
}

bool SerialQueue::isCurrent() const {
    return QThread::currentThread() == &thread_;
}

void SerialQueue::shutdown() {
    if (!thread_.isRunning())
        return;
    thread_.quit();
    thread_.wait();
}
