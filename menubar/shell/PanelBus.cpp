#include "menubar/shell/PanelBus.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>

#include <unistd.h>

PanelBusAdaptor::PanelBusAdaptor(Actions actions, QObject* parent) : QObject(parent), actions_(std::move(actions)) {}

bool PanelBusAdaptor::exportOn(QDBusConnection connection) {
    return connection.isConnected() && connection.registerObject(objectPath(), this, QDBusConnection::ExportAllSlots);
}

bool PanelBusAdaptor::callerAllowed() {
    if (!calledFromDBus())
        return true;
    // The session bus is the person's own, but a caller of another user must
    // not be able to open or close the panel all the same.
    QDBusConnectionInterface* bus = connection().interface();
    const QDBusReply<uint> uid = bus ? bus->serviceUid(message().service()) : QDBusReply<uint>();
    if (!uid.isValid() || uid.value() != static_cast<uint>(::getuid())) {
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
