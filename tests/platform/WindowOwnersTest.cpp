#include "platform/WindowOwners.h"
#include "tests/common/LiveDisplay.h"
#include "tests/common/TestSupport.h"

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

TEST(WindowOwners, TheServerNamesTheWindowManagerAndTheWindowsTheirKinds) {
    if (const QString missing = tw::test::LiveDisplay::missingPrograms(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    tw::test::LiveDisplay x;
    ASSERT_TRUE(x.start()) << x.error.constData();
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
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
