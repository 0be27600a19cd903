/*
 * Checks the page and its clearing sheet as widgets, on top of a real view model and real list
 * files in a temporary home. Showing the page starts the scan; removing hands a sheet to the
 * fixture instead of opening it, so the test decides when the work starts. Sounds go to a
 * recording player and the closing delay runs on a test clock, which makes both exact to check.
 * Both replacements are installed process-wide and have to be taken back before they are
 * destroyed.
 */
#include "features/recent/RecentItemsCleanupView.h"
#include "platform/MainThread.h"
#include "tests/features/recent/RecentFixtures.h"
#include "ui/Checkbox.h"
#include "ui/HoverButton.h"
#include "ui/Sound.h"
#include "ui/results/ResultsSidebar.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>

#include <atomic>

using namespace tw::test;
using namespace tw::test::recent;

namespace {

using Stage = RecentItemsCleanupVM::Stage;

// Notes the names in order and makes no sound. It reports success, as if each sound had been
// played.
class RecordingPlayer final : public SoundPlayer {
public:
    bool play(const QString& name, double) override {
        played.append(name);
        return true;
    }
    QStringList played;
};

class RecentViewTest : public ::testing::Test {
protected:
    FixtureTree tree;
    QString home = tree.folder(QStringLiteral("Heim \u00f8"));
    ScopedRoots roots{home};
    int accessCalls = 0;
    RecordingPlayer player;
    // Set when the page asks for a sheet, and null until then. The fixture only looks at it and
    // does not delete it.
    RecentDeletionSheet* presented = nullptr;

    void SetUp() override { SoundPlayer::setCurrent(&player); }
    // The player is a member of the fixture, so it must not stay current once the fixture is gone.
    void TearDown() override { SoundPlayer::setCurrent(nullptr); }

    std::unique_ptr<RecentItemsCleanupView> makePage() {
        RecentItemsServices s;
        s.ensureAccess = [this](const QString& folder) -> std::pair<std::optional<QString>, bool> {
            ++accessCalls;
            return {folder, true};
        };
        s.makeEngine = [] { return makeDefaultRecentRulesEngine(); };
        RecentItemsCleanupView::Options options;
        // Keeps the sheet without showing it; a test calls start() itself.
        options.presentSheet = [this](RecentDeletionSheet* sheet) { presented = sheet; };
        auto page = std::make_unique<RecentItemsCleanupView>(options, s);
        page->resize(1000, 640);
        return page;
    }

    // The scan is not asked for here: the first show triggers it.
    void showAndScan(RecentItemsCleanupView& page) {
        page.show();
        ASSERT_TRUE(pumpUntil([&] { return page.vm()->stage() == Stage::results || page.vm()->stage() == Stage::empty; }));
    }
};

// A widget without an opacity effect is drawn fully, hence 1.0.
qreal opacity(QWidget* w) {
    auto* e = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
    return e ? e->opacity() : 1.0;
}

}  // namespace

TEST_F(RecentViewTest, ScansOnceOnFirstAppearanceAndShowsTheSystemLists) {
    const QString doc = tree.file(QStringLiteral("Heim \u00f8/Dok \u00e4.txt"), "x");
    // The only mark has no title, and no other list exists, so the page has one filled node and
    // the rest are empty.
    tree.file(QStringLiteral("Heim \u00f8/.local/share/recently-used.xbel"), xbel({{fileUrl(doc), QString()}}));
    auto page = makePage();
    showAndScan(*page);
    EXPECT_EQ(accessCalls, 1);
    EXPECT_EQ(page->currentScreen(), page->resultsScreen());
    // A second appearance must not scan again. Draining the queue first gives a wrongly queued
    // scan the time to raise the access count.
    page->hide();
    page->show();
    platform::MainThread::drain();
    EXPECT_EQ(accessCalls, 1);

    // Only system items: no search field or sort menu; an empty node shows 0
    // and cannot be ticked.
    EXPECT_FALSE(page->searchAndSort()->isVisible());
    EXPECT_TRUE(page->nodeCheckbox(QStringLiteral("system-servers"))->isDisabledBox());
    EXPECT_FALSE(page->nodeCheckbox(QStringLiteral("system-docs"))->isDisabledBox());
    for (ui::results::SidebarRow* row : page->nodeRows())
        if (row->id() == QStringLiteral("system-servers"))
            EXPECT_EQ(row->trailingText(), QStringLiteral("0"));
    EXPECT_TRUE(page->noteStrip()->isVisible());
    // At 1000 the pane leaves 281 to the rest of the page. Taking 281 from 600 would leave only
    // 319, so the 440 there shows that a narrow page does not shrink the pane in step.
    EXPECT_EQ(RecentItemsCleanupView::rightPaneWidthFor(1000), 719);
    EXPECT_EQ(RecentItemsCleanupView::rightPaneWidthFor(600), 440);

    // Nothing selected: the count and Remove are invisible and Remove is off.
    EXPECT_EQ(opacity(page->countLabel()), 0.0);
    EXPECT_FALSE(page->removeButton()->isEnabled());
    page->vm()->toggleSystemNode(SystemRecentKind::documents);
    EXPECT_EQ(page->countLabel()->text(), QStringLiteral("1 selected"));
    EXPECT_EQ(opacity(page->removeButton()), 1.0);
    EXPECT_TRUE(page->removeButton()->isEnabled());

    // Drops the sounds of the first scan, so that exactly one is expected from the refresh. No
    // events are pumped in between: the progress screen has to be there when refresh() returns.
    player.played.clear();
    page->refresh();
    EXPECT_EQ(page->currentScreen(), page->progressScreen());
    EXPECT_EQ(player.played, QStringList{soundName(SoundCue::scanStarted)});
}

TEST_F(RecentViewTest, TheClearingSheetRunsOnceReportsFailuresAndClosesAfterItsWork) {
    // Only 1 takes the singular; zero is plural like two.
    EXPECT_EQ(RecentDeletionSheet::countText(0), QStringLiteral("Deleting 0 items"));
    EXPECT_EQ(RecentDeletionSheet::countText(1), QStringLiteral("Deleting 1 item"));
    EXPECT_EQ(RecentDeletionSheet::countText(2), QStringLiteral("Deleting 2 items"));

    const QString a = tree.file(QStringLiteral("Heim \u00f8/a.txt"), "x");
    const QString b = tree.file(QStringLiteral("Heim \u00f8/b.txt"), "x");
    // This list lies beside the home, not in it, which is why the link made to it below cannot be
    // written through.
    const QString outside = tree.file(QStringLiteral("servers.xbel"), xbel({{QStringLiteral("smb://nas/x"), QString()}}));
    tree.file(QStringLiteral("Heim \u00f8/.local/share/recently-used.xbel"),
              xbel({{fileUrl(a), QString()}, {fileUrl(b), QString()}}));
    tree.folder(QStringLiteral("Heim \u00f8/.config/gtk-3.0"));
    ASSERT_TRUE(QFile::link(outside, serversList(home)));  // cannot be rewritten
    auto page = makePage();
    showAndScan(*page);
    page->vm()->toggleSystemNode(SystemRecentKind::documents);
    page->vm()->toggleSystemNode(SystemRecentKind::servers);
    page->removeSelected();
    ASSERT_NE(presented, nullptr);
    // Two documents and one server are selected.
    EXPECT_EQ(page->pendingDeleteCount(), 3);

    platform::TestClock clock;
    // Installed before start(), so the sheet's closing delay is measured on this clock and passes
    // only through advance().
    platform::Clock::setCurrent(&clock);
    QPointer<RecentDeletionSheet> sheet(presented);
    // Neither Accepted (1) nor Rejected (0), so -1 means that the signal has not come yet.
    int finished = -1;
    QObject::connect(sheet, &QDialog::finished, [&finished](int r) { finished = r; });
    player.played.clear();
    sheet->start();
    sheet->start();  // a second appearance does not run the work again
    // The work is done at this point, but the sheet is still open, as the clock has not moved.
    ASSERT_TRUE(pumpUntil([&] { return sheet->progress() == 1.0; }));
    // A single sound, although start() was called twice.
    EXPECT_EQ(player.played, QStringList{soundName(SoundCue::removalFinished)});
    EXPECT_EQ(page->vm()->systemItems(SystemRecentKind::documents).size(), 0);
    EXPECT_EQ(page->vm()->systemItems(SystemRecentKind::servers).size(), 1);
    EXPECT_FALSE(page->messageLabel()->isVisible());  // not before the sheet closed
    // The delay lies between 0.39 and 0.41: after the first step the sheet is still open, after
    // another 0.02 it has closed.
    clock.advance(0.39);
    EXPECT_EQ(finished, -1);
    clock.advance(0.02);
    // The clock is a local variable, so it is taken out before it goes out of scope.
    platform::Clock::setCurrent(nullptr);
    EXPECT_EQ(finished, int(QDialog::Accepted));
    EXPECT_TRUE(page->messageLabel()->isVisible());
    EXPECT_EQ(page->messageLabel()->text(), QStringLiteral("1 item could not be cleared."));
    // The server that could not be cleared is still listed, so the page does not turn empty.
    EXPECT_EQ(page->vm()->stage(), Stage::results);
    EXPECT_TRUE(QFile::exists(a));
    // The list outside the home is the same byte for byte.
    EXPECT_EQ(readAll(outside), xbel({{QStringLiteral("smb://nas/x"), QString()}}));
}
