#include "app/panels/PanelWindowSystem.h"
#include "menubar/shell/MenubarPanel.h"
#include "menubar/shell/StatusIcon.h"
#include "platform/MainThread.h"
#include "platform/PressWatch.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace {

class FixedScreens final : public panels::PanelWindowSystem {
public:
    std::vector<panels::ScreenFrames> screens() const override { return {screen}; }
    std::optional<panels::ScreenFrames> mainScreen() const override { return screen; }
    panels::ScreenFrames screen{{0, 0, 1440, 900}, {0, 0, 1440, 875}};
};

class AnchorButton final : public StatusItemButton {
public:
    QRect rect;
    void setImage(const QImage&) override {}
    QImage image() const override { return {}; }
    QRect anchorRect() const override { return rect; }
};

// Content of a chosen height that counts the keys it receives.
class Content final : public QWidget {
public:
    explicit Content(int h) : height_(h) { setFocusPolicy(Qt::StrongFocus); }
    QSize sizeHint() const override { return {466, height_}; }
    int height_;
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent* e) override { keys << e->key(); }
};

// Presses anywhere on the screen, as the test tells of them.
class Presses final : public platform::PressWatch {
public:
    bool watching = false;
    void setWatching(bool on) override { watching = on; }
    bool isWatching() const override { return watching; }
    bool canWatch() const override { return true; }
    void press(QPoint at, bool onOwnWindow) {
        if (watching)
            emit pressed(at, onOwnWindow);
    }
};

struct Harness {
    FixedScreens screens;
    AnchorButton button;
    PollingControlStandIn polling;
    Presses presses;
    QPointer<Content> content;
    int contentHeight = 400;
    std::function<void()> onClose;
    MenubarPanelController controller{[this](std::function<void()> close) {
                                          onClose = close;
                                          content = new Content(contentHeight);
                                          return content.data();
                                      },
                                      &polling, &presses};
    Harness() {
        panels::PanelWindowSystem::setSharedForTesting(&screens);
        // The status item at (300, 880, 20, 16) in upward coordinates.
        button.rect = panels::screenRectToQt({300, 880, 20, 16});
    }
    ~Harness() { panels::PanelWindowSystem::setSharedForTesting(nullptr); }
};

void sendKey(QWidget* to, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(to, &press);
}

}  // namespace

TEST(MenubarPanelController, ShowPlacesUnderTheItemAndClosingReleasesTheContent) {
    Harness h;
    EXPECT_FALSE(h.polling.readersShown()) << "the status item shows no readings";
    h.controller.show(&h.button);
    ASSERT_TRUE(h.controller.isShown());
    EXPECT_EQ(h.polling.activity(), PollingControl::Activity::realtime);
    EXPECT_TRUE(h.polling.readersShown());
    EXPECT_EQ(panels::screenRectFromQt(QRectF(h.controller.panel()->geometry())),
              (panels::Rect{294, 469, 466, 400}));
    EXPECT_EQ(MenubarPopoverLayoutState::shared().align(), PopoverAlign::left);

    QPointer<QWidget> content = h.content.data();
    h.controller.close();
    EXPECT_FALSE(h.controller.isShown());
    EXPECT_EQ(h.polling.activity(), PollingControl::Activity::background);
    EXPECT_FALSE(h.polling.readersShown());
    ASSERT_TRUE(tw::test::pumpUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return content.isNull();
    }));

    // Every show builds new content; the content's own close action works.
    h.controller.show(&h.button);
    EXPECT_EQ(h.polling.activity(), PollingControl::Activity::realtime);
    ASSERT_TRUE(h.onClose);
    h.onClose();
    EXPECT_FALSE(h.controller.isShown());
}

TEST(MenubarPanelController, ResizeFollowsTheContentWithinItsBounds) {
    Harness h;
    h.controller.show(&h.button);
    const auto height = [&] { return h.controller.panel()->geometry().height(); };
    h.content->height_ = 200;
    h.content->updateGeometry();
    h.controller.resizeToFit(false);
    // With the anchor present the placement's 140 floor wins over the resize's 300.
    EXPECT_EQ(height(), 200);
    h.content->height_ = 900;
    h.content->updateGeometry();
    h.controller.resizeToFit(false);
    EXPECT_EQ(height(), 560);
    h.controller.close();
    h.controller.resizeToFit(true);  // closed: nothing to do, nothing breaks
}

TEST(MenubarPanelController, EscapeClosesUnseenOtherKeysReachTheContent) {
    Harness h;
    h.controller.show(&h.button);
    Content* content = h.content;
    sendKey(content, Qt::Key_A);
    EXPECT_TRUE(h.controller.isShown());
    sendKey(content, Qt::Key_Escape);
    EXPECT_FALSE(h.controller.isShown());
    EXPECT_EQ(content->keys, QList<int>{Qt::Key_A});
}

TEST(MenubarPanelController, ClosesWhenTheApplicationLosesTheActivation) {
    Harness h;
    h.controller.show(&h.button);
    // The loss of an earlier panel's activation, told late (X11 does), is
    // not this panel's.
    h.controller.applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_TRUE(h.controller.isShown());
    h.controller.applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(h.controller.isShown());
    h.controller.applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_FALSE(h.controller.isShown());
}

TEST(MenubarPanelController, AClickOnTheOpenPanelReachesTheControlUnderIt) {
    // The click comes through the panel's window, as the window system
    // delivers it: nothing holds the pointer, so the button gets it.
    Harness h;
    // The activation changes earlier panels left behind come first.
    QCoreApplication::processEvents();
    h.controller.show(&h.button);
    MenubarPopoverPanel* panel = h.controller.panel();
    ASSERT_TRUE(panel && panel->windowHandle());
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    auto* button = new QPushButton(QStringLiteral("Öffnen"), h.content);
    button->setGeometry(40, 60, 120, 30);
    button->show();
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    QTest::mouseClick(panel->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      button->mapTo(panel, button->rect().center()));
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_TRUE(h.controller.isShown());
}

TEST(MenubarPanelController, APressOutsideEveryWindowOfOursClosesItEvenWithoutLosingTheActivation) {
    // A tray bar or the desktop takes no activation: presses anywhere are
    // watched while the panel shows, and only then.
    Harness h;
    EXPECT_FALSE(h.presses.watching);
    h.controller.show(&h.button);
    EXPECT_TRUE(h.presses.watching);
    const QRect panel = h.controller.panel()->frameGeometry();
    const QPoint far(panel.right() + 300, panel.bottom() - 10);
    // On the panel, on a menu or popover of its content beyond it, on the
    // status item (a desktop panel's, which is no window of ours: its own
    // click toggles the panel): theirs.
    h.presses.press(panel.center(), true);
    h.presses.press(far, true);
    h.presses.press(h.button.rect.center(), false);
    EXPECT_TRUE(h.controller.isShown());
    // Anywhere else.
    h.presses.press(far, false);
    EXPECT_FALSE(h.controller.isShown());
    EXPECT_FALSE(h.presses.watching);
}

TEST(MenubarPanelController, ContentIsNotReleasedInsideItsOwnDialog) {
    Harness h;
    h.controller.show(&h.button);
    h.controller.applicationStateChanged(Qt::ApplicationActive);
    QPointer<Content> content = h.content;
    // The content opens a dialog; while it runs, the application loses the
    // activation (the person clicked elsewhere).
    auto* dialog = new QDialog(content);
    bool aliveDuringDialog = false;
    bool hiddenDuringDialog = false;
    QTimer::singleShot(0, dialog, [&] {
        h.controller.applicationStateChanged(Qt::ApplicationInactive);
        hiddenDuringDialog = !h.controller.isShown();
        // Whatever posted deletions run inside the dialog's loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        aliveDuringDialog = !content.isNull();
        dialog->reject();
    });
    dialog->exec();
    EXPECT_TRUE(hiddenDuringDialog);
    EXPECT_TRUE(aliveDuringDialog);
    ASSERT_FALSE(content.isNull());
    ASSERT_TRUE(tw::test::pumpUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return content.isNull();
    }));
    EXPECT_EQ(h.controller.pendingReleases(), 0);
}

TEST(MenubarPanelController, WithoutAnAnchorNothingIsPlaced) {
    Harness h;
    h.button.rect = QRect();
    h.controller.show(&h.button);
    ASSERT_TRUE(h.controller.isShown());
    EXPECT_EQ(h.controller.panel()->width(), 466);
    h.controller.close();
}
