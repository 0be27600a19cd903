// Frameless translucent windows without a compositor: cut to their shape,
// filled opaquely; left alone with one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "platform/Compositing.h"
#include "ui/Popover.h"
#include "ui/WindowShape.h"

namespace {

struct ProbeGuard {
    bool composited = true;
    ProbeGuard() { platform::Compositing::shared().setProbeForTesting([this] { return composited; }); }
    ~ProbeGuard() { platform::Compositing::shared().setProbeForTesting(nullptr); }
    void set(bool value) {
        composited = value;
        platform::Compositing::shared().recheck();
        QApplication::processEvents();
    }
};

TEST(WindowShape, TheCompositorCheckSwitchesThePopoverDrawing) {
    ProbeGuard probe;
    QWidget anchor;
    anchor.resize(200, 40);
    anchor.show();
    auto* popover = new ui::Popover(new QLabel(QStringLiteral("Überblick")), ui::Popover::ArrowEdge::Bottom);
    popover->showFor(&anchor);
    QApplication::processEvents();
    auto* shape = popover->findChild<ui::ShapeWithoutCompositor*>();
    ASSERT_TRUE(shape);

    EXPECT_FALSE(shape->isActive());
    EXPECT_TRUE(popover->mask().isEmpty());

    probe.set(false);  // the compositing manager went away
    EXPECT_TRUE(shape->isActive());
    const QRegion mask = popover->mask();
    ASSERT_FALSE(mask.isEmpty());
    // Cut to the bubble: the shadow margin and the rounded corners are outside.
    const QRect bubble = mask.boundingRect();
    EXPECT_TRUE(popover->rect().contains(bubble));
    EXPECT_LT(bubble.width(), popover->width());
    EXPECT_FALSE(mask.contains(QPoint(0, 0)));
    EXPECT_FALSE(mask.contains(bubble.topLeft()));
    EXPECT_TRUE(mask.contains(bubble.center()));
    // Under the popover's own look lies an opaque fill in the window colour.
    const QImage drawn = popover->grab().toImage();
    EXPECT_EQ(qAlpha(drawn.pixel(bubble.center() * drawn.devicePixelRatio())), 255);

    probe.set(true);  // and came back
    EXPECT_FALSE(shape->isActive());
    EXPECT_TRUE(popover->mask().isEmpty());
    delete popover;
}

TEST(WindowShape, OffX11TheWindowSystemComposites) {
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        GTEST_SKIP() << "runs on X11";
    EXPECT_FALSE(platform::x11CompositorRunning().has_value());
}

}  // namespace
