#pragma once

#include <QObject>
#include <QPoint>

namespace platform {

// Presses of the mouse's left and right buttons anywhere on the desktop: on
// this application's windows and on every other client's (a tray bar, a
// panel, the desktop itself). They are noticed, never taken: whatever the
// press lands on still gets it. Holding the pointer instead (a grab) would
// send every press to the holder, those on its own buttons included.
// Reports only while watching; GUI thread only.
class PressWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PressWatch() override = default;

    // The application's watch: on X11 the input extension's raw presses,
    // read on the application's own connection before the press itself is
    // handled; where the application does not show on X11 (or the server
    // lacks the extension) one that reports nothing.
    static PressWatch& shared();

    virtual void setWatching(bool on) = 0;
    virtual bool isWatching() const = 0;
    // Whether presses can be reported at all here.
    virtual bool canWatch() const = 0;

signals:
    // A press, told before any window of this application has handled it:
    // where the pointer is (global coordinates) and whether a window of this
    // application shows there (one covered by another program's does not).
    void pressed(QPoint globalPosition, bool onOwnWindow);
};

}  // namespace platform
