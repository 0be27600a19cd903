#pragma once

#include "app/panels/GenericPanelController.h"
#include "app/panels/PanelWindowSystem.h"

#include "platform/Defaults.h"
#include "platform/MainThread.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

namespace panels::test {

// One 1440 x 900 screen (the bottom 25 points taken by a dock) and a pointer
// that stays where the test puts it.
class FakeWindowSystem final : public PanelWindowSystem {
public:
    std::vector<ScreenFrames> list{{{0, 0, 1440, 900}, {0, 0, 1440, 875}}};
    std::optional<ScreenFrames> main = list.front();
    Point mouse{700, 400};

    std::vector<ScreenFrames> screens() const override { return list; }
    std::optional<ScreenFrames> mainScreen() const override { return main; }
    Point mouseLocation() const override { return mouse; }
};

// A shown, active parent window with the frame (100, 100, 1200, 800), on the
// test clock, with the standard defaults in memory.
class PanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::setCurrent(&clock);
        platform::Defaults::setStandardForTesting(&defaults);
        PanelWindowSystem::setSharedForTesting(&windows);
        parent.setObjectName(QStringLiteral("parentWindow"));
        parent.setGeometry(screenRectToQt({100, 100, 1200, 800}));
        parent.show();
        activate(&parent);
    }
    void TearDown() override {
        settle(5);
        PanelWindowSystem::setSharedForTesting(nullptr);
        platform::Defaults::resetForTesting();
        platform::Clock::setCurrent(nullptr);
    }
    // Moves the clock, runs what is due and what was posted, and deletes
    // what was deleted later.
    void settle(double seconds = 0) {
        clock.advance(seconds);
        platform::MainThread::drain();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static void activate(QWidget* w) {
        w->activateWindow();
        QApplication::processEvents();
    }
    static QLabel* content(const QString& text = QStringLiteral("content")) { return new QLabel(text); }
    QVariant stored(const QString& id) const { return defaults.storedObject(GenericPanelController::sizeKey(id)); }

    platform::TestClock clock;
    platform::MemoryDefaults defaults{QStringLiteral("com.quelvo.Tarnwick")};
    FakeWindowSystem windows;
    // Frameless, so its frame is the rectangle the test gives it.
    QWidget parent{nullptr, Qt::FramelessWindowHint};
};

}  // namespace panels::test
