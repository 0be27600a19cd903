// Sheet chrome keyboard handling and the Full Disk Access sheet.
#include <gtest/gtest.h>

#include <string_view>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QVBoxLayout>

#include "platform/SystemSettings.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/GradientDivider.h"
#include "ui/SheetChrome.h"
#include "ui/StandardButtons.h"

namespace {

// A window holding a sheet whose content is a text field, with window
// shortcuts that must not see the sheet's keys.
struct SheetWindow {
    QWidget window;
    QLineEdit* field = new QLineEdit;
    // Separate counters show who received a key: closes counts the sheet's callback, the other two
    // count the window's own shortcuts.
    int closes = 0, quitShortcut = 0, windowCtrlW = 0;
    SheetChrome* chrome;

    // The callbacks capture this, so a SheetWindow must stay where it was built and not be copied
    // or moved.
    SheetWindow() {
        auto* l = new QVBoxLayout(&window);
        chrome = new SheetChrome(QStringLiteral("Title"), [this] { ++closes; }, field, &window);
        l->addWidget(chrome);
        // Both shortcuts have the default window-wide context, so they would fire with the focus
        // in the field unless the sheet takes the key first.
        auto* q = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &window);
        QObject::connect(q, &QShortcut::activated, [this] { ++quitShortcut; });
        auto* w = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), &window);
        QObject::connect(w, &QShortcut::activated, [this] { ++windowCtrlW; });
        window.show();
        window.activateWindow();
        // The window is not active yet; the field gets the real focus once it is, which is why
        // tests that depend on focus wait for activation first.
        field->setFocus();
    }
};

TEST(SheetChrome, EscapeAndCtrlWCloseOnceWithAnyModifiers) {
    SheetWindow s;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&s.window));
    // The callback only counts and leaves the sheet in place, so one sheet can be closed
    // repeatedly and the count adds up: 1 after Escape, 2 after Ctrl+W, 4 after the Shift and Alt
    // variants.
    QTest::keyClick(s.field, Qt::Key_Escape);
    EXPECT_EQ(s.closes, 1);
    QTest::keyClick(s.field, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(s.closes, 2);
    QTest::keyClick(s.field, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(s.field, Qt::Key_W, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(s.closes, 4);
    EXPECT_EQ(s.windowCtrlW, 0);  // the sheet claims Ctrl+W before the window's shortcut
    // Held keys repeat; the sheet closes once.
    QTest::keyPress(s.field, Qt::Key_Escape);
    // The last argument marks the event as an auto-repeat. The press before it raised the count
    // from 4 to 5, and the repeat must leave it there.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(s.field, &repeat);
    QTest::keyRelease(s.field, Qt::Key_Escape);
    EXPECT_EQ(s.closes, 5);
}

TEST(SheetChrome, OtherKeysPassThroughAndTheFieldKeepsFocus) {
    SheetWindow s;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&s.window));
    // A plain "w" is ordinary text; only together with Ctrl does it close the sheet.
    QTest::keyClicks(s.field, QStringLiteral("www"));
    EXPECT_EQ(s.field->text(), QStringLiteral("www"));
    QTest::keyClick(s.field, Qt::Key_Left);
    QTest::keyClick(s.field, Qt::Key_Left);
    // The cursor stands at 3 after "www" and at 1 after two Lefts; Up does not move it in a
    // single-line field.
    QTest::keyClick(s.field, Qt::Key_Up);
    EXPECT_EQ(s.field->cursorPosition(), 1);  // the arrows reached the field
    // Ctrl+Q is not one of the sheet's keys, so it must still reach the window's shortcut.
    QTest::keyClick(s.field, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(s.quitShortcut, 1);
    EXPECT_EQ(s.closes, 0);
    EXPECT_TRUE(s.field->hasFocus());
}

TEST(SheetChrome, KeysOfOtherWindowsAreNotTaken) {
    SheetWindow s;
    // A second top-level window without a sheet, open while the first sheet is alive: the same two
    // keys typed here must not close that sheet.
    QWidget other;
    auto* field = new QLineEdit(&other);
    other.show();
    QTest::keyClick(field, Qt::Key_Escape);
    QTest::keyClick(field, Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(s.closes, 0);
}

TEST(SheetChrome, LayoutWithAndWithoutTitle) {
    int closes = 0;
    SheetChrome titled(QStringLiteral("Title"), [&] { ++closes; }, new QWidget);
    EXPECT_GE(titled.minimumWidth(), 520);
    auto* x = qobject_cast<QAbstractButton*>(titled.closeButton());
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->toolTip(), QStringLiteral("Close (Esc)"));
    EXPECT_EQ(x->accessibleName(), QStringLiteral("Close"));
    EXPECT_TRUE(x->shortcut().isEmpty());  // no second Escape competes with the catcher
    x->click();
    EXPECT_EQ(closes, 1);

    // An absent title, unlike a present one, leaves out the header row, so the divider becomes the
    // first item in the column.
    SheetChrome bare(std::nullopt, [] {}, new QWidget);
    auto* column = bare.layout();
    ASSERT_NE(column, nullptr);
    EXPECT_NE(qobject_cast<GradientDivider*>(column->itemAt(0)->widget()), nullptr);  // divider first
}

// Where the desktop has privacy settings, Return opens them and the sheet
// stays; where it has none, the button is left out and the sheet says why
// and what the person can do instead. Escape and "Not Now" close it.
TEST(FullDiskAccessSheet, OffersOnlySettingsThatExistAndEscapeCloses) {
    // The fake stands in for the shared settings during both rounds. It is a local, so the shared
    // pointer has to be reset before the test returns.
    platform::FakeSystemSettings settings;
    platform::SystemSettings::setSharedForTesting(&settings);
    for (const bool desktopHasPanel : {true, false}) {
        SCOPED_TRACE(desktopHasPanel ? "with privacy settings" : "without privacy settings");
        // Both rounds use the same fake, so panels and launches from the first must be cleared
        // before the second.
        settings.panels.clear();
        settings.opened.clear();
        if (desktopHasPanel)
            settings.panels[platform::SettingsPanel::fullDiskAccess] = {QStringLiteral("/usr/bin/privacy-settings")};
        int closes = 0;
        FullDiskAccessSheet sheet([&] { ++closes; }, false);
        sheet.show();
        sheet.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        EXPECT_EQ(sheet.width(), 560);
        EXPECT_EQ(sheet.openSettingsButton()->isVisible(), desktopHasPanel);
        QStringList texts;
        // Only visible labels are collected, since a hidden one could hold wording that the person
        // never sees in this round.
        for (QLabel* l : sheet.findChildren<QLabel*>())
            if (l->isVisible())
                texts << l->text();
        // The expected reason comes from the same fake that the sheet asks, so the test does not
        // repeat its wording.
        const QString reason = settings.launchFor(platform::SettingsPanel::fullDiskAccess).unavailableReason;
        EXPECT_EQ(texts.join(u'\n').contains(QStringLiteral("owner or permissions")), !desktopHasPanel);
        if (!desktopHasPanel)
            EXPECT_TRUE(texts.contains(reason)) << texts.join(u'\n').toStdString();
        // With the panel, Return launches it once; without it, Return does nothing. In both rounds
        // the sheet stays open and the close callback is not called.
        QTest::keyClick(&sheet, Qt::Key_Return);
        EXPECT_EQ(settings.opened.size(), desktopHasPanel ? 1 : 0);
        EXPECT_EQ(closes, 0);
        EXPECT_TRUE(sheet.isVisible());
        qobject_cast<QPushButton*>(sheet.notNowButton())->click();
        EXPECT_EQ(closes, 1);
        // The callback only counts, so the sheet is still there after "Not Now" and Escape raises
        // the count to 2. Neither way of closing launches the settings again.
        QTest::keyClick(&sheet, Qt::Key_Escape);
        EXPECT_EQ(closes, 2);
        EXPECT_EQ(settings.opened.size(), desktopHasPanel ? 1 : 0);
    }
    platform::SystemSettings::setSharedForTesting(nullptr);
}

TEST(SheetChrome, PresentedSheetClosesOnceOnEscape) {
    QWidget parent;
    parent.show();
    // The callback is built before presentSheet returns the dialog, so it captures this pointer by
    // reference and checks it for null. The pointer also clears itself once the dialog is deleted.
    QPointer<QDialog> dialog;
    int closes = 0;
    auto* sheet = new FullDiskAccessSheet([&] {
        ++closes;
        if (dialog)
            dialog->close();
    });
    dialog = ui::presentSheet(&parent, sheet);
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->isWindow());  // inside the parent's window, not a window of its own
    EXPECT_EQ(dialog->window(), &parent);
    EXPECT_TRUE(dialog->isVisible());
    // The key goes to a button deep inside the sheet, so it could reach both the sheet's handling
    // and the dialog's own; a count of 1 shows that only one acted.
    QTest::keyClick(sheet->notNowButton(), Qt::Key_Escape);
    QApplication::processEvents();
    // Closing only posts the dialog's deletion. No event loop runs here to carry it out, so it is
    // flushed by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(closes, 1);  // the dialog's own Escape handling never ran as well
    EXPECT_TRUE(dialog.isNull());
}

TEST(SheetChrome, KitSheetsCancelOnEscapeFromWhereverTheFocusIsAndReturnConfirms) {
    // The start-over question: Escape after a Tab (the focus on one of its
    // buttons) or after a click inside it answers Cancel; Return answers OK.
    for (const char* how : {"tab", "click", "return"}) {
        SCOPED_TRACE(how);
        QWidget page;
        page.resize(800, 600);
        page.show();
        QApplication::setActiveWindow(&page);
        QPointer<QDialog> open;
        int confirms = 0;
        ui::askToStartOver(&page, open, [&] { ++confirms; });
        ASSERT_TRUE(open);
        auto* sheet = open->findChild<StartOverConfirmSheet*>();
        ASSERT_TRUE(sheet);
        // The "return" round takes the Tab branch as well, so Return is pressed after the focus
        // has moved, just as Escape is in the "tab" round.
        if (std::string_view(how) == "click")
            QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(sheet->width() / 2, 12));
        else if (QApplication::focusWidget())
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        EXPECT_TRUE(open->isAncestorOf(focus)) << "the focus stays inside the sheet";
        // The key goes to whatever holds the focus now, not to the sheet itself, so the answer
        // must not depend on which widget that is.
        QTest::keyClick(focus, std::string_view(how) == "return" ? Qt::Key_Return : Qt::Key_Escape);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(open.isNull());
        EXPECT_EQ(confirms, std::string_view(how) == "return" ? 1 : 0);
    }
}

TEST(SheetChrome, EscapeClosesAPresentedSheetAfterTheFocusMovedInside) {
    QWidget parent;
    parent.resize(900, 700);
    parent.show();
    QApplication::setActiveWindow(&parent);
    QPointer<QDialog> dialog;
    int closes = 0;
    auto* sheet = new FullDiskAccessSheet([&] {
        ++closes;
        if (dialog)
            dialog->close();
    });
    dialog = ui::presentSheet(&parent, sheet);
    ASSERT_TRUE(QApplication::focusWidget());
    // The focus widget is looked up again for each Tab, because the previous one has moved it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* focus = QApplication::focusWidget();
    // Two Tabs must not carry the focus out into the parent, or the Escape below would be testing
    // the wrong widget.
    ASSERT_TRUE(focus && dialog->isAncestorOf(focus));
    QTest::keyClick(focus, Qt::Key_Escape);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(dialog.isNull());
}

TEST(SheetChrome, AskToStartOverShowsOneSheetAndClosesItBeforeConfirming) {
    QWidget page;
    page.show();
    QPointer<QDialog> open;
    int confirms = 0;
    ui::askToStartOver(&page, open, [&] {
        // By the time the confirm callback runs, the question must be gone or at least hidden, so
        // whatever starts over does not run beneath it.
        EXPECT_FALSE(open && open->isVisible());
        ++confirms;
    });
    ASSERT_TRUE(open);
    // A second pointer follows the first dialog on its own, even if open is later cleared or
    // reassigned.
    QPointer<QDialog> first = open;
    // Adding 10 instead of 1 tells the callbacks apart: a final count of 1 proves that the first
    // one ran once and this one never did.
    ui::askToStartOver(&page, open, [&] { confirms += 10; });  // already asking
    EXPECT_EQ(open, first);
    auto* sheet = first->findChild<StartOverConfirmSheet*>();
    ASSERT_TRUE(sheet);
    auto* ok = sheet->findChild<ConfirmButton*>();
    ASSERT_TRUE(ok);
    ok->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(confirms, 1);
    EXPECT_TRUE(first.isNull());
}

}  // namespace
