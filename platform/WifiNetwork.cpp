/*
 * Finds the SSID in three blocking steps on the system bus: interface name to device, device to
 * active access point, access point to its name bytes. Each step needs the object path the
 * previous one returned, so the first failure ends the lookup with nothing.
 */
#include "platform/WifiNetwork.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

namespace platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.NetworkManager");

// The time-out bounds one call, and a lookup makes up to three: 500 ms each can add up to 1500.
std::optional<QVariant> call(const QDBusConnection& bus, const QString& path, const QString& interface,
                             const QString& method, const QVariantList& args, int timeoutMs) {
    QDBusMessage m = QDBusMessage::createMethodCall(kService, path, interface, method);
    m.setArguments(args);
    const QDBusMessage reply = bus.call(m, QDBus::Block, timeoutMs);
    // Errors and time-outs arrive as another message type; constFirst needs a non-empty list.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().constFirst();
}

std::optional<QVariant> property(const QDBusConnection& bus, const QString& path, const QString& interface,
                                 const QString& name, int timeoutMs) {
    const auto v = call(bus, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                        {interface, name}, timeoutMs);
    if (!v)
        return std::nullopt;
    // Get wraps its result in a D-Bus variant, so the value is unwrapped once more here.
    return qvariant_cast<QDBusVariant>(*v).variant();
}
}  // namespace

std::optional<QString> wifiNetworkName(const QString& interfaceName, int timeoutMs) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() || interfaceName.isEmpty())
        return std::nullopt;
    const auto device = call(bus, QStringLiteral("/org/freedesktop/NetworkManager"), kService,
                             QStringLiteral("GetDeviceByIpIface"), {interfaceName}, timeoutMs);
    if (!device)
        return std::nullopt;
    const QString devicePath = qvariant_cast<QDBusObjectPath>(*device).path();
    const auto ap = property(bus, devicePath, QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless"),
                             QStringLiteral("ActiveAccessPoint"), timeoutMs);
    if (!ap)
        return std::nullopt;
    const QString apPath = qvariant_cast<QDBusObjectPath>(*ap).path();
    // D-Bus has no null object path; "/" means no active access point.
    if (apPath.isEmpty() || apPath == QLatin1String("/"))
        return std::nullopt;
    const auto ssid = property(bus, apPath, QStringLiteral("org.freedesktop.NetworkManager.AccessPoint"),
                               QStringLiteral("Ssid"), timeoutMs);
    if (!ssid)
        return std::nullopt;
    // An SSID is raw bytes, not necessarily text: invalid UTF-8 becomes replacement characters.
    const QString name = QString::fromUtf8(ssid->toByteArray());
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

}  // namespace platform
