#include "menubar/shell/StatusIcon.h"
#include "menubar/shell/StatusItemButtons.h"
#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QSystemTrayIcon>

using platform::Clock;
using platform::TestClock;

namespace {

class RecordingButton final : public StatusItemButton {
public:
    QList<QImage> shown;
    void setImage(const QImage& image) override { shown << image; }
    QImage image() const override { return shown.isEmpty() ? QImage() : shown.last(); }
    QRect anchorRect() const override { return {}; }
};

// Distinct solid images, so each frame can be told apart by its pixel.
QImage solid(int shade) {
    QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(shade, 0, 0));
    return image;
}

ImageLookup lookupWith(const QStringList& present) {
    return [present](const QString& name) -> QImage {
        if (!present.contains(name))
            return {};
        return solid(10 + 20 * int(present.indexOf(name)));
    };
}

struct ClockScope {
    TestClock clock;
    ClockScope() { Clock::setCurrent(&clock); }
    ~ClockScope() { Clock::setCurrent(nullptr); }
};

QStringList allNames() { return QStringList{"MenubarIcon"} + StatusBarIconController::frameNames(); }

}  // namespace

TEST(StatusIconRollAnimator, PlaysSixFramesThenRestsAfterSevenIntervals) {
    ClockScope c;
    RecordingButton button;
    StatusIconRollAnimator roll(&button, "MenubarIcon", StatusBarIconController::frameNames(), lookupWith(allNames()));
    ASSERT_EQ(button.shown.size(), 1);  // the resting image at once
    roll.animate(0.35);
    const double interval = 0.35 / 6;
    EXPECT_NEAR(roll.frameInterval(), interval, 1e-9);
    // A second request during the run neither restarts nor extends it.
    c.clock.advance(interval * 2.5);
    roll.animate(0.35);
    c.clock.advance(interval * 4.5 + 1e-6);
    ASSERT_EQ(button.shown.size(), 1 + 6 + 1);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(button.shown[1 + i], roll.frames()[i]) << i;
    EXPECT_EQ(button.shown.last(), roll.baseImage());
    EXPECT_FALSE(roll.isAnimating());
    c.clock.advance(5);
    EXPECT_EQ(button.shown.size(), 8);
}

TEST(StatusIconRollAnimator, ShortRequestsRunOverTheMinimumDuration) {
    for (double requested : {0.0, 0.05, -1.0}) {
        ClockScope c;
        RecordingButton button;
        StatusIconRollAnimator roll(&button, "MenubarIcon", StatusBarIconController::frameNames(),
                                    lookupWith(allNames()));
        roll.animate(requested);
        EXPECT_NEAR(roll.frameInterval(), 0.12 / 6, 1e-9) << requested;
        c.clock.advance(0.12 / 6 * 6.5);
        EXPECT_TRUE(roll.isAnimating()) << requested;
        c.clock.advance(0.12 / 6);
        EXPECT_FALSE(roll.isAnimating()) << requested;
    }
}

TEST(StatusIconRollAnimator, MissingArtwork) {
    ClockScope c;
    {
        // Two frames missing: the run has four.
        RecordingButton button;
        QStringList present = allNames();
        present.removeAll("clip_roll_2");
        present.removeAll("clip_roll_5");
        StatusIconRollAnimator roll(&button, "MenubarIcon", StatusBarIconController::frameNames(),
                                    lookupWith(present));
        EXPECT_EQ(roll.frameCount(), 4);
        roll.animate(0.35);
        c.clock.advance(1);
        EXPECT_EQ(button.shown.size(), 1 + 4 + 1);
    }
    {
        // No frames: the icon never changes. No resting image: an empty template.
        RecordingButton button;
        StatusIconRollAnimator roll(&button, "MenubarIcon", StatusBarIconController::frameNames(), lookupWith({}));
        roll.animate(0.35);
        EXPECT_FALSE(roll.isAnimating());
        c.clock.advance(1);
        ASSERT_EQ(button.shown.size(), 1);
        EXPECT_FALSE(button.shown[0].isNull());
        EXPECT_EQ(qAlpha(button.shown[0].pixel(3, 3)), 0);
        EXPECT_EQ(c.clock.pendingCount(), 0);
    }
}

TEST(StatusIconRollAnimator, ButtonGoneMidRunStopsAndLaterRequestsStillWork) {
    ClockScope c;
    auto* button = new RecordingButton;
    StatusIconRollAnimator roll(button, "MenubarIcon", StatusBarIconController::frameNames(), lookupWith(allNames()));
    roll.animate(0.35);
    c.clock.advance(0.1);
    delete button;
    c.clock.advance(0.1);
    EXPECT_FALSE(roll.isAnimating());
    EXPECT_EQ(c.clock.pendingCount(), 0);
    roll.animate(0.35);  // idle again: a later request starts a run (on no button)
    EXPECT_TRUE(roll.isAnimating());
}

TEST(StatusBarIconController, CaptureBeforeAttachIsDroppedAndOnlyTheFirstButtonCounts) {
    ClockScope c;
    StatusBarIconController controller;
    controller.rollForCapture();
    EXPECT_EQ(controller.rollAnimator(), nullptr);
    RecordingButton first, second;
    controller.attach(&first, lookupWith(allNames()));
    controller.attach(&second, lookupWith(allNames()));
    EXPECT_EQ(first.shown.size(), 1);
    EXPECT_TRUE(second.shown.isEmpty());
    controller.rollForCapture();
    c.clock.advance(StatusBarIconController::captureRollDuration / 6 * 7 + 1e-6);
    EXPECT_EQ(first.shown.size(), 8);
}

TEST(StatusIconArtwork, FramesAreRealAndTheTintFollowsThePanel) {
    const QImage base = StatusIconArtwork::image("MenubarIcon");
    ASSERT_FALSE(base.isNull());
    for (const QString& name : StatusBarIconController::frameNames()) {
        const QImage frame = StatusIconArtwork::image(name);
        ASSERT_FALSE(frame.isNull()) << name.toStdString();
        EXPECT_NE(frame, base) << name.toStdString();
    }
    for (const char* unknown : {"clip_roll_6", "clip_roll_-1", "clip_roll_01", "clip_roll_"})
        EXPECT_TRUE(StatusIconArtwork::image(unknown).isNull()) << unknown;

    // A glyph of one opaque square: its middle takes the ink, whatever the
    // template's own colour, on a plate of the panel's background that keeps
    // it visible on any tray; every size a tray asks for is there.
    QImage glyph(64, 64, QImage::Format_ARGB32_Premultiplied);
    glyph.fill(Qt::transparent);
    QPainter(&glyph).fillRect(16, 16, 32, 32, Qt::green);
    const std::pair<QColor, QColor> panels[] = {{QColor(Qt::white), QColor(40, 40, 42)},
                                               {QColor(20, 20, 20), QColor(236, 236, 236)}};
    for (const auto& [ink, background] : panels) {
        const QIcon icon = StatusIconArtwork::tinted(glyph, ink, background);
        for (int side : StatusIconArtwork::traySizes()) {
            const QImage px = icon.pixmap(side, side).toImage();
            ASSERT_EQ(px.width(), side);
            EXPECT_EQ(QColor(px.pixel(side / 2, side / 2)).rgb(), ink.rgb()) << side;
            // Beside the glyph, inside the plate: the background, opaque.
            const QRgb plate = px.pixel(side / 2, side / 8);
            EXPECT_EQ(qAlpha(plate), 255) << side;
            EXPECT_EQ(QColor(plate).rgb(), background.rgb()) << side;
        }
    }
}

TEST(TrayStatusButton, EveryClickOnTheIconCountsADoubleClickToo) {
    // A second click soon after a first is told only as a double click, even
    // when a press between them went to another program: it toggles the
    // panel as the first did. A middle click is no click of the item's.
    TrayStatusButton button;
    int clicks = 0;
    QObject::connect(&button, &TrayStatusButton::clicked, [&] { ++clicks; });
    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::Context,
                        QSystemTrayIcon::MiddleClick})
        emit button.trayIcon()->activated(reason);
    EXPECT_EQ(clicks, 3);
}
