/*
 * Drives the search bar with synthetic mouse and key events sent to its icon, its field and a
 * neighbouring button, then reads the state back through the bar's accessors. The fixture installs
 * a test clock before it builds the bar, so the open guard and the delayed focus request are
 * crossed by advancing time, not by waiting. Presses outside the bar drain the main-thread queue
 * before the test looks at the result. Every test shows the host first, because focus checks need
 * an active window.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "platform/MainThread.h"
#include "ui/SearchBar.h"

namespace {

class SearchBarTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Clock::setCurrent(&clock);
        // The layout, the button and the bar are children of host, which is a plain member, so
        // they go with it and the raw pointers are never deleted here.
        auto* layout = new QHBoxLayout(&host);
        elsewhere = new QPushButton("Elsewhere", &host);
        bar = new SearchBar(&host);
        layout->addWidget(elsewhere);
        layout->addWidget(bar, 1);
        host.resize(480, 60);
    }
    void TearDown() override {
        // Queued work runs while the widgets and the test clock are still alive; the shared clock
        // pointer is cleared afterwards, before the clock member it points to is destroyed.
        platform::MainThread::drain();
        platform::Clock::setCurrent(nullptr);
    }
    void showHost() {
        host.show();
        QApplication::setActiveWindow(&host);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    }
    void clickIcon() {
        QTest::mouseClick(bar->collapsedIcon(), Qt::LeftButton, {}, bar->collapsedIcon()->rect().center());
    }
    void pressElsewhere(Qt::MouseButton button = Qt::LeftButton) {
        QTest::mousePress(elsewhere, button, {}, elsewhere->rect().center());
        QTest::mouseRelease(elsewhere, button, {}, elsewhere->rect().center());
        // A close that the press has queued takes effect here, so callers can assert straight
        // away.
        platform::MainThread::drain();
    }

    platform::TestClock clock;
    QWidget host;
    QPushButton* elsewhere = nullptr;
    SearchBar* bar = nullptr;
};

}  // namespace

TEST_F(SearchBarTest, OpensOnClickWithFocusAndSelectsTheQuery) {
    showHost();
    EXPECT_FALSE(bar->isExpanded());
    clickIcon();
    EXPECT_TRUE(bar->isExpanded());
    EXPECT_TRUE(bar->field()->hasFocus());
    // Still focused once the delayed focus request has run.
    clock.advance(0.2);
    EXPECT_TRUE(bar->field()->hasFocus());

    QTest::keyClicks(bar->field(), "abc");
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    EXPECT_FALSE(bar->isExpanded());
    EXPECT_EQ(bar->text(), "abc");
    // Escape kept "abc", and opening again selects it whole, so the next keystroke would replace
    // the old query.
    clickIcon();
    EXPECT_TRUE(bar->field()->hasFocus());
    EXPECT_EQ(bar->field()->selectedText(), "abc");
}

TEST_F(SearchBarTest, OutsideClickWithinTheOpenGuardIsIgnored) {
    showHost();
    clickIcon();
    EXPECT_DOUBLE_EQ(bar->openGuardUntil(), clock.now() + SearchBar::openGuard);
    // The two presses bracket the end of the guard: 0.24 s is still inside it, 0.24 + 0.01 = 0.25
    // s no longer is. The ignored press must not restart the guard either, or the second one would
    // be ignored too.
    clock.advance(0.24);
    pressElsewhere();
    EXPECT_TRUE(bar->isExpanded()) << "0.24 s after opening";
    clock.advance(0.01);
    pressElsewhere();
    EXPECT_FALSE(bar->isExpanded()) << "0.25 s after opening";
}

TEST_F(SearchBarTest, OutsideClickClosesOnlyWhenTheTrimmedTextIsEmpty) {
    showHost();
    struct Case {
        const char* text;
        Qt::MouseButton button;
        bool staysOpen;
    };
    // Three spaces trim to nothing and let the bar close, while " x " trims to "x" and holds it
    // open. The right and middle buttons count like the left one.
    const Case cases[] = {
        {"abc", Qt::LeftButton, true},
        {"   ", Qt::LeftButton, false},
        {"", Qt::RightButton, false},
        {"", Qt::MiddleButton, false},
        {" x ", Qt::RightButton, true},
    };
    for (const auto& c : cases) {
        bar->setText(QString::fromUtf8(c.text));
        bar->open();
        // One second is well past the guard, so only the text decides the outcome.
        clock.advance(1);
        pressElsewhere(c.button);
        EXPECT_EQ(bar->isExpanded(), c.staysOpen) << '"' << c.text << '"';
        EXPECT_EQ(bar->text(), QString::fromUtf8(c.text)) << "the text is never touched";
        // Rows that stay open are closed here, so each open() starts from the collapsed state.
        bar->collapse();
    }
    // A click inside the box never closes it.
    bar->setText("");
    bar->open();
    clock.advance(1);
    QTest::mouseClick(bar->field(), Qt::LeftButton);
    platform::MainThread::drain();
    EXPECT_TRUE(bar->isExpanded());
}

TEST_F(SearchBarTest, EscapeKeepsTheFilterAndTheBarReopensWhenShownAgain) {
    showHost();
    clickIcon();
    QTest::keyClicks(bar->field(), "report");
    QTest::keyClick(bar->field(), Qt::Key_Escape);
    EXPECT_FALSE(bar->isExpanded());
    EXPECT_EQ(bar->text(), "report");
    // Losing focus does not close it either; only Escape and outside clicks do.
    bar->open();
    elsewhere->setFocus();
    EXPECT_TRUE(bar->isExpanded());
    bar->collapse();

    // The bar is collapsed with "report" still set at this point; showing the host again is enough
    // to expand it.
    host.hide();
    host.show();
    EXPECT_TRUE(bar->isExpanded());
}

TEST_F(SearchBarTest, ClearButtonFollowsTheTrimmedTextAndKeepsFocus) {
    showHost();
    clickIcon();
    // isHidden() reads the button's own state, whereas isVisible() would also depend on its
    // ancestors.
    EXPECT_TRUE(bar->clearButton()->isHidden());
    QTest::keyClicks(bar->field(), "  ");
    EXPECT_TRUE(bar->clearButton()->isHidden());
    QTest::keyClicks(bar->field(), "a");
    EXPECT_FALSE(bar->clearButton()->isHidden());
    QTest::mouseClick(bar->clearButton(), Qt::LeftButton);
    EXPECT_EQ(bar->text(), "");
    EXPECT_TRUE(bar->clearButton()->isHidden());
    EXPECT_TRUE(bar->isExpanded());
    EXPECT_TRUE(bar->field()->hasFocus());
    clock.advance(0.2);
    EXPECT_TRUE(bar->field()->hasFocus());
}

TEST_F(SearchBarTest, TextIsWrittenThroughOnEveryKeystrokeAndBack) {
    showHost();
    QSignalSpy spy(bar, &SearchBar::textChanged);
    clickIcon();
    QTest::keyClicks(bar->field(), "ab");
    // One signal per keystroke, each carrying the whole text so far. The assertion is fatal
    // because the next lines index both entries.
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy[0][0].toString(), "a");
    EXPECT_EQ(spy[1][0].toString(), "ab");
    bar->setText("from the page");
    EXPECT_EQ(bar->field()->text(), "from the page");
    EXPECT_FALSE(bar->clearButton()->isHidden());
}

TEST_F(SearchBarTest, HoverHighlightOnlyWhileCollapsed) {
    showHost();
    // The enter event is sent directly, so the result does not hang on where the real pointer is.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(bar->collapsedIcon(), &enter);
    EXPECT_TRUE(bar->isHoveringCollapsedIcon());
    clickIcon();
    EXPECT_FALSE(bar->isHoveringCollapsedIcon()) << "reset on opening";
    bar->setHoveringCollapsedIcon(true);
    EXPECT_FALSE(bar->isHoveringCollapsedIcon()) << "ignored while open";
    // The request made while open was dropped, not postponed: collapsing does not bring the
    // highlight back.
    bar->collapse();
    EXPECT_FALSE(bar->isHoveringCollapsedIcon());
}

TEST_F(SearchBarTest, KeyboardOpensTheCollapsedIcon) {
    showHost();
    bar->collapsedIcon()->setFocus();
    QTest::keyClick(bar->collapsedIcon(), Qt::Key_Space);
    EXPECT_TRUE(bar->isExpanded());
    EXPECT_TRUE(bar->field()->hasFocus());
}
