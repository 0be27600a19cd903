// Button presets, chips, tiles and row highlights; the ready-made buttons.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "tests/ui/KitTestSupport.h"
#include "ui/HoverButton.h"
#include "ui/StandardButtons.h"

using ui::KitTheme;
using P = HoverButtonVisualPreset;

namespace {

// Fixed colours instead of the desktop's palette, so the expected fills do not depend on the
// machine running the tests. The secondary colours already carry an alpha of 153/255 = 0.6.
KitTheme theme(bool dark) {
    KitTheme t;
    t.dark = dark;
    t.accent = QColor(0, 122, 255);
    t.primary = dark ? QColor(234, 234, 234) : QColor(0, 0, 0);
    t.secondary = dark ? QColor(235, 235, 245, 153) : QColor(60, 60, 67, 153);
    t.windowBackground = dark ? QColor(30, 30, 30) : QColor(236, 236, 236);
    return t;
}

// Delivers the event straight to the widget and synchronously, so no real pointer has to move and
// the hover state can be read on return.
void enter(QWidget* w) {
    const QPointF p(1, 1);
    QEnterEvent e(p, p, w->mapToGlobal(p));
    QApplication::sendEvent(w, &e);
}

TEST(ButtonPresets, TableValuesFollowTheScheme) {
    struct Case {
        P preset;
        bool dark;
        QMargins padding;
        qreal radius;
        QColor normal, hover;
        bool bold;
    };
    const KitTheme l = theme(false), d = theme(true);
    const Case cases[] = {
        {P::standard, false, {10, 8, 10, 8}, 8, QColor(0, 0, 0, 0), ui::withOpacity(l.secondary, 0.12), false},
        {P::ok, true, {10, 8, 10, 8}, 8, ui::withOpacity(d.accent, 0.68), ui::withOpacity(d.accent, 0.95), false},
        {P::compact, true, {2, 2, 2, 2}, 6, QColor(0, 0, 0, 0), ui::withOpacity(d.secondary, 0.3), false},
        // In light mode the danger hover (0.3) is fainter than its rest (0.35).
        {P::danger, false, {12, 10, 12, 10}, 8, QColor::fromRgbF(1, 0.23f, 0.19f, 0.35f),
         QColor::fromRgbF(1, 0.23f, 0.19f, 0.3f), false},
        {P::danger, true, {12, 10, 12, 10}, 8, QColor::fromRgbF(1, 0.3f, 0.3f, 0.4f), QColor::fromRgbF(1, 0.3f, 0.3f, 0.55f), false},
        {P::trash, true, {12, 10, 12, 10}, 8, QColor::fromRgbF(1, 1, 1, 0.06f), ui::withOpacity(d.accent, 0.28), false},
        {P::accent, false, {12, 12, 12, 12}, 10, l.accent, ui::withOpacity(l.accent, 0.9), true},
        {P::filledGray, false, {10, 8, 10, 8}, 8, QColor::fromRgbF(0, 0, 0, 0.04f), QColor::fromRgbF(0, 0, 0, 0.1f), false},
        {P::none, true, {10, 8, 10, 8}, 8, QColor(0, 0, 0, 0), QColor(0, 0, 0, 0), false},
        {P::x, false, {6, 6, 6, 6}, 12, QColor(0, 0, 0, 0), ui::withOpacity(l.secondary, 0.12), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.preset));
        const auto s = HoverHighlightButtonStyle::forPreset(c.preset, c.dark ? d : l);
        EXPECT_EQ(s.padding, c.padding);
        EXPECT_EQ(s.cornerRadius, c.radius);
        // Alpha is compared with a tolerance because a QColor stores it as an integer. rgb()
        // reports full opacity whatever the alpha, so the colour check on the next line is
        // independent of this one.
        EXPECT_NEAR(s.normalFill.alphaF(), c.normal.alphaF(), 0.01);
        EXPECT_EQ(s.normalFill.rgb(), c.normal.rgb()) << qPrintable(s.normalFill.name());
        // 0.01 is narrow enough to catch swapped fills: the light danger pair, 0.35 and 0.3, lies
        // 0.05 apart.
        EXPECT_NEAR(s.hoverFill.alphaF(), c.hover.alphaF(), 0.01);
        EXPECT_EQ(s.isBold, c.bold);
        EXPECT_EQ(s.cursor, Qt::PointingHandCursor);
        // No preset brings its own disabled fill, so the disabled look has to be derived from the
        // normal one, as the next test shows for ok.
        EXPECT_FALSE(s.disabledFill.has_value());
    }
}

TEST(ButtonPresets, DisabledAndPressedLooks) {
    const KitTheme t = theme(false);
    const auto s = HoverHighlightButtonStyle::forPreset(P::ok, t);
    // Disabled: the normal fill at 0.35 whether hovered or not; label secondary at 0.45.
    EXPECT_NEAR(s.fill(false, false).alphaF(), 0.68 * 0.35, 0.01);
    // 0.68 * 0.35 = 0.238. Were the hover fill used as the base, the result would be 0.95 * 0.35,
    // about 0.33, and fail.
    EXPECT_NEAR(s.fill(false, true).alphaF(), 0.68 * 0.35, 0.01);
    EXPECT_EQ(s.labelColor(false, t), ui::withOpacity(t.secondary, 0.45));
    EXPECT_EQ(s.labelColor(true, t), QColor(Qt::white));
    // Pressed dims only an enabled button; the fill under the pointer stays the hover fill.
    EXPECT_EQ(HoverHighlightButtonStyle::opacity(true, true), 0.6);
    // The first flag is enabled, the second pressed. A disabled button stays at 1.0 here because
    // its fill and label are dimmed already.
    EXPECT_EQ(HoverHighlightButtonStyle::opacity(false, true), 1.0);
    // The pressed state is not an input of fill(); pressing works through opacity() on top of the
    // hover fill.
    EXPECT_EQ(s.fill(true, true), s.hoverFill);
}

TEST(ButtonPresets, DisabledButtonKeepsTheAccentAndDimsIt) {
    // The disabled palette group greys the highlight; the kit's disabled look
    // is the accent fill at 0.35, not a grey one.
    QPalette pal = QApplication::palette();
    // The groups get clearly different colours, so reading the theme from the wrong group shows up
    // at once as 145 or 190 grey.
    pal.setColor(QPalette::Active, QPalette::Highlight, QColor(0, 122, 255));
    pal.setColor(QPalette::Disabled, QPalette::Highlight, QColor(145, 145, 145));
    pal.setColor(QPalette::Active, QPalette::WindowText, QColor(0, 0, 0));
    pal.setColor(QPalette::Disabled, QPalette::WindowText, QColor(190, 190, 190));
    ui::HoverButton button(P::ok, QStringLiteral("OK"));
    button.setPalette(pal);
    button.setEnabled(false);
    // The button is disabled by now, so its current colour group is Disabled. The theme must still
    // return the Active colours, or the dimming would be applied to a grey.
    const KitTheme t = KitTheme::of(&button);
    EXPECT_EQ(t.accent.rgb(), QColor(0, 122, 255).rgb());
    EXPECT_EQ(t.primary.rgb(), QColor(0, 0, 0).rgb());
    // Not enabled, not hovered: the accent's red, green and blue are kept and only the alpha
    // drops, to 0.68 * 0.35 = 0.238.
    const QColor fill = button.currentStyle().fill(false, false);
    EXPECT_EQ(fill.rgb(), QColor(0, 122, 255).rgb());
    EXPECT_NEAR(fill.alphaF(), 0.68 * 0.35, 0.01);
}

TEST(ButtonPresets, DarknessComesFromTheWindowColour) {
    QPalette p;
    // Only the Window role changes between the two checks, from grey 30 to grey 236, so it alone
    // must flip the result.
    p.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    EXPECT_TRUE(KitTheme::of(p).dark);
    p.setColor(QPalette::Window, QColor(0xec, 0xec, 0xec));
    EXPECT_FALSE(KitTheme::of(p).dark);
}

TEST(ChipButtonStyle, StatesAndEdgeCases) {
    ChipButtonStyle s = ChipButtonStyle::hubCard();
    const auto pressed = s.look(true, true, true);
    // The hover fill and the pressed factor multiply: 0.82 * 0.88 = 0.7216.
    EXPECT_NEAR(pressed.fillOpacity, 0.82 * 0.88, 1e-9);
    EXPECT_EQ(pressed.scale, 0.96);
    EXPECT_EQ(pressed.shadowOpacity, 0.1);
    EXPECT_EQ(pressed.shadowY, 1);  // 3 - 2
    EXPECT_EQ(pressed.highlightLayerOpacity, 0);
    // From here s keeps this smaller offset: 1 - 2 would be -1, and the clamp turns it into 0.
    s.shadowYOffset = 1;
    EXPECT_EQ(s.look(true, true, true).shadowY, 0);  // never below 0
    // A disabled chip ignores hover and keeps scale 1 whatever its base scale.
    s.baseScale = 0.9;
    const auto disabled = s.look(true, false, false);
    // The 0.9 set above must not show through: a disabled chip is drawn at its natural size.
    EXPECT_EQ(disabled.scale, 1.0);
    // The first flag, hover, is on, yet the fill starts from the resting 0.56 and not from the
    // 0.82 seen above: 0.56 * 0.55 = 0.308. The border gives 0.1 * 0.45 = 0.045.
    EXPECT_NEAR(disabled.fillOpacity, 0.56 * 0.55, 1e-9);
    EXPECT_NEAR(disabled.borderOpacity, 0.1 * 0.45, 1e-9);
    EXPECT_EQ(disabled.shadowOpacity, 0);
    EXPECT_EQ(disabled.opacity, 0.42);
}

TEST(HoverHighlight, ActiveRowsShowNoOutline) {
    const KitTheme t = theme(true);
    HoverHighlight active{true, false, 6};
    EXPECT_EQ(active.fill(t, true), ui::withOpacity(t.accent, 0.25));
    // The last argument is hover. An active row is already marked by its accent fill, and hovering
    // must not add an outline to it.
    EXPECT_FALSE(active.outline(t, true).has_value());
    HoverHighlight row{false, true, 6};
    // A row at rest still returns a colour, fully transparent, while outline() returns an optional
    // that must hold a value before it is dereferenced.
    EXPECT_EQ(row.fill(t, false).alpha(), 0);
    EXPECT_EQ(*row.outline(t, true), ui::withOpacity(t.secondary, 0.15));
    // With hover and press both on, the press decides: the tile shrinks to 0.985 instead of
    // growing to 1.01.
    EXPECT_EQ(OverviewTileButtonStyle::look(true, true).scale, 0.985);
    EXPECT_EQ(OverviewTileButtonStyle::look(true, false).scale, 1.01);
}

TEST(HoverButton, CursorIsSetPerWidgetAndDisabledShowsTheArrow) {
    QWidget window;
    auto* b = new ui::HoverButton(P::standard, QStringLiteral("Go"), &window);
    window.show();
    EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
    enter(b);
    EXPECT_TRUE(b->isHovering());
    // Override cursors form a stack for the whole application. A button that pushed one and then
    // vanished or was disabled would leave it in place, so the shape is set on the widget itself.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // nothing pushed on the application
    b->setEnabled(false);
    EXPECT_EQ(b->cursor().shape(), Qt::ArrowCursor);
    // Disabling has to clear the hover by itself, since no leave event is sent here.
    EXPECT_FALSE(b->isHovering());
    enter(b);
    EXPECT_FALSE(b->isHovering());
    b->setEnabled(true);
    EXPECT_EQ(b->cursor().shape(), Qt::PointingHandCursor);
    delete b;  // a hovered button going away leaves no cursor behind
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A screen reader names a button drawn as a symbol alone by what its tooltip
// says; a title, or a name given on purpose, stays its name.
TEST(HoverButton, ASymbolOnlyButtonIsNamedByItsTooltip) {
    // Asks the accessibility interface, as a screen reader would, rather than reading the widget's
    // accessibleName property. The interface belongs to Qt and is not deleted here.
    auto name = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name).toStdString(); };
    ui::HoverButton symbolOnly(P::standard);
    symbolOnly.setSymbol(QStringLiteral("arrow.clockwise"));
    symbolOnly.setToolTip(QStringLiteral("Scan again"));
    EXPECT_EQ(name(&symbolOnly), "Scan again");
    symbolOnly.setToolTip(QStringLiteral("Refresh"));
    // The name follows a later tooltip change too, so it cannot be fixed once at the first
    // setToolTip.
    EXPECT_EQ(name(&symbolOnly), "Refresh");
    symbolOnly.setAccessibleName(QStringLiteral("Refresh the vaults"));
    symbolOnly.setToolTip(QStringLiteral("Refresh now"));
    // Once the caller has set a name, a new tooltip no longer replaces it. The button must
    // therefore tell a name it took from its tooltip from one given on purpose.
    EXPECT_EQ(name(&symbolOnly), "Refresh the vaults");
    ui::HoverButton titled(P::standard, QStringLiteral("Delete"));
    titled.setToolTip(QStringLiteral("Delete the chosen items"));
    EXPECT_EQ(name(&titled), "Delete");
}

TEST(StandardButtons, DefaultTitlesAndPresets) {
    int calls = 0;
    // One counter serves all the buttons, so the total below checks that each row's callback ran.
    auto count = [&calls] { ++calls; };
    const std::vector<std::tuple<ui::ActionButton*, QString, P>> table = {
        {new DeleteButton(count), QStringLiteral("Delete"), P::danger},
        {new RemoveButton(count), QStringLiteral("Move to Trash"), P::trash},
        {new BackButton(count), QStringLiteral("Back"), P::standard},
        {new StartoverButton(count), QStringLiteral("Start Over"), P::standard},
        {new CancelButton(count), QStringLiteral("Cancel"), P::filledGray},
        {new DoneButton(count), QStringLiteral("Done"), P::ok},
        {new ConfirmButton(count), QStringLiteral("   OK    "), P::ok},
        {new xButton(count), QString(), P::x},
        {new ScanButton(count), QStringLiteral("Scan"), P::accent},
        {new AddFileButton(count), QStringLiteral("Add Files"), P::standard},
        {new RevealButton(count), QString(), P::compact},
    };
    for (const auto& [button, title, preset] : table) {
        EXPECT_EQ(button->text(), title);
        EXPECT_EQ(button->preset(), preset);
        button->click();
        button->setEnabled(false);
        button->click();  // disabled: no action
        // The buttons were made without a parent, so the loop has to delete them.
        delete button;
    }
    // One call per row: the enabled click counts, the click after disabling does not.
    EXPECT_EQ(calls, static_cast<int>(table.size()));
}

TEST(StandardButtons, IgnoreAsksFirstAndActsOnceOnIgnore) {
    QWidget window;
    int calls = 0;
    auto* now = new IgnoreButton(false, [&] { ++calls; }, &window);
    auto* ask = new IgnoreButton(true, [&] { ++calls; }, &window);
    window.show();
    now->click();
    EXPECT_EQ(calls, 1);

    ask->click();
    // The box is read right after click() returns, so asking must not block: a box that ran its
    // own event loop would never let the test press a button in it.
    ASSERT_NE(ask->confirmation(), nullptr);
    EXPECT_EQ(ask->confirmation()->text(), QStringLiteral("Ignore this item?"));
    ask->confirmation()->button(QMessageBox::Cancel)->click();
    // Lets queued work of the closing box run, so a late callback would be counted before the
    // check.
    QApplication::processEvents();
    EXPECT_EQ(calls, 1);

    ask->click();
    ASSERT_NE(ask->confirmation(), nullptr);
    // Reached as the default button, which also proves that Return in the box would choose Ignore.
    auto* ignore = qobject_cast<QPushButton*>(ask->confirmation()->defaultButton());
    ASSERT_NE(ignore, nullptr);
    EXPECT_EQ(ignore->text(), QStringLiteral("Ignore"));
    ignore->click();
    QApplication::processEvents();
    // The box was opened twice, yet one Ignore adds exactly one call; the cancelled round must
    // leave no second callback behind.
    EXPECT_EQ(calls, 2);
}

TEST(StandardButtons, CtrlOTriggersAnEnabledAddFileButton) {
    QWidget window;
    int calls = 0;
    auto* add = new AddFileButton([&] { ++calls; }, &window);
    window.show();
    window.activateWindow();
    // Qt delivers shortcuts by active window, so the key is sent only once the window is active.
    // It goes to the window and not to the button, which needs no focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(calls, 1);
    add->setEnabled(false);
    QTest::keyClick(&window, Qt::Key_O, Qt::ControlModifier);
    EXPECT_EQ(calls, 1);
}

TEST(StandardButtons, ReturnConfirmsTheStartOverSheet) {
    int cancel = 0, confirm = 0;
    StartOverConfirmSheet sheet([&] { ++cancel; }, [&] { ++confirm; });
    sheet.show();
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(confirm, 1);
    EXPECT_EQ(cancel, 0);
    // Escape must not run the cancel callback, so the count stays at 0 after it.
    QTest::keyClick(&sheet, Qt::Key_Escape);  // the cancel button has no key
    EXPECT_EQ(cancel, 0);
    EXPECT_EQ(sheet.width(), 380);
}

}  // namespace

// A prompt's default button: Return clicks it from anywhere in the prompt, the
// keypad's Enter only where asked, and never while it is disabled.
TEST(ClickOnReturn, ReturnEnterAndDisabled) {
    QWidget prompt, other;
    auto* layout = new QVBoxLayout(&prompt);
    auto* field = new QLineEdit(&prompt);
    auto* button = new QPushButton(QStringLiteral("Grant"), &prompt);
    layout->addWidget(field);
    layout->addWidget(button);
    auto* withEnter = new QPushButton(QStringLiteral("Open"), &other);
    int clicks = 0, enterClicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    QObject::connect(withEnter, &QPushButton::clicked, [&] { ++enterClicks; });
    // Without the third argument the keypad's Enter is left alone; the second window asks for it.
    // The pair shows that the setting belongs to the one prompt.
    ui::clickOnReturn(&prompt, button);
    ui::clickOnReturn(&other, withEnter, /*keypadEnterToo=*/true);
    for (QWidget* w : {&prompt, &other}) {
        w->show();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
        if (w == &prompt)
            field->setFocus();
        QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClick(w, Qt::Key_Enter, Qt::KeypadModifier);
    }
    // Both windows get both keys: the first counts Return alone, the second Return and Enter,
    // hence 1 and 2.
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(enterClicks, 2);
    button->setEnabled(false);
    // The loop left the other window active, so the prompt has to be activated again before it
    // gets a key.
    prompt.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&prompt));
    QTest::keyClick(&prompt, Qt::Key_Return);
    EXPECT_EQ(clicks, 1);
}

// A reveal control names this desktop's file manager, to the eye and to a
// screen reader.
TEST(StandardButtons, RevealNamesTheFileManager) {
    RevealButton reveal([] {});
    // The tooltip and the accessible name are compared with this same function, so after a change
    // of wording only this line needs a new text.
    EXPECT_EQ(ui::revealInFileManagerText(), QStringLiteral("Show in File Manager"));
    EXPECT_EQ(reveal.toolTip(), ui::revealInFileManagerText());
    EXPECT_EQ(reveal.accessibleName(), ui::revealInFileManagerText());
}
