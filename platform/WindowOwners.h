#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>

#include <optional>

struct xcb_connection_t;

namespace platform {

// One top-level window the window manager manages (_NET_CLIENT_LIST).
struct ClientWindow {
    int pid = 0;  // its _NET_WM_PID; 0 when unset or the client runs on another machine
    // The names of its _NET_WM_WINDOW_TYPE atoms, most preferred first;
    // empty when the window has none.
    QList<QByteArray> types;
};

struct ClientWindows {
    QList<ClientWindow> windows;
    // The process that owns the window manager's _NET_SUPPORTING_WM_CHECK
    // window; 0 when unknown.
    int windowManagerPid = 0;
};

// The managed windows of the display, as the window manager lists them.
// None when the application does not run on X11: Wayland tells no client
// which processes own windows. GUI thread only.
std::optional<ClientWindows> x11ClientWindows();
// The same through a connection of one's own (tests).
ClientWindows x11ClientWindows(xcb_connection_t* connection);

// The processes that own an ordinary application window: the first of its
// types that is a standard one (_NET_WM_WINDOW_TYPE_*) is normal or dialog,
// or it has no type at all (a managed top-level without one is normal). A
// window that names only types of its own does not count, nor do docks,
// desktops, toolbars, splashes, notifications and the like: they are parts
// of the desktop. The window manager's own windows never count.
QSet<int> applicationWindowOwners(const ClientWindows& windows);

}  // namespace platform
