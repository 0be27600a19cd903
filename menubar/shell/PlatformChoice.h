#pragma once

#include <QByteArray>

#include <optional>

// The window-system platform the menu-bar application asks Qt for. Wayland
// compositors deny clipboard reads to a window that has no focus, so where an
// X server is at hand (Xwayland) the application runs on it and can record
// the clipboard in the background. A platform the person chose stands.
struct SessionEnvironment {
    QByteArray qpaPlatform;     // QT_QPA_PLATFORM
    QByteArray display;         // DISPLAY
    QByteArray waylandDisplay;  // WAYLAND_DISPLAY
    QByteArray sessionType;     // XDG_SESSION_TYPE

    static SessionEnvironment current();
};

std::optional<QByteArray> clipboardPlatformRequest(const SessionEnvironment& env);

// Sets QT_QPA_PLATFORM when a request applies; call before QApplication exists.
void requestClipboardCapablePlatform();
