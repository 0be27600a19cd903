/*
 * Counts pending updates by driving one PackageKit transaction over D-Bus without blocking. Each
 * count is a job object that creates a transaction, subscribes to its signals, asks for the
 * updates and adds up the Package signals. Success, a failed call and the deadline all end in
 * finish, which reports at most once and then has the job deleted. With a context given, the job
 * is its child and goes with it, reporting nothing.
 */
#include "platform/PackageUpdates.h"

#include "platform/MainThread.h"

#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

#include <algorithm>

namespace platform {

namespace {

constexpr const char* kPath = "/org/freedesktop/PackageKit";
constexpr const char* kInterface = "org.freedesktop.PackageKit";
constexpr const char* kTransaction = "org.freedesktop.PackageKit.Transaction";
// PackageKit's filter bit field with only "none" set: every update.
constexpr qulonglong kFilterNone = 1ull << 1;
constexpr uint kExitSuccess = 1;

// Numbers the private connections across the process. Qt finds connections by name, so two
// counters with the same name would share one, and the first destructor would close it for both.
QAtomicInt gConnections;

// One count: follows its transaction's signals until Finished, an error or
// the deadline, then reports once and goes.
class UpdateCount final : public QObject {
    Q_OBJECT
public:
    UpdateCount(QDBusConnection bus, QObject* context, std::function<void(std::optional<int>)> done)
        : bus_(std::move(bus)), context_(context), done_(std::move(done)) {}

    void start(double timeoutSeconds) {
        // Set before the first call, so that one deadline covers both calls and the wait for
        // Finished; the timeouts of the calls would not end a transaction that falls silent.
        deadline_ = MainThread::after(timeoutSeconds, this, [this] { finish(std::nullopt); });
        if (!bus_.isConnected()) {
            // Reported from the event loop, never before count() returns.
            MainThread::post(this, [this] { finish(std::nullopt); });
            return;
        }
        QDBusMessage create = QDBusMessage::createMethodCall(QString::fromLatin1(PackageKitUpdateCounter::service),
                                                             QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                                                             QStringLiteral("CreateTransaction"));
        watch(bus_.asyncCall(create, timeoutMs(timeoutSeconds)), [this, timeoutSeconds](const QDBusMessage& reply) {
            const QList<QVariant> args = reply.arguments();
            if (reply.type() != QDBusMessage::ReplyMessage || args.isEmpty()) {
                finish(std::nullopt);
                return;
            }
            // An argument that is no object path casts to an empty one, which the next check turns
            // into no count.
            const QString path = qvariant_cast<QDBusObjectPath>(args.first()).path();
            if (path.isEmpty()) {
                finish(std::nullopt);
                return;
            }
            // Done before GetUpdates is sent: Package signals can follow that call at once, and
            // any that came before the subscription would be missing from the count.
            subscribe(reply.service(), path);
            QDBusMessage get =
                QDBusMessage::createMethodCall(reply.service(), path, QString::fromLatin1(kTransaction), QStringLiteral("GetUpdates"));
            get << QVariant::fromValue(kFilterNone);
            // Only a failed call ends the count here. A good reply carries no number: that comes
            // from the signals, and onFinished closes the count.
            watch(bus_.asyncCall(get, timeoutMs(timeoutSeconds)), [this](const QDBusMessage& answer) {
                if (answer.type() != QDBusMessage::ReplyMessage)
                    finish(std::nullopt);
            });
        });
    }

public slots:
    void onPackage(uint, const QString&, const QString&) { ++packages_; }
    // Three Package signals and a successful exit give 3; a successful exit without any gives 0,
    // which is an answer and not the same as none.
    void onFinished(uint exit, uint) { finish(exit == kExitSuccess ? std::optional<int>(packages_) : std::nullopt); }
    // Only noted: the job still waits for Finished or the deadline, and finish then withholds the
    // number whatever the exit code.
    void onErrorCode(uint, const QString&) { failed_ = true; }

private:
    // For a single call, kept between 100 ms and ten minutes: 0 gives 100, 30 gives 30000, 1000
    // gives 600000. The deadline in start takes the seconds unclamped.
    static int timeoutMs(double seconds) { return int(std::clamp(seconds, 0.1, 600.0) * 1000); }

    void watch(const QDBusPendingCall& call, std::function<void(const QDBusMessage&)> then) {
        // A child of the job, so that a job deleted with its context takes its open calls along
        // and no callback runs on a dead object.
        auto* watcher = new QDBusPendingCallWatcher(call, this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [then = std::move(then)](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            then(w->reply());
        });
    }

    // The unique name of the service that made the transaction: no other
    // connection can speak for it.
    void subscribe(const QString& owner, const QString& path) {
        const QString iface = QString::fromLatin1(kTransaction);
        bus_.connect(owner, path, iface, QStringLiteral("Package"), this, SLOT(onPackage(uint, QString, QString)));
        bus_.connect(owner, path, iface, QStringLiteral("Finished"), this, SLOT(onFinished(uint, uint)));
        bus_.connect(owner, path, iface, QStringLiteral("ErrorCode"), this, SLOT(onErrorCode(uint, QString)));
        owner_ = owner;
        path_ = path;
    }

    void finish(std::optional<int> count) {
        // The deadline, a reply and Finished can each get here, also between the first call and
        // the delayed deletion; the first one decides.
        if (finished_)
            return;
        finished_ = true;
        deadline_.cancel();
        if (failed_)
            count.reset();
        if (!owner_.isEmpty()) {
            const QString iface = QString::fromLatin1(kTransaction);
            bus_.disconnect(owner_, path_, iface, QStringLiteral("Package"), this, SLOT(onPackage(uint, QString, QString)));
            bus_.disconnect(owner_, path_, iface, QStringLiteral("Finished"), this, SLOT(onFinished(uint, uint)));
            bus_.disconnect(owner_, path_, iface, QStringLiteral("ErrorCode"), this, SLOT(onErrorCode(uint, QString)));
        }
        if (context_)
            done_(count);
        // Not deleted on the spot, as this can run inside one of the job's own slots or callbacks.
        deleteLater();
    }

    QDBusConnection bus_;
    QPointer<QObject> context_;
    std::function<void(std::optional<int>)> done_;
    Cancellable deadline_;
    QString owner_;
    QString path_;
    int packages_ = 0;
    bool failed_ = false;
    bool finished_ = false;
};

}  // namespace

PackageKitUpdateCounter::PackageKitUpdateCounter(QString busAddress) : busAddress_(std::move(busAddress)) {
    // An empty name also marks the shared system bus: count then uses that bus, and the destructor
    // leaves it open.
    if (!busAddress_.isEmpty())
        connectionName_ = QStringLiteral("tw-packagekit-%1").arg(gConnections.fetchAndAddRelaxed(1));
}

PackageKitUpdateCounter::~PackageKitUpdateCounter() {
    if (!connectionName_.isEmpty())
        QDBusConnection::disconnectFromBus(connectionName_);
}

void PackageKitUpdateCounter::count(QObject* context, double timeoutSeconds,
                                    std::function<void(std::optional<int>)> done) {
    QDBusConnection bus = connectionName_.isEmpty() ? QDBusConnection::systemBus()
                                                    : QDBusConnection::connectToBus(busAddress_, connectionName_);
    auto* job = new UpdateCount(bus, context, std::move(done));
    // The count answers to its context: it goes when the context does.
    if (context)
        job->setParent(context);
    job->start(timeoutSeconds);
}

}  // namespace platform

#include "PackageUpdates.moc"
