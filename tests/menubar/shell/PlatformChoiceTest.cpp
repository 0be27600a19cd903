/*
 * Checks by table which session environments make clipboardPlatformRequest ask for Qt's xcb
 * platform, and which leave the platform choice alone.
 */
#include "menubar/shell/PlatformChoice.h"

#include <gtest/gtest.h>

TEST(ClipboardPlatform, X11WhereWaylandWouldDenyBackgroundReads) {
    struct Case {
        SessionEnvironment env;
        // No value means that nothing is requested, as when the session is already X11 or a
        // platform was named beforehand.
        std::optional<QByteArray> expected;
    };
    const Case cases[] = {
        {{"", ":0", "wayland-0", "wayland"}, QByteArray("xcb")},
        {{"", ":0", "", "wayland"}, QByteArray("xcb")},
        {{"", ":0", "wayland-0", ""}, QByteArray("xcb")},
        {{"", ":0", "", "x11"}, std::nullopt},              // already X11
        {{"", "", "wayland-0", "wayland"}, std::nullopt},   // no X server to ask for
        {{"wayland", ":0", "wayland-0", "wayland"}, std::nullopt},  // the person's choice stands
        {{"offscreen", "", "", ""}, std::nullopt},
    };
    // The rows carry no names, so a failure prints the four environment fields to identify its
    // row.
    for (const Case& c : cases)
        EXPECT_EQ(clipboardPlatformRequest(c.env), c.expected)
            << c.env.qpaPlatform.constData() << "|" << c.env.display.constData() << "|"
            << c.env.waylandDisplay.constData() << "|" << c.env.sessionType.constData();
}
