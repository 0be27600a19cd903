/*
 * Plays a screen reader for tests: it joins the accessibility bus, records the events heard there
 * and asks objects about themselves. A worker on its own thread makes the blocking calls while the
 * GUI thread keeps running events, since the application asked may be this very process. Events
 * get a serial number and go into lists guarded by a mutex, which the Listener's getters copy.
 * Questions are queued to the worker, and pumpUntil() waits for their shared flag. start() must
 * succeed before anything is asked, and a serial from mark() selects the events that came later.
 */
#include "tests/app/programs/AtspiListener.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QMutexLocker>
#include <QPointer>

#include <atomic>

namespace atspi {

namespace {

const QString registryService = QStringLiteral("org.a11y.atspi.Registry");
const QString accessibleInterface = QStringLiteral("org.a11y.atspi.Accessible");
const QString actionInterface = QStringLiteral("org.a11y.atspi.Action");
const QString eventPrefix = QStringLiteral("org.a11y.atspi.Event.");
const QString nullPath = QStringLiteral("/org/a11y/atspi/null");

// What orca 43 asks the registry for (its event manager's list, folded to
// the kinds Qt's bridge tells apart).
const char* const orcasEvents[] = {"object:", "window:", "focus:", "document:", "mouse:button"};

}  // namespace

// Lists nine states by number; another state that is set does not appear. Ancestors follow from
// the nearest outwards, in the order ask() collected them.
QString Heard::describe() const {
    QStringList states;
    for (uint s : {stateFocused, stateFocusable, stateSelected, stateChecked, stateCheckable, stateHasPopup, stateExpandable, stateCollapsed, stateShowing})
        if (has(s))
            states << QString::number(s);
    QStringList ancestors;
    for (int i = 0; i < ancestorRoles.size(); ++i)
        ancestors << QStringLiteral("%1 '%2'").arg(ancestorRoles.at(i)).arg(ancestorNames.value(i));
    return QStringLiteral("'%1' (%2) role %3, states [%4], in %5")
        .arg(name, description)
        .arg(role)
        .arg(states.join(QLatin1Char(' ')), ancestors.join(QStringLiteral(" < ")));
}

// Builds the object path under which Qt's bridge publishes an interface, from its unique id, so
// that it can be compared with the path of an event's source. A null interface gives an empty
// string.
QString pathOf(QAccessibleInterface* iface) {
    return iface ? QStringLiteral("/org/a11y/atspi/accessible/%1").arg(QAccessible::uniqueId(iface)) : QString();
}

// Lives on the listener's thread, where its slot and the queued lambdas run. Bus questions are
// thus asked one after another, which lets a difference of calls be read as the cost of a single
// question.
class Listener::Worker final : public QObject {
    Q_OBJECT
public:
    // Guards what both threads use, apart from the atomic calls. It is not held during a bus call:
    // the GUI thread could then block on it in a getter while the worker waits for that same
    // thread to answer.
    mutable QMutex mutex;
    // Number of events heard, which is also the serial of the latest. The event with serial n sits
    // at index n - 1 of the three lists below.
    qint64 serial = 0;
    QStringList kinds;  // of every event heard, in order
    QStringList sources;  // their sources' paths, alike
    QStringList texts;    // the text each carried (empty for none), alike
    QList<Heard> focus;
    QList<std::pair<qint64, QString>> announced;
    std::atomic<qint64> calls{0};
    QString problem;
    bool connected = false;

    // Connects the slot first and registers with the registry second, so an application that
    // begins to send on registration already has a listener. It ends by setting either connected
    // or problem, and start() waits for one of them.
    void connectTo(const QString& address) {
        // The name has to match the one given to disconnectFromBus() in the destructor.
        bus_ = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(address, QStringLiteral("tw-atspi-listener")));
        if (!bus_->isConnected()) {
            setProblem(QStringLiteral("no connection to the accessibility bus at ") + address);
            return;
        }
        const char* const kindsOfEvent[] = {"Object", "Window", "Focus", "Document", "Mouse"};
        // An empty service, path and member match any sender, object and event name, so one
        // connection per interface is enough and onEvent() tells the events apart.
        for (const char* kind : kindsOfEvent)
            bus_->connect(QString(), QString(), eventPrefix + QLatin1String(kind), QString(), this,
                          SLOT(onEvent(QDBusMessage)));
        for (const char* event : orcasEvents) {
            QDBusMessage m = QDBusMessage::createMethodCall(registryService, QStringLiteral("/org/a11y/atspi/registry"),
                                                            QStringLiteral("org.a11y.atspi.Registry"),
                                                            QStringLiteral("RegisterEvent"));
            m << QString::fromLatin1(event);
            // A registry just started on a busy machine may miss a first
            // call: asked again, a few times.
            QDBusMessage reply;
            for (int attempt = 0; attempt < 4; ++attempt) {
                reply = bus_->call(m, QDBus::Block, 15000);
                if (reply.type() != QDBusMessage::ErrorMessage)
                    break;
            }
            if (reply.type() == QDBusMessage::ErrorMessage) {
                setProblem(QStringLiteral("the registry refused %1: %2").arg(QLatin1String(event), reply.errorMessage()));
                return;
            }
        }
        QMutexLocker lock(&mutex);
        connected = true;
    }

    // Reads an object and its ancestors with one call per fact and reports the cost in
    // callsToHear. With three ancestors that is 4 calls for the object, 3 for each ancestor and 1
    // for the parent that ends the climb: 4 + 9 + 1 = 14.
    Heard ask(const QString& sender, const QString& path) {
        Heard h;
        h.sender = sender;
        h.path = path;
        const qint64 before = calls;
        h.name = property(sender, path, QStringLiteral("Name")).toString();
        h.description = property(sender, path, QStringLiteral("Description")).toString();
        h.role = call(sender, path, QStringLiteral("GetRole")).value(0).toUInt();
        const QList<uint> bits = qdbus_cast<QList<uint>>(call(sender, path, QStringLiteral("GetState")).value(0));
        // The state set arrives as two 32-bit words, low word first: state 33 is bit 1 of the
        // second word and becomes bit 33 here. An answer of another length counts as no states.
        h.states = bits.size() == 2 ? (quint64(bits.at(1)) << 32) | bits.at(0) : 0;
        QString at = path;
        for (int depth = 0; depth < 40; ++depth) {
            const QVariant parent = property(sender, at, QStringLiteral("Parent"));
            // Parent is a structure of service and path, which QtDBus hands over undecoded as a
            // QDBusArgument. Another type, such as the invalid variant of a failed call, ends the
            // climb.
            if (parent.userType() != qMetaTypeId<QDBusArgument>())
                break;
            QString service;
            QDBusObjectPath parentPath;
            const QDBusArgument arg = parent.value<QDBusArgument>();
            arg.beginStructure();
            arg >> service >> parentPath;
            arg.endStructure();
            at = parentPath.path();
            // A parent that belongs to another service lies outside the application, so the climb
            // stops without recording it.
            if (at.isEmpty() || at == nullPath || service != sender)
                break;
            h.ancestorRoles << call(sender, at, QStringLiteral("GetRole")).value(0).toUInt();
            h.ancestorNames << property(sender, at, QStringLiteral("Name")).toString();
            h.ancestorPaths << at;
        }
        h.callsToHear = int(calls - before);
        return h;
    }

    // Walks depth first without recursion and stops at limit nodes with what it has. leaves holds
    // the roles that are recorded but not entered; childrenOnly records the first level below the
    // root and goes no deeper.
    QList<Listener::Node> subtree(const QString& sender, const QString& root, int limit, const QList<uint>& leaves,
                                  bool childrenOnly = false) {
        QList<Listener::Node> out;
        QList<std::pair<QString, QString>> todo{{root, QString()}};
        while (!todo.isEmpty() && out.size() < limit) {
            const auto [at, parent] = todo.takeFirst();
            Listener::Node n;
            n.path = at;
            n.parent = parent;
            n.role = call(sender, at, QStringLiteral("GetRole")).value(0).toUInt();
            n.name = property(sender, at, QStringLiteral("Name")).toString();
            const QList<uint> bits = qdbus_cast<QList<uint>>(call(sender, at, QStringLiteral("GetState")).value(0));
            n.states = bits.size() == 2 ? (quint64(bits.at(1)) << 32) | bits.at(0) : 0;
            // Counted by hand, since this call goes to another interface and so cannot use call().
            ++calls;
            QDBusMessage m = QDBusMessage::createMethodCall(sender, at, QStringLiteral("org.a11y.atspi.Component"),
                                                            QStringLiteral("GetExtents"));
            m << uint(0);  // screen coordinates
            const QDBusMessage reply = bus_->call(m, QDBus::Block, 60000);
            if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
                const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
                int x = 0, y = 0, w = 0, h = 0;
                arg.beginStructure();
                arg >> x >> y >> w >> h;
                arg.endStructure();
                n.extents = QRect(x, y, w, h);
            }
            // The root stands at the front of the result, which children() relies on to drop it.
            if (at != root)
                out << n;
            else
                out.prepend(n);
            if (at != root && (childrenOnly || leaves.contains(n.role)))
                continue;
            const QList<QVariant> children = call(sender, at, QStringLiteral("GetChildren"));
            if (children.isEmpty())
                continue;
            const QDBusArgument list = children.first().value<QDBusArgument>();
            QList<std::pair<QString, QString>> found;
            list.beginArray();
            while (!list.atEnd()) {
                QString service;
                QDBusObjectPath child;
                list.beginStructure();
                list >> service >> child;
                list.endStructure();
                if (service == sender && child.path() != nullPath)
                    found.append({child.path(), at});
            }
            list.endArray();
            // New children go before the waiting siblings, which gives document order. With b
            // waiting and a1 found under a, the list becomes a1, b, so the result reads a, a1, b.
            todo = found + todo;
        }
        return out;
    }

    // Keeps the first of the three strings in each entry. The position of a name in the list is
    // the index that doAction() takes.
    QStringList actionNames(const QString& sender, const QString& path) {
        ++calls;
        const QDBusMessage reply = bus_->call(
            QDBusMessage::createMethodCall(sender, path, actionInterface, QStringLiteral("GetActions")), QDBus::Block,
            60000);
        QStringList names;
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return names;
        const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString name, description, keys;
            list.beginStructure();
            list >> name >> description >> keys;
            list.endStructure();
            names << name;
        }
        list.endArray();
        return names;
    }

    // Sent without waiting for a reply, so an action that keeps the application busy does not hold
    // up the worker. A failure is not reported.
    void doAction(const QString& sender, const QString& path, int index) {
        ++calls;
        QDBusMessage m = QDBusMessage::createMethodCall(sender, path, actionInterface, QStringLiteral("DoAction"));
        m << index;
        bus_->send(m);
    }

    // pyatspi's findDescendant over the states, as orca's focusedChild.
    bool findFocused(const QString& sender, const QString& path, QString* found, int depth = 0) {
        const int count = property(sender, path, QStringLiteral("ChildCount")).toInt();
        // The starting object is not tested itself; its descendants are, down to twenty levels
        // below it.
        for (int i = 0; i < count && depth < 20; ++i) {
            ++calls;
            QDBusMessage m = QDBusMessage::createMethodCall(sender, path, accessibleInterface,
                                                            QStringLiteral("GetChildAtIndex"));
            m << i;
            const QDBusMessage reply = bus_->call(m, QDBus::Block, 60000);
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
                continue;
            QString service;
            QDBusObjectPath childPath;
            const QDBusArgument arg = reply.arguments().first().value<QDBusArgument>();
            arg.beginStructure();
            arg >> service >> childPath;
            arg.endStructure();
            if (childPath.path().isEmpty() || childPath.path() == nullPath)
                continue;
            const QList<uint> bits =
                qdbus_cast<QList<uint>>(call(sender, childPath.path(), QStringLiteral("GetState")).value(0));
            // Looks at the low word alone, which holds the state numbers below 32. A child is
            // tested before its own children, so the first hit in document order wins.
            if (!bits.isEmpty() && (bits.at(0) & (1u << stateFocused))) {
                *found = childPath.path();
                return true;
            }
            if (findFocused(sender, childPath.path(), found, depth + 1))
                return true;
        }
        return false;
    }

    QString textOf(const QString& sender, const QString& path) {
        ++calls;
        QDBusMessage m = QDBusMessage::createMethodCall(sender, path, QStringLiteral("org.a11y.atspi.Text"),
                                                        QStringLiteral("GetText"));
        // From character 0 to -1, which stands for the end of the text.
        m << 0 << -1;
        const QDBusMessage reply = bus_->call(m, QDBus::Block, 60000);
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments().value(0).toString() : QString();
    }

    // A round trip to the application's GUI thread, then every event that
    // came before its answer taken in.
    void roundTrip(const QString& app) {
        // The answer itself is dropped. D-Bus keeps the order of messages between two connections,
        // so events the application sent before answering have arrived when this call returns, and
        // processEvents() then hands them to onEvent().
        call(app, QStringLiteral("/org/a11y/atspi/accessible/root"), QStringLiteral("GetRole"));
        QCoreApplication::processEvents();
    }

public slots:
    // Files the event under a serial, then asks its source in two cases: a notification that
    // became visible, and an object that gained the focus.
    void onEvent(const QDBusMessage& m) {
        const QList<QVariant> args = m.arguments();
        // Gives, for example, Object:StateChanged:focused, from the interface without its prefix,
        // the member and the first argument.
        const QString kind = m.interface().mid(eventPrefix.size()) + QLatin1Char(':') + m.member() + QLatin1Char(':') +
                             args.value(0).toString();
        const bool focused = m.interface() == eventPrefix + QStringLiteral("Object") &&
                             m.member() == QStringLiteral("StateChanged") &&
                             args.value(0).toString() == QStringLiteral("focused") && args.value(1).toInt() == 1;
        // The event's data: text for a change of text, a name, a description.
        const QVariant data = args.value(3).value<QDBusVariant>().variant();
        const QString text = data.userType() == QMetaType::QString ? data.toString() : QString();
        qint64 number;
        {
            QMutexLocker lock(&mutex);
            number = ++serial;
            kinds << kind;
            sources << m.path();
            texts << text;
        }
        // A notification that shows is spoken by orca at once, by its name.
        const bool showing = m.interface() == eventPrefix + QStringLiteral("Object") &&
                             m.member() == QStringLiteral("StateChanged") &&
                             args.value(0).toString() == QStringLiteral("showing") && args.value(1).toInt() == 1;
        // The role is asked just for showing events, as the left side is tested first; the other
        // events are spared this call.
        if (showing && call(m.service(), m.path(), QStringLiteral("GetRole")).value(0).toUInt() == roleNotification) {
            const QString text = property(m.service(), m.path(), QStringLiteral("Name")).toString();
            QMutexLocker lock(&mutex);
            announced.append({number, text});
            return;
        }
        if (!focused)
            return;
        // As a screen reader does on the event: it asks the source at once.
        Heard h = ask(m.service(), m.path());
        h.serial = number;
        // The serial was counted before the questions were asked, so eventsHeard() can already
        // include a focus event that is not yet in this list.
        QMutexLocker lock(&mutex);
        focus << h;
    }

private:
    void setProblem(const QString& text) {
        QMutexLocker lock(&mutex);
        problem = text;
    }

    // An error gives an empty list, and value(0) on that is an invalid variant that converts to 0,
    // so callers need no error check of their own.
    QList<QVariant> call(const QString& service, const QString& path, const QString& method) {
        ++calls;
        const QDBusMessage reply =
            bus_->call(QDBusMessage::createMethodCall(service, path, accessibleInterface, method), QDBus::Block, 60000);
        return reply.type() == QDBusMessage::ReplyMessage ? reply.arguments() : QList<QVariant>();
    }

    // Takes the value out of the variant that Properties.Get wraps around it. A failed read gives
    // an invalid variant, which callers see as an empty string or 0.
    QVariant property(const QString& service, const QString& path, const QString& name) {
        ++calls;
        QDBusMessage m = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("Get"));
        m << accessibleInterface << name;
        const QDBusMessage reply = bus_->call(m, QDBus::Block, 60000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return {};
        return reply.arguments().first().value<QDBusVariant>().variant();
    }

    // Null until connectTo() runs and used without a check, which is why start() has to come
    // first.
    std::unique_ptr<QDBusConnection> bus_;
};

Listener::Listener() {
    // Made without a parent, as Qt does not move an object that has one to another thread.
    worker_ = new Worker;
    worker_->moveToThread(&thread_);
    // Qt still carries out deferred deletions when a thread finishes, so the worker is deleted
    // after its last call has returned.
    QObject::connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
}

Listener::~Listener() {
    thread_.quit();
    // The worker may be asking this application about a last event: it
    // answers meanwhile, or the worker waits out the bus's time.
    while (!thread_.wait(20))
        QCoreApplication::processEvents();
    // Comes after the thread has ended, when the worker can no longer be in a call on this
    // connection.
    QDBusConnection::disconnectFromBus(QStringLiteral("tw-atspi-listener"));
}

namespace {

// Runs the GUI thread's events until `done`, at most `limitMs`.
bool pumpUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() returns at once when nothing is pending; the pause keeps the loop from
        // spinning.
        QThread::msleep(2);
    }
    return true;
}

// The name of this application on the accessibility bus.
QString ownName() { return QDBusConnection(QStringLiteral("a11y")).baseService(); }

}  // namespace

// Asks the session bus for the address of the accessibility bus and has the worker connect there.
// On failure the reason is written to *why, so it must point to a string.
bool Listener::start(QString* why) {
    QDBusMessage m = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                    QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, 60000);
    const QString address = reply.arguments().value(0).toString();
    if (address.isEmpty()) {
        *why = QStringLiteral("the session has no accessibility bus: ") + reply.errorMessage();
        return false;
    }
    Worker* w = worker_;
    QMetaObject::invokeMethod(w, [w, address] { w->connectTo(address); }, Qt::QueuedConnection);
    const bool ready = pumpUntil(
        [w] {
            QMutexLocker lock(&w->mutex);
            return w->connected || !w->problem.isEmpty();
        },
        60000);
    QMutexLocker lock(&w->mutex);
    if (!ready || !w->connected) {
        *why = w->problem.isEmpty() ? QStringLiteral("the accessibility bus did not answer within a minute") : w->problem;
        return false;
    }
    return true;
}

qint64 Listener::eventsHeard() const {
    QMutexLocker lock(&worker_->mutex);
    return worker_->serial;
}

QHash<QString, int> Listener::eventsByKind(qint64 since) const {
    QMutexLocker lock(&worker_->mutex);
    QHash<QString, int> out;
    // Index since is the first event after the mark: with a mark of 3, serials 1 to 3 sit at
    // indexes 0 to 2 and counting begins at 3. A negative mark counts from the start.
    for (qsizetype i = std::max<qint64>(since, 0); i < worker_->kinds.size(); ++i)
        ++out[worker_->kinds.at(i)];
    return out;
}

QList<std::pair<QString, QString>> Listener::eventsOf(qint64 since) const {
    QMutexLocker lock(&worker_->mutex);
    QList<std::pair<QString, QString>> out;
    for (qsizetype i = std::max<qint64>(since, 0); i < worker_->kinds.size(); ++i)
        out.append({worker_->kinds.at(i), worker_->sources.at(i)});
    return out;
}

// Counts occurrences, not distinct characters: the text "a,b;c," with the characters ",;" gives 3.
int charactersIn(const QString& text, const QString& characters) {
    int n = 0;
    for (QChar c : text)
        n += characters.contains(c);
    return n;
}

// Sums over the texts of the events after since. carriers may be null; otherwise it collects the
// kind and text of the events that contributed.
int Listener::charactersCarried(qint64 since, const QString& characters, QStringList* carriers) const {
    int n = 0;
    for (const Carried& c : textsCarried(since))
        if (const int held = charactersIn(c.text, characters)) {
            n += held;
            if (carriers)
                *carriers << c.kind + QStringLiteral(" '") + c.text + QLatin1Char('\'');
        }
    return n;
}

QList<Listener::Carried> Listener::textsCarried(qint64 since) const {
    QMutexLocker lock(&worker_->mutex);
    QList<Carried> out;
    for (qsizetype i = std::max<qint64>(since, 0); i < worker_->kinds.size(); ++i)
        if (!worker_->texts.at(i).isEmpty())
            out.append({worker_->kinds.at(i), worker_->sources.at(i), worker_->texts.at(i)});
    return out;
}

QList<Heard> Listener::focusEvents() const {
    QMutexLocker lock(&worker_->mutex);
    return worker_->focus;
}

QList<std::pair<qint64, QString>> Listener::announcements() const {
    QMutexLocker lock(&worker_->mutex);
    return worker_->announced;
}

QStringList Listener::announcedSince(qint64 serial) const {
    QStringList out;
    for (const auto& [number, text] : announcements())
        if (number > serial)
            out << text;
    return out;
}

// Taken before an action and passed on as since or serial, it leaves out the events up to and
// including this one.
qint64 Listener::mark() const { return eventsHeard(); }

qint64 Listener::callsMade() const { return worker_->calls; }

Listener::Search Listener::findFocusedDescendant(const QString& sender, const QString& path) const {
    Worker* w = worker_;
    // The result and the flag are shared with the lambda, so they stay alive for the worker even
    // if the wait here ends first.
    auto result = std::make_shared<Search>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(
        w,
        [w, sender, path, result, done] {
            // Read on the worker, right around the search, so events handled before or after it do
            // not add to the count.
            const qint64 before = w->calls;
            w->findFocused(sender, path, &result->found);
            result->calls = int(w->calls - before);
            done->store(true);
        },
        Qt::QueuedConnection);
    pumpUntil([done] { return done->load(); }, 600000);
    return *result;
}

// Returns the first focus event after serial that matches. If the time runs out, it returns the
// latest one that did not match, or nothing if none came, so a caller has to test the result
// again.
std::optional<Heard> Listener::waitForFocus(qint64 serial, const std::function<bool(const Heard&)>& matches,
                                            int limitMs) const {
    std::optional<Heard> last;
    pumpUntil(
        [&] {
            // Held while matches runs, so matches must not call a getter of this listener: the
            // mutex is not recursive.
            QMutexLocker lock(&worker_->mutex);
            for (const Heard& h : std::as_const(worker_->focus)) {
                if (h.serial <= serial)
                    continue;
                last = h;
                if (matches(h))
                    return true;
            }
            return false;
        },
        limitMs);
    return last;
}

void Listener::drain() const {
    Worker* w = worker_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    const QString app = ownName();
    // Until a round trip brings in no new event: the answers to what the
    // events asked may set off more.
    qint64 before = -1;
    // The first round always runs, as -1 is no possible count. If 5 events become 7 during a
    // round, another follows; if 7 stay 7, the loop ends. Twenty rounds are the limit.
    for (int round = 0; round < 20 && before != eventsHeard(); ++round) {
        before = eventsHeard();
        // Cleared before the work is queued: a flag left set by the previous round would end the
        // wait at once.
        done->store(false);
        QMetaObject::invokeMethod(
            w,
            [w, app, done] {
                w->roundTrip(app);
                done->store(true);
            },
            Qt::QueuedConnection);
        pumpUntil([done] { return done->load(); }, 60000);
    }
}

void Listener::drain(const QString& sender) const {
    Worker* w = worker_;
    auto done = std::make_shared<std::atomic<bool>>(false);
    qint64 before = -1;
    for (int round = 0; round < 20 && before != eventsHeard(); ++round) {
        before = eventsHeard();
        done->store(false);
        QMetaObject::invokeMethod(
            w,
            [w, sender, done] {
                w->roundTrip(sender);
                done->store(true);
            },
            Qt::QueuedConnection);
        pumpUntil([done] { return done->load(); }, 60000);
    }
}

// Allows two minutes, since a node costs several blocking calls: role, name, states, extents and,
// unless it is a leaf, its children.
QList<Listener::Node> Listener::subtree(const QString& sender, const QString& path, int limit,
                                       const QList<uint>& leaves) const {
    Worker* w = worker_;
    auto result = std::make_shared<QList<Node>>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(
        w,
        [w, sender, path, limit, leaves, result, done] {
            *result = w->subtree(sender, path, limit, leaves);
            done->store(true);
        },
        Qt::QueuedConnection);
    pumpUntil([done] { return done->load(); }, 120000);
    return *result;
}

// Runs `work` on the listener's thread and waits for its result, the GUI
// thread's events running meanwhile (so this application answers it).
template <typename Result>
Result onWorker(Listener::Worker* w, std::function<Result(Listener::Worker*)> work, int limitMs = 60000) {
    auto result = std::make_shared<Result>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    QMetaObject::invokeMethod(
        w,
        [w, work = std::move(work), result, done] {
            *result = work(w);
            done->store(true);
        },
        Qt::QueuedConnection);
    pumpUntil([done] { return done->load(); }, limitMs);
    return *result;
}

Heard Listener::ask(const QString& sender, const QString& path) const {
    return onWorker<Heard>(worker_, [sender, path](Worker* w) { return w->ask(sender, path); });
}

QString Listener::textOf(const QString& sender, const QString& path) const {
    return onWorker<QString>(worker_, [sender, path](Worker* w) { return w->textOf(sender, path); });
}

QList<Listener::Node> Listener::children(const QString& sender, const QString& path) const {
    return onWorker<QList<Node>>(
        worker_,
        [sender, path](Worker* w) {
            // The limit of 2000 includes the object itself, which leaves room for 1999 children.
            QList<Node> nodes = w->subtree(sender, path, 2000, {}, true);
            if (!nodes.isEmpty())
                nodes.removeFirst();  // the object itself
            return nodes;
        },
        120000);
}

QStringList Listener::actionNames(const QString& sender, const QString& path) const {
    return onWorker<QStringList>(worker_, [sender, path](Worker* w) { return w->actionNames(sender, path); });
}

void Listener::doAction(const QString& sender, const QString& path, int index) const {
    Worker* w = worker_;
    // Returns as soon as the call is queued. The worker takes its work in order, so a drain() that
    // follows makes its round trip after the action has been sent.
    QMetaObject::invokeMethod(w, [w, sender, path, index] { w->doAction(sender, path, index); }, Qt::QueuedConnection);
}

}  // namespace atspi

#include "AtspiListener.moc"
