/*
 * Pins the values a PanelOptions starts with and shows which of them its constructor adjusts. One
 * test compares a default-made object with its expected values; the other passes out-of-range
 * values through the constructor and then by assignment, since the two paths treat them
 * differently.
 */
#include "app/panels/PanelOptions.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using panels::PanelAnimation;
using panels::PanelOptions;

// The presenter tests lean on some of these defaults too: 900 by 600, for instance, is the size
// they expect of a panel opened without one.
TEST(PanelOptions, MadeWithoutArgumentsHoldsTheDefaults) {
    const PanelOptions o;
    EXPECT_EQ(o.initialSize, QSizeF(900, 600));
    EXPECT_EQ(o.minSize, QSizeF(760, 520));
    EXPECT_EQ(o.cornerRadius, 12);
    EXPECT_TRUE(o.hideTrafficButtons);
    EXPECT_FALSE(o.attachAsChild);
    EXPECT_TRUE(o.centerOverParent);
    EXPECT_TRUE(o.useUtilityMask);
    EXPECT_TRUE(o.forceActivateApp);
    EXPECT_FALSE(o.useResizeOverlay);
    EXPECT_TRUE(o.enableDragging);
    EXPECT_EQ(o.dragBarHeight, 0);
    EXPECT_EQ(o.showAnimation, PanelAnimation::circularReveal(0.48));
    EXPECT_EQ(o.closeAnimation, PanelAnimation::circularReveal(0.28));
    EXPECT_TRUE(o.escToClose);
    EXPECT_TRUE(o.snapToParentEdges);
    EXPECT_TRUE(o.snapToScreenEdges);
    EXPECT_EQ(o.snapThreshold, 8);
    EXPECT_EQ(o.snapInsets, panels::EdgeInsets{});
    EXPECT_EQ(o.circularFeatherWidth, 18);
    EXPECT_EQ(o.circularOvershoot, 32);
    EXPECT_TRUE(o.clearMaskAfterReveal);
    EXPECT_TRUE(o.dragOnEmptySpace);
    EXPECT_TRUE(o.blankDragProtectedRectsInMaterial.empty());
    EXPECT_TRUE(o.blankDragProtectedUnitRects.empty());
    EXPECT_TRUE(o.enableDefaultTopEdgeProtection);
    EXPECT_EQ(o.defaultProtectedTopLeftSize, QSizeF(150, 48));
    EXPECT_EQ(o.defaultProtectedTopRightSize, QSizeF(400, 48));
    EXPECT_TRUE(o.enableDefaultMiddleAndBottomProtection);
    EXPECT_EQ(o.leftDraggableWidth, 220);
    EXPECT_EQ(o.bottomProtectedHeight, 48);
    EXPECT_EQ(o.bottomRightProtectedWidth, 200);
}

TEST(PanelOptions, OnlyBarHeightFeatherAndOvershootAreClampedAndOnlyWhenMade) {
    // The bar height of -5 and the overshoot that is not a number both become 0, while the snap
    // threshold of -3 stays as given and a feather of 4 is already in range.
    const PanelOptions o({.dragBarHeight = -5, .snapThreshold = -3, .circularFeatherWidth = 4,
                          .circularOvershoot = std::nan("")});
    EXPECT_EQ(o.dragBarHeight, 0);
    EXPECT_EQ(o.snapThreshold, -3);
    EXPECT_EQ(o.circularFeatherWidth, 4);
    EXPECT_EQ(o.circularOvershoot, 0);
    EXPECT_EQ(PanelOptions({.circularFeatherWidth = -1}).circularFeatherWidth, 0);
    EXPECT_EQ(PanelOptions({.minSize = {-10, -10}}).minSize, QSizeF(-10, -10));

    PanelOptions later;
    // Assigning to a field skips the constructor, so -5 stays where the constructor would have
    // made it 0.
    later.dragBarHeight = -5;
    EXPECT_EQ(later.dragBarHeight, -5);
    // A plain value: a copy is independent.
    PanelOptions copy = later;
    copy.dragBarHeight = 3;
    EXPECT_EQ(later.dragBarHeight, -5);
}

}  // namespace
