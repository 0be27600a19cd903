/*
 * Sets Qt's platform to xcb when a Wayland session also offers an X display, and otherwise leaves
 * the environment alone.
 */
#include "menubar/shell/PlatformChoice.h"

#include <QtGlobal>

SessionEnvironment SessionEnvironment::current() {
    return {qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"), qgetenv("XDG_SESSION_TYPE")};
}

std::optional<QByteArray> clipboardPlatformRequest(const SessionEnvironment& env) {
    if (!env.qpaPlatform.isEmpty() || env.display.isEmpty())
        return std::nullopt;
    // Either sign of Wayland is enough: session type "wayland" counts even with WAYLAND_DISPLAY
    // empty.
    if (env.waylandDisplay.isEmpty() && env.sessionType != "wayland")
        return std::nullopt;
    return QByteArray("xcb");
}

void requestClipboardCapablePlatform() {
    if (const auto platform = clipboardPlatformRequest(SessionEnvironment::current()))
        qputenv("QT_QPA_PLATFORM", *platform);
}
