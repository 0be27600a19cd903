#pragma once

#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <vector>

namespace platform {

using NotificationHandler = std::function<void(const QString& name, const QVariantMap& userInfo)>;

// Observers keyed by notification name. Handlers always run on the GUI thread
// and are dropped once their context object is gone.
class NotificationCenter : public QObject {
    Q_OBJECT
public:
    // The in-process centre ("TWScanServiceRequestCancel", panel resizes).
    static NotificationCenter& defaultCenter();

    ~NotificationCenter() override = default;

    // Returns a token for removeObserver. context may not be null.
    int addObserver(const QString& name, QObject* context, NotificationHandler handler);
    void removeObserver(int token);

    // Delivers to the observers of this process. From the GUI thread the
    // handlers run before post() returns; from any other thread they are
    // queued to the GUI thread.
    virtual void post(const QString& name, const QVariantMap& userInfo = {});

protected:
    void deliver(const QString& name, const QVariantMap& userInfo);

private:
    struct Observer {
        int token;
        QString name;
        QPointer<QObject> context;
        NotificationHandler handler;
    };
    QMutex mutex_;
    int nextToken_ = 1;
    std::vector<Observer> observers_;
};

// The distributed centre shared by the two applications of the same user:
// the notification name travels verbatim with its user info. Without a
// session bus it delivers in this process only and says so on the console.
class DistributedNotificationCenter : public NotificationCenter {
    Q_OBJECT
public:
    static DistributedNotificationCenter& defaultCenter();
    // Tests: replace the default centre (nullptr restores the real one).
    static void setDefaultForTesting(DistributedNotificationCenter* center);

protected:
    DistributedNotificationCenter() = default;
    friend class LocalDistributedCenter;
};

}  // namespace platform
