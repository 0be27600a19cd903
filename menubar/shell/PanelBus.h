#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>

#include <functional>

// Whether the sender of a bus call runs as this user. The session bus is
// the person's own, but a caller of another user must not be able to open or
// close the panel all the same.
bool busCallerIsThisUser(QDBusConnection connection, const QDBusMessage& message);

// The panel on the session bus, for sessions without a tray host (and for a
// key binding): "Toggle", "Show" and "Close" on the object below, under the
// menu-bar application's own bus name. Only callers of this user are heard.
class PanelBusAdaptor final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quelvo.Tarnwick.Menubar.Panel")
public:
    static QString objectPath() { return QStringLiteral("/com/quelvo/Tarnwick/Menubar/Panel"); }
    static QString interfaceName() { return QStringLiteral("com.quelvo.Tarnwick.Menubar.Panel"); }

    struct Actions {
        std::function<void()> toggle;
        std::function<void()> show;
        std::function<void()> close;
        std::function<bool()> isShown;
    };
    explicit PanelBusAdaptor(Actions actions, QObject* parent = nullptr);

    // Exports the object on the connection. False when it could not.
    bool exportOn(QDBusConnection connection);

public slots:
    void Toggle();
    void Show();
    void Close();
    bool IsShown();

private:
    bool callerAllowed();
    Actions actions_;
};
