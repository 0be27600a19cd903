/*
 * Answers D-Bus calls about the panel by running the callbacks handed over at construction. Every
 * slot first asks callerAllowed, which compares the sender's user id with this process's; a
 * callback left empty makes its slot do nothing, or answer false for IsShown.
 */
#include "menubar/shell/PanelBus.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>

#include <unistd.h>

PanelBusAdaptor::PanelBusAdaptor(Actions actions, QObject* parent) : QObject(parent), actions_(std::move(actions)) {}

bool PanelBusAdaptor::exportOn(QDBusConnection connection) {
    return connection.isConnected() && connection.registerObject(objectPath(), this, QDBusConnection::ExportAllSlots);
}

bool busCallerIsThisUser(QDBusConnection connection, const QDBusMessage& message) {
    QDBusConnectionInterface* bus = connection.interface();
    const QDBusReply<uint> uid = bus ? bus->serviceUid(message.service()) : QDBusReply<uint>();
    return uid.isValid() && uid.value() == static_cast<uint>(::getuid());
}

bool PanelBusAdaptor::callerAllowed() {
    // A direct call from inside this process has no bus message to check, so it passes.
    if (!calledFromDBus())
        return true;
    if (!busCallerIsThisUser(connection(), message())) {
        // The error reply takes the place of the slot's own, so a refused caller never sees the
        // false that IsShown returns.
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not a caller of this user"));
        return false;
    }
    return true;
}

void PanelBusAdaptor::Toggle() {
    if (callerAllowed() && actions_.toggle)
        actions_.toggle();
}

void PanelBusAdaptor::Show() {
    if (callerAllowed() && actions_.show)
        actions_.show();
}

void PanelBusAdaptor::Close() {
    if (callerAllowed() && actions_.close)
        actions_.close();
}

bool PanelBusAdaptor::IsShown() {
    if (!callerAllowed())
        return false;
    return actions_.isShown && actions_.isShown();
}
