#include "menubar/shell/ClipboardCard.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QMenu>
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
    QWidget* makeHistoryView(std::function<void()>, QWidget* parent) override { return new QLabel("history", parent); }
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
