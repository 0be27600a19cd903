#pragma once

// The menu-bar program's desktop for the live panel tests: a tray that docks
// its icon, the program on a home of its own, and whether its panel shows
// (asked over the session bus). For programs that run on a desktop of their
// own (tests/app/programs/OwnDesktop.h).

#include "tests/app/programs/SampleVaults.h"
#include "tests/common/TestSupport.h"

#include "platform/Roots.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace paneldesktop {

// Runs the events until `done`, as long as a live desktop may take.
inline bool pumpUntil(const std::function<bool()>& done, int limitMs = 60000) {
    return tw::test::pumpUntil(done, limitMs);
}

// The tray: a bar along the top of the screen that owns the screen's
// system-tray selection and embeds each icon docked in it, from the right.
class Tray {
public:
    ~Tray() {
        if (c_)
            xcb_disconnect(c_);
    }

    bool start(std::string* why) {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_)) {
            *why = "no connection to the display";
            return false;
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        root_ = screen->root;
        width_ = screen->width_in_pixels;
        opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
        const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S0");
        bar_ = xcb_generate_id(c_);
        const uint32_t values[] = {screen->black_pixel, 1 /* override-redirect */,
                                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, bar_, root_, 0, 0, width_, barHeight, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c_, bar_);
        xcb_set_selection_owner(c_, bar_, selection, XCB_CURRENT_TIME);
        xcb_client_message_event_t manager{};
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.format = 32;
        manager.window = root_;
        manager.type = atom("MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = selection;
        manager.data.data32[2] = bar_;
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
        xcb_flush(c_);
        return true;
    }

    // Takes the dock requests that came: each icon goes into the bar, from
    // the right, and is shown. True once one is docked.
    bool docked() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->type == opcode_ && m->window == bar_ && m->data.data32[1] == 0 /* REQUEST_DOCK */)
                    embed(m->data.data32[2]);
            }
            std::free(e);
        }
        return icon_ != XCB_NONE;
    }

    // The middle of the docked icon on the screen.
    int iconX() const { return iconX_ + iconSide / 2; }
    int iconY() const { return 2 + iconSide / 2; }

    // The bar spans the top of the screen, this high.
    static constexpr int barHeight = 28;

private:
    static constexpr int iconSide = 24;

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }

    void embed(xcb_window_t icon) {
        if (icon_ != XCB_NONE)
            return;
        icon_ = icon;
        iconX_ = width_ - 8 - iconSide;
        xcb_reparent_window(c_, icon, bar_, int16_t(iconX_), 2);
        const uint32_t size[] = {iconSide, iconSide};
        xcb_configure_window(c_, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_map_window(c_, icon);
        // The embedder tells the icon it is embedded (XEMBED_EMBEDDED_NOTIFY).
        xcb_client_message_event_t notify{};
        notify.response_type = XCB_CLIENT_MESSAGE;
        notify.format = 32;
        notify.window = icon;
        notify.type = atom("_XEMBED");
        notify.data.data32[0] = XCB_CURRENT_TIME;
        notify.data.data32[1] = 0;
        notify.data.data32[3] = bar_;
        notify.data.data32[4] = 0;
        xcb_send_event(c_, 0, icon, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
        xcb_flush(c_);
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    xcb_window_t bar_ = XCB_NONE;
    xcb_window_t icon_ = XCB_NONE;
    xcb_atom_t opcode_ = XCB_NONE;
    int width_ = 0;
    int iconX_ = 0;
};

// The menu-bar program on a home of its own; ends with the test.
struct Menubar {
    QTemporaryDir home;
    QProcess process;
    QString program = QStringLiteral(TW_MENUBAR_PROGRAM);
    ~Menubar() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(30000)) {
                process.kill();
                process.waitForFinished(30000);
            }
        }
    }
    // `prepare` fills the home before the program starts (it runs with the
    // home's variables set in this process too).
    bool start(bool largeFont = false, const std::function<bool()>& prepare = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString h = home.path() + QStringLiteral("/heim ä");
        env.insert(QStringLiteral("HOME"), h);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), h + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), h + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), h + QStringLiteral("/.cache"));
        env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        env.remove(QStringLiteral("TW_PANEL_WALK"));
        // Two vaults in its registry: the panel shows their tiles, and is
        // then taller than a small screen holds at the larger scale.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            qputenv(name, env.value(QString::fromLatin1(name)).toLocal8Bit());
        platform::Roots::reset();
        if (!sample::writeVaults() || (prepare && !prepare()))
            return false;
        if (largeFont)
            env.insert(QStringLiteral("QT_FONT_DPI"), QStringLiteral("144"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(program, {});
        return process.waitForStarted(60000);
    }
};

inline bool panelShown() {
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("com.quelvo.Tarnwick.Menubar"),
                                       QStringLiteral("/com/quelvo/Tarnwick/Menubar/Panel"),
                                       QStringLiteral("com.quelvo.Tarnwick.Menubar.Panel"), QStringLiteral("IsShown")),
        QDBus::Block, 60000);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

}  // namespace paneldesktop
