#include "platform/Notifications.h"

#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMutexLocker>

#include <cstdio>
#include <unistd.h>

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

namespace {

const QString kInterface = QStringLiteral("com.quelvo.Tarnwick.DistributedNotification");
const QString kPath = QStringLiteral("/com/quelvo/Tarnwick/DistributedNotification");
const QString kMember = QStringLiteral("Posted");
const QString kDefaultConnection = QStringLiteral("tw-distributed-notifications");

DistributedNotificationCenter* gDistributedOverride = nullptr;

bool isScalar(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

QVariant unwrapVariant(const QVariant& v) {
    if (v.typeId() == qMetaTypeId<QDBusVariant>())
        return v.value<QDBusVariant>().variant();
    return v;
}

// A byte ('y') arrives as uchar; observers expect an ordinary integer.
QVariant normalizedScalar(const QVariant& v) {
    if (v.typeId() == QMetaType::UChar || v.typeId() == QMetaType::Short || v.typeId() == QMetaType::UShort)
        return v.toInt();
    return v;
}

// Reads an array off the wire. Only arrays whose every element is a plain
// scalar are kept; anything nested or of another type rejects the value.
std::optional<QVariant> arrayFromWire(const QDBusArgument& arg) {
    if (arg.currentType() != QDBusArgument::ArrayType)
        return std::nullopt;
    if (arg.currentSignature() == QLatin1String("as")) {
        QStringList list;
        arg >> list;
        return QVariant(list);
    }
    QVariantList out;
    arg.beginArray();
    while (!arg.atEnd()) {
        const QVariant element = unwrapVariant(arg.asVariant());
        if (!isScalar(element)) {
            arg.endArray();
            return std::nullopt;
        }
        out << normalizedScalar(element);
    }
    arg.endArray();
    return QVariant(out);
}

std::optional<QVariant> sanitizedValue(const QVariant& raw) {
    const QVariant v = unwrapVariant(raw);
    if (isScalar(v))
        return normalizedScalar(v);
    if (v.typeId() == QMetaType::QStringList)
        return v;
    if (v.typeId() == qMetaTypeId<QDBusArgument>())
        return arrayFromWire(v.value<QDBusArgument>());
    if (v.typeId() == QMetaType::QVariantList) {
        QVariantList out;
        for (const QVariant& element : v.toList()) {
            const QVariant e = unwrapVariant(element);
            if (!isScalar(e))
                return std::nullopt;
            out << normalizedScalar(e);
        }
        return QVariant(out);
    }
    return std::nullopt;
}

QVariantMap mapFromWire(const QVariant& raw) {
    if (raw.typeId() == QMetaType::QVariantMap)
        return raw.toMap();
    if (raw.typeId() != qMetaTypeId<QDBusArgument>())
        return {};
    const QDBusArgument arg = raw.value<QDBusArgument>();
    if (arg.currentSignature() != QLatin1String("a{sv}"))
        return {};
    QVariantMap map;
    arg >> map;
    return map;
}

}  // namespace

class LocalDistributedCenter final : public DistributedNotificationCenter {
public:
    LocalDistributedCenter() = default;
    using DistributedNotificationCenter::attach;
};

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
    if (gDistributedOverride)
        return *gDistributedOverride;
    static LocalDistributedCenter* center = [] {
        auto* c = new LocalDistributedCenter;
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, kDefaultConnection);
        // A connection of its own, so that the application's own services on
        // the shared session connection never see these signals as theirs.
        c->attach(kDefaultConnection, true);
        return c;
    }();
    return *center;
}

void DistributedNotificationCenter::setDefaultForTesting(DistributedNotificationCenter* center) {
    gDistributedOverride = center;
}

std::unique_ptr<DistributedNotificationCenter> DistributedNotificationCenter::createOnConnection(
    const QString& connectionName, const QString& busAddress, const QString& channel) {
    auto center = std::make_unique<LocalDistributedCenter>();
    if (busAddress.isEmpty())
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, connectionName);
    else
        QDBusConnection::connectToBus(busAddress, connectionName);
    center->attach(connectionName, true, channel);
    return center;
}

DistributedNotificationCenter::~DistributedNotificationCenter() {
    if (connectionName_.isEmpty())
        return;
    QDBusConnection bus(connectionName_);
    if (connected_)
        bus.disconnect(QString(), path_, kInterface, kMember, this, SLOT(onBusSignal(QDBusMessage)));
    if (ownsConnection_)
        QDBusConnection::disconnectFromBus(connectionName_);
}

void DistributedNotificationCenter::attach(const QString& connectionName, bool ownsConnection,
                                           const QString& channel) {
    connectionName_ = connectionName;
    path_ = channel.isEmpty() ? kPath : kPath + QLatin1Char('/') + channel;
    ownsConnection_ = ownsConnection;
    // Bus signals are handled in the receiver's thread: the GUI thread's, also
    // when a worker (without an event loop of its own) made the centre.
    if (QCoreApplication* app = QCoreApplication::instance())
        moveToThread(app->thread());
    QDBusConnection bus(connectionName);
    if (!bus.isConnected()) {
        std::fprintf(stderr, "[DistributedNotifications] no session bus (%s): notifications stay in this process\n",
                     qPrintable(bus.lastError().message()));
        return;
    }
    connected_ = bus.connect(QString(), path_, kInterface, kMember, this, SLOT(onBusSignal(QDBusMessage)));
    if (!connected_) {
        std::fprintf(stderr, "[DistributedNotifications] cannot listen on the session bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return;
    }
    ownUniqueName_ = bus.baseService();
}

bool DistributedNotificationCenter::isConnectedToBus() const { return connected_; }

void DistributedNotificationCenter::post(const QString& name, const QVariantMap& userInfo) {
    // Observers here see exactly what the other processes will see.
    const QVariantMap clean = sanitizedUserInfo(userInfo);
    if (connected_) {
        QDBusMessage signal = QDBusMessage::createSignal(path_, kInterface, kMember);
        signal << name << clean;
        QDBusConnection(connectionName_).send(signal);
    }
    deliver(name, clean);
}

QVariantMap DistributedNotificationCenter::sanitizedUserInfo(const QVariantMap& userInfo) {
    QVariantMap out;
    for (auto it = userInfo.cbegin(); it != userInfo.cend(); ++it)
        if (const auto v = sanitizedValue(it.value()))
            out.insert(it.key(), *v);
    return out;
}

void DistributedNotificationCenter::setUidLookupForTesting(UidLookup lookup) { uidLookup_ = std::move(lookup); }

void DistributedNotificationCenter::onBusSignal(const QDBusMessage& message) {
    const QString sender = message.service();
    // Our own posts were delivered directly when they were made.
    if (sender.isEmpty() || sender == ownUniqueName_)
        return;
    const QList<QVariant> args = message.arguments();
    if (message.signature() != QLatin1String("sa{sv}") || args.size() != 2)
        return;
    const QString name = args.at(0).toString();
    const QVariantMap userInfo = sanitizedUserInfo(mapFromWire(args.at(1)));

    auto it = senders_.find(sender);
    if (it == senders_.end()) {
        // Unique names are never reused, so settled answers can be forgotten
        // when the table grows; a forgotten sender is simply asked again.
        if (senders_.size() >= 4096)
            senders_.removeIf([](const auto& entry) { return entry.value().status != SenderState::Pending; });
        it = senders_.insert(sender, SenderState{});
        it->queued.emplace_back(name, userInfo);
        resolveSender(sender);
        return;
    }
    switch (it->status) {
    case SenderState::Pending:
        it->queued.emplace_back(name, userInfo);
        break;
    case SenderState::Accepted:
        deliver(name, userInfo);
        break;
    case SenderState::Rejected:
        break;
    }
}

void DistributedNotificationCenter::resolveSender(const QString& sender) {
    ++uidLookups_;
    if (uidLookup_) {
        settleSender(sender, uidLookup_(sender));
        return;
    }
    // Asked without blocking; signals of this sender wait in order meanwhile.
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("/org/freedesktop/DBus"),
                                                       QStringLiteral("org.freedesktop.DBus"),
                                                       QStringLiteral("GetConnectionUnixUser"));
    call << sender;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection(connectionName_).asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, sender](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint> reply = *w;
        settleSender(sender, reply.isError() ? std::nullopt : std::optional<uint>(reply.value()));
        w->deleteLater();
    });
}

void DistributedNotificationCenter::settleSender(const QString& sender, std::optional<uint> uid) {
    auto it = senders_.find(sender);
    if (it == senders_.end())
        return;
    const bool accepted = uid && *uid == static_cast<uint>(::getuid());
    it->status = accepted ? SenderState::Accepted : SenderState::Rejected;
    auto queued = std::move(it->queued);
    it->queued.clear();
    if (!accepted) {
        // A sender that left the bus before the answer cannot be confirmed
        // (a second copy of an application that announces itself and quits).
        if (uid)
            std::fprintf(stderr, "[DistributedNotifications] ignoring %s: not a sender of this user\n",
                         qPrintable(sender));
        else
            std::fprintf(stderr, "[DistributedNotifications] ignoring %s: its user could not be confirmed\n",
                         qPrintable(sender));
        return;
    }
    for (auto& [name, userInfo] : queued)
        deliver(name, userInfo);
}

}  // namespace platform
