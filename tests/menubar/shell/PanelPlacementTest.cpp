#include "menubar/shell/MenubarPanel.h"

#include <gtest/gtest.h>

using menubarpanel::place;
using menubarpanel::Placement;
using panels::Rect;

TEST(MenubarPanelPlacement, UnderTheStatusItemInsideTheVisibleFrame) {
    const Rect screen{0, 0, 1440, 875};
    struct Case {
        const char* what;
        Rect anchor;
        double fitting;
        Placement expected;
    };
    const Case cases[] = {
        {"left-aligned", {300, 880, 20, 16}, 400, {{294, 469, 466, 400}, PopoverAlign::left}},
        {"too far right: right-aligned", {1300, 880, 20, 16}, 400, {{848, 469, 466, 400}, PopoverAlign::right}},
        {"clamped at the left edge counts as right", {2, 880, 20, 16}, 400, {{6, 469, 466, 400}, PopoverAlign::right}},
        {"short content is 140 high", {300, 880, 20, 16}, 100, {{294, 729, 466, 140}, PopoverAlign::left}},
        {"tall content is 560 high", {300, 880, 20, 16}, 1000, {{294, 309, 466, 560}, PopoverAlign::left}},
        {"300 stays 300", {300, 880, 20, 16}, 300, {{294, 569, 466, 300}, PopoverAlign::left}},
        // A tray at the bottom of the screen: the panel opens above it.
        {"bottom tray", {300, 0, 20, 24}, 400, {{294, 32, 466, 400}, PopoverAlign::left}},
    };
    for (const Case& c : cases) {
        const Rect visible = c.anchor.y < 100 ? Rect{0, 24, 1440, 876} : screen;
        EXPECT_EQ(place(c.anchor, c.fitting, visible), c.expected) << c.what;
    }
    // Above a bottom tray, tall content on a short screen: the panel keeps
    // inside the visible frame, its margins too (the content scrolls).
    const Placement tall = place({300, 0, 20, 24}, 900, {0, 24, 1440, 500});
    EXPECT_EQ(tall.frame.y, 24 + 6);
    EXPECT_EQ(tall.frame.height, 500 - 12);
    // Content that cannot be shown in 560 (a large desktop font) gets the
    // height it needs, as far as the visible frame allows.
    EXPECT_EQ(place({300, 880, 20, 16}, 700, screen, 640).frame.height, 640);
    EXPECT_EQ(place({300, 880, 20, 16}, 1400, screen, 1200).frame.height, 875 - 12);
    EXPECT_EQ(place({300, 880, 20, 16}, 400, screen, 380).frame.height, 400);
    // A small screen with a dock: never past the visible frame, whatever
    // the content would like.
    const Placement small = place({960, 578, 22, 22}, 531, {0, 48, 1024, 524}, 500);
    EXPECT_EQ(small.frame.height, 524 - 12);
    EXPECT_EQ(small.frame.y, 48 + 6);
}

TEST(MenubarPanelPlacement, TheScreenOfTheStatusItem) {
    const panels::ScreenFrames left{{0, 0, 1440, 900}, {0, 0, 1440, 875}};
    const panels::ScreenFrames right{{1440, 0, 1920, 1080}, {1440, 0, 1920, 1050}};
    const std::vector<panels::ScreenFrames> screens{left, right};
    // Inside a visible frame; on a screen's tray (outside its visible frame);
    // on no screen at all: the main screen; and with no screens, zero.
    EXPECT_EQ(menubarpanel::visibleFrameFor({2000, 500, 20, 20}, screens, left), right.visibleFrame);
    EXPECT_EQ(menubarpanel::visibleFrameFor({2000, 1060, 20, 16}, screens, left), right.visibleFrame);
    EXPECT_EQ(menubarpanel::visibleFrameFor({-500, -500, 20, 16}, screens, right), right.visibleFrame);
    EXPECT_EQ(menubarpanel::visibleFrameFor({10, 10, 20, 16}, {}, std::nullopt), Rect{});
}
