#include "platform/WorkPool.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace platform {

namespace {

void waitForWork() {
    workPool()->waitForDone();
}

}  // namespace

QThreadPool* workPool() {
    static QThreadPool pool;
    static const bool ready = [] {
        pool.setMaxThreadCount(QThread::idealThreadCount());
        pool.setObjectName(QStringLiteral("Tarnwick work pool"));
        // Run before the application object is gone, so no job outlives it
        // (and nothing waits in the static teardown after main).
        if (QCoreApplication::instance())
            qAddPostRoutine(waitForWork);
        return true;
    }();
    (void)ready;
    return &pool;
}

}  // namespace platform
