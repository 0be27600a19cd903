/*
 * Checks which processes count as owners of application windows on an X display, and how a single
 * window is asked to close. The first two tests pass made-up lists to applicationWindowOwners();
 * the others start a display, read it with x11ClientWindows() and hand window and process numbers
 * to askToClose(). Windows are found through the list on the root window, so that list has to be
 * in place before anything is read. A window's process is the one the X server reports, not the
 * one the window claims.
 */
#include "platform/WindowOwners.h"
#include "tests/common/LiveDisplay.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>
#include <utility>

#include <unistd.h>

namespace {

TEST(WindowOwners, OnlyOrdinaryApplicationWindowsNameTheirProcess) {
    struct Case {
        QList<QByteArray> types;
        bool counts;
    };
    // Types outside the standard are passed over: with the KDE override first, the NORMAL after it
    // decides. An empty list counts as normal, but a list that holds no standard type does not.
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
        // One window of one process per row, so the presence of 4242 in the result shows how its
        // types were judged.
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
    // Process 11 now drops out as the window manager, 0 and 1 never count, and 12 has only a dock.
    // That leaves 10, through its second window.
    windows.windowManagerPid = 11;
    EXPECT_EQ(platform::applicationWindowOwners(windows), QSet<int>{10});
    // Zero means that no window manager process is known, so 11 becomes an ordinary owner.
    windows.windowManagerPid = 0;
    EXPECT_EQ(platform::applicationWindowOwners(windows), (QSet<int>{10, 11}));
}

TEST(WindowOwners, TheServerNamesTheWindowManagerAndTheWindowsTheirKinds) {
    if (const QString missing = tw::test::LiveDisplay::missingPrograms(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    tw::test::LiveDisplay x;
    ASSERT_TRUE(x.start()) << x.error.constData();
    // One byte less than the array, so the name stays zero-terminated even if it is cut off.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // Process numbers and hosts are only claims here. This process makes all four windows, so the
    // server reports its number for the first three, and the fourth, naming another machine, must
    // come out as 0.
    const QList<xcb_window_t> made{
        x.window(4242, host, {"_NET_WM_WINDOW_TYPE_NORMAL"}),
        x.window(4343, host, {"_NET_WM_WINDOW_TYPE_DOCK"}),
        x.window(4444, host, {}),
        x.window(4545, "anderswo", {"_NET_WM_WINDOW_TYPE_NORMAL"}),
    };
    ASSERT_TRUE(x.startWindowManager()) << x.error.constData();
    const int wmPid = int(x.wm.processId());
    const xcb_atom_t clientList = x.atom("_NET_CLIENT_LIST");
    const xcb_atom_t check = x.atom("_NET_SUPPORTING_WM_CHECK");
    // The window manager sets these properties some time after it starts. Waiting for all four
    // windows, and for a check property of 4 bytes, which is one window id, keeps the read below
    // from meeting a half-filled list.
    ASSERT_TRUE(tw::test::pumpUntil(
        [&] {
            const QByteArray list = x.property(x.root, clientList);
            // The property is an array of 32-bit ids: four windows make 16 bytes, and 16 / 4 gives
            // 4 entries. An empty property gives an empty list, and the wait goes on.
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
    // And the process of each window: the test's, whatever number the
    // window claims; another machine's window is none of ours.
    const int self = int(::getpid());
    // Looked up by id, so the comparison depends neither on the order of the list nor on further
    // windows in it.
    QHash<xcb_window_t, platform::ClientWindow> byId;
    for (const platform::ClientWindow& w : windows.windows)
        byId.insert(w.id, w);
    // Kept in the order of made, because the loop below uses one index for both.
    const QList<std::pair<int, QList<QByteArray>>> expected{
        {self, {"_NET_WM_WINDOW_TYPE_NORMAL"}}, {self, {"_NET_WM_WINDOW_TYPE_DOCK"}}, {self, {}},
        {0, {"_NET_WM_WINDOW_TYPE_NORMAL"}}};
    for (qsizetype i = 0; i < made.size(); ++i) {
        ASSERT_TRUE(byId.contains(made[i])) << i;
        EXPECT_EQ(byId[made[i]].pid, expected[i].first) << i;
        EXPECT_EQ(byId[made[i]].types, expected[i].second) << i;
    }
    // The normal and the untyped window both lead to this process. The dock does not count, and
    // the foreign window has no process to name.
    EXPECT_EQ(platform::applicationWindowOwners(windows), QSet<int>{self});
}

// A client of its own on the display: its windows, and the requests that
// reach them.
struct Client {
    // xcb_connect returns an object even when it fails; the failure shows only through
    // xcb_connection_has_error(), which nextDeleteRequest() asks.
    explicit Client(const QByteArray& display) : c(xcb_connect(display.constData(), nullptr)) {}
    // Disconnecting also makes the server destroy the windows created here, so a Client has to
    // outlive their use.
    ~Client() { xcb_disconnect(c); }
    // A copy would disconnect the same connection a second time.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Creates and maps a top-level window and returns its id. pid is stored only as the window's
    // claim, and takesDelete decides whether it announces WM_DELETE_WINDOW, without which it
    // cannot be asked to close. The atoms are looked up through x but used on this connection,
    // which works because atoms belong to the server, not to a connection.
    xcb_window_t window(tw::test::LiveDisplay& x, uint32_t pid, const QByteArray& title, bool takesDelete) {
        const xcb_window_t w = xcb_generate_id(c);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, x.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                            uint32_t(qstrlen(host)), host);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, x.atom("_NET_WM_NAME"), x.atom("UTF8_STRING"), 8,
                            uint32_t(title.size()), title.constData());
        // WM_CLASS holds two zero-terminated strings in a row. sizeof counts both with their
        // zeros, 6 + 11 = 17 bytes, where a string length would stop after "notiz".
        const char wmClass[] = "notiz\0Notizblock";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
        if (takesDelete) {
            const xcb_atom_t del = x.atom("WM_DELETE_WINDOW");
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, x.atom("WM_PROTOCOLS"), XCB_ATOM_ATOM, 32, 1, &del);
        }
        xcb_map_window(c, w);
        // Requests wait in a buffer on this side until flushed, so the server might otherwise not
        // know the window when the test uses its id.
        xcb_flush(c);
        return w;
    }

    // The next request to close one of our windows: the window and the time
    // it carries.
    std::optional<std::pair<xcb_window_t, uint32_t>> nextDeleteRequest(tw::test::LiveDisplay& x) {
        const xcb_atom_t protocols = x.atom("WM_PROTOCOLS"), del = x.atom("WM_DELETE_WINDOW");
        std::optional<std::pair<xcb_window_t, uint32_t>> found;
        tw::test::pumpUntil(
            [&] {
                // Empties the whole queue on each pass and keeps only the first match. Every event
                // has to be freed, matching or not.
                while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
                    // In a WM_PROTOCOLS message data32[0] names the protocol and data32[1] holds
                    // the time.
                    const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(e);
                    // The top bit marks an event that a client sent, as these messages are, so it
                    // is masked off before the type is compared.
                    if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE && m->type == protocols &&
                        m->data.data32[0] == del && !found)
                        found = std::make_pair(m->window, m->data.data32[1]);
                    std::free(e);
                }
                // A broken connection ends the wait early, and the caller gets an empty optional
                // if nothing was found.
                return found.has_value() || xcb_connection_has_error(c);
            },
            60000);
        return found;
    }

    xcb_connection_t* c;
};

TEST(WindowOwners, AWindowIsAskedToCloseThroughTheWindowManagerElseDirectlyAndOnlyWhileItIsTheProcesss) {
    if (const QString missing = tw::test::LiveDisplay::missingPrograms(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    tw::test::LiveDisplay x;
    ASSERT_TRUE(x.start()) << x.error.constData();
    // Declared after x and therefore destroyed first, while x still exists.
    Client client(x.display);
    const xcb_window_t editor = client.window(x, 4242, "Notiz – ungespeichert", true);
    const xcb_window_t bare = client.window(x, 4242, "ohne Protokoll", false);
    const xcb_window_t unlisted = client.window(x, 4242, "nicht gelistet", true);

    // A window manager that lists windows but closes none: here the list
    // is set by hand.
    const xcb_window_t listed[] = {editor, bare};
    // The third window is left out. It exists and takes WM_DELETE_WINDOW, so what sets it apart
    // from editor is its absence from the list.
    xcb_change_property(x.connection, XCB_PROP_MODE_REPLACE, x.root, x.atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32, 2,
                        listed);
    xcb_flush(x.connection);
    const platform::ClientWindows windows = platform::x11ClientWindows(x.connection);
    EXPECT_TRUE(windows.listed);
    ASSERT_EQ(windows.windows.size(), 2);
    EXPECT_EQ(windows.windows[0].id, editor);
    EXPECT_EQ(windows.windows[0].title, QStringLiteral("Notiz – ungespeichert"));
    EXPECT_EQ(windows.windows[0].classes, (QList<QByteArray>{"notiz", "Notizblock"}));

    // The windows are this process's, as the server knows, not the number
    // they claim.
    const int self = int(::getpid());
    EXPECT_EQ(windows.windows[0].pid, self);
    // 4242 is merely the number that editor claims. A process that does not own the window gets
    // the same answer as a window that is not in the list.
    EXPECT_EQ(platform::askToClose(x.connection, editor, 4242), platform::CloseRequest::notListed);
    EXPECT_EQ(platform::askToClose(x.connection, unlisted, self), platform::CloseRequest::notListed);
    EXPECT_EQ(platform::askToClose(x.connection, bare, self), platform::CloseRequest::cannotAsk);
    // No window manager is running yet to pass the request on, so the message goes straight to the
    // window.
    EXPECT_EQ(platform::askToClose(x.connection, editor, self), platform::CloseRequest::toTheWindow);
    auto request = client.nextDeleteRequest(x);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->first, editor);
    // XCB_CURRENT_TIME is 0 and names no particular moment; the request has to carry a real time.
    EXPECT_NE(request->second, uint32_t(XCB_CURRENT_TIME));

    // A real window manager: it is asked, and it asks the window.
    xcb_delete_property(x.connection, x.root, x.atom("_NET_CLIENT_LIST"));
    xcb_flush(x.connection);
    ASSERT_TRUE(x.startWindowManager()) << x.error.constData();
    // The list set by hand was deleted before the start, so finding editor here means that the
    // window manager listed it.
    ASSERT_TRUE(tw::test::pumpUntil([&] { return x.clients().contains(editor); }, 60000));
    EXPECT_EQ(platform::askToClose(x.connection, editor, self), platform::CloseRequest::throughWindowManager);
    // The window manager passes the request on as the same WM_DELETE_WINDOW message, so the
    // client's side is checked as before.
    request = client.nextDeleteRequest(x);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->first, editor);
    // Without a window manager's list nobody knows whose windows are whose.
    x.wm.kill();
    // Waits until the process is gone, since a window manager still running could write the list
    // again after the deletion below.
    x.wm.waitForFinished(60000);
    // A property on the root window outlives the client that set it, so the list does not vanish
    // with the window manager.
    xcb_delete_property(x.connection, x.root, x.atom("_NET_CLIENT_LIST"));
    xcb_flush(x.connection);
    EXPECT_FALSE(platform::x11ClientWindows(x.connection).listed);
}

}  // namespace
