/*
 * Reads a disk's SMART verdict from UDisks2 over the system bus, in at most three blocking
 * property reads. The block device's Drive property gives the path of the drive object, and the
 * later reads are made on that object. An answer from the ATA interface settles the verdict; only
 * when it gives none is the NVMe interface asked. Failed reads end as no verdict, except the one
 * of SmartSupported, whose failure is what leads on to NVMe.
 */
#include "platform/SmartStatus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QStringList>

namespace platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");

// An error reply, a time-out and an empty reply all come back as nullopt, so the caller cannot
// tell a missing interface from a silent service. timeoutMs bounds this one call.
std::optional<QVariant> property(const QDBusConnection& bus, const QString& path, const QString& interface,
                                 const QString& name, int timeoutMs) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << interface << name;
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    // Get wraps its value in a D-Bus variant, which has to be unwrapped before the value can be
    // converted.
    return qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant();
}

// UDisks2 object names keep letters, digits and "_"; anything else would
// be escaped, and such a name is not one of ours.
bool plainName(const QString& s) {
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        // isLetterOrNumber accepts letters of any script, hence the ASCII limit. "nvme0n1" passes;
        // "a/b" does not, as its slash would address another object.
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_'))
            return false;
    }
    return true;
}

}  // namespace

std::optional<QString> UDisksSmartStatus::smartStatus(const QString& wholeDisk, int timeoutMs) {
    if (!plainName(wholeDisk))
        return std::nullopt;
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return std::nullopt;
    const auto drive = property(bus, QStringLiteral("/org/freedesktop/UDisks2/block_devices/") + wholeDisk,
                                QStringLiteral("org.freedesktop.UDisks2.Block"), QStringLiteral("Drive"), timeoutMs);
    if (!drive)
        return std::nullopt;
    const QString drivePath = qvariant_cast<QDBusObjectPath>(*drive).path();
    // A value of another type casts to an empty path; "/" is the bus's way to say that there is no
    // drive.
    if (drivePath.isEmpty() || drivePath == QLatin1String("/"))
        return std::nullopt;
    const QString ata = QStringLiteral("org.freedesktop.UDisks2.Drive.Ata");
    // The condition tests whether a reply came, not its value: false is an answer and means "Not
    // Supported".
    if (const auto supported = property(bus, drivePath, ata, QStringLiteral("SmartSupported"), timeoutMs)) {
        if (!supported->toBool())
            return QStringLiteral("Not Supported");
        const auto failing = property(bus, drivePath, ata, QStringLiteral("SmartFailing"), timeoutMs);
        if (!failing)
            return std::nullopt;
        return failing->toBool() ? QStringLiteral("Failing") : QStringLiteral("Verified");
    }
    const auto warnings = property(bus, drivePath, QStringLiteral("org.freedesktop.UDisks2.NVMe.Controller"),
                                   QStringLiteral("SmartCriticalWarning"), timeoutMs);
    if (!warnings)
        return std::nullopt;
    return warnings->toStringList().isEmpty() ? QStringLiteral("Verified") : QStringLiteral("Failing");
}

}  // namespace platform
