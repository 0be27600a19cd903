#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QDBusMessage;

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

// The distributed centre shared by the applications of the same user. A post
// goes out as one signal on the session bus (interface
// "com.quelvo.Tarnwick.DistributedNotification", member "Posted", arguments
// the name verbatim and the user info as a{sv}) and is delivered to this
// process's own observers directly, so a process sees its own post exactly
// once. Signals are accepted only from senders of the same user, and their
// user info keeps only property-list values (see sanitizedUserInfo).
// Without a session bus the centre delivers in this process only and says so
// once on the console.
class DistributedNotificationCenter : public NotificationCenter {
    Q_OBJECT
public:
    static DistributedNotificationCenter& defaultCenter();
    // Tests: replace the default centre (nullptr restores the real one).
    static void setDefaultForTesting(DistributedNotificationCenter* center);

    // A centre on a connection of its own (tests use one to stand in for a
    // second process). An empty address means the session bus. A channel
    // keeps the signals of tests that run at the same time apart: centres
    // hear only centres of the same channel (empty: the applications' own).
    static std::unique_ptr<DistributedNotificationCenter> createOnConnection(const QString& connectionName,
                                                                             const QString& busAddress = {},
                                                                             const QString& channel = {});

    ~DistributedNotificationCenter() override;

    void post(const QString& name, const QVariantMap& userInfo = {}) override;

    // True when posts leave this process.
    bool isConnectedToBus() const;

    // Keeps strings, booleans, integers, doubles and arrays of those (string
    // lists included); every other value is dropped with its key.
    static QVariantMap sanitizedUserInfo(const QVariantMap& userInfo);

    // Tests: answers the uid of a bus sender instead of the bus daemon.
    // nullopt means "unknown", which rejects the sender.
    using UidLookup = std::function<std::optional<uint>(const QString& sender)>;
    void setUidLookupForTesting(UidLookup lookup);

    // Number of uid questions asked so far (each unique sender is asked once).
    int uidLookupCount() const { return uidLookups_; }

protected:
    // A centre that delivers in this process only (test doubles derive from it).
    DistributedNotificationCenter() = default;

private slots:
    void onBusSignal(const QDBusMessage& message);

private:
    friend class LocalDistributedCenter;
    struct SenderState {
        enum Status { Pending, Accepted, Rejected } status = Pending;
        std::vector<std::pair<QString, QVariantMap>> queued;
    };
    void attach(const QString& connectionName, bool ownsConnection, const QString& channel = {});
    void resolveSender(const QString& sender);
    void settleSender(const QString& sender, std::optional<uint> uid);

    QString connectionName_;
    QString path_;
    bool ownsConnection_ = false;
    bool connected_ = false;
    QString ownUniqueName_;
    QHash<QString, SenderState> senders_;
    UidLookup uidLookup_;
    int uidLookups_ = 0;
};

}  // namespace platform
