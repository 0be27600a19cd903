#include "helper/PolkitAuthority.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QMap>
#include <QVariantMap>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.PolicyKit1");
const QString kPath = QStringLiteral("/org/freedesktop/PolicyKit1/Authority");
const QString kInterface = QStringLiteral("org.freedesktop.PolicyKit1.Authority");
constexpr quint32 kAllowUserInteraction = 1;

std::atomic<quint64> serial{0};

QDBusArgument subjectArgument(const PolkitAuthority::Subject& subject) {
    QDBusArgument argument;
    argument.beginStructure();
    argument << QStringLiteral("unix-process")
             << QVariantMap{{QStringLiteral("pid"), QVariant::fromValue(quint32(subject.pid))},
                            {QStringLiteral("start-time"), QVariant::fromValue(quint64(subject.startTime))},
                            {QStringLiteral("uid"), QVariant::fromValue(qint32(subject.uid))}};
    argument.endStructure();
    return argument;
}

// The reply's (bba{ss}). A challenge in answer to a question that allowed
// interaction means polkit found no authentication agent to put it to (the
// agent, when there is one, answers the challenge before the reply); pkexec
// reads it the same way.
PolkitAuthority::Answer answerOf(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QStringLiteral("(bba{ss})") ||
        reply.arguments().size() != 1)
        return PolkitAuthority::Answer::No;
    const QDBusArgument result = reply.arguments().first().value<QDBusArgument>();
    bool isAuthorized = false;
    bool isChallenge = false;
    QMap<QString, QString> details;
    result.beginStructure();
    result >> isAuthorized >> isChallenge >> details;
    result.endStructure();
    if (isAuthorized)
        return PolkitAuthority::Answer::Yes;
    return isChallenge ? PolkitAuthority::Answer::NoAgent : PolkitAuthority::Answer::No;
}

// Runs `onHangUp` on a thread of its own when the peer of `fd` hangs up
// before stop().
class HangUpWatch final {
public:
    HangUpWatch(int fd, std::function<void()> onHangUp) {
        if (fd < 0 || ::pipe2(stop_, O_CLOEXEC) != 0)
            return;
        try {
            thread_ = std::thread([this, fd, onHangUp = std::move(onHangUp)] {
                pollfd p[2] = {{fd, POLLRDHUP, 0}, {stop_[0], POLLIN, 0}};
                int n;
                do {
                    n = ::poll(p, 2, -1);
                } while (n < 0 && errno == EINTR);
                if (n > 0 && p[1].revents == 0 && p[0].revents != 0)
                    onHangUp();
            });
        } catch (const std::system_error&) {
            // No thread to be had: the question lasts its full time.
        }
    }
    ~HangUpWatch() {
        stop();
        for (const int end : stop_) {
            if (end >= 0)
                ::close(end);
        }
    }
    HangUpWatch(const HangUpWatch&) = delete;
    HangUpWatch& operator=(const HangUpWatch&) = delete;

    void stop() {
        if (!thread_.joinable())
            return;
        [[maybe_unused]] ssize_t n = ::write(stop_[1], "", 1);
        thread_.join();
    }

private:
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace

PolkitAuthority::Answer PolkitAuthority::ask(const QByteArray& busAddress, const Subject& subject, const Details& details,
                                             double timeoutSeconds, int clientFd) {
    if (subject.pid <= 0)
        return Answer::No;
    const quint64 number = serial++;
    const QString name = QStringLiteral("tw-helper-polkit-%1").arg(number);
    Answer answer = Answer::No;
    {
        const QDBusConnection bus = busAddress.isEmpty()
                                        ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
                                        : QDBusConnection::connectToBus(QString::fromUtf8(busAddress), name);
        if (bus.isConnected()) {
            // Names this check, so that it can be called off.
            const QString cancellation = QStringLiteral("tw-%1-%2").arg(::getpid()).arg(number);
            QDBusArgument detailsArgument;
            detailsArgument.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
            for (auto it = details.cbegin(); it != details.cend(); ++it) {
                detailsArgument.beginMapEntry();
                detailsArgument << it.key() << it.value();
                detailsArgument.endMapEntry();
            }
            detailsArgument.endMap();
            QDBusMessage call =
                QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CheckAuthorization"));
            call << QVariant::fromValue(subjectArgument(subject)) << actionId() << QVariant::fromValue(detailsArgument)
                 << kAllowUserInteraction << cancellation;
            const int milliseconds = int(std::clamp(timeoutSeconds, 0.1, 3600.0) * 1000);
            const auto callOff = [&bus, &cancellation] {
                QDBusMessage cancel =
                    QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CancelCheckAuthorization"));
                cancel << cancellation;
                bus.call(cancel, QDBus::Block, 5000);
            };
            // A client that has hung up is not served whatever the answer:
            // its question, and the password dialog it may have put up, go
            // at once rather than wait for a person who may have left.
            HangUpWatch watch(clientFd, callOff);
            const QDBusMessage reply = bus.call(call, QDBus::Block, milliseconds);
            watch.stop();
            answer = answerOf(reply);
            // A password dialog nobody answered in time is taken away.
            if (reply.type() == QDBusMessage::ErrorMessage &&
                reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NoReply"))
                callOff();
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return answer;
}
