#include "helper/PolkitAuthority.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QMap>
#include <QVariantMap>

#include <algorithm>
#include <atomic>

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

// The reply's (bba{ss}): whether it is authorized; the rest does not matter.
bool authorized(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.signature() != QStringLiteral("(bba{ss})") ||
        reply.arguments().size() != 1)
        return false;
    const QDBusArgument result = reply.arguments().first().value<QDBusArgument>();
    bool isAuthorized = false;
    bool isChallenge = false;
    QMap<QString, QString> details;
    result.beginStructure();
    result >> isAuthorized >> isChallenge >> details;
    result.endStructure();
    return isAuthorized;
}

}  // namespace

bool PolkitAuthority::allows(const QByteArray& busAddress, const Subject& subject, double timeoutSeconds) {
    if (subject.pid <= 0)
        return false;
    const quint64 number = serial++;
    const QString name = QStringLiteral("tw-helper-polkit-%1").arg(number);
    bool allowed = false;
    {
        const QDBusConnection bus = busAddress.isEmpty()
                                        ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
                                        : QDBusConnection::connectToBus(QString::fromUtf8(busAddress), name);
        if (bus.isConnected()) {
            // Names this check, so that it can be called off.
            const QString cancellation = QStringLiteral("tw-%1-%2").arg(::getpid()).arg(number);
            QDBusArgument noDetails;
            noDetails.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QString>());
            noDetails.endMap();
            QDBusMessage call =
                QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CheckAuthorization"));
            call << QVariant::fromValue(subjectArgument(subject)) << actionId() << QVariant::fromValue(noDetails)
                 << kAllowUserInteraction << cancellation;
            const int milliseconds = int(std::clamp(timeoutSeconds, 0.1, 3600.0) * 1000);
            const QDBusMessage reply = bus.call(call, QDBus::Block, milliseconds);
            allowed = authorized(reply);
            // A password dialog nobody answered in time is taken away.
            if (reply.type() == QDBusMessage::ErrorMessage &&
                reply.errorName() == QStringLiteral("org.freedesktop.DBus.Error.NoReply")) {
                QDBusMessage cancel =
                    QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CancelCheckAuthorization"));
                cancel << cancellation;
                bus.call(cancel, QDBus::Block, 5000);
            }
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return allowed;
}
