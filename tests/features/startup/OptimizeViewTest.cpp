/*
 * Checks the optimize hub, its cards, the scan decoration and the optimizer's value types against
 * exact numbers and texts. The hub tests that need a widget build a real OptimizeView on a
 * FakeHost, passing either a live StartupItemsVM or null, then drive it with shows, clicks and
 * sent events. Tests that depend on the desktop's settings create InstalledSettings before the
 * widgets, so that the widgets see the fake. The shared settings, the standard defaults, the
 * application font and the animation switch are process-wide, so a test that changes one affects
 * whatever runs while the change stands.
 */
#include "pages/DockedSidebarController.h"
#include "pages/ModuleHost.h"
#include "features/startup/OptimizeView.h"
#include "features/startup/OptimizerModels.h"
#include "features/startup/StartupDecorations.h"
#include "features/startup/StartupItemsVM.h"
#include "features/startup/VisualEffectsSettingsCard.h"
#include "platform/Defaults.h"
#include "platform/SystemSettings.h"
#include "tests/common/TestSupport.h"
#include "tests/common/TextFit.h"
#include "ui/Cards.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/ScaledPage.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>

#include <cmath>

#include <gtest/gtest.h>

namespace {

// The desktop's settings as a test sets them up: the panels it has, and what
// was opened.
struct InstalledSettings {
    platform::FakeSystemSettings settings;
    // Only a pointer to the member is handed over, so this object has to outlive the widgets that
    // use it. The tests declare it first, and C++ then destroys it after them.
    InstalledSettings() { platform::SystemSettings::setSharedForTesting(&settings); }
    // The destructor body runs before the member is destroyed, so the shared pointer is cleared
    // while the fake still exists.
    ~InstalledSettings() { platform::SystemSettings::setSharedForTesting(nullptr); }
};

// A host with a single card: it answers for the startup items module and returns null for other
// cards, extra cards and view models. Requests to open a module are ignored.
class FakeHost final : public ModuleHost {
public:
    DockedSidebarController startup;
    // The interface is const but hands out a mutable controller, hence the cast. Writing through
    // it is well defined because the tests create their hosts as non-const objects.
    DockedSidebarController* card(BarModule m) const override {
        return m == BarModule::startupItems ? const_cast<DockedSidebarController*>(&startup) : nullptr;
    }
    DockedSidebarController* extraCard(ExtraCard) const override { return nullptr; }
    QObject* viewModel(BarModule) const override { return nullptr; }
    // The label is created without a parent, so it lives until the caller parents or deletes it.
    QWidget* buildModulePage(BarModule m, DockedSidebarController*) const override { return new QLabel(m.title()); }
    void openModule(BarModule) override {}
};

// Makes an entry with its own fresh id, so several entries with the same state stay distinct. An
// empty optional stands for a state that is not known.
StartupEntry withState(std::optional<bool> loaded) {
    StartupEntry e;
    e.id = QUuid::createUuid();
    e.isLoaded = loaded;
    return e;
}

}  // namespace

TEST(OptimizeHub, ScaleShrinksToTheAreaButNeverGrows) {
    const QSizeF design(OptimizeView::targetWidth, OptimizeView::targetHeight);
    // The expected values keep 24 of the height free: 624 leaves exactly the design's 600 and
    // gives 1.0, while 500 leaves 476 and gives 476/600, the height being the tighter side.
    EXPECT_DOUBLE_EQ(ui::ScaledPage::scaleFor(QSizeF(984, 624), design), 1.0);
    EXPECT_DOUBLE_EQ(ui::ScaledPage::scaleFor(QSizeF(2000, 1400), design), 1.0);
    EXPECT_NEAR(ui::ScaledPage::scaleFor(QSizeF(1200, 500), design), 476.0 / 600.0, 1e-9);
    // An area smaller than that margin must still give a positive scale, not zero or a negative
    // one.
    EXPECT_GT(ui::ScaledPage::scaleFor(QSizeF(10, 10), design), 0.0);
}

TEST(OptimizeHub, EnabledCountTakesUnknownStatesAsOn) {
    StartupItemsVM vm;
    QList<StartupEntry> list;
    for (int i = 0; i < 7; ++i)
        list << withState(true);
    // Now twelve entries: seven on, three off, two unknown. Counting unknown as on gives 7 + 2 =
    // 9.
    list << withState(false) << withState(false) << withState(false) << withState(std::nullopt)
         << withState(std::nullopt);
    // The split puts six entries that are on in the first section and the mixed remaining six in
    // the second, so the total is right only if both sections are counted.
    vm.setEntries({{StartupSection::userLaunchAgents, list.mid(0, 6)}, {StartupSection::embeddedHelpers, list.mid(6)}});
    EXPECT_EQ(OptimizeView::enabledCount(vm), 9);
}

TEST(OptimizeHub, FirstShowingScansOnceAndHoverReplaysTheDecoration) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.folder(QStringLiteral("home")), tree.folder(QStringLiteral("sys")));
    platform::MemoryDefaults defaults;
    platform::Defaults::setStandardForTesting(&defaults);
    FakeHost host;
    StartupItemsVM vm;
    int scans = 0;
    QObject::connect(&vm, &StartupItemsVM::scanFinished, [&] { ++scans; });
    {
        // The inner scope destroys the hub while its view model, its host and the memory defaults
        // are all still in place.
        OptimizeView hub(host, &host.startup, &vm);
        hub.resize(1000, 700);
        hub.show();
        ASSERT_TRUE(tw::test::pumpUntil([&] { return scans == 1; }));
        // Showing the hub a second time must not scan again. Events are processed first, so a scan
        // queued by that show would have a chance to start before the checks.
        hub.hide();
        hub.show();
        QCoreApplication::processEvents();
        EXPECT_TRUE(hub.didTriggerInitialScan());
        EXPECT_FALSE(vm.isScanning());
        EXPECT_EQ(scans, 1);

        // Each enter and leave pair counts as one replay, so three pairs give 3. sendEvent
        // delivers at once and the event loop does not run in between, which is why the last
        // replay is still at its first step below.
        for (int i = 0; i < 3; ++i) {
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(hub.startupCard(), &enter);
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(hub.startupCard(), &leave);
        }
        EXPECT_EQ(hub.startupDecorToken(), 3);
        EXPECT_EQ(hub.decoration()->replayToken(), 3);
        EXPECT_EQ(hub.decoration()->litSteps(), 1);  // started over from the first cell
    }
    platform::Defaults::resetForTesting();
}

TEST(OptimizeHub, ShortcutCardsOpenTheDesktopsPanelOrSayWhyNot) {
    InstalledSettings installed;
    using platform::SettingsPanel;
    // Only search and notifications get a panel. The menu bar has no entry, and that is what
    // disables its card.
    installed.settings.panels[SettingsPanel::search] = {QStringLiteral("/usr/bin/gnome-control-center"),
                                                        QStringLiteral("search")};
    installed.settings.panels[SettingsPanel::notifications] = {QStringLiteral("/usr/bin/gnome-control-center"),
                                                               QStringLiteral("notifications")};
    FakeHost host;
    OptimizeView hub(host, &host.startup, nullptr);
    auto* search = hub.shortcutCard(OptimizeView::Shortcut::spotlight);
    auto* menuBar = hub.shortcutCard(OptimizeView::Shortcut::menuBar);
    EXPECT_TRUE(search->isEnabled());
    EXPECT_FALSE(menuBar->isEnabled()) << "this desktop has no menu bar settings";
    EXPECT_FALSE(menuBar->toolTip().isEmpty());
    // It says where menu-bar icons go on this desktop, not a control center.
    EXPECT_TRUE(menuBar->accessibleDescription().contains(QStringLiteral("status area")));
    EXPECT_FALSE(menuBar->accessibleDescription().contains(QStringLiteral("Control Center")));
    // The fake records opened panels in click order. The click on the disabled menu bar card adds
    // nothing, so two entries are expected from three clicks.
    search->click();
    hub.shortcutCard(OptimizeView::Shortcut::notifications)->click();
    menuBar->click();
    EXPECT_EQ(installed.settings.opened, (QList<SettingsPanel>{SettingsPanel::search, SettingsPanel::notifications}));

    // A launch that fails is said at the card.
    installed.settings.launchSucceeds = false;
    search->click();
    EXPECT_EQ(search->property("settingsError").toString(), QStringLiteral("The settings could not be opened."));
    EXPECT_EQ(search->toolTip(), QStringLiteral("The settings could not be opened."));
}

// The advice names another system's settings; on this desktop it is left
// out, whatever settings programs it has, and the card says why instead.
TEST(VisualEffectsCard, LeavesTheAdviceOutWithALineSayingWhy) {
    // Both passes expect the same result, which shows that the card's text does not depend on the
    // panels found.
    for (bool panels : {true, false}) {
        InstalledSettings installed;
        if (panels) {
            installed.settings.panels[platform::SettingsPanel::accessibility] = {
                QStringLiteral("/usr/bin/gnome-control-center"), QStringLiteral("universal-access")};
            installed.settings.panels[platform::SettingsPanel::desktopAndDock] = {QStringLiteral("/usr/bin/d")};
        }
        VisualEffectsSettingsCard card(160);
        card.resize(480, 200);
        QStringList shown;
        // The card itself is never shown, so isVisible would be false for every label. isVisibleTo
        // asks whether a label would appear if the card did.
        for (QLabel* l : card.findChildren<QLabel*>())
            if (l->isVisibleTo(&card) && !l->text().isEmpty())
                shown << l->text();
        EXPECT_EQ(shown, QStringList{VisualEffectsSettingsCard::leftOutReason()});
        EXPECT_TRUE(card.findChildren<QAbstractButton*>().isEmpty());
        for (const char* word : {"Reduce Motion", "Transparency", "Minimize", "Dock", "No settings program"})
            EXPECT_FALSE(shown.join(' ').contains(QLatin1String(word))) << word;
        EXPECT_TRUE(installed.settings.opened.isEmpty());
    }
}

TEST(VisualEffectsCard, AdviceIsWholeInTheHubAtLargerFonts) {
    // The card keeps its design height as the least and grows with its
    // advice; with or without the desktop's panels, nothing on the hub is cut.
    const QFont saved = QApplication::font();
    // The font is set before the hub is built, and each size starts from the saved font so that
    // only the point size differs.
    for (qreal points : {9.0, 11.0, 14.0}) {
        for (bool panels : {true, false}) {
            SCOPED_TRACE(QStringLiteral("%1 pt, %2").arg(points).arg(panels ? "panels" : "no panels").toStdString());
            QFont f = saved;
            f.setPointSizeF(points);
            QApplication::setFont(f);
            InstalledSettings installed;
            if (panels) {
                installed.settings.panels[platform::SettingsPanel::accessibility] = {QStringLiteral("/usr/bin/a")};
                installed.settings.panels[platform::SettingsPanel::desktopAndDock] = {QStringLiteral("/usr/bin/d")};
            }
            FakeHost host;
            // A memory card drawn to its edges, as the real one.
            OptimizeView hub(host, &host.startup, nullptr, [](qreal height) {
                // The factory returns a widget without a parent, and the object name lets the test
                // find it later under the page's content.
                auto* memory = new QWidget;
                memory->setObjectName(QStringLiteral("memory"));
                memory->setFixedHeight(int(height));
                return memory;
            });
            hub.resize(1000, 700);
            hub.show();
            // Showing and resizing can post layout requests that lead to more of them, so several
            // rounds are run before anything is measured.
            for (int i = 0; i < 10; ++i)
                QCoreApplication::processEvents();
            // ADD_FAILURE does not stop the test, so every cut text is reported for this font
            // size.
            for (const tw::gallery::ClippedText& c : tw::gallery::clippedTexts(hub.scaledPage()->content()))
                ADD_FAILURE() << c.describe().toStdString();
            VisualEffectsSettingsCard* card = hub.visualEffectsCard();
            // The widget is larger than the card drawn in it: the shadow margin is added above and
            // below the design height of 160.
            EXPECT_GE(card->height(), 160 + 2 * kCardShadowMargin);
            // The row is shared equally where the card's buttons leave room.
            auto* memory = hub.scaledPage()->content()->findChild<QWidget*>(QStringLiteral("memory"));
            ASSERT_TRUE(memory);
            // Equal widths are expected only if the card's minimum fits in the memory card's
            // width. One pixel of difference is allowed for rounding.
            if (card->minimumSizeHint().width() <= memory->width())
                EXPECT_NEAR(card->width(), memory->width(), 1);
            // The memory widget has no shadow margin, so the card's drawn top, not its widget's
            // top, is what has to line up.
            EXPECT_EQ(card->geometry().top() + kCardShadowMargin, memory->geometry().top()) << "level tops";
        }
    }
    QApplication::setFont(saved);
}

TEST(StartupDecoration, CellsLightColumnByColumnFromTheBottom) {
    // Five columns with nine cells in all. Numbered from the left and from the bottom up, the
    // columns hold steps 0, 1-2, 3-5, 6-7 and 8, so steps below 4 end at the bottom cell of the
    // third column.
    const QList<int> heights{1, 2, 3, 2, 1};
    EXPECT_EQ(StartupScanDecoration::caption(1), QStringLiteral("1 startup"));
    EXPECT_EQ(StartupScanDecoration::caption(0), QStringLiteral("0 startups"));
    // After four steps: the first column, both of the second, the bottom of the third.
    QList<std::pair<int, int>> lit;
    for (int c = 0; c < heights.size(); ++c)
        for (int r = 0; r < heights[c]; ++r)
            if (StartupScanDecoration::stepIndex(heights, c, r) < 4)
                lit.append({c, r});
    EXPECT_EQ(lit, (QList<std::pair<int, int>>{{0, 0}, {1, 0}, {1, 1}, {2, 0}}));
    // With gaps of 2, the width is (220 - 4 * 2) / 5 = 42.4 and the height (60 - 2 * 2) / 3 =
    // 18.67, the tallest column having three cells. Row 0 rests on the bottom edge.
    const QRectF cell = StartupScanDecoration::cellRect(heights, QSizeF(220, 60), 2, 2, 0);
    EXPECT_NEAR(cell.width(), 42.4, 0.01);
    EXPECT_NEAR(cell.height(), 18.67, 0.01);
    EXPECT_NEAR(cell.bottom(), 60, 1e-9);
    // The last column starts at 4 * 44.4 = 177.6 and ends at 220, so the cells fill the width
    // exactly.
    EXPECT_NEAR(StartupScanDecoration::cellRect(heights, QSizeF(220, 60), 2, 4, 0).right(), 220, 1e-9);
}

TEST(StartupDecoration, WithoutAnimationsAReplayEndsLitAndCaptionedAtOnce) {
    StartupScanDecoration decoration(4, 0, {1, 2, 3, 2, 1}, 2, 3);
    // With animations off, play() goes straight to the end: all 1 + 2 + 3 + 2 + 1 = 9 cells lit
    // and the caption shown.
    ui::setAnimationsEnabled(false);
    decoration.play();
    EXPECT_EQ(decoration.litSteps(), 9);
    EXPECT_TRUE(decoration.showText());
    ui::setAnimationsEnabled(true);
    // With animations on, the same object starts over: one step lit, and the caption from the
    // finished run hidden again.
    decoration.play();
    EXPECT_EQ(decoration.litSteps(), 1);
    EXPECT_FALSE(decoration.showText());
}

TEST(OptimizerModels, RawValuesIdentitiesAndEquality) {
    // Raw values match only as whole strings with exact case, so neither the enumerator's name nor
    // a shortened form is accepted.
    EXPECT_EQ(kextOriginFromRawValue(QStringLiteral("Apple (System)")), KextOrigin::apple);
    EXPECT_EQ(kextOriginFromRawValue(QStringLiteral("apple")), std::nullopt);
    EXPECT_EQ(kextOriginFromRawValue(QStringLiteral("Apple")), std::nullopt);
    EXPECT_EQ(rawValue(KextOrigin::thirdParty), QStringLiteral("Third-Party"));
    EXPECT_EQ(identity(KextLeftNode::requiresRoot), QStringLiteral("OSBundleRequired"));
    EXPECT_EQ(identity(KextLeftNode::notLoaded), QStringLiteral("Not Loaded / Unknown"));
    EXPECT_EQ(SpotlightOptimizerVM::kindFromRawValue(QStringLiteral("Network")),
              SpotlightOptimizerVM::Volume::Kind::network);
    EXPECT_EQ(SpotlightOptimizerVM::kindFromRawValue(QStringLiteral("network")), std::nullopt);

    KextItem a;
    a.id = QUuid::createUuid();
    a.osBundleLibraries = {{"com.apple.kpi.libkern", "8.0"}, {"com.apple.kpi.iokit", "8.0"}};
    // A copy keeps the id, so it is equal and hashes the same. A new id alone is enough to make it
    // differ.
    KextItem b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.id = QUuid::createUuid();
    EXPECT_NE(a, b);
    // Copying again undoes the id change, leaving the creation time as the sole difference.
    b = a;
    b.createdAt = QDateTime::fromSecsSinceEpoch(0);
    EXPECT_NE(a, b);

    SpotlightOptimizerVM::HotPath p, q;
    q.suggested = SpotlightOptimizerVM::HotPath::Suggestion::exclude;
    EXPECT_NE(p, q);
    EXPECT_NE(qHash(p), qHash(q));
    SpotlightOptimizerVM::Volume v;
    // NaN compares unequal even to itself, and the volume's equality follows that: a volume
    // holding one does not equal itself, so a search by == would not find it.
    v.freeSpaceGB = std::nan("");
    EXPECT_NE(v, v);
}
