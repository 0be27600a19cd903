#include "platform/PressWatch.h"

#include <QAbstractNativeEventFilter>
#include <QCursor>
#include <QGuiApplication>

#include <xcb/xcb.h>
#include <xcb/xinput.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

// Raw presses come to every client that asks for them on the root window,
// whichever window they land on and whoever holds the pointer: nothing is
// taken from the client the press is for. They are asked for on the
// application's own connection, where the server sends each one before the
// press it stands for: a press that closes a menu is told while the menu
// still shows.
class X11PressWatch final : public PressWatch, public QAbstractNativeEventFilter {
public:
    X11PressWatch() {
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        xcb_connection_t* c = x11 ? x11->connection() : nullptr;
        if (!c)
            return;
        const xcb_query_extension_reply_t* input = xcb_get_extension_data(c, &xcb_input_id);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        if (!input || !input->present || !screen)
            return;
        connection_ = c;
        opcode_ = input->major_opcode;
        root_ = screen->root;
    }
    ~X11PressWatch() override {
        if (watching_ && qGuiApp)
            qGuiApp->removeNativeEventFilter(this);
    }

    void setWatching(bool on) override {
        if (on == watching_ || !connection_)
            return;
        if (!select(on) && on) {
            // The toolkit speaks no version of the extension that has raw
            // events on this connection.
            std::fprintf(stderr, "[PressWatch] the display sends no raw presses: presses elsewhere go unnoticed\n");
            connection_ = nullptr;
            return;
        }
        watching_ = on;
        if (on)
            qGuiApp->installNativeEventFilter(this);
        else
            qGuiApp->removeNativeEventFilter(this);
    }
    bool isWatching() const override { return watching_; }
    bool canWatch() const override { return connection_ != nullptr; }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (!watching_ || eventType != "xcb_generic_event_t")
            return false;
        const auto* e = static_cast<const xcb_generic_event_t*>(message);
        if ((e->response_type & 0x7f) != XCB_GE_GENERIC)
            return false;
        const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(e);
        if (ge->extension != opcode_ || ge->event_type != XCB_INPUT_RAW_BUTTON_PRESS)
            return false;
        // Left or right: the wheel's turns are presses of buttons of their own.
        const auto* raw = reinterpret_cast<const xcb_input_raw_button_press_event_t*>(e);
        if (raw->detail != 1 && raw->detail != 3)
            return false;
        const QPoint at = QCursor::pos();
        emit pressed(at, QGuiApplication::topLevelAt(at) != nullptr);
        return false;  // the toolkit has no use for it, and it is not ours to take
    }

private:
    bool select(bool on) {
        struct {
            xcb_input_event_mask_t head;
            uint32_t bits;
        } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, on ? uint32_t(XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS) : 0u};
        xcb_generic_error_t* error =
            xcb_request_check(connection_, xcb_input_xi_select_events_checked(connection_, root_, 1, &mask.head));
        std::free(error);
        return error == nullptr;
    }

    xcb_connection_t* connection_ = nullptr;
    uint8_t opcode_ = 0;
    xcb_window_t root_ = XCB_NONE;
    bool watching_ = false;
};

}  // namespace

PressWatch& PressWatch::shared() {
    static PressWatch* watch = new X11PressWatch;
    return *watch;
}

}  // namespace platform
