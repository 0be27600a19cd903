#include "menubar/shell/ClipboardCard.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

namespace {

class FakeSource final : public ClipboardCardSource {
public:
    bool recording = false;
    QString retention = "Keep 100 items";
    Kind kind = Kind::empty;
    QString title, detail;
    QImage image;
    int entries = 0;
    QStringList calls;

    bool isRecording() const override { return recording; }
    QString retentionTitle() const override { return retention; }
    Kind currentKind() const override { return kind; }
    QString currentTitle() const override { return title; }
    QString currentDetail() const override { return detail; }
    QImage currentImage() const override { return image; }
    int entryCount() const override { return entries; }
    void enableRecording(const QString& t) override {
        calls << "enable " + t;
        retention = t;
        recording = true;
        emit changed();
    }
    void setRecording(bool on) override {
        calls << QString("set %1").arg(on);
        recording = on;
        emit changed();
    }
    QSize historySize{200, 100};
    QWidget* makeHistoryView(std::function<void()>, QWidget* parent) override {
        auto* view = new QLabel("history", parent);
        view->setMinimumSize(historySize);
        return view;
    }
    void update() { emit changed(); }
};

}  // namespace

TEST(ClipboardCard, StatesDecideTheRowAndWhatAClickDoes) {
    FakeSource source;
    ClipboardCardView card(source);
    card.resize(438, card.sizeHint().height());
    // A fresh installation: the enable control, and a click opens nothing.
    EXPECT_EQ(card.currentRow(), ClipboardCardView::Row::enableControl);
    EXPECT_FALSE(card.turnOffVisible());
    card.cardClicked();
    EXPECT_FALSE(card.isPopoverShown());

    // Entries but not recording: the history still opens.
    source.entries = 3;
    card.cardClicked();
    EXPECT_TRUE(card.isPopoverShown());
    card.cardClicked();
    EXPECT_FALSE(card.isPopoverShown());

    // Picking a choice turns recording on.
    card.pickRetention("Keep 1 week");
    EXPECT_EQ(source.calls, QStringList{"enable Keep 1 week"});
    EXPECT_EQ(card.currentRow(), ClipboardCardView::Row::iconRow);
    EXPECT_TRUE(card.turnOffVisible());

    // Turning off closes an open popover and shows the enable control again.
    card.cardClicked();
    EXPECT_TRUE(card.isPopoverShown());
    card.turnOff();
    EXPECT_FALSE(card.isPopoverShown());
    EXPECT_EQ(source.calls.last(), "set 0");
    EXPECT_EQ(card.currentRow(), ClipboardCardView::Row::enableControl);
}

TEST(ClipboardCard, WhatTheCurrentItemShows) {
    FakeSource source;
    source.recording = true;
    ClipboardCardView card(source);
    card.resize(438, 120);

    // Never-written setting with recording on: the empty row with "minus".
    EXPECT_EQ(card.currentRow(), ClipboardCardView::Row::iconRow);
    EXPECT_EQ(card.shownSymbol(), "minus");
    EXPECT_EQ(card.shownTitle(), "");

    source.kind = ClipboardCardSource::Kind::files;
    source.title = "2 Files";
    source.detail = "a.txt\nb.txt";
    source.update();
    EXPECT_EQ(card.shownSymbol(), "doc.on.doc");
    EXPECT_EQ(card.shownTitle(), "2 Files");
    EXPECT_EQ(card.shownDetail(), "a.txt, b.txt");

    // An image kind without an image keeps the icon row with "photo".
    source.kind = ClipboardCardSource::Kind::image;
    source.update();
    EXPECT_EQ(card.currentRow(), ClipboardCardView::Row::iconRow);
    EXPECT_EQ(card.shownSymbol(), "photo");
    source.image = QImage(40, 30, QImage::Format_RGB32);
    source.image.fill(Qt::blue);
    source.update();
    EXPECT_EQ(card.currentRow(), ClipboardCardView::Row::thumbnail);

    // A long snippet: two lines at most, the second ending in an ellipsis.
    source.kind = ClipboardCardSource::Kind::text;
    source.title = QString(200, QChar('T'));
    source.detail = QString("Grüße aus Köln ").repeated(40);
    source.update();
    EXPECT_EQ(card.shownDetail().count('\n'), 1);
    EXPECT_TRUE(card.shownDetail().endsWith(QChar(0x2026)));
    EXPECT_FALSE(card.shownTitle().contains('\n'));
    EXPECT_TRUE(card.shownTitle().endsWith(QChar(0x2026)));
}

// Turning history on by keys (Return on "Enable Clipboard History", a choice
// of its menu) leaves the focus on a named control of the card: the button
// goes, and the menu gives the focus back to it as it closes.
TEST(ClipboardCard, AfterEnablingTheFocusIsOnANamedControl) {
    FakeSource source;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* card = new ClipboardCardView(source, &window);
    layout->addWidget(card);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* enable = card->findChild<QAbstractButton*>(QStringLiteral("enableClipboardHistory"));
    ASSERT_TRUE(enable);
    enable->setFocus(Qt::TabFocusReason);
    QTest::keyClick(enable, Qt::Key_Return);
    QMenu* menu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (menu = card->findChild<QMenu*>(QStringLiteral("retentionMenu"))) && menu->isVisible(); }));
    QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return source.recording; }));
    // The window's focus (the offscreen platform gives no window the
    // activation back after a menu).
    QWidget* focus = nullptr;
    const auto name = [](QWidget* w) {
        QAccessibleInterface* heard = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
        return heard ? heard->text(QAccessible::Name) : QString();
    };
    EXPECT_TRUE(QTest::qWaitFor([&] {
        focus = window.focusWidget();
        return focus && focus->isVisible() && focus->focusPolicy() != Qt::NoFocus && !name(focus).isEmpty();
    })) << (focus ? focus->metaObject()->className() : "no focus") << " '" << name(focus).toStdString() << "'";
}

TEST(ClipboardCard, OutsideTextShowsLayoutCharactersAsQuestionMarks) {
    // A copied right-to-left override would turn "RTL text" around on the
    // card, live; zero-width characters would hide. Each shows as "?".
    FakeSource source;
    source.recording = true;
    source.kind = ClipboardCardSource::Kind::text;
    source.title = QStringLiteral("Text");
    source.detail = QStringLiteral("\u202Etxet LTR live\u200B!\r\nzweite Zeile");
    ClipboardCardView card(source);
    card.resize(438, 120);
    EXPECT_EQ(card.shownDetail(), QStringLiteral("?txet LTR live?!, zweite Zeile"));
    EXPECT_EQ(ClipboardCardView::titleText(QStringLiteral("2\u2066 Files")), QStringLiteral("2? Files"));
}

TEST(ClipboardCard, TheHistoryWindowStaysInsideTheScreensVisibleFrame) {
    const QRect small(0, 0, 1024, 600);
    struct Case {
        const char* name;
        QRect card;
        QSize wanted;
        QRect placed;
    };
    const Case cases[] = {
        // The review's 1024 by 600 screen: under the card it ran off the
        // bottom; over it, off the top. It covers the card instead.
        {"neither side", {130, 300, 438, 116}, {1022, 455}, {0, 0, 1022, 455}},
        {"under the card", {100, 40, 400, 100}, {600, 300}, {0, 144, 600, 300}},
        {"over the card", {500, 480, 300, 100}, {600, 300}, {349, 176, 600, 300}},
        {"larger than the screen", {100, 200, 400, 100}, {1400, 900}, {0, 0, 1024, 600}},
    };
    for (const Case& c : cases) {
        const QRect placed = ClipboardCardView::historyGeometry(c.card, c.wanted, small);
        EXPECT_EQ(placed, c.placed) << c.name;
        EXPECT_TRUE(small.contains(placed)) << c.name;
    }

    // Opened from a card low on the screen, with more to show than the
    // screen holds: inside the screen, and what does not fit scrolls.
    FakeSource source;
    source.entries = 1;
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    source.historySize = visible.size() + QSize(200, 200);
    ClipboardCardView card(source);
    card.resize(438, card.sizeHint().height());
    card.move(visible.left() + 40, visible.bottom() - card.height() - 20);
    card.show();
    card.cardClicked();
    QWidget* history = card.historyWindow();
    ASSERT_TRUE(history && history->isVisible());
    const QRect g = history->geometry();
    EXPECT_TRUE(visible.contains(g)) << g.x() << "," << g.y() << " " << g.width() << "x" << g.height() << " in "
                                     << visible.width() << "x" << visible.height();
    auto* scroller = history->findChild<QScrollArea*>();
    ASSERT_TRUE(scroller);
    EXPECT_GT(scroller->verticalScrollBar()->maximum(), 0);
    EXPECT_GT(scroller->horizontalScrollBar()->maximum(), 0);
}

TEST(ClipboardCard, ACardMadeWhileHistoryIsOnTakesNoFocus) {
    // The panel is made anew at every opening and opens on its first tile;
    // only history turned on from the card's own button moves the focus.
    FakeSource source;
    source.recording = true;
    QWidget panel;
    auto* column = new QVBoxLayout(&panel);
    auto* tile = new QPushButton(QStringLiteral("Storage"), &panel);
    column->addWidget(tile);
    column->addWidget(new ClipboardCardView(source, &panel));
    tile->setFocus();
    panel.show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(panel.focusWidget(), tile);
}
