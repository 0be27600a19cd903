#include "platform/WindowOwners.h"
#include "tests/common/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <unistd.h>

namespace {

TEST(WindowOwners, OnlyOrdinaryApplicationWindowsNameTheirProcess) {
    struct Case {
        QList<QByteArray> types;
        bool counts;
    };
    const Case cases[] = {
        {{}, true},  // a managed top-level without a type is normal
        {{"_NET_WM_WINDOW_TYPE_NORMAL"}, true},
        {{"_NET_WM_WINDOW_TYPE_DIALOG"}, true},
        {{"_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_NET_WM_WINDOW_TYPE_NORMAL"}, true},
        {{"_NET_WM_WINDOW_TYPE_DOCK"}, false},
        {{"_NET_WM_WINDOW_TYPE_DESKTOP"}, false},
        {{"_NET_WM_WINDOW_TYPE_TOOLBAR"}, false},
        {{"_NET_WM_WINDOW_TYPE_MENU"}, false},
        {{"_NET_WM_WINDOW_TYPE_UTILITY"}, false},
        {{"_NET_WM_WINDOW_TYPE_SPLASH"}, false},
        {{"_NET_WM_WINDOW_TYPE_NOTIFICATION"}, false},
        {{"_NET_WM_WINDOW_TYPE_TOOLTIP"}, false},
        // The first standard type decides; the fallbacks after it do not.
        {{"_NET_WM_WINDOW_TYPE_DOCK", "_NET_WM_WINDOW_TYPE_NORMAL"}, false},
        // Only types of its own, or one whose name could not be read.
        {{"_QUELVO_WINDOW_TYPE_LEISTE"}, false},
        {{""}, false},
    };
    for (const Case& c : cases) {
        platform::ClientWindows windows;
        windows.windows = {{4242, c.types}};
        EXPECT_EQ(platform::applicationWindowOwners(windows).contains(4242), c.counts)
            << QByteArrayList(c.types).join(',').constData();
    }
}

TEST(WindowOwners, TheWindowManagerAndUnknownProcessesOwnNothing) {
    platform::ClientWindows windows;
    const QList<QByteArray> normal{"_NET_WM_WINDOW_TYPE_NORMAL"};
    // A process with a dock and an ordinary window still owns the latter.
    windows.windows = {{10, {"_NET_WM_WINDOW_TYPE_DOCK"}}, {10, normal}, {11, normal}, {0, normal}, {1, normal},
                       {12, {"_NET_WM_WINDOW_TYPE_DOCK"}}};
    windows.windowManagerPid = 11;
    EXPECT_EQ(platform::applicationWindowOwners(windows), QSet<int>{10});
    windows.windowManagerPid = 0;
    EXPECT_EQ(platform::applicationWindowOwners(windows), (QSet<int>{10, 11}));
}

// A display of its own (Xvfb) run by a real window manager (openbox).
class LiveDisplay {
public:
    LiveDisplay() = default;
    LiveDisplay(const LiveDisplay&) = delete;
    LiveDisplay& operator=(const LiveDisplay&) = delete;
    ~LiveDisplay() {
        if (connection)
            xcb_disconnect(connection);
        for (QProcess* p : {&wm, &server}) {
            p->kill();
            p->waitForFinished(60000);
        }
    }

    // Starts the server and connects. False with the reason in `error`.
    bool start(const QString& xvfb) {
        // The server picks a free display and writes its number once it
        // accepts clients.
        server.start(xvfb, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                            QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                            QStringLiteral("640x480x24")});
        QByteArray number;
        while (!number.endsWith('\n')) {
            if (!server.waitForReadyRead(60000))
                return fail("the X server gave no display number");
            number += server.readAllStandardOutput();
        }
        display = ":" + number.trimmed();
        connection = xcb_connect(display.constData(), nullptr);
        if (xcb_connection_has_error(connection))
            return fail("no connection to " + display);
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        return true;
    }

    // Starts the window manager. It takes the windows already shown when it
    // has set itself up, so no map request races its start.
    bool startWindowManager(const QString& openbox) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        wm.setProcessEnvironment(env);
        wm.start(openbox, {QStringLiteral("--sm-disable")});
        if (!wm.waitForStarted(60000))
            return fail("the window manager did not start");
        return true;
    }

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_NONE);
        std::free(r);
        return a;
    }

    QByteArray property(xcb_window_t window, xcb_atom_t name) {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
        QByteArray value;
        if (r && r->type != XCB_NONE)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        std::free(r);
        return value;
    }

    // A mapped top-level window with these properties.
    xcb_window_t window(uint32_t pid, const QByteArray& machine, const QList<QByteArray>& types) {
        const xcb_window_t w = xcb_generate_id(connection);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, w, root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                            uint32_t(machine.size()), machine.constData());
        if (!types.isEmpty()) {
            std::vector<xcb_atom_t> atoms;
            for (const QByteArray& type : types)
                atoms.push_back(atom(type.constData()));
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                                uint32_t(atoms.size()), atoms.data());
        }
        xcb_map_window(connection, w);
        xcb_flush(connection);
        return w;
    }

    QProcess server, wm;
    QByteArray display, error;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;

private:
    bool fail(const QByteArray& why) {
        error = why;
        return false;
    }
};

TEST(WindowOwners, TheServerNamesTheWindowManagerAndTheWindowsTheirKinds) {
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
    if (xvfb.isEmpty() || openbox.isEmpty())
        GTEST_SKIP() << "needs Xvfb and openbox";
    LiveDisplay x;
    ASSERT_TRUE(x.start(xvfb)) << x.error.constData();
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const QList<xcb_window_t> made{
        x.window(4242, host, {"_NET_WM_WINDOW_TYPE_NORMAL"}),
        x.window(4343, host, {"_NET_WM_WINDOW_TYPE_DOCK"}),
        x.window(4444, host, {}),
        x.window(4545, "anderswo", {"_NET_WM_WINDOW_TYPE_NORMAL"}),
    };
    ASSERT_TRUE(x.startWindowManager(openbox)) << x.error.constData();
    const int wmPid = int(x.wm.processId());
    const xcb_atom_t clientList = x.atom("_NET_CLIENT_LIST");
    const xcb_atom_t check = x.atom("_NET_SUPPORTING_WM_CHECK");
    ASSERT_TRUE(tw::test::pumpUntil(
        [&] {
            const QByteArray list = x.property(x.root, clientList);
            const auto* ids = reinterpret_cast<const xcb_window_t*>(list.constData());
            const QList<xcb_window_t> listed(ids, ids + list.size() / 4);
            return x.property(x.root, check).size() == 4 &&
                   std::all_of(made.begin(), made.end(), [&](xcb_window_t w) { return listed.contains(w); });
        },
        60000))
        << "the window manager did not take the windows";

    const platform::ClientWindows windows = platform::x11ClientWindows(x.connection);
    // The server, not a property the window manager may leave out, names
    // the owner of the check window.
    EXPECT_EQ(windows.windowManagerPid, wmPid);
    QHash<int, QList<QByteArray>> typesByPid;
    for (const platform::ClientWindow& w : windows.windows)
        typesByPid.insert(w.pid, w.types);
    EXPECT_EQ(typesByPid.value(4242), QList<QByteArray>{"_NET_WM_WINDOW_TYPE_NORMAL"});
    EXPECT_EQ(typesByPid.value(4343), QList<QByteArray>{"_NET_WM_WINDOW_TYPE_DOCK"});
    EXPECT_TRUE(typesByPid.contains(4444) && typesByPid.value(4444).isEmpty());
    // Another machine's pid says nothing of ours.
    EXPECT_FALSE(typesByPid.contains(4545));
    EXPECT_TRUE(typesByPid.contains(0));
    EXPECT_EQ(platform::applicationWindowOwners(windows), (QSet<int>{4242, 4444}));
}

}  // namespace
