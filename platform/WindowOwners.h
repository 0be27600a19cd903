#pragma once

#include <QSet>

#include <optional>

namespace platform {

// The processes of this machine that own a top-level window, as the window
// manager lists them (_NET_CLIENT_LIST, each window's _NET_WM_PID, kept only
// when its WM_CLIENT_MACHINE is this host). None when the application does
// not run on X11: Wayland tells no client which processes own windows.
// GUI thread only.
std::optional<QSet<int>> x11WindowOwners();

}  // namespace platform
