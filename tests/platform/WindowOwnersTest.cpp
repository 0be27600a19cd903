#include "platform/WindowOwners.h"

#include <gtest/gtest.h>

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

}  // namespace
