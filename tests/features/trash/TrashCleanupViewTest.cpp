// The Trash page: what each stage shows, Back, Cancel and Refresh, the
// selection bar and the review sheet hand-off, the chips and the change
// handlers.
#include "features/trash/TrashCleanupView.h"
#include "deletion/SelectionBar.h"
#include "platform/SystemSettings.h"
#include "tests/common/RecordedPageOptions.h"
#include "tests/common/TestSupport.h"
#include "tests/features/trash/TrashFakes.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/SearchBar.h"
#include "ui/KitTheme.h"
#include "ui/results/ChipsBar.h"
#include "ui/results/ResultsHeader.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ResultsSidebar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QTest>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

namespace {

using namespace tw::test::trash;
using C = TrashFileCategory;
using Screen = TrashCleanupView::Screen;
using Stage = TrashCleanupVM::Stage;

// Three entries on two disks, in three different categories, with sizes 3000, 1000 and 5000. The
// tests lean on these figures: the total is 9000, and a filter by one category leaves a single
// entry. Each name in a listing needs an entry filed under folder, slash and name.
Fake sample() {
    Fake f;
    f.domains = {diskDomain("/home/.Trash"), diskDomain("/Volumes/B/.Trashes/501", "B")};
    f.listings.insert("/home/.Trash", QList<QByteArray>{"photo.jpg", "notes.txt"});
    f.listings.insert("/Volumes/B/.Trashes/501", QList<QByteArray>{"clip.mov"});
    f.entries.insert("/home/.Trash/photo.jpg", entry("/home/.Trash/photo.jpg", C::images, 3000, 300));
    f.entries.insert("/home/.Trash/notes.txt", entry("/home/.Trash/notes.txt", C::documents, 1000, 200));
    f.entries.insert("/Volumes/B/.Trashes/501/clip.mov", entry("/Volumes/B/.Trashes/501/clip.mov", C::videos, 5000, 100));
    return f;
}

// The base class supplies options() and records what the view reports: backs, sounds and sheets.
// As a base it is constructed before the view and destroyed after it, so the callbacks have
// somewhere to write for the whole life of the view.
struct Page : tw::test::RecordedPageOptions<TrashCleanupView, TrashDeletionTarget> {
    TrashCleanupView view;

    explicit Page(const Fake& f) : view(options(), f.services()) {
        ui::setAnimationsEnabled(false);
    }
    TrashCleanupVM& vm() { return *view.vm(); }
    // Waits for the stage and for a non-empty list, because the visible entries are computed in a
    // task of their own. After it succeeds a test may index rows at once. A fake without entries
    // can't satisfy it.
    bool results() {
        return waitFor([&] { return vm().stage() == Stage::results && !vm().visibleItems().isEmpty(); });
    }
};

TEST(TrashCleanupView, ProgressPercentRoundsAndClamps) {
    // The floor is 1, not 0: 0.004 is 0.4 percent, rounds to 0 and is lifted to 1. Halves round
    // up, so 0.125 gives 12.5 and then 13, and 0.995 already reads 100.
    const QList<std::pair<double, int>> cases{{0, 1}, {0.004, 1}, {0.125, 13}, {0.5, 50}, {0.995, 100}, {1.0, 100}};
    for (auto [progress, percent] : cases)
        EXPECT_EQ(TrashCleanupView::progressPercent(progress), percent) << progress;
}

TEST(TrashCleanupView, EachStageHasItsScreen) {
    Fake f = sample();
    f.rootGranted = false;
    {
        Page p(f);
        EXPECT_EQ(p.view.screen(), Screen::fullDiskAccessPrompt);  // before the page is shown
        p.view.show();
        EXPECT_EQ(p.view.screen(), Screen::fullDiskAccessPrompt);  // no access: the prompt stays
        // Refreshing without access gives a sound and leaves the prompt where it is; no scan
        // screen appears.
        p.view.refresh();
        EXPECT_EQ(p.sounds, 1);
        EXPECT_EQ(p.view.screen(), Screen::fullDiskAccessPrompt);
    }
    f.rootGranted = true;
    // The gate holds the listing, so the scanning screen can be examined at leisure. It has to be
    // in place before show(), which starts the scan.
    f.listingGate = std::make_shared<Gate>();
    Page p(f);
    p.view.show();  // appearing in landing starts the scan
    // Past this point the scan is known to be stopped inside the listing, and the checks below
    // can't race with its end.
    ASSERT_TRUE(f.listingGate->waitEntered());
    EXPECT_EQ(p.view.screen(), Screen::scanning);
    EXPECT_FALSE(p.view.refreshButton()->isEnabled());
    EXPECT_FALSE(p.view.searchBar()->isVisibleTo(&p.view));
    EXPECT_FALSE(p.view.selectionBar()->isVisibleTo(&p.view));
    // The progress reaches the bar some time after the listing is entered, hence the wait instead
    // of a direct comparison.
    EXPECT_TRUE(waitFor([&] { return p.view.progressBar()->value() == 5; }));
    f.listingGate->release();
    ASSERT_TRUE(p.results());
    EXPECT_EQ(p.view.screen(), Screen::results);
    EXPECT_TRUE(p.view.refreshButton()->isEnabled());
    EXPECT_TRUE(p.view.searchBar()->isVisibleTo(&p.view));
    EXPECT_TRUE(p.view.selectionBar()->isVisibleTo(&p.view));
}

TEST(TrashCleanupView, BackCancelsARunningScanFirst) {
    Fake f = sample();
    f.listingGate = std::make_shared<Gate>();
    Page p(f);
    p.view.show();
    ASSERT_TRUE(f.listingGate->waitEntered());
    // Waiting for a real path first gives the later check its meaning: the label must go from
    // "Trash" back to its starting text.
    EXPECT_TRUE(waitFor([&] { return p.view.scanningPathLabel()->toolTip() == QStringLiteral("Trash"); }));
    // One call does both things: it drops the scan, putting the stage back to landing, and reports
    // Back once. Neither waits for the listing, which is still held.
    p.view.goBack();
    EXPECT_EQ(p.vm().stage(), Stage::landing);
    EXPECT_EQ(p.backs, 1);
    // Cancelled with access: the progress screen, no scan running.
    EXPECT_EQ(p.view.screen(), Screen::scanning);
    // The bar is reset to what progressPercent(0) gives.
    EXPECT_EQ(p.view.progressBar()->value(), 1);
    EXPECT_EQ(p.view.scanningPathLabel()->toolTip(), QStringLiteral("Preparing\u2026"));
    // With no scan running this must not count as a Back: the goBack() below brings the count to
    // 2, not 3.
    p.view.cancelScanning();  // nothing to cancel
    p.view.goBack();
    EXPECT_EQ(p.backs, 2);
    // Cancelling doesn't open the gate, so the held listing is let go before the page and the fake
    // are destroyed.
    f.listingGate->release();
}

TEST(TrashCleanupView, SelectionBarCountsHiddenEntriesButTheSheetGetsVisibleOnes) {
    Page p(sample());
    p.view.show();
    ASSERT_TRUE(p.results());
    // Selecting comes before the search, so that two of the three selected entries end up hidden
    // by it.
    p.vm().selectAllVisible();
    p.vm().setQuery("photo");
    ASSERT_TRUE(waitFor([&] { return p.vm().visibleItems().size() == 1; }));
    auto* bar = p.view.selectionBar();
    // The two halves cover different sets: the count takes in all three selected entries, while
    // the bytes are those of the visible photo.jpg alone, 3000 and not 9000.
    EXPECT_EQ(bar->countText() + bar->bytesText(), QStringLiteral("3 selected | ") + formatByteCount(3000));
    EXPECT_TRUE(bar->deleteButton()->isEnabled());
    // The header box judges the visible rows: one is shown and it is selected, so the state is
    // "all".
    EXPECT_EQ(p.view.resultsHeader()->menu()->state(), SelectMenuCheckbox::VisualState::all);

    p.view.openDeletionSheet();
    ASSERT_EQ(p.sheets.size(), 1);
    // The sheet receives the entries that are both selected and visible, here one out of three.
    ASSERT_EQ(p.sheets[0].size(), 1);
    EXPECT_EQ(p.sheets[0][0].name, QStringLiteral("photo.jpg"));
    EXPECT_EQ(p.sheets[0][0].size, 3000);
    EXPECT_TRUE(p.view.isDeletionSheetOpen());

    // Closing without deleting changes nothing.
    p.close();
    EXPECT_FALSE(p.view.isDeletionSheetOpen());
    EXPECT_EQ(p.vm().items().size(), 3);

    // Finishing removes exactly the done items; a second report removes nothing more.
    p.view.openDeletionSheet();
    // Reporting the finished paths also closes the sheet; no separate close() is needed.
    p.finalize({"/home/.Trash/photo.jpg"});
    EXPECT_FALSE(p.view.isDeletionSheetOpen());
    EXPECT_EQ(p.vm().items().size(), 2);
    p.finalize({"/home/.Trash/photo.jpg"});
    EXPECT_EQ(p.vm().items().size(), 2);
    EXPECT_FALSE(p.view.isDeletionSheetOpen());

    // A selection that is wholly hidden opens a sheet with no items.
    p.vm().setQuery("zzz");
    ASSERT_TRUE(waitFor([&] { return p.vm().visibleItems().isEmpty(); }));
    p.view.openDeletionSheet();
    // The two entries left are still in the model, but neither matches "zzz", so the sheet opens
    // with an empty list instead of staying shut.
    EXPECT_TRUE(p.sheets.last().isEmpty());
    EXPECT_TRUE(p.view.listShowsNoMatches());
    EXPECT_FALSE(p.view.chipsBarShown());
    EXPECT_EQ(p.view.resultsHeader()->menu()->state(), SelectMenuCheckbox::VisualState::none);
}

TEST(TrashCleanupView, ChipsSidebarAndPromptFollowTheModel) {
    Fake f = sample();
    f.domains << diskDomain("/Volumes/Locked/.Trashes/501", "Locked");
    // One location that refuses to be listed doesn't stop the scan: the page still reaches its
    // results with the other two.
    f.listings.insert("/Volumes/Locked/.Trashes/501", TrashListingError{EACCES, true});
    Page p(f);
    p.view.show();
    ASSERT_TRUE(p.results());
    // Only categories that have entries get a chip, after "all". The order is neither that of the
    // listings nor by size, which would put videos first.
    EXPECT_EQ(p.view.chipsBar()->chipIds(), (QStringList{"all", "images", "videos", "documents"}));
    EXPECT_EQ(p.view.chipsBar()->selectedId(), QStringLiteral("all"));
    p.view.chipsBar()->chips()[1]->click();
    ASSERT_TRUE(waitFor([&] { return p.vm().visibleItems().size() == 1; }));
    EXPECT_EQ(p.view.chipsBar()->selectedId(), QStringLiteral("images"));
    EXPECT_EQ(p.view.chipsBar()->chipIds().size(), 4);  // choosing a chip hides none

    // Sidebar: All Items, then one row per location; only the selected row is active.
    const auto rows = p.view.sidebar()->rows();
    // These row pointers are used again after the clicks below, so a change of selection has to
    // update the rows in place and not rebuild them.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0]->text(), QStringLiteral("All Items"));
    EXPECT_TRUE(rows[0]->isActive());
    // 3000 + 1000 + 5000; the refused location adds nothing.
    EXPECT_EQ(rows[0]->trailingText(), formatByteCount(9000));
    // The text is absent altogether, which differs from showing a total of zero bytes.
    EXPECT_FALSE(rows[3]->trailingText());  // the refused location has no total
    rows[3]->click();
    // The prompt replaces just the right pane; choosing a readable location brings the list back.
    EXPECT_TRUE(p.view.rightPaneShowsPrompt());
    EXPECT_TRUE(rows[3]->isActive());
    EXPECT_FALSE(rows[0]->isActive());
    rows[1]->click();
    EXPECT_FALSE(p.view.rightPaneShowsPrompt());
}

// The sidebar names every location apart, even where volumes share a label.
TEST(TrashCleanupView, SidebarRowsOfLocationsWithOneNameSayWhereEachIs) {
    Fake f;
    f.domains = {TrashDomain::disk("Backup", "/media/u/Backup", "/media/u/Backup/.Trash-0/files"),
                 TrashDomain::disk("Backup", "/mnt/Backup", "/mnt/Backup/.Trash-0/files")};
    f.listings.insert("/media/u/Backup/.Trash-0/files", QList<QByteArray>{"a.txt"});
    f.listings.insert("/mnt/Backup/.Trash-0/files", QList<QByteArray>{"b.txt"});
    f.entries.insert("/media/u/Backup/.Trash-0/files/a.txt", entry("/media/u/Backup/.Trash-0/files/a.txt", C::documents, 10, 1));
    f.entries.insert("/mnt/Backup/.Trash-0/files/b.txt", entry("/mnt/Backup/.Trash-0/files/b.txt", C::documents, 20, 2));
    Page p(f);
    p.view.show();
    ASSERT_TRUE(p.results());
    QStringList texts;
    for (const auto* row : p.view.sidebar()->rows())
        texts << row->text();
    // A shared label gets the mount point added after a dash, not the longer path of the trash
    // folder. The rows keep the order of the domains.
    EXPECT_EQ(texts, (QStringList{"All Items", "Backup \u2014 /media/u/Backup", "Backup \u2014 /mnt/Backup"}));
}

// Where the place is too long for the row, what sets two places apart stays
// in sight: two volumes of one name mounted deep in one folder look
// different, not both "Backup — /mnt/external-disks/…".
TEST(TrashCleanupView, SidebarRowsOfLongPlacesWithOneNameLookDifferent) {
    // The paths share their start and their end and differ only in "left" and "right" between
    // them, so a title simply cut off at the end could lose the difference.
    const QByteArray left = "/mnt/external-disks/usb-left/Backup", right = "/mnt/external-disks/usb-right/Backup";
    Fake f;
    for (const QByteArray& mount : {left, right}) {
        const QByteArray files = mount + "/.Trash-1000/files";
        f.domains << TrashDomain::disk("Backup", QString::fromUtf8(mount), files);
        f.listings.insert(files, QList<QByteArray>{"a.txt"});
        // Both volumes hold one entry of 10 bytes, so the totals in the two rows are equal and
        // can't account for a difference in the pictures.
        f.entries.insert(files + "/a.txt", entry(files + "/a.txt", C::documents, 10, 1));
    }
    Page p(f);
    p.view.show();
    ASSERT_TRUE(p.results());
    const QList<ui::results::SidebarRow*> rows = p.view.sidebar()->rows();
    ASSERT_EQ(rows.size(), 3);
    // Guards the premise: if the full title fitted, the pictures would differ without any
    // shortening and the test would prove nothing.
    ASSERT_GT(rows[1]->fontMetrics().horizontalAdvance(rows[1]->text()), rows[1]->width()) << "the title must not fit";
    // Compares what is painted, since text() returns the full title however it is shortened on
    // screen. Neither row is the selected one, so highlighting plays no part.
    EXPECT_TRUE(rows[1]->grab().toImage() != rows[2]->grab().toImage()) << "two rows that look the same";
}

// The access prompt offers a settings button only where the desktop has the
// settings to open, and says what a click could not do. Elsewhere it says
// why there is none and what the person can do instead.
TEST(TrashCleanupView, TheAccessPromptOffersOnlySettingsThatExist) {
    platform::FakeSystemSettings settings;
    // The pages below reach the fake through this shared pointer, so it is set before the first of
    // them is built.
    platform::SystemSettings::setSharedForTesting(&settings);
    Fake f = sample();
    f.rootGranted = false;
    // Finds buttons by the word "Settings" in their text and leaves out hidden ones, so a button
    // that exists but isn't shown counts as not offered.
    auto shownButtons = [](QWidget* page) {
        QList<QAbstractButton*> out;
        for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
            if (b->text().contains(QStringLiteral("Settings")) && b->isVisibleTo(page))
                out << b;
        return out;
    };
    auto shownText = [](QWidget* page) {
        QStringList out;
        for (QLabel* l : page->findChildren<QLabel*>())
            if (l->isVisibleTo(page))
                out << l->text();
        return out.join(u'\n');
    };
    {
        Page p(f);
        p.view.show();
        ASSERT_EQ(p.view.screen(), Screen::fullDiskAccessPrompt);
        EXPECT_TRUE(shownButtons(&p.view).isEmpty()) << "this desktop has no settings for file access";
        const QString text = shownText(&p.view);
        // The expected reason is taken from the same settings object the page asks, so the test
        // doesn't depend on its wording.
        EXPECT_TRUE(text.contains(settings.launchFor(platform::SettingsPanel::fullDiskAccess).unavailableReason))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("owner or permissions"))) << text.toStdString();
        // The keyboard must not get round the missing button: Return opens nothing either.
        QTest::keyClick(&p.view, Qt::Key_Return);
        EXPECT_TRUE(settings.opened.isEmpty());
    }
    settings.panels[platform::SettingsPanel::fullDiskAccess] = {QStringLiteral("/usr/bin/privacy-settings")};
    // The panel now exists but launching it fails, which separates "not offered" from "offered and
    // failed".
    settings.launchSucceeds = false;
    {
        Page p(f);
        p.view.show();
        const QList<QAbstractButton*> buttons = shownButtons(&p.view);
        ASSERT_EQ(buttons.size(), 1);
        buttons[0]->click();
        // The attempt is recorded even though the launch fails.
        EXPECT_EQ(settings.opened, QList<platform::SettingsPanel>{platform::SettingsPanel::fullDiskAccess});
        // The failure is kept on the clicked button itself, as a dynamic property.
        EXPECT_EQ(buttons[0]->property("settingsError").toString(), QStringLiteral("The settings could not be opened."));
    }
    // The fake is a local variable, so the shared pointer is cleared before it goes out of scope.
    platform::SystemSettings::setSharedForTesting(nullptr);
}

TEST(TrashCleanupView, EachChangeAsksForExactlyOneRecomputation) {
    Fake f = sample();
    // Recomputations now queue up in visibleTasks until runAllVisible() is called, which makes
    // them countable.
    f.manualVisible = true;
    Page p(f);
    p.view.show();
    // results() would not do here: the visible list can't fill while its task is queued. The
    // entries are awaited first and the queue is run by hand.
    ASSERT_TRUE(waitFor([&] { return p.vm().items().size() == 3; }));
    f.runAllVisible();
    ASSERT_EQ(p.vm().stage(), Stage::results);
    // The order matters: the check below singles out index 5, the deletion, and the changes build
    // on one another.
    const QList<std::function<void()>> changes{
        [&] { p.vm().setQuery("a"); },
        [&] { p.vm().setSortKey(SortKey::name); },
        [&] { p.vm().setAscending(true); },
        [&] { p.view.selectNode(p.vm().leftDomains()[0].node); },
        [&] { p.vm().setFileCategory(C::documents); },
        [&] { p.vm().handleDeletionFinished({"/Volumes/B/.Trashes/501/clip.mov"}); },
    };
    for (qsizetype i = 0; i < changes.size(); ++i) {
        changes[i]();
        // A deletion asks once itself and once through its new list of entries.
        EXPECT_EQ(f.visibleTasks->size(), i == 5 ? 2u : 1u) << i;
        // Empties the queue, so the next change is counted from zero.
        f.runAllVisible();
    }
}

// A sort keeps the entries: the rows show the new order where they are,
// without being placed again; a list of other entries is placed anew, even
// one as long as before.
TEST(TrashCleanupView, ANewOrderOfTheSameEntriesKeepsTheRowsInPlace) {
    Page p(sample());
    p.view.show();
    ASSERT_TRUE(p.results());
    auto* model = p.view.resultsList()->resultsModel();
    // A reset means the rows were placed again; a list means the model view published a new
    // result. Comparing the two tells a reorder from a replacement.
    int resets = 0, lists = 0;
    QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&p.vm(), &TrashCleanupVM::visibleItemsChanged, [&] { ++lists; });
    auto shown = [&] {
        QStringList keys;
        for (int i = 0; i < model->rowCount(); ++i)
            keys << model->rowAt(i).key;
        return keys;
    };
    // Written without braces to match the form of the row keys, so the two lists can be compared
    // directly.
    auto visible = [&] {
        QStringList keys;
        for (const TrashEntry& e : p.vm().visibleItems())
            keys << e.id.toString(QUuid::WithoutBraces);
        return keys;
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        bool placed;
    };
    // The cases run in sequence on one page and each keeps the settings before it. All three names
    // contain "o", so that search returns the same entries, yet a reset is still expected: a new
    // query counts as a new list.
    const QList<Case> cases{
        {"by name", [&] { p.vm().setSortKey(SortKey::name); }, false},
        {"ascending", [&] { p.vm().setAscending(true); }, false},
        {"a search every entry matches", [&] { p.vm().setQuery(QStringLiteral("o")); }, true},
        {"by size", [&] { p.vm().setSortKey(SortKey::size); }, false},
        {"a category", [&] { p.vm().setFileCategory(C::documents); }, true},
    };
    for (const Case& c : cases) {
        // The counters are noted before the change, because the new list arrives later and must be
        // told from earlier ones.
        const int resetsBefore = resets, listsBefore = lists;
        c.change();
        ASSERT_TRUE(waitFor([&] { return lists > listsBefore; })) << c.what;
        EXPECT_EQ(resets > resetsBefore, c.placed) << c.what;
        EXPECT_EQ(shown(), visible()) << c.what;
    }
    // The category and the search "o" both still apply, and notes.txt alone passes them.
    EXPECT_EQ(model->rowCount(), 1);
}

TEST(TrashCleanupView, ARowClickFocusesAndPreviewsWhatCanBePreviewed) {
    tw::test::FixtureTree t;
    t.file(".Trash/readme.txt", "hello");
    t.file(".Trash/archive.zip", "PK");
    Fake f;
    const QByteArray trash = QFile::encodeName(t.path(".Trash"));
    f.domains = {diskDomain(trash)};
    f.listings.insert(trash, QList<QByteArray>{"readme.txt", "archive.zip"});
    // Built from a real file and its domain, so the domain list has to be filled before this line.
    f.entries.insert(trash + "/readme.txt", makeTrashEntry(trash + "/readme.txt", f.domains[0]));
    f.entries.insert(trash + "/archive.zip", makeTrashEntry(trash + "/archive.zip", f.domains[0]));
    Page p(f);
    p.view.resize(900, 640);
    p.view.show();
    ASSERT_TRUE(p.results());
    auto* list = p.view.resultsList();
    // Lets pending layout finish, as the clicks below are aimed at rectangles the list computes
    // for its rows.
    QApplication::processEvents();
    // Looks the row up by name, so the test doesn't depend on how the two entries are sorted.
    const int txt = p.vm().visibleIndexOf(std::find_if(p.vm().visibleItems().begin(), p.vm().visibleItems().end(),
                                                       [](const TrashEntry& e) { return e.displayName == "readme.txt"; })
                                              ->id);
    // With two rows the other index is one minus this one: 0 gives 1 and 1 gives 0.
    const int zip = 1 - txt;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(txt, 0)).center());
    EXPECT_EQ(p.vm().focusedID(), p.vm().visibleItems()[txt].id);
    EXPECT_EQ(p.vm().previewURL(), p.vm().visibleItems()[txt].url);
    EXPECT_TRUE(list->previewPopover());
    // The checkbox toggles the selection without moving the focus.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->checkboxRect(zip).center());
    EXPECT_TRUE(p.vm().isSelected(p.vm().visibleItems()[zip].id));
    EXPECT_EQ(p.vm().focusedID(), p.vm().visibleItems()[txt].id);
    // An archive cannot be previewed: the focus moves and the preview closes.
    p.view.resultsList()->setPreviewKey(std::nullopt);
    // Asks the model directly instead of clicking. The address set for readme.txt must be gone
    // afterwards, not replaced by that of the archive.
    p.vm().requestPreview(p.vm().visibleItems()[zip]);
    EXPECT_FALSE(p.vm().previewURL());
}

}  // namespace
