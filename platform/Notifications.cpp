#include "platform/Notifications.h"

#include "platform/MainThread.h"

#include <QMutexLocker>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

int NotificationCenter::addObserver(const QString& name, QObject* context, NotificationHandler handler) {
    QMutexLocker lock(&mutex_);
    const int token = nextToken_++;
    observers_.push_back({token, name, QPointer<QObject>(context), std::move(handler)});
    return token;
}

void NotificationCenter::removeObserver(int token) {
    QMutexLocker lock(&mutex_);
    std::erase_if(observers_, [token](const Observer& o) { return o.token == token; });
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo) { deliver(name, userInfo); }

void NotificationCenter::deliver(const QString& name, const QVariantMap& userInfo) {
    if (!MainThread::isCurrent()) {
        MainThread::post(this, [this, name, userInfo] { deliver(name, userInfo); });
        return;
    }
    std::vector<Observer> matching;
    {
        QMutexLocker lock(&mutex_);
        std::erase_if(observers_, [](const Observer& o) { return !o.context; });
        for (const Observer& o : observers_)
            if (o.name == name)
                matching.push_back(o);
    }
    for (const Observer& o : matching)
        if (o.context)
            o.handler(name, userInfo);
}

// Placeholder until the D-Bus centre lands: delivers in this process only.
class LocalDistributedCenter final : public DistributedNotificationCenter {};

namespace {
DistributedNotificationCenter* gDistributedOverride = nullptr;
}

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
    if (gDistributedOverride)
        return *gDistributedOverride;
    static LocalDistributedCenter* center = new LocalDistributedCenter;
    return *center;
}

void DistributedNotificationCenter::setDefaultForTesting(DistributedNotificationCenter* center) {
    gDistributedOverride = center;
}

}  // namespace platform
