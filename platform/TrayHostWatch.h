#pragma once

#include "platform/WindowOwners.h"

#include <QObject>

class QSocketNotifier;

namespace platform {

// Tells when a tray host comes up after the application: a panel started
// later at login, or one that was restarted. Watched, never polled: the
// owner of the X11 selection "_NET_SYSTEM_TRAY_S<screen>" through XFixes
// selection events on a connection of its own, and on the session bus the
// StatusNotifierWatcher's name and its hosts. An idle application is woken
// by neither until one of them changes.
class TrayHostWatch final : public QObject {
    Q_OBJECT
public:
    // Watches the display the application shows on (none: the X11 side is
    // not watched) and the session bus.
    explicit TrayHostWatch(QObject* parent = nullptr);
    // Tests: the display named so ("" for $DISPLAY).
    TrayHostWatch(const QByteArray& display, QObject* parent);
    ~TrayHostWatch() override;
    TrayHostWatch(const TrayHostWatch&) = delete;
    TrayHostWatch& operator=(const TrayHostWatch&) = delete;

    // Whether the X11 side is watched (XFixes is there and the selection
    // could be watched).
    bool watchesDisplay() const { return notifier_ != nullptr; }

signals:
    // A tray host may have come up: ask again whether one runs.
    void mayHaveAppeared();

private:
    void watchDisplay(XcbConnection connection, const QByteArray& displayName);
    void watchBus();
    void readDisplay();

    XcbConnection display_;
    QSocketNotifier* notifier_ = nullptr;
    std::uint32_t selection_ = 0;
};

}  // namespace platform
