// Card looks, surfaces, and the favourite heart with the shortcut store.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QTest>

#include "modules/BarShortcutStore.h"
#include "platform/Defaults.h"
#include "platform/Notifications.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/Cards.h"
#include "ui/HoverButton.h"

using ui::KitTheme;

namespace {

// Sends the event directly, so the hover state changes before the call returns, wherever the real
// pointer is.
void enter(QWidget* w) {
    const QPointF p(20, 20);
    QEnterEvent e(p, p, w->mapToGlobal(p));
    QApplication::sendEvent(w, &e);
}

// Undoes enter(). Neither helper touches the button state, so hover and press can be combined
// freely.
void leave(QWidget* w) {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(w, &e);
}

TEST(CardLook, StatesTable) {
    KitTheme light;
    light.dark = false;
    light.accent = QColor(0, 122, 255);
    light.primary = Qt::black;
    // A copy, so the accent stays the same in both themes and only the scheme and the primary
    // colour differ.
    KitTheme dark = light;
    dark.dark = true;
    dark.primary = Qt::white;

    const CardLook n = CardLook::of(CardVisualState::normal, light);
    // Alphas are rounded to the colour's integer storage, hence a tolerance; scales and shadow
    // values are plain numbers and compared exactly.
    EXPECT_NEAR(n.fill.alphaF(), 0.03, 0.005);
    EXPECT_EQ(n.highlightOpacity, 0);
    EXPECT_NEAR(n.border.alphaF(), 0.14, 0.005);
    EXPECT_EQ(n.scale, 1.0);
    EXPECT_EQ(n.shadowOpacity, 0);
    EXPECT_NEAR(CardLook::of(CardVisualState::normal, dark).border.alphaF(), 0.25, 0.005);

    const CardLook h = CardLook::of(CardVisualState::hover, dark);
    EXPECT_EQ(h.highlightOpacity, 0.10);
    EXPECT_EQ(h.border.rgb(), dark.accent.rgb());
    EXPECT_NEAR(h.border.alphaF(), 0.7, 0.005);
    EXPECT_EQ(h.scale, 1.01);
    // Compared as one tuple, so opacity, radius and offset are checked together as a set.
    EXPECT_EQ(std::make_tuple(h.shadowOpacity, h.shadowRadius, h.shadowY), std::make_tuple(0.22, 8.0, 3.0));

    const CardLook p = CardLook::of(CardVisualState::pressed, light);
    EXPECT_EQ(p.highlightOpacity, 0.10);
    // The press shrinks the card slightly below its resting 1.0, while hover enlarges it to 1.01.
    EXPECT_EQ(p.scale, 0.995);
    EXPECT_EQ(std::make_tuple(p.shadowOpacity, p.shadowRadius, p.shadowY), std::make_tuple(0.15, 6.0, 1.0));
    EXPECT_EQ(p.fill, n.fill);  // the fill never changes
}

TEST(SectionCardButton, PressedWinsOverHoverAndReturnsToHover) {
    QWidget window;
    auto* card = new ui::SectionCardButton(QStringLiteral("trash"), QStringLiteral("Junk"), QStringLiteral("Caches"),
                                           SectionCardButtonStyle{80, CardTheme{14}}, &window);
    window.resize(300, 120);
    window.show();
    EXPECT_EQ(card->visualState(), CardVisualState::normal);
    enter(card);
    EXPECT_EQ(card->visualState(), CardVisualState::hover);
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(card->visualState(), CardVisualState::pressed);
    QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(40, 40));
    // The button is released inside the card and no leave has come, so the card falls back to
    // hover and not to normal.
    EXPECT_EQ(card->visualState(), CardVisualState::hover);
    leave(card);
    EXPECT_EQ(card->visualState(), CardVisualState::normal);
    // The shadow is drawn inside the widget, so the margin is added above and below the 80 of the
    // card itself.
    EXPECT_EQ(card->height(), 80 + 2 * kCardShadowMargin);

    // Hidden under the pointer, it rests: no leave follows a hide.
    enter(card);
    card->hide();
    EXPECT_EQ(card->visualState(), CardVisualState::normal);
}

// A card switched off (its desktop has no such panel) looks it: it takes no
// hover or press, and its title is drawn in the palette's disabled ink.
TEST(SectionCardButton, SwitchedOffCardIgnoresThePointerAndDrawsDimmed) {
    QPalette palette = QApplication::palette();
    // Active and Inactive get the same ink, so the result does not depend on whether the test
    // window is active.
    palette.setColor(QPalette::Active, QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(170, 170, 170));
    palette.setColor(QPalette::Window, Qt::white);
    QWidget window;
    window.setPalette(palette);
    // Wide letters with thick strokes leave some pixels fully covered, so the darkest pixel shows
    // the ink itself and not a blend from smoothed edges.
    auto* card = new ui::SectionCardButton(QStringLiteral("trash"), QStringLiteral("MMMMMMMM"), QStringLiteral("Caches"),
                                           SectionCardButtonStyle{80, CardTheme{14}}, &window);
    window.resize(300, 120);
    window.show();
    card->resize(300, card->sizeHint().height());
    // The darkest pixel of the card: its title's ink.
    auto darkest = [card] {
        // Renders the card into an image. The search starts at 255, white, and keeps the lowest
        // grey value found.
        const QImage img = card->grab().toImage();
        int least = 255;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                least = std::min(least, qGray(img.pixel(x, y)));
        return least;
    };
    const int enabledInk = darkest();
    EXPECT_LT(enabledInk, 60);

    card->setEnabled(false);
    // The disabled ink is grey 170. The limit of 140 leaves room below it and still lies far above
    // the enabled ink, which is under 60.
    EXPECT_GT(darkest(), 140) << "every part is drawn in the disabled ink or lighter";
    enter(card);
    EXPECT_EQ(card->visualState(), CardVisualState::normal);
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(40, 40));
    EXPECT_EQ(card->visualState(), CardVisualState::normal);
    QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(40, 40));

    // A palette whose disabled text is the enabled colour still dims it.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, Qt::black);
    // The card inherits the window's palette, so it now finds black for both states and has to dim
    // the ink on its own; otherwise the darkest pixel would stay near 0.
    window.setPalette(palette);
    EXPECT_GT(darkest(), 100);
    card->setEnabled(true);
    // The enter event came while the card was disabled and no leave followed. The card has to
    // remember the pointer, or it would show normal until the next enter.
    EXPECT_EQ(card->visualState(), CardVisualState::hover);
    EXPECT_LT(darkest(), 60);
}

TEST(CardSurface, HoverRulesHeightsAndScale) {
    CardSurface::Options off;
    // Turning hover off outranks the external flag: neither the height of 90 nor the scale of 1.05
    // may take effect.
    off.enableHover = false;
    off.fixedHeight = 60;
    off.hoverHeight = 90;
    off.hoverScale = 1.05;
    CardSurface disabled(off);
    disabled.setExternalHover(true);
    EXPECT_FALSE(disabled.isHovered());
    EXPECT_EQ(disabled.visualState(), CardVisualState::normal);
    EXPECT_EQ(disabled.effectiveScale(), 1.0);
    EXPECT_EQ(*disabled.currentHeight(), 60);

    CardSurface::Options noFixed;
    noFixed.hoverHeight = 90;
    CardSurface natural(noFixed);
    natural.setExternalHover(true);
    EXPECT_TRUE(natural.isHovered());
    // A hover height replaces a fixed height and does nothing without one; the surface then keeps
    // its natural height even while hovered.
    EXPECT_FALSE(natural.currentHeight().has_value());

    CardSurface::Options grow;
    grow.fixedHeight = 60;
    grow.hoverHeight = 90;
    grow.hoverScale = 1.01;
    CardSurface surface(grow);
    surface.show();
    EXPECT_EQ(*surface.currentHeight(), 60);
    enter(&surface);
    EXPECT_EQ(*surface.currentHeight(), 90);
    // The surface's own hoverScale multiplies the 1.01 that the hover look already brings: 1.01 *
    // 1.01 = 1.0201.
    EXPECT_DOUBLE_EQ(surface.effectiveScale(), 1.01 * 1.01);
    // With an external binding the owner decides; the pointer no longer does.
    surface.setExternalHover(false);
    enter(&surface);
    EXPECT_FALSE(surface.isHovered());

    int taps = 0;
    CardSurface::Options tap;
    tap.onTap = [&] { ++taps; };
    CardSurface tappable(tap);
    tappable.resize(100, 60);
    tappable.show();
    QTest::mouseClick(&tappable, Qt::LeftButton, {}, QPoint(50, 30));
    EXPECT_EQ(taps, 1);
}

TEST(HoverStateContainer, RebuildsWithTheFlag) {
    QList<bool> built;
    HoverStateContainer c([&](bool hovered) {
        built << hovered;
        return new QWidget;
    });
    enter(&c);
    leave(&c);
    // The first build happens in the constructor with false, then one for the enter and one for
    // the leave. The list also shows that no change builds twice.
    EXPECT_EQ(built, (QList<bool>{false, true, false}));
}

// Keeps the names in the order posted and drops the payload, so a test can check which
// notifications went out and how many.
struct RecordingCenter : platform::DistributedNotificationCenter {
    QStringList posted;
    void post(const QString& name, const QVariantMap&) override { posted << name; }
};

TEST(FavoriteButton, TogglesTheSharedShortcutList) {
    platform::MemoryDefaults group(QStringLiteral("group.com.quelvo.Tarnwick"));
    platform::Defaults::setGroupSuiteForTesting(&group);
    RecordingCenter center;
    platform::DistributedNotificationCenter::setDefaultForTesting(&center);
    // The store is shared by the whole process and may hold entries already. As toggle() only
    // flips, the test first checks with contains() and brings vaults out and trash in.
    BarShortcutStore& store = BarShortcutStore::shared();
    if (store.contains(BarModule::vaults))
        store.toggle(BarModule::vaults);
    if (!store.contains(BarModule::trash))
        store.toggle(BarModule::trash);
    // The toggles above may have posted too, so the list is emptied to leave just what the heart
    // causes.
    center.posted.clear();

    FavoriteButton heart(BarModule::vaults);
    EXPECT_FALSE(heart.isFavorite());
    EXPECT_EQ(heart.toolTip(), QStringLiteral("Add to Favorites"));
    EXPECT_EQ(heart.cursor().shape(), Qt::PointingHandCursor);
    heart.click();
    EXPECT_TRUE(heart.isFavorite());
    EXPECT_EQ(store.modules().last(), BarModule(BarModule::vaults));  // appended last
    EXPECT_EQ(heart.toolTip(), QStringLiteral("Remove from Favorites"));
    // Reads the defaults directly and not through the store, so this proves the change was written
    // and not just held in memory.
    const auto saved = group.stringArray(QLatin1String(BarShortcutStore::storageKey));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->last(), QStringLiteral("vaults"));
    EXPECT_TRUE(saved->contains(QStringLiteral("trash")));
    // Equality with a one-item list also rules out a second post for the same click.
    EXPECT_EQ(center.posted, QStringList{QStringLiteral("group.com.quelvo.Tarnwick.shortcutChanged")});

    // A change made elsewhere (the shortcut bar) redraws the heart.
    store.toggle(BarModule::vaults);
    EXPECT_FALSE(heart.isFavorite());
    EXPECT_EQ(heart.toolTip(), QStringLiteral("Add to Favorites"));
    EXPECT_FALSE(group.stringArray(QLatin1String(BarShortcutStore::storageKey))->contains(QStringLiteral("vaults")));

    // Both overrides point at locals of this test, so they are withdrawn before those are
    // destroyed.
    platform::DistributedNotificationCenter::setDefaultForTesting(nullptr);
    platform::Defaults::resetForTesting();
}

}  // namespace

TEST(ActivationKeys, ReturnAndEnterActivateOncePerPressOnEveryCustomControl) {
    QWidget window;
    auto* card = new ui::SectionCardButton(QStringLiteral("trash"), QStringLiteral("Junk"), QStringLiteral("Caches"),
                                           SectionCardButtonStyle{80, CardTheme{14}}, &window);
    auto* button = new ui::HoverButton(HoverButtonVisualPreset::standard, QStringLiteral("Ünlock"), &window);
    int surfaceTaps = 0;
    CardSurface::Options options;
    options.onTap = [&] { ++surfaceTaps; };
    auto* surface = new CardSurface(options, &window);
    int cardClicks = 0, buttonClicks = 0;
    QObject::connect(card, &QAbstractButton::clicked, [&] { ++cardClicks; });
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++buttonClicks; });

    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        // Whether the key counts as an activation, not whether the event is accepted: the repeated
        // Return is accepted and still triggers nothing.
        bool taken;
    } cases[] = {
        {Qt::Key_Return, Qt::NoModifier, false, true},
        {Qt::Key_Enter, Qt::KeypadModifier, false, true},
        {Qt::Key_Enter, Qt::NoModifier, false, true},
        {Qt::Key_Return, Qt::NoModifier, true, false},  // a held key's repeats are swallowed, not acted on
        {Qt::Key_Return, Qt::ShiftModifier, false, false},
        {Qt::Key_Enter, Qt::KeypadModifier | Qt::ControlModifier, false, false},
    };
    for (const auto& c : cases) {
        // The counters are never reset; the counts before and after a case are compared, so an
        // activation in one case cannot spoil the next.
        const int before[] = {cardClicks, buttonClicks, surfaceTaps};
        for (QWidget* w : {static_cast<QWidget*>(card), static_cast<QWidget*>(button), static_cast<QWidget*>(surface)}) {
            // Only a press is sent and no release, so the controls have to act on the press
            // itself. Sending it directly needs no focus and allows the repeat flag to be set.
            QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, QString(), c.autoRepeat);
            QApplication::sendEvent(w, &press);
            // An ignored key event would travel on to the parent, where a held Return could set
            // off something else.
            if (c.autoRepeat)
                EXPECT_TRUE(press.isAccepted()) << c.key;
        }
        const int after[] = {cardClicks, buttonClicks, surfaceTaps};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(after[i] - before[i], c.taken ? 1 : 0) << "control " << i << " key " << c.key << " mods "
                                                            << c.modifiers.toInt() << " repeat " << c.autoRepeat;
    }
    // The surface is no button: Space taps it too.
    QTest::keyClick(surface, Qt::Key_Space);
    // Three cases above were taken, and Space adds the fourth.
    EXPECT_EQ(surfaceTaps, 4);
}
