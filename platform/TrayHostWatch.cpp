#include "platform/TrayHostWatch.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>

namespace platform {

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

}  // namespace

TrayHostWatch::TrayHostWatch(QObject* parent) : QObject(parent) {
    watchDisplay(connectToApplicationDisplay(), {});
    watchBus();
}

TrayHostWatch::TrayHostWatch(const QByteArray& display, QObject* parent) : QObject(parent) {
    XcbConnection c(xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr));
    if (!xcb_connection_has_error(c.get()))
        watchDisplay(std::move(c), display);
    watchBus();
}

TrayHostWatch::~TrayHostWatch() = default;

void TrayHostWatch::watchDisplay(XcbConnection connection, const QByteArray& displayName) {
    xcb_connection_t* c = connection.get();
    if (!c)
        return;
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!fixes || !fixes->present)
        return;
    // The extension answers only a client that said which version it speaks.
    const Reply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 1, 0), nullptr));
    if (!version)
        return;
    // The tray of the screen the display's name gives, as Qt docks there.
    int screenNumber = 0;
    char* host = nullptr;
    int number = 0;
    if (xcb_parse_display(displayName.isEmpty() ? nullptr : displayName.constData(), &host, &number, &screenNumber) == 0)
        screenNumber = 0;
    std::free(host);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.data)
        return;
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screenNumber);
    const Reply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr));
    if (!atom)
        return;
    selection_ = atom->atom;
    xcb_xfixes_select_selection_input(c, screens.data->root, selection_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    // A round trip: once it is answered the server reports every later
    // owner, and an owner that came before is seen by whoever asks next.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    display_ = std::move(connection);
    notifier_ = new QSocketNotifier(xcb_get_file_descriptor(c), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TrayHostWatch::readDisplay);
    // Events read with the replies above wait in the connection's queue.
    QMetaObject::invokeMethod(this, &TrayHostWatch::readDisplay, Qt::QueuedConnection);
}

void TrayHostWatch::readDisplay() {
    xcb_connection_t* c = display_.get();
    if (!c)
        return;
    const xcb_query_extension_reply_t* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    bool appeared = false;
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        if (fixes && (e->response_type & 0x7f) == fixes->first_event + XCB_XFIXES_SELECTION_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(e);
            appeared = appeared || (notify->selection == selection_ && notify->owner != XCB_NONE);
        }
        std::free(e);
    }
    if (xcb_connection_has_error(c)) {
        // The display went away: nothing more will come from it.
        delete notifier_;
        notifier_ = nullptr;
        display_.reset();
    }
    if (appeared)
        emit mayHaveAppeared();
}

void TrayHostWatch::watchBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    auto* watcher = new QDBusServiceWatcher(kWatcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatch::mayHaveAppeared);
    // A watcher without a host shows no icon: the host's arrival counts too.
    bus.connect(kWatcherService, QStringLiteral("/StatusNotifierWatcher"), kWatcherService,
                QStringLiteral("StatusNotifierHostRegistered"), this, SIGNAL(mayHaveAppeared()));
}

}  // namespace platform
