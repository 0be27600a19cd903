/*
 * Delivers named notifications to handlers inside this process and, over the D-Bus session bus,
 * between processes of the same user. A post is cleaned, sent as a signal and then handed to local
 * observers; an incoming signal is cleaned too, held until the bus has told its sender's user, and
 * ends in the same deliver(). Beside this runs a confirmation exchange: a poster lists the bus
 * names, calls Confirm on the listeners of its channel and can wait for their answers before its
 * connection closes. The observer list has its own mutex, while the tables of senders and
 * outstanding calls have none and rely on the main thread. attach() has to come before the first
 * observer, because a centre takes its listener name only once connected.
 */
#include "platform/Notifications.h"

#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusContext>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QMutexLocker>
#include <QDeadlineTimer>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Allocated once and not deleted, so code that still runs during static destruction can use
    // it.
    static NotificationCenter* center = new NotificationCenter;
    return *center;
}

int NotificationCenter::addObserver(const QString& name, QObject* context, NotificationHandler handler) {
    int token = 0;
    {
        QMutexLocker lock(&mutex_);
        token = nextToken_++;
        observers_.push_back({token, name, QPointer<QObject>(context), std::move(handler)});
    }
    // Called with mutex_ released: an override takes its own lock and talks to the bus, so the two
    // locks are not nested here.
    observerAdded();
    return token;
}

void NotificationCenter::removeObserver(int token) {
    QMutexLocker lock(&mutex_);
    // An unknown token matches nothing. A delivery under way works on its own copy of the list, so
    // removal takes effect from the next delivery.
    std::erase_if(observers_, [token](const Observer& o) { return o.token == token; });
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo) { deliver(name, userInfo); }

void NotificationCenter::deliver(const QString& name, const QVariantMap& userInfo) {
    if (!MainThread::isCurrent()) {
        // The lambda holds copies of name and userInfo, because the caller's references may be
        // gone by the time the main thread runs it. There the thread test passes and delivery goes
        // on below.
        MainThread::post(this, [this, name, userInfo] { deliver(name, userInfo); });
        return;
    }
    // Matching observers are copied under the lock and called without it. A handler may therefore
    // add or remove observers or post again; with the non-recursive mutex still held, that would
    // deadlock.
    std::vector<Observer> matching;
    {
        QMutexLocker lock(&mutex_);
        // Observers whose context has died are cleared out here, whatever their name; nothing else
        // removes them except their token.
        std::erase_if(observers_, [](const Observer& o) { return !o.context; });
        for (const Observer& o : observers_)
            if (o.name == name)
                matching.push_back(o);
    }
    // The context is tested again because an earlier handler in this loop may have deleted the
    // object a later one depends on.
    for (const Observer& o : matching)
        if (o.context)
            o.handler(name, userInfo);
}

namespace {

// ConfirmAdaptor repeats this text in its class info. Change both together, or a poster's Confirm
// call names an interface the listener does not export.
const QString kInterface = QStringLiteral("com.quelvo.Tarnwick.DistributedNotification");
const QString kPath = QStringLiteral("/com/quelvo/Tarnwick/DistributedNotification");
const QString kMember = QStringLiteral("Posted");
const QString kDefaultConnection = QStringLiteral("tw-distributed-notifications");
const QString kListenerPrefix = QStringLiteral("com.quelvo.Tarnwick.DistributedNotification.Listener.c");
constexpr int kConfirmTimeoutMs = 5000;
// A poster asks at most this many listeners, and a listener holds at most
// this many unanswered confirmations per poster.
constexpr qsizetype kMaxListeners = 256;
constexpr size_t kMaxHeldConfirmations = 64;

DistributedNotificationCenter* gDistributedOverride = nullptr;
QString gDefaultChannel;  // empty: the applications' own

// Listener names owned by centres of this process: a poster never waits for
// itself.
QMutex gOwnListenersMutex;
QSet<QString> gOwnListeners;

QDBusMessage busDaemonCall(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                          QStringLiteral("org.freedesktop.DBus"), method);
}

// A bus-name element for any channel: the channel's FNV-1a hash.
QString channelTag(const QString& channel) {
    // The product wraps modulo 2^64, as FNV-1a intends. The hex result contains only characters a
    // bus name allows, whatever the channel holds, and may start with a digit because
    // kListenerPrefix ends in a letter.
    quint64 h = 14695981039346656037ULL;
    for (const char c : channel.toUtf8()) {
        h ^= static_cast<uchar>(c);
        h *= 1099511628211ULL;
    }
    return QString::number(h, 16);
}

// The bytes a string takes on the wire (UTF-8), counted up to the cap.
bool fitsStringCap(QStringView s) {
    constexpr qsizetype cap = DistributedNotificationCenter::maxStringBytes;
    // Two quick answers from the length alone. A UTF-16 unit takes at most 3 bytes, so up to 65536
    // / 3 = 21845 units always fit (65535 bytes); it takes at least 1, so more than 65536 units
    // never do.
    if (s.size() <= cap / 3)
        return true;
    if (s.size() > cap)
        return false;
    // Lengths in between are counted exactly. For 30000 euro signs, 3 bytes each, the sum reaches
    // 65538 at the 21846th and the loop stops there; 30000 letters of 2 bytes make 60000 and pass.
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        if (u < 0x80)
            bytes += 1;
        else if (u < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(u) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode())) {
            // A surrogate pair is 4 bytes for two units, so its low half is skipped. A surrogate
            // without its partner falls to the 3-byte case.
            bytes += 4;
            ++i;
        } else
            bytes += 3;
        if (bytes > cap)
            return false;
    }
    return true;
}

bool isScalar(const QVariant& v) {
    // The argument must already be unwrapped: a QDBusVariant is not in the list. An invalid
    // QVariant and a float are refused as well.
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
    // Takes off one layer. A variant inside a variant remains a QDBusVariant, which
    // sanitizedValue() and arrayFromWire() then refuse.
    if (v.typeId() == qMetaTypeId<QDBusVariant>())
        return v.value<QDBusVariant>().variant();
    return v;
}

// A byte ('y') arrives as uchar; observers expect an ordinary integer.
QVariant normalizedScalar(const QVariant& v) {
    // All three types fit into an int without loss.
    if (v.typeId() == QMetaType::UChar || v.typeId() == QMetaType::Short || v.typeId() == QMetaType::UShort)
        return v.toInt();
    return v;
}

// Why a value was left out; empty for a value that has no property-list form
// (dropped without a word, as always).
struct Refusal {
    QString tooLarge;
};

bool scalarFits(const QVariant& v, Refusal* why) {
    if (v.typeId() == QMetaType::QString && !fitsStringCap(v.toString())) {
        why->tooLarge = QStringLiteral("a string longer than %1 bytes").arg(DistributedNotificationCenter::maxStringBytes);
        return false;
    }
    return true;
}

bool countFits(qsizetype count, Refusal* why) {
    if (count <= DistributedNotificationCenter::maxArrayElements)
        return true;
    why->tooLarge =
        QStringLiteral("a list of more than %1 elements").arg(DistributedNotificationCenter::maxArrayElements);
    return false;
}

// Reads an array off the wire. Only arrays whose every element is a plain
// scalar are kept; anything nested or of another type rejects the value. The
// reading stops at the first element past the cap.
std::optional<QVariant> arrayFromWire(const QDBusArgument& arg, Refusal* why) {
    if (arg.currentType() != QDBusArgument::ArrayType)
        return std::nullopt;
    // Read before beginArray(), after which the signature is that of an element. It also lets an
    // empty string array come back as a QStringList instead of a plain list.
    const bool strings = arg.currentSignature() == QLatin1String("as");
    QVariantList out;
    QStringList texts;
    bool ok = true;
    arg.beginArray();
    while (!arg.atEnd()) {
        const QVariant element = unwrapVariant(arg.asVariant());
        // Only one of the two lists is ever filled, so the sum of their sizes is the number kept.
        // The 4096th element gives 4095 + 1 and passes; the next gives 4097 and rejects the whole
        // array.
        if (!isScalar(element) || !scalarFits(element, why) || !countFits(out.size() + texts.size() + 1, why)) {
            ok = false;
            break;
        }
        if (strings)
            texts << element.toString();
        else
            out << normalizedScalar(element);
    }
    arg.endArray();
    if (!ok)
        return std::nullopt;
    return strings ? QVariant(texts) : QVariant(out);
}

std::optional<QVariant> sanitizedValue(const QVariant& raw, Refusal* why) {
    // Posts and received signals both pass through here, so observers see the same types either
    // way. Local callers bring Qt lists, while an array from the bus may still be an undecoded
    // QDBusArgument. One unsuitable element rejects its whole list; why is filled only when size
    // was the reason.
    const QVariant v = unwrapVariant(raw);
    if (isScalar(v))
        return scalarFits(v, why) ? std::optional<QVariant>(normalizedScalar(v)) : std::nullopt;
    if (v.typeId() == QMetaType::QStringList) {
        const QStringList list = v.toStringList();
        if (!countFits(list.size(), why))
            return std::nullopt;
        for (const QString& s : list)
            if (!fitsStringCap(s)) {
                // Called only to fill in why; the refusal is already decided.
                scalarFits(s, why);
                return std::nullopt;
            }
        return v;
    }
    if (v.typeId() == qMetaTypeId<QDBusArgument>())
        return arrayFromWire(v.value<QDBusArgument>(), why);
    if (v.typeId() == QMetaType::QVariantList) {
        const QVariantList list = v.toList();
        if (!countFits(list.size(), why))
            return std::nullopt;
        QVariantList out;
        for (const QVariant& element : list) {
            const QVariant e = unwrapVariant(element);
            if (!isScalar(e) || !scalarFits(e, why))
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
    // The extraction below expects exactly this type, so the signature is tested first. Anything
    // else yields an empty map, which a caller cannot tell from a map sent empty.
    if (arg.currentSignature() != QLatin1String("a{sv}"))
        return {};
    QVariantMap map;
    arg >> map;
    return map;
}

}  // namespace

// The base keeps its constructor protected and attach() private. This class, a friend of the base,
// opens both to the two factories below.
class LocalDistributedCenter final : public DistributedNotificationCenter {
public:
    LocalDistributedCenter() = default;
    using DistributedNotificationCenter::attach;
};

// The listener's object on the bus: posters call "Confirm" after a post.
class ConfirmAdaptor final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quelvo.Tarnwick.DistributedNotification")
public:
    // Lives in the centre's thread; the centre deletes it.
    explicit ConfirmAdaptor(DistributedNotificationCenter* center) : center_(center) {
        // The adaptor is made on whichever thread adds the first observer. In the centre's thread
        // Confirm runs alongside onBusSignal(), so both can use senders_ without a lock. It is
        // left without a parent, since an object with one cannot be moved.
        moveToThread(center->thread());
    }

public slots:
    void Confirm() {
        if (calledFromDBus()) {
            // Keeps Qt from replying by itself when the slot returns; answerConfirm() sends the
            // reply now or stores it until the poster's user is known.
            setDelayedReply(true);
            center_->answerConfirm(message());
        }
    }

private:
    DistributedNotificationCenter* center_;
};

DistributedNotificationCenter& DistributedNotificationCenter::defaultCenter() {
    if (gDistributedOverride)
        return *gDistributedOverride;
    // Built on the first call made without a replacement, which is when the channel is read. The
    // object is not deleted, so its destructor does not wait for confirmations; the quit hook
    // below does that instead.
    static LocalDistributedCenter* center = [] {
        auto* c = new LocalDistributedCenter;
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, kDefaultConnection);
        // A connection of its own, so that the application's own services on
        // the shared session connection never see these signals as theirs.
        c->attach(kDefaultConnection, true, gDefaultChannel);
        // The centre lives on; its last posts are confirmed before the quit.
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, c, [c] { c->waitForConfirmations(); });
        return c;
    }();
    return *center;
}

void DistributedNotificationCenter::setDefaultForTesting(DistributedNotificationCenter* center) {
    gDistributedOverride = center;
}

void DistributedNotificationCenter::setDefaultChannelForTesting(const QString& channel) { gDefaultChannel = channel; }

// The connection name must be unused in this process: connectToBus() returns an existing
// connection of the same name, and the centre's destructor disconnects it by that name.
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
    // An empty name means attach() was not called, so there is nothing on the bus to undo.
    if (connectionName_.isEmpty())
        return;
    // Must come while the connection is open and the listener tables are intact; the connection
    // itself is closed last.
    waitForConfirmations();
    QDBusConnection bus(connectionName_);
    if (connected_)
        bus.disconnect(QString(), path_, kInterface, kMember, this, SLOT(onBusSignal(QDBusMessage)));
    // Does nothing if the wait has already released the name. It is needed when no call was
    // outstanding, as the wait then returns before releasing.
    releaseListenerName();
    if (adaptor_) {
        bus.unregisterObject(path_);
        // An object may be deleted directly only in its own thread; otherwise that thread's event
        // loop is asked to do it.
        if (adaptor_->thread() == QThread::currentThread())
            delete adaptor_;
        else
            adaptor_->deleteLater();
    }
    if (ownsConnection_)
        QDBusConnection::disconnectFromBus(connectionName_);
}

void DistributedNotificationCenter::attach(const QString& connectionName, bool ownsConnection,
                                           const QString& channel) {
    // Set before the bus is tried, so the destructor also cleans up after a failed connection. The
    // channel becomes part of the object path and so may hold only characters D-Bus allows there,
    // although channelTag() takes any text.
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
    // The empty service name subscribes to every sender, and the path narrows this to the channel.
    // Who sent a signal is checked in onBusSignal().
    connected_ = bus.connect(QString(), path_, kInterface, kMember, this, SLOT(onBusSignal(QDBusMessage)));
    if (!connected_) {
        std::fprintf(stderr, "[DistributedNotifications] cannot listen on the session bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return;
    }
    ownUniqueName_ = bus.baseService();

    // The closing dot ends the hash element. Hashes are not padded, so without it a short one
    // could match the start of a longer one.
    listenerPrefix_ = kListenerPrefix + channelTag(channel) + QLatin1Char('.');
}

void DistributedNotificationCenter::observerAdded() {
    // Only a centre that listens is asked to confirm posts: one that only
    // posts never makes another poster wait for it.
    QMutexLocker lock(&listenerMutex_);
    if (listening_ || !connected_ || listenerPrefix_.isEmpty())
        return;
    // Set before the attempt, so a failed export is not retried with each further observer.
    listening_ = true;
    QDBusConnection bus(connectionName_);
    // A unique name such as ":1.42" becomes "_1_42", a single valid name element. As it differs
    // for each connection, centres do not compete for one listener name.
    QString unique = ownUniqueName_;
    unique.replace(QLatin1Char(':'), QLatin1Char('_')).replace(QLatin1Char('.'), QLatin1Char('_'));
    adaptor_ = new ConfirmAdaptor(this);
    // Exported before the name is requested, so a poster that finds the name also finds the object
    // behind it.
    if (!bus.registerObject(path_, adaptor_, QDBusConnection::ExportAllSlots)) {
        delete adaptor_;
        adaptor_ = nullptr;
        std::fprintf(stderr, "[DistributedNotifications] cannot export %s: posts of processes that quit at once "
                             "may be lost\n",
                     qPrintable(path_));
        return;
    }
    listenerName_ = listenerPrefix_ + QLatin1Char('n') + unique;
    {
        // Recorded before the request goes out, so no centre of this process can see the name in a
        // list and take it for a foreign listener. Where both locks are held, listenerMutex_ is
        // taken first.
        QMutexLocker own(&gOwnListenersMutex);
        gOwnListeners.insert(listenerName_);
    }
    // Asked without waiting; the bus handles it before any later post of ours.
    QDBusMessage request = busDaemonCall(QStringLiteral("RequestName"));
    request << listenerName_ << uint(4);  // DBUS_NAME_FLAG_DO_NOT_QUEUE
    bus.send(request);
}

void DistributedNotificationCenter::releaseListenerName() {
    QMutexLocker lock(&listenerMutex_);
    // Makes a second call harmless. listening_ stays set, so an observer added after the release
    // does not take the name again.
    if (listenerName_.isEmpty())
        return;
    {
        QMutexLocker own(&gOwnListenersMutex);
        gOwnListeners.remove(listenerName_);
    }
    QDBusMessage release = busDaemonCall(QStringLiteral("ReleaseName"));
    release << listenerName_;
    QDBusConnection(connectionName_).send(release);
    listenerName_.clear();
}

bool DistributedNotificationCenter::isConnectedToBus() const { return connected_; }

void DistributedNotificationCenter::post(const QString& name, const QVariantMap& userInfo) {
    if (!fitsStringCap(name)) {
        std::fprintf(stderr, "[DistributedNotifications] not posting a notification whose name is longer than %lld "
                             "bytes\n",
                     static_cast<long long>(maxStringBytes));
        return;
    }
    // Observers here see exactly what the other processes will see.
    const QVariantMap clean = sanitizedUserInfo(userInfo, name);
    if (connected_) {
        QDBusMessage signal = QDBusMessage::createSignal(path_, kInterface, kMember);
        signal << name << clean;
        // The signal goes out before any Confirm, and the shared connection keeps that order. The
        // bookkeeping of the confirmations has no lock, so from a worker thread that step is
        // queued to the main thread.
        QDBusConnection(connectionName_).send(signal);
        if (MainThread::isCurrent())
            requestConfirmations();
        else
            MainThread::post(this, [this] { requestConfirmations(); });
    }
    // Runs with or without a bus. The echo of the signal is ignored in onBusSignal(), so local
    // observers hear the post once.
    deliver(name, clean);
}

QVariantMap DistributedNotificationCenter::sanitizedUserInfo(const QVariantMap& userInfo, const QString& name) {
    QVariantMap out;
    for (auto it = userInfo.cbegin(); it != userInfo.cend(); ++it) {
        Refusal why;
        if (const auto v = sanitizedValue(it.value(), &why))
            out.insert(it.key(), *v);
        else if (!why.tooLarge.isEmpty())
            std::fprintf(stderr, "[DistributedNotifications] dropping \"%s\" of %s: %s\n",
                         qPrintable(it.key().left(200)), qPrintable(name.left(200)), qPrintable(why.tooLarge));
    }
    return out;
}

void DistributedNotificationCenter::requestConfirmations() {
    // For three posts in quick succession the first asks for the list and the other two return
    // below; one Confirm per listener then covers all three.
    if (!connected_ || listenerPrefix_.isEmpty())
        return;
    // A list still on its way covers this post too: its confirmations go out
    // after both posts.
    if (std::any_of(outstanding_.begin(), outstanding_.end(), [](const Outstanding& o) { return o.listing; }))
        return;
    QDBusMessage list = busDaemonCall(QStringLiteral("ListNames"));
    track(QDBusConnection(connectionName_).asyncCall(list, kConfirmTimeoutMs), true);
}

void DistributedNotificationCenter::confirmTo(const QStringList& names) {
    QDBusConnection bus(connectionName_);
    qsizetype asked = 0;
    // The list holds every name on the bus. The prefix keeps the listeners of this channel, and
    // names of this process are skipped, since the thread waiting for an answer may be the one
    // that has to give it.
    for (const QString& name : names) {
        if (!name.startsWith(listenerPrefix_))
            continue;
        {
            QMutexLocker lock(&gOwnListenersMutex);
            if (gOwnListeners.contains(name))
                continue;
        }
        // Counted after both filters, so unrelated names do not use up the limit: 256 listeners
        // are asked and the 257th ends the loop.
        if (++asked > kMaxListeners)
            break;
        QDBusMessage confirm = QDBusMessage::createMethodCall(name, path_, kInterface, QStringLiteral("Confirm"));
        // If the listener has gone since the list was made, the call should fail rather than make
        // the bus start a service. The error ends the wait for it like an answer.
        confirm.setAutoStartService(false);
        // Sent after the post on the same connection, so it reaches the
        // listener after the post does.
        track(bus.asyncCall(confirm, kConfirmTimeoutMs), false);
    }
}

void DistributedNotificationCenter::track(const QDBusPendingCall& call, bool listing) {
    // The id links the watcher to its entry, because positions in outstanding_ shift as other
    // calls finish.
    const quint64 id = nextOutstanding_++;
    outstanding_.push_back({id, call, listing});
    auto* watcher = new QDBusPendingCallWatcher(call, this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, id](QDBusPendingCallWatcher* w) {
        finished(id, *w);
        w->deleteLater();
    });
}

void DistributedNotificationCenter::finished(quint64 id, const QDBusPendingCall& call) {
    // Reached from the watcher's signal and from waitForConfirmations(), which may both report the
    // same call. The first removes the entry and the second finds none.
    const auto it = std::find_if(outstanding_.begin(), outstanding_.end(),
                                 [id](const Outstanding& o) { return o.id == id; });
    if (it == outstanding_.end())
        return;  // already handled while waiting
    // Read before the erase, which invalidates the iterator. The entry goes first because
    // confirmTo() adds new ones to the same vector.
    const bool listing = it->listing;
    outstanding_.erase(it);
    // For a confirmation only the end of the call matters; an error or timeout counts as much as a
    // reply.
    if (!listing)
        return;
    const QDBusMessage reply = call.reply();
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        confirmTo(reply.arguments().first().toStringList());
}

void DistributedNotificationCenter::waitForConfirmations(int timeoutMs) {
    if (outstanding_.empty())
        return;
    // While this thread waits it answers nobody: posters that wait for us are
    // let go first, and no new one asks.
    releaseListenerName();
    // These replies were held until their poster's user was known. Sent now, they spare those
    // posters from waiting for a process that is itself waiting.
    for (auto it = senders_.begin(); it != senders_.end(); ++it) {
        for (const QDBusMessage& reply : it->confirmations)
            QDBusConnection(connectionName_).send(reply);
        it->confirmations.clear();
    }
    QDeadlineTimer deadline(timeoutMs);
    while (!outstanding_.empty() && !deadline.hasExpired()) {
        // Lists first: their answers add the confirmations to wait for.
        auto it = std::find_if(outstanding_.begin(), outstanding_.end(), [](const Outstanding& o) { return o.listing; });
        if (it == outstanding_.end())
            it = outstanding_.begin();
        // A copy, because finished() erases the entry while still using the call. It is invoked
        // directly, without relying on the watchers' signals. With one list and two listeners, the
        // first round adds two confirmations and the next two rounds take one each.
        Outstanding o = *it;
        o.call.waitForFinished();  // each call carries its own timeout
        finished(o.id, o.call);
    }
    // Calls left at the deadline are given up; a watcher that reports later finds no entry.
    outstanding_.clear();
}

void DistributedNotificationCenter::answerConfirm(const QDBusMessage& request) {
    QDBusConnection bus(connectionName_);
    auto it = senders_.find(request.service());
    // The post was sent before this request, so a poster still being checked has a Pending entry
    // here and its reply is held. A settled or unknown sender is answered at once, as is a request
    // beyond 64 held ones.
    if (it != senders_.end() && it->status == SenderState::Pending &&
        it->confirmations.size() < kMaxHeldConfirmations) {
        it->confirmations.push_back(request.createReply());
        return;
    }
    bus.send(request.createReply());
}

void DistributedNotificationCenter::setUidLookupForTesting(UidLookup lookup) { uidLookup_ = std::move(lookup); }

void DistributedNotificationCenter::onBusSignal(const QDBusMessage& message) {
    const QString sender = message.service();
    // Our own posts were delivered directly when they were made.
    if (sender.isEmpty() || sender == ownUniqueName_)
        return;
    const QList<QVariant> args = message.arguments();
    // Tested before the arguments are read, so the code below can rely on a string followed by a
    // map.
    if (message.signature() != QLatin1String("sa{sv}") || args.size() != 2)
        return;
    const QString name = args.at(0).toString();
    if (!fitsStringCap(name)) {
        std::fprintf(stderr, "[DistributedNotifications] dropping a notification from %s: its name is longer than "
                             "%lld bytes\n",
                     qPrintable(sender), static_cast<long long>(maxStringBytes));
        return;
    }
    // Cleaned again on arrival, because any program on the bus can emit this signal without going
    // through post().
    const QVariantMap userInfo = sanitizedUserInfo(mapFromWire(args.at(1)), name);

    auto it = senders_.find(sender);
    if (it == senders_.end()) {
        // Unique names are never reused, so settled answers can be forgotten
        // when the table grows; a forgotten sender is simply asked again.
        if (senders_.size() >= 4096)
            senders_.removeIf([](const auto& entry) { return entry.value().status != SenderState::Pending; });
        it = senders_.insert(sender, SenderState{});
        // Queued before the lookup starts: a lookup set by a test settles the sender inside
        // resolveSender(), which delivers what is queued by then. The iterator is not used
        // afterwards.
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
    QDBusMessage call = busDaemonCall(QStringLiteral("GetConnectionUnixUser"));
    call << sender;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection(connectionName_).asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, sender](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<uint> reply = *w;
        // An error, for instance because the sender has already left, becomes nullopt and so a
        // rejection.
        settleSender(sender, reply.isError() ? std::nullopt : std::optional<uint>(reply.value()));
        w->deleteLater();
    });
}

void DistributedNotificationCenter::settleSender(const QString& sender, std::optional<uint> uid) {
    auto it = senders_.find(sender);
    if (it == senders_.end())
        return;
    // An unknown user is treated like a foreign one: only a uid equal to this process's own is
    // accepted.
    const bool accepted = uid && *uid == static_cast<uint>(::getuid());
    it->status = accepted ? SenderState::Accepted : SenderState::Rejected;
    // Moved out of the table before any handler runs. A handler may cause senders_ to change,
    // which would invalidate the iterator.
    auto queued = std::move(it->queued);
    it->queued.clear();
    // The poster may leave now: its posts have been checked.
    const auto confirmations = std::move(it->confirmations);
    it->confirmations.clear();
    for (const QDBusMessage& reply : confirmations)
        QDBusConnection(connectionName_).send(reply);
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
    // Delivered in order of arrival. For a rejected sender the function has returned above and the
    // queued posts are discarded.
    for (auto& [name, userInfo] : queued)
        deliver(name, userInfo);
}

}  // namespace platform

#include "Notifications.moc"
