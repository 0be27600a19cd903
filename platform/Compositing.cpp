/*
 * Keeps a cached answer to whether translucent windows are shown and refreshes it by polling. Once
 * constructed, the answer changes only in recheck(), which asks probe() and signals when the
 * result differs. The timer runs only while there are listeners and no test probe is set.
 */
#include "platform/Compositing.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>

namespace platform {

namespace {
constexpr int kRecheckMilliseconds = 3000;

// The screen number of DISPLAY (":0.1" is screen 1), 0 without one.
int displayScreen() {
    const QByteArray display = qgetenv("DISPLAY");
    const int colon = display.lastIndexOf(':');
    // Searching from the last colon keeps dots in a host name out: "my.host:0" gives 0,
    // "my.host:0.1" gives 1.
    const int dot = display.indexOf('.', colon < 0 ? 0 : colon);
    if (dot < 0)
        return 0;
    bool ok = false;
    const int screen = display.mid(dot + 1).toInt(&ok);
    return ok && screen >= 0 ? screen : 0;
}
}  // namespace

std::optional<bool> x11CompositorRunning() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return std::nullopt;
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(displayScreen());
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, name.size(), name.constData()), nullptr);
    if (!atom)
        return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
    const bool running = owner && owner->owner != XCB_NONE;
    // XCB replies are malloc'ed and belong to the caller; a null owner is fine for free().
    std::free(owner);
    std::free(atom);
    return running;
}

Compositing& Compositing::shared() {
    static Compositing* instance = new Compositing;
    return *instance;
}

Compositing::Compositing() : timer_(new QTimer(this)) {
    timer_->setInterval(kRecheckMilliseconds);
    connect(timer_, &QTimer::timeout, this, &Compositing::recheck);
    translucent_ = probe();
}

bool Compositing::probe() const {
    if (testProbe_)
        return testProbe_();
    // Off X11 there is no answer, which counts as composited.
    return x11CompositorRunning().value_or(true);
}

void Compositing::recheck() {
    const bool now = probe();
    if (now == translucent_)
        return;
    translucent_ = now;
    emit changed(now);
}

void Compositing::addListener() {
    if (listeners_++ == 0) {
        // The cached answer may be stale after a time without listeners, so it is refreshed first;
        // changed() can fire inside this call.
        recheck();
        if (!testProbe_)
            timer_->start();
    }
}

void Compositing::removeListener() {
    // A surplus call at zero does nothing, so the count never goes negative.
    if (listeners_ > 0 && --listeners_ == 0)
        timer_->stop();
}

void Compositing::setProbeForTesting(std::function<bool()> probe) {
    testProbe_ = std::move(probe);
    if (testProbe_)
        timer_->stop();
    else if (listeners_ > 0)
        timer_->start();
    recheck();
}

}  // namespace platform
