/*
 * Checks the calculations behind the panels with plain numbers: protected drag areas, snapping,
 * centring, fitting, conversion to Qt and reading a stored size. The overlay tests add real
 * widgets, to show that hit testing, Qt's mouse routing and dragging agree with the calculated
 * rectangles. Rectangles and points in the panels' own types have their origin at the bottom left
 * with y growing upwards, so the top strip of a view 700 high starts at 652. Qt's types count
 * downwards from the top.
 */
#include "app/panels/GenericPanelController.h"
#include "app/panels/PanelGeometry.h"
#include "app/panels/PanelViews.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

using namespace panels;

// Compares each component with a small tolerance, because the results come from floating-point
// arithmetic. A failure is reported at a line in this helper, so the text in what is needed to
// tell which call it came from.
void expectRect(const Rect& actual, const Rect& expected, const char* what) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-9) << what;
    EXPECT_NEAR(actual.width, expected.width, 1e-9) << what;
    EXPECT_NEAR(actual.height, expected.height, 1e-9) << what;
}

TEST(PanelGeometry, ProtectedRectanglesOfTheDragOverlay) {
    const BlankDragProtection defaults;
    // For 1000 x 700 the top strip starts at 700 - 48 = 652, with corners 150 and 400 wide. The
    // middle band fills 48 to 652, and the bottom right corner is 200 wide. What stays draggable
    // is x from 150 to 600 at the top and from 0 to 800 at the bottom. The order of the result is
    // part of the check.
    EXPECT_EQ(blankDragProtectedRects(defaults, 1000, 700),
              (std::vector<Rect>{{0, 652, 150, 48}, {600, 652, 400, 48}, {0, 48, 1000, 604}, {800, 0, 200, 48}}));
    // 80 high is not above 48 + 48: no middle band.
    EXPECT_EQ(blankDragProtectedRects(defaults, 1000, 80),
              (std::vector<Rect>{{0, 32, 150, 48}, {600, 32, 400, 48}, {800, 0, 200, 48}}));

    BlankDragProtection unit;
    // Unit rectangles are scaled by the view's size: 0.5 * 1000 = 500, 0.5 * 700 = 350, and the
    // quarters give 250 and 175. Rectangles given in points are used unchanged and come first in
    // the result. With both defaults off, nothing else is added.
    unit.protectedUnitRects = {{0.5, 0.5, 0.25, 0.25}};
    unit.protectedRectsMaterial = {{1, 2, 3, 4}};
    unit.enableDefaultTopEdgeProtection = false;
    unit.enableDefaultMiddleAndBottomProtection = false;
    EXPECT_EQ(blankDragProtectedRects(unit, 1000, 700), (std::vector<Rect>{{1, 2, 3, 4}, {500, 350, 250, 175}}));

    BlankDragProtection noTop;
    // Without the top strip, the middle band reaches up to the view's upper edge: 700 - 48 = 652
    // high.
    noTop.enableDefaultTopEdgeProtection = false;
    EXPECT_EQ(blankDragProtectedRects(noTop, 1000, 700), (std::vector<Rect>{{0, 48, 1000, 652}, {800, 0, 200, 48}}));

    BlankDragProtection negativeBottom;
    // A negative height counts as zero. The bottom corner disappears and the middle band starts at
    // 0, so the two top corners and one band remain.
    negativeBottom.bottomProtectedHeight = -10;
    const auto rects = blankDragProtectedRects(negativeBottom, 1000, 700);
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[2], (Rect{0, 0, 1000, 652}));

    BlankDragProtection negativeCorner;
    // A corner with negative width is left out altogether and does not become a rectangle that
    // reaches the wrong way.
    negativeCorner.bottomRightProtectedWidth = -1;
    EXPECT_EQ(blankDragProtectedRects(negativeCorner, 1000, 700).size(), 3u);
}

// A material view with content and the drag overlay on top, as a panel has.
struct OverlayFixture {
    // The overlay is created after the content, so it lies above it. Showing the window and
    // running the events lets the layout give the material its real size before a test measures
    // anything.
    OverlayFixture() {
        window.resize(1000, 700);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(&material);
        content = new QLabel(QStringLiteral("content"), &material);
        content->setGeometry(0, 0, 1000, 700);
        overlay = new BlankDragOverlay(&material);
        overlay->setGeometry(0, 0, 1000, 700);
        window.show();
        QApplication::processEvents();
    }
    // Must stay declared before material. The layout makes material a child of window, and members
    // are destroyed in reverse order, so material detaches itself first. The other way round,
    // window would delete a member that it did not allocate. The label and the overlay belong to
    // material.
    QWidget window;
    QWidget material;
    QLabel* content = nullptr;
    BlankDragOverlay* overlay = nullptr;
};

TEST(BlankDragOverlay, HitTestAndRoutingFollowTheProtectedRectangles) {
    OverlayFixture f;
    // No probe view: no point is taken, and presses go to the content.
    for (Point p : {Point{300, 680}, Point{500, 300}, Point{0, 0}})
        EXPECT_EQ(f.overlay->hitTest(p), nullptr);
    EXPECT_TRUE(f.overlay->testAttribute(Qt::WA_TransparentForMouseEvents));

    f.overlay->setProbeView(&f.material);
    // One point for each region, then points on the borders. The left corner ends just before x =
    // 150, and y = 652 already belongs to the top strip and no longer to the middle band.
    struct Case {
        Point p;
        bool draggable;
    } cases[] = {
        {{300, 680}, true},  {{100, 20}, true},   {{500, 300}, false},  {{900, 20}, false},
        {{149.9, 680}, false}, {{150, 680}, true}, {{500, 652}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(f.overlay->hitTest(c.p) == f.overlay, c.draggable) << c.p.x << "," << c.p.y;
        // Only whole coordinates can be turned into a pixel, so 149.9 is left out. A pixel row
        // covers the point above its lower edge, hence the extra 1: y = 652 becomes row 700 - 652
        // - 1 = 47, the last of the 48 rows in the top strip.
        if (c.p.x == std::floor(c.p.x)) {
            // The same answer from Qt's own routing (y down there).
            QWidget* routed = f.material.childAt(QPoint(int(c.p.x), int(700 - c.p.y - 1)));
            EXPECT_EQ(routed == f.overlay, c.draggable) << c.p.x << "," << c.p.y;
        }
    }
    // The probe view grows: the mask follows.
    f.window.resize(1000, 80);
    QApplication::processEvents();
    // At a height of 80 the top strip starts at 32 and there is no middle band, so (500, 40) lies
    // between all the protected corners.
    EXPECT_EQ(f.overlay->hitTest({500, 40}), f.overlay);
}

TEST(BlankDragOverlay, OnlyALeftPressDragsThePanel) {
    KeyPanel panel(true);
    panel.setGeometry(100, 100, 1000, 700);
    auto* layout = new QVBoxLayout(&panel);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* material = new QWidget;
    layout->addWidget(material);
    auto* overlay = new BlankDragOverlay(material);
    overlay->setGeometry(0, 0, 1000, 700);
    overlay->setProbeView(material);
    panel.show();
    QApplication::processEvents();
    const QPoint start = panel.pos();
    // The position is mapped when each event is sent. The panel has already moved by (40, 30) at
    // the release, which therefore arrives that much further on. The expected final position shows
    // that the release ends the drag without moving the panel again.
    auto send = [&](QEvent::Type type, Qt::MouseButton button, QPoint at) {
        QMouseEvent e(type, at, overlay->mapToGlobal(at), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button), Qt::NoModifier);
        QApplication::sendEvent(overlay, &e);
    };
    // A right press must not start a drag, and the move that follows it with the button held must
    // not be taken for one.
    send(QEvent::MouseButtonPress, Qt::RightButton, {300, 20});
    send(QEvent::MouseMove, Qt::RightButton, {340, 50});
    EXPECT_EQ(panel.pos(), start);
    EXPECT_FALSE(panel.isFollowingMouse());

    // Connected before the left drag and compared after it: a complete drag reports its end
    // exactly once.
    int ended = 0;
    QObject::connect(&panel, &KeyPanel::moveEnded, [&] { ++ended; });
    send(QEvent::MouseButtonPress, Qt::LeftButton, {300, 20});
    EXPECT_TRUE(panel.isFollowingMouse());
    send(QEvent::MouseMove, Qt::LeftButton, {340, 50});
    send(QEvent::MouseButtonRelease, Qt::LeftButton, {340, 50});
    EXPECT_EQ(panel.pos(), start + QPoint(40, 30));
    EXPECT_EQ(ended, 1);
}

TEST(ResizeCursorOverlay, EdgeStripsOfTheWindowAndNoClicks) {
    KeyPanel panel(true);
    panel.resize(400, 300);
    auto* material = new QWidget(&panel);
    material->setGeometry(0, 0, 200, 100);  // the window's size counts, not the parent's
    auto* overlay = new ResizeCursorOverlay(material);
    // The strips are 10 wide and run along the window of 400 x 300, so the far ones start at 390
    // and 290. They overlap in the corners.
    const auto rects = overlay->cursorRects();
    ASSERT_EQ(rects.size(), 4u);
    EXPECT_EQ(rects[0].rect, (Rect{0, 0, 10, 300}));
    EXPECT_EQ(rects[1].rect, (Rect{390, 0, 10, 300}));
    EXPECT_EQ(rects[2].rect, (Rect{0, 0, 400, 10}));
    EXPECT_EQ(rects[3].rect, (Rect{0, 290, 400, 10}));
    EXPECT_EQ(rects[0].shape, Qt::SizeHorCursor);
    EXPECT_EQ(rects[3].shape, Qt::SizeVerCursor);
    EXPECT_EQ(overlay->cursorAt({5, 150}), Qt::SizeHorCursor);
    EXPECT_EQ(overlay->cursorAt({200, 295}), Qt::SizeVerCursor);
    EXPECT_EQ(overlay->cursorAt({200, 150}), std::nullopt);
    // Even inside a strip, the overlay takes no clicks. It only supplies cursors, and presses have
    // to reach what lies beneath.
    EXPECT_EQ(overlay->hitTest({5, 5}), nullptr);
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));

    QWidget plain;
    plain.resize(120, 80);
    auto* inPlain = new ResizeCursorOverlay(&plain);
    EXPECT_EQ(inPlain->cursorRects()[1].rect, (Rect{110, 0, 10, 80}));
    // An overlay without a parent has no window to put strips along, so the list is empty and
    // there is no stray strip at its own edges.
    ResizeCursorOverlay alone;
    EXPECT_TRUE(alone.cursorRects().empty());
}

TEST(PanelGeometry, SnappingToEdges) {
    const Rect target{0, 0, 1000, 800};
    // The snapping distance is 8 and includes 8 itself. In some cases both sides are within reach:
    // at x = 5 and 992 wide the gaps are 5 and 3, and the frame ends at 8, flush with the right.
    // Equal gaps of 6 end at the left. An inset of 20 moves the left line to x = 20, so a frame at
    // 25 snaps there.
    struct Case {
        const char* what;
        Rect frame;
        EdgeInsets insets;
        Rect expected;
    } cases[] = {
        {"8 from the left edge snaps", {8, 300, 400, 300}, {}, {0, 300, 400, 300}},
        {"8.5 from the left edge does not", {8.5, 300, 400, 300}, {}, {8.5, 300, 400, 300}},
        {"8 narrower, near the left: the right edge wins", {5, 300, 992, 300}, {}, {8, 300, 992, 300}},
        {"12 narrower, 6 from both sides: the left edge", {6, 300, 988, 300}, {}, {0, 300, 988, 300}},
        {"near the top", {300, 495, 400, 300}, {}, {300, 500, 400, 300}},
        {"8 shorter: the bottom edge wins", {300, 3, 400, 792}, {}, {300, 0, 400, 792}},
        {"insets move the lines", {25, 300, 400, 300}, {10, 20, 30, 40}, {20, 300, 400, 300}},
        {"far from every edge", {300, 300, 400, 300}, {}, {300, 300, 400, 300}},
    };
    for (const Case& c : cases)
        expectRect(snapFrame(c.frame, target, 8, c.insets), c.expected, c.what);
}

TEST(PanelGeometry, PlacingAndFitting) {
    expectRect(centredFrame({900, 600}, {100, 100, 1200, 800}), {250, 200, 900, 600}, "centred on the parent");
    const Rect bounds{0, 0, 1440, 875};
    // A frame that fits is moved inside without changing its size: beyond the right and the top,
    // the origin becomes 1440 - 900 = 540 and 875 - 600 = 275. Only a frame larger than the bounds
    // is cut down to them.
    expectRect(fitFrame({-50, 100, 900, 600}, bounds), {0, 100, 900, 600}, "left of the screen");
    expectRect(fitFrame({0, 0, 1600, 1000}, bounds), {0, 0, 1440, 875}, "larger than the screen");
    expectRect(fitFrame({1000, 500, 900, 600}, bounds), {540, 275, 900, 600}, "beyond the right and the top");

    EXPECT_EQ(firstShowContentSize(QSizeF(500, 400), {900, 600}, {760, 520}), QSizeF(760, 520));
    // The minimum applies to each side separately: the width of 1000 is kept while the height of
    // 400 is raised to 520.
    EXPECT_EQ(firstShowContentSize(QSizeF(1000, 400), {900, 600}, {760, 520}), QSizeF(1000, 520));
    EXPECT_EQ(firstShowContentSize(std::nullopt, {900, 600}, {760, 520}), QSizeF(900, 600));

    const std::vector<ScreenFrames> screens{{{0, 0, 1440, 900}, {0, 0, 1440, 875}},
                                            {{1440, 0, 1920, 1080}, {1440, 0, 1920, 1050}}};
    EXPECT_EQ(visibleFrameAt({1500, 10}, screens, screens[0]), (Rect{1440, 0, 1920, 1050}));
    // The shared border at x = 1440 belongs to the right-hand screen. A point on no screen falls
    // back to the main one, and without that there is no result.
    EXPECT_EQ(visibleFrameAt({1440, 10}, screens, screens[0]), (Rect{1440, 0, 1920, 1050}));
    EXPECT_EQ(visibleFrameAt({-5, 10}, screens, screens[0]), (Rect{0, 0, 1440, 875}));
    EXPECT_EQ(visibleFrameAt({-5, 10}, {}, std::nullopt), std::nullopt);

    EXPECT_EQ(unitPoint(Point{0, 0}, {900, 600}), (Point{0, 0}));
    // Points outside the view are not clamped: -450 / 900 = -0.5 and 900 / 600 = 1.5. A missing
    // point means the centre, and a size of zero gives a large but finite value instead of a
    // division by zero.
    EXPECT_EQ(unitPoint(Point{-450, 900}, {900, 600}), (Point{-0.5, 1.5}));
    EXPECT_EQ(unitPoint(std::nullopt, {900, 600}), (Point{0.5, 0.5}));
    EXPECT_EQ(unitPoint(Point{1, 1}, {0, 0}), (Point{10000, 10000}));
}

TEST(PanelGeometry, ConversionToQtHappensOnceAndLimitsLengths) {
    // QRect::bottom is the last row inside the rectangle, one less than top plus height, so 1 is
    // added to get the line from which y is measured upwards.
    const double bottom = QGuiApplication::primaryScreen()->geometry().bottom() + 1;
    EXPECT_EQ(screenRectToQt({10, 0, 100, 50}), QRect(10, int(bottom) - 50, 100, 50));
    EXPECT_EQ(screenRectFromQt(QRectF(screenRectToQt({10, 20, 300, 200}))), (Rect{10, 20, 300, 200}));
    EXPECT_EQ(screenPointFromQt(screenPointToQt({3, 4})), (Point{3, 4}));
    EXPECT_EQ(viewPointFromQt({5, 0}, 700), (Point{5, 700}));
    // The flip has to take the height into account: 700 - 652 - 48 = 0, so the top strip starts at
    // Qt's row 0.
    EXPECT_EQ(viewRectToQt({0, 652, 150, 48}, 700), QRectF(0, 0, 150, 48));

    EXPECT_EQ(pixelLength(std::nan("")), 0);
    EXPECT_EQ(pixelLength(-5), 0);
    EXPECT_EQ(pixelLength(12.6), 13);
    // The limit has to come before the conversion to int, which is undefined in C++ for values
    // that do not fit.
    EXPECT_EQ(pixelLength(1e300), QWIDGETSIZE_MAX);
    EXPECT_EQ(pixelLength(std::numeric_limits<double>::infinity()), QWIDGETSIZE_MAX);
}

TEST(RememberedSize, KeyAndStoredValues) {
    // Sizes are stored under this exact key. With a different prefix, sizes saved earlier would no
    // longer be found.
    EXPECT_EQ(GenericPanelController::sizeKey(QStringLiteral("inspector")),
              QStringLiteral("PanelPresenter.size.inspector"));
    const double inf = std::numeric_limits<double>::infinity();
    // Reading is strict and all or nothing: one bad or foreign entry rejects the whole map. A
    // Boolean is refused although QVariant could turn it into 1. A huge finite width passes
    // unchanged, because fitting to the screen happens only when the panel is shown.
    struct Case {
        const char* what;
        QVariant stored;
        std::optional<QSizeF> expected;
    } cases[] = {
        {"doubles", QVariantMap{{"w", 500.0}, {"h", 400.0}}, QSizeF(500, 400)},
        {"integers", QVariantMap{{"w", qint64(640)}, {"h", qint64(480)}}, QSizeF(640, 480)},
        {"huge but finite", QVariantMap{{"w", 1e300}, {"h", 400.0}}, QSizeF(1e300, 400)},
        {"zero height", QVariantMap{{"w", 1000.0}, {"h", 0.0}}, std::nullopt},
        {"negative", QVariantMap{{"w", -1.0}, {"h", 400.0}}, std::nullopt},
        {"infinite", QVariantMap{{"w", inf}, {"h", 400.0}}, std::nullopt},
        {"not a number", QVariantMap{{"w", std::nan("")}, {"h", 400.0}}, std::nullopt},
        {"an entry of text", QVariantMap{{"w", 500.0}, {"h", 400.0}, {"name", "big"}}, std::nullopt},
        {"a Boolean", QVariantMap{{"w", true}, {"h", 400.0}}, std::nullopt},
        {"no height", QVariantMap{{"w", 500.0}}, std::nullopt},
        {"not a dictionary", QVariant(QStringLiteral("500x400")), std::nullopt},
        {"nothing", QVariant(), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GenericPanelController::sizeFromStored(c.stored), c.expected) << c.what;
}

}  // namespace
