#pragma once

#include <QDBusMessage>
#include <QDBusPendingCall>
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
    // Called after each addObserver, on the caller's thread.
    virtual void observerAdded() {}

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
//
// A receiver learns a sender's user from the bus, which can only answer while
// the sender is connected. So that a process that posts and quits at once is
// never lost, every centre with an observer owns a listener name on the bus,
// and a poster asks each listener of its channel to confirm ("Confirm",
// answered once the listener has checked the poster); before it disconnects
// (destruction, or the application's quit for the default centre) a poster
// waits a bounded time for those answers.
//
// Without a session bus the centre delivers in this process only and says so
// once on the console.
class DistributedNotificationCenter : public NotificationCenter {
    Q_OBJECT
public:
    static DistributedNotificationCenter& defaultCenter();
    // Tests: replace the default centre (nullptr restores the real one).
    static void setDefaultForTesting(DistributedNotificationCenter* center);
    // Tests: the channel of the real default centre, set before its first
    // use, so that a test process posting through it (a shortcut saved, a
    // setting changed) is heard by no other test process and no application
    // on the same bus.
    static void setDefaultChannelForTesting(const QString& channel);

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
    // lists included); every other value is dropped with its key. A string
    // longer than maxStringBytes (in UTF-8) or an array of more than
    // maxArrayElements is dropped too, with a console line.
    static QVariantMap sanitizedUserInfo(const QVariantMap& userInfo, const QString& name = {});
    static constexpr qsizetype maxStringBytes = 64 * 1024;
    static constexpr qsizetype maxArrayElements = 4096;

    // Waits, at most timeoutMs, for the listeners to confirm this centre's
    // posts. Runs on its own at destruction and, for the default centre, when
    // the application quits.
    void waitForConfirmations(int timeoutMs = 5000);

    // Tests: answers the uid of a bus sender instead of the bus daemon.
    // nullopt means "unknown", which rejects the sender.
    using UidLookup = std::function<std::optional<uint>(const QString& sender)>;
    void setUidLookupForTesting(UidLookup lookup);

    // Number of uid questions asked so far (each unique sender is asked once).
    int uidLookupCount() const { return uidLookups_; }

protected:
    // A centre that delivers in this process only (test doubles derive from it).
    DistributedNotificationCenter() = default;
    void observerAdded() override;

private slots:
    void onBusSignal(const QDBusMessage& message);

private:
    friend class LocalDistributedCenter;
    friend class ConfirmAdaptor;
    struct SenderState {
        enum Status { Pending, Accepted, Rejected } status = Pending;
        std::vector<std::pair<QString, QVariantMap>> queued;
        std::vector<QDBusMessage> confirmations;  // answered once settled
    };
    struct Outstanding {
        quint64 id = 0;
        QDBusPendingCall call;
        bool listing = false;  // the list of names, else a confirmation
    };
    void attach(const QString& connectionName, bool ownsConnection, const QString& channel = {});
    void resolveSender(const QString& sender);
    void settleSender(const QString& sender, std::optional<uint> uid);
    // Asks the listeners of the channel to confirm; GUI thread.
    void requestConfirmations();
    void confirmTo(const QStringList& names);
    void track(const QDBusPendingCall& call, bool listing);
    void finished(quint64 id, const QDBusPendingCall& call);
    // The listener side: answers a poster's "Confirm" now or once it is checked.
    void answerConfirm(const QDBusMessage& request);

    QString connectionName_;
    QString path_;
    bool ownsConnection_ = false;
    bool connected_ = false;
    QString ownUniqueName_;
    void releaseListenerName();

    QString listenerPrefix_;
    QString listenerName_;
    QObject* adaptor_ = nullptr;
    QMutex listenerMutex_;
    bool listening_ = false;
    QHash<QString, SenderState> senders_;
    std::vector<Outstanding> outstanding_;
    quint64 nextOutstanding_ = 1;
    UidLookup uidLookup_;
    int uidLookups_ = 0;
};

}  // namespace platform
