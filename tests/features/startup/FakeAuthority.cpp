/*
 * Answers polkit's D-Bus calls on a private bus, so that a test decides the verdict and can look
 * at what was asked. The constructor starts the bus and puts a Responder on a thread of its own;
 * the Responder decodes each CheckAuthorization, compares the named process with /proc and keeps
 * the question. It then replies at once, or holds the message until a CancelCheckAuthorization
 * brings the same id. The test's thread reads the results under the Responder's mutex and sleeps
 * on its condition variable.
 */
#include "tests/features/startup/FakeAuthority.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <climits>

#include <unistd.h>

namespace tw::test {

namespace {

QByteArray procText(quint32 pid, const char* name) {
    QFile f(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

quint64 startTimeOf(quint32 pid) {
    const QByteArray stat = procText(pid, "stat");
    // The program name in parentheses may itself contain spaces or ")", so splitting starts after
    // the last ")". The first field left is the third of the line, which puts the start time,
    // field 22, at index 22 - 3 = 19. A process that is gone gives too few fields and so 0.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 1).simplified().split(' ');
    return fields.size() > 19 ? fields[19].toULongLong() : 0;
}

// Qt finds connections by name across the whole process, so two authorities alive together need
// different names or they would share one bus.
std::atomic<int> serial{0};

}  // namespace

class FakeAuthority::Responder final : public QDBusVirtualObject {
public:
    Responder(bool answer, bool hold, bool noAgent) : answer_(answer), hold_(hold), noAgent_(noAgent) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QStringLiteral("CancelCheckAuthorization")) {
            const QString id = message.arguments().value(0).toString();
            std::lock_guard lock(mutex);
            for (qsizetype i = 0; i < held.size(); ++i) {
                if (held[i].first == id) {
                    // The held question gets its own error reply, apart from the reply to the
                    // cancelling call below. Taking it off the list keeps a repeated cancellation
                    // from being counted twice.
                    connection.send(held.takeAt(i).second.createErrorReply(
                        QStringLiteral("org.freedesktop.PolicyKit1.Error.Cancelled"), QStringLiteral("cancelled")));
                    ++cancellations;
                    changed.notify_all();
                    break;
                }
            }
            connection.send(message.createReply());
            return true;
        }
        // The signature check makes the fixed indexes below sound: 0 subject, 1 action, 2 details,
        // 3 flags, 4 cancellation id.
        if (message.member() != QStringLiteral("CheckAuthorization") ||
            message.signature() != QStringLiteral("(sa{sv})sa{ss}us")) {
            connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.PolicyKit1.Error.Failed"),
                                                     QStringLiteral("unexpected call")));
            return true;
        }
        const QList<QVariant> args = message.arguments();
        Question q;
        const QDBusArgument subject = args[0].value<QDBusArgument>();
        QVariantMap details;
        subject.beginStructure();
        subject >> q.subjectKind >> details;
        subject.endStructure();
        q.pid = details.value(QStringLiteral("pid")).toUInt();
        q.startTime = details.value(QStringLiteral("start-time")).toULongLong();
        q.uid = details.value(QStringLiteral("uid")).toInt();
        q.action = args[1].toString();
        q.flags = args[3].toUInt();
        q.details = qdbus_cast<QMap<QString, QString>>(args[2]);
        // Without the test for a pid, a subject that lacks both values would match, since pid 0
        // yields start time 0 as well.
        q.startTimeMatches = q.pid > 0 && startTimeOf(q.pid) == q.startTime;
        char target[PATH_MAX + 1];
        const QByteArray exe = "/proc/" + QByteArray::number(q.pid) + "/exe";
        // readlink does not end its result with a zero byte, so the length has to come from its
        // return value.
        const ssize_t n = ::readlink(exe.constData(), target, PATH_MAX);
        q.exe = n > 0 ? QByteArray(target, n) : QByteArray();
        {
            // The question is counted and held under one lock, so whoever waits for the question
            // also finds it ready to be cancelled.
            std::lock_guard lock(mutex);
            questions << q;
            changed.notify_all();
            if (hold_) {
                // Tells Qt that the reply comes later; the kept message is what that reply is made
                // from.
                message.setDelayedReply(true);
                held.append({args[4].toString(), message});
                return true;
            }
        }
        QDBusArgument result;
        result.beginStructure();
        // The two flags are "authorized" and "challenge". The second is set only for a no without
        // an agent, so noAgent changes nothing when the answer is yes.
        result << answer_ << (!answer_ && noAgent_);
        // The empty map is still opened with its types, because the reply's signature has to
        // contain it.
        result.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
        result.endMap();
        result.endStructure();
        connection.send(message.createReply(QVariant::fromValue(result)));
        return true;
    }

    // Guards the three members below, which the bus side writes while the test's thread reads
    // them.
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    QList<Question> questions;
    QList<QPair<QString, QDBusMessage>> held;  // by cancellation id
    int cancellations = 0;

private:
    const bool answer_;
    const bool hold_;
    const bool noAgent_;
};

// On a problem with the bus, or with serve false, this returns before a Responder exists; the
// questions and waits then report nothing instead of blocking.
FakeAuthority::FakeAuthority(bool answer, bool serve, bool hold, bool noAgent) : dir_(QStringLiteral("/tmp/tw-polkit-XXXXXX")) {
    bus_ = std::make_unique<PrivateBus>(dir_.path());
    problem_ = bus_->problem();
    if (!problem_.isEmpty() || !serve)
        return;
    connection_ = QStringLiteral("tw-fake-polkit-%1").arg(serial++);
    QDBusConnection bus = QDBusConnection::connectToBus(bus_->address(), connection_);
    // The answers are given on a thread of their own: the test's thread
    // waits for the helper, which waits for them.
    responder_ = new Responder(answer, hold, noAgent);
    responder_->moveToThread(&thread_);
    // The Responder belongs to the thread from here on, so it is deleted as the thread finishes
    // and not by the destructor.
    QObject::connect(&thread_, &QThread::finished, responder_, &QObject::deleteLater);
    thread_.start();
    if (!bus.isConnected() || !bus.registerService(QStringLiteral("org.freedesktop.PolicyKit1")) ||
        !bus.registerVirtualObject(QStringLiteral("/org/freedesktop/PolicyKit1/Authority"), responder_))
        problem_ = QStringLiteral("the fake authority could not take its place on the bus");
}

FakeAuthority::~FakeAuthority() {
    if (!connection_.isEmpty()) {
        // Asking again for a known name returns the existing connection. The object is
        // unregistered before the thread ends, so no call can reach a Responder that is being
        // deleted.
        QDBusConnection::connectToBus(bus_->address(), connection_).unregisterObject(
            QStringLiteral("/org/freedesktop/PolicyKit1/Authority"));
        QDBusConnection::disconnectFromBus(connection_);
    }
    thread_.quit();
    thread_.wait();
}

QString FakeAuthority::problem() const { return problem_; }

QByteArray FakeAuthority::address() const { return bus_->address().toUtf8(); }

QList<FakeAuthority::Question> FakeAuthority::questions() const {
    if (!responder_)
        return {};
    std::lock_guard lock(responder_->mutex);
    return responder_->questions;
}

int FakeAuthority::cancellations() const {
    if (!responder_)
        return 0;
    std::lock_guard lock(responder_->mutex);
    return responder_->cancellations;
}

bool FakeAuthority::waitForQuestions(int count) const {
    if (!responder_)
        return false;
    std::unique_lock lock(responder_->mutex);
    // Gives the condition's value at the end, so a timeout is false unless the count was reached
    // at the last moment.
    return responder_->changed.wait_for(lock, std::chrono::minutes(1),
                                        [&] { return responder_->questions.size() >= count; });
}

bool FakeAuthority::waitForCancellations(int count) const {
    if (!responder_)
        return false;
    std::unique_lock lock(responder_->mutex);
    return responder_->changed.wait_for(lock, std::chrono::minutes(1),
                                        [&] { return responder_->cancellations >= count; });
}

}  // namespace tw::test
