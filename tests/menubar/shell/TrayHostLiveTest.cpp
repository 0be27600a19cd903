// The menu-bar program on a display of its own whose tray host starts after
// it, as a panel does at login: the status item docks once the host is up.

#include "tests/common/LiveDisplay.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// A process of the test's that ends with the test.
struct Started {
    QProcess process;
    QByteArray errors;
    ~Started() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(60000);
        }
    }
    bool said(const QByteArray& text) {
        errors += process.readAllStandardError();
        return errors.contains(text);
    }
};

// The tray host's side of the system-tray protocol: it owns the screen's
// tray selection, says so to every client, and takes dock requests.
struct TrayHost {
    tw::test::LiveDisplay& x;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t opcode = XCB_NONE;

    void start() {
        opcode = x.atom("_NET_SYSTEM_TRAY_OPCODE");
        const xcb_atom_t selection = x.atom("_NET_SYSTEM_TRAY_S0");
        window = xcb_generate_id(x.connection);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x.connection)).data;
        xcb_create_window(x.connection, XCB_COPY_FROM_PARENT, window, x.root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_set_selection_owner(x.connection, window, selection, XCB_CURRENT_TIME);
        xcb_client_message_event_t manager{};
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.format = 32;
        manager.window = x.root;
        manager.type = x.atom("MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = selection;
        manager.data.data32[2] = window;
        xcb_send_event(x.connection, 0, x.root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
        xcb_flush(x.connection);
    }

    // The window of the first dock request that came; none yet.
    xcb_window_t docked = XCB_NONE;
    bool dockRequested() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(x.connection)) {
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->type == opcode && m->window == window && m->data.data32[1] == 0 /* REQUEST_DOCK */)
                    docked = m->data.data32[2];
            }
            std::free(e);
        }
        return docked != XCB_NONE;
    }
};

TEST(MenubarTrayHost, TheStatusItemDocksInATrayHostThatStartsAfterTheApplication) {
    if (const QString missing = tw::test::LiveDisplay::missingPrograms(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    const QString busDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (busDaemon.isEmpty())
        GTEST_SKIP() << "needs dbus-daemon";
    tw::test::FixtureTree home;
    tw::test::LiveDisplay x;
    ASSERT_TRUE(x.start()) << x.error.constData();

    // A session bus of its own, with no StatusNotifierWatcher on it: the
    // program docks as XEmbed tray icons do.
    Started bus;
    const QString socket = home.path(QStringLiteral("bus"));
    bus.process.start(busDaemon, {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                                  QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:path=") + socket});
    QByteArray address;
    ASSERT_TRUE(tw::test::pumpUntil([&] {
        address += bus.process.readAllStandardOutput();
        return address.endsWith('\n') || bus.process.state() == QProcess::NotRunning;
    }, 60000));
    ASSERT_TRUE(address.endsWith('\n')) << "the bus did not start";

    QProcessEnvironment env = x.environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address.trimmed()));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("HOME"), home.folder(QStringLiteral("heim ä")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.folder(QStringLiteral("heim ä/.config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.folder(QStringLiteral("heim ä/.local/share")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.folder(QStringLiteral("heim ä/.cache")));
    const QString runtime = home.folder(QStringLiteral("laufzeit"));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    Started menubar;
    menubar.process.setProcessEnvironment(env);
    menubar.process.start(QStringLiteral(TW_MENUBAR_PROGRAM), {});
    // It says so once it made its item without a tray and watches for one.
    ASSERT_TRUE(tw::test::pumpUntil([&] {
        return menubar.said("no tray host") || menubar.process.state() == QProcess::NotRunning;
    }, 60000)) << menubar.errors.constData();
    ASSERT_EQ(menubar.process.state(), QProcess::Running) << menubar.errors.constData();

    TrayHost tray{x};
    tray.start();
    EXPECT_TRUE(tw::test::pumpUntil([&] { return tray.dockRequested(); }, 60000))
        << "no dock request came: " << menubar.errors.constData();
    EXPECT_EQ(menubar.process.state(), QProcess::Running) << menubar.errors.constData();
}

}  // namespace
