#include "features/junk/JunkJobQueue.h"

#include <QCoreApplication>
#include <QPointer>

JunkJobQueue::JunkJobQueue(int limit, QObject* parent) : QObject(parent), limit_(limit) {}

QThreadPool& JunkJobQueue::workers() {
    // Own workers: disk-usage runs can take a while and must not starve the
    // shared pool (thumbnails, other modules). The bound queues keep the
    // number of running junk jobs below the thread count.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(12);
        p->setExpiryTimeout(5000);
        return p;
    }();
    return *pool;
}

void JunkJobQueue::postGuarded(std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void JunkJobQueue::submit(Prepare prepare) {
    pending_.push_back(std::move(prepare));
    pump();
}

void JunkJobQueue::clearPending() {
    pending_.clear();
    if (running_ == 0)
        emit idle();
}

void JunkJobQueue::pump() {
    while (running_ < limit_ && !pending_.empty()) {
        Prepare prepare = std::move(pending_.front());
        pending_.pop_front();
        Work work = prepare();
        if (!work)
            continue;
        ++running_;
        QPointer<JunkJobQueue> self(this);
        workers().start([self, work = std::move(work)] {
            Completion done = work();
            deliver(self, [self, done = std::move(done)] {
                --self->running_;
                if (done)
                    done();
                self->pump();
            });
        });
    }
    if (running_ == 0 && pending_.empty())
        emit idle();
}
