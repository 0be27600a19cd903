#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

struct xcb_connection_t;

namespace platform {

// One top-level window the window manager manages (_NET_CLIENT_LIST).
struct ClientWindow {
    // The process whose client made it, as the X server knows it, else its
    // _NET_WM_PID; 0 when the client runs on another machine or says nothing.
    int pid = 0;
    // The names of its _NET_WM_WINDOW_TYPE atoms, most preferred first;
    // empty when the window has none.
    QList<QByteArray> types;
    std::uint32_t id = 0;
    QString title;  // _NET_WM_NAME, else WM_NAME
    // WM_CLASS: the instance name and the class name, where set.
    QList<QByteArray> classes;
    // Whether its WM_PROTOCOLS holds WM_DELETE_WINDOW: only such a window
    // can be asked to close. Asked through the window manager without it,
    // the window manager ends its program (openbox and xfwm4 kill it).
    bool takesCloseRequest = false;
};

struct ClientWindows {
    QList<ClientWindow> windows;
    // The process that owns the window manager's _NET_SUPPORTING_WM_CHECK
    // window; 0 when unknown.
    int windowManagerPid = 0;
    // Whether a window manager lists the windows at all (_NET_CLIENT_LIST):
    // without the list nobody knows which process shows which window.
    bool listed = false;
    // The processes connected to the display, as the server knows them: a
    // program among them can hold windows no window manager lists (one
    // hidden in the tray). Empty where the server cannot tell.
    QSet<int> clients;
};

// The managed windows of the display, as the window manager lists them.
// None when the application does not run on X11: Wayland tells no client
// which processes own windows. GUI thread only.
std::optional<ClientWindows> x11ClientWindows();
// The same through a connection of one's own (tests).
ClientWindows x11ClientWindows(xcb_connection_t* connection);

// The running window manager's name: the _NET_WM_NAME of its
// _NET_SUPPORTING_WM_CHECK window ("Openbox", "i3"); empty when no window
// manager says it. None when the application does not run on X11.
std::optional<QByteArray> x11WindowManagerName();
// The same through a connection of one's own (tests).
QByteArray x11WindowManagerName(xcb_connection_t* connection);

// The processes that own an ordinary application window: the first of its
// types that is a standard one (_NET_WM_WINDOW_TYPE_*) is normal or dialog,
// or it has no type at all (a managed top-level without one is normal). A
// window that names only types of its own does not count, nor do docks,
// desktops, toolbars, splashes, notifications and the like: they are parts
// of the desktop. The window manager's own windows never count.
QSet<int> applicationWindowOwners(const ClientWindows& windows);
// The processes that draw the desktop (its icons, its background) or a dock
// or panel: one of their windows is of those types. Whatever else they show,
// ending one takes a part of the desktop away.
QSet<int> desktopPartOwners(const ClientWindows& windows);

enum class CloseRequest {
    throughWindowManager,  // _NET_CLOSE_WINDOW to the window manager
    toTheWindow,           // WM_DELETE_WINDOW to the window itself
    notListed,             // no longer a listed window of that process
    cannotAsk,             // the window takes no WM_DELETE_WINDOW
};

// Asks a window to close as its close button does, so that its program may
// ask to save first or refuse: through the window manager with
// _NET_CLOSE_WINDOW (from a pager, at the server's time) where a window
// manager that does so runs, else with WM_DELETE_WINDOW to the window. Only
// a window whose WM_PROTOCOLS holds WM_DELETE_WINDOW is asked at all: for
// any other the window manager's close is a kill. Only while the window
// manager still lists the window as one of process `pid` (as
// `ClientWindow::pid` tells). The connection's events
// are read and dropped: give it a connection whose events nobody else waits
// for.
CloseRequest askToClose(xcb_connection_t* connection, std::uint32_t window, int pid);

struct XcbDisconnect {
    void operator()(xcb_connection_t* c) const;
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;
// A connection of one's own to the X11 display the application shows on;
// none when it shows on no X11 display.
XcbConnection connectToApplicationDisplay();

}  // namespace platform
