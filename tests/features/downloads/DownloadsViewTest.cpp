// The downloads page: what each stage shows, Back and Refresh, the sidebar
// with its profiles and hidden empty groups, the chips, keyboard focus, and
// the hand-off to the review sheet and back.
#include "deletion/SelectionBar.h"
#include "features/downloads/DownloadsView.h"
#include "tests/common/HeldOpen.h"
#include "tests/common/RunningCopy.h"
#include "tests/common/RecordedPageOptions.h"
#include "tests/features/downloads/DownloadsFixtures.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/Popover.h"
#include "ui/results/ChipsBar.h"
#include "ui/PagePieces.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ResultsSidebar.h"

#include <QApplication>
#include <QTest>

namespace {

using namespace tw::test::downloads;
using C = FileCategory;
using N = DownloadLeftNode;
using Screen = DownloadsView::Screen;
using Stage = DownloadsVM::Stage;

// A Downloads folder with files from Chrome (two profiles), Safari, Firefox,
// AirDrop and an unknown source; the Slack file is empty (0 bytes).
Home sample() {
    // Seven files: six of 5000 bytes and one empty. Sources are keyed by bare file name, and
    // mystery.bin gets no entry, which is how it ends up under the "unknown" row.
    Home h;
    // The extensions matter as much as the sources. The sidebar test expects the chips images,
    // archives, diskImages, documents and others from this set, so renaming a file can change that
    // list.
    h.tree.file(QStringLiteral("Downloads/work.pdf"), QByteArray(5000, 'w'));
    h.tree.file(QStringLiteral("Downloads/home.png"), QByteArray(5000, 'h'));
    h.tree.file(QStringLiteral("Downloads/site.zip"), QByteArray(5000, 's'));
    h.tree.file(QStringLiteral("Downloads/fox.dmg"), QByteArray(5000, 'f'));
    h.tree.file(QStringLiteral("Downloads/photo.jpg"), QByteArray(5000, 'p'));
    h.tree.file(QStringLiteral("Downloads/mystery.bin"), QByteArray(5000, 'm'));
    // This file keeps its Slack group at one item but zero bytes, the case in which the sidebar
    // shows no row.
    h.tree.file(QStringLiteral("Downloads/empty.txt"));
    h.sources.insert("work.pdf", {DownloadSource::chrome("Profile 2"), "Chrome \u2013 Work"});
    h.sources.insert("home.png", {DownloadSource::chrome("Default"), "Chrome \u2013 Default"});
    h.sources.insert("site.zip", {DownloadSource::safari(), "Safari"});
    h.sources.insert("fox.dmg", {DownloadSource::browser("Firefox"), "Firefox"});
    h.sources.insert("photo.jpg", {DownloadSource::otherApp("AirDrop & Sharing"), "AirDrop & Sharing"});
    h.sources.insert("empty.txt", {DownloadSource::slack(), "Slack"});
    return h;
}

// Member order matters: vm is built from home, and view points at vm. Members are destroyed in
// reverse, so the view goes before the model it points at, and the model before the home that
// supplied its services. The base class is built first, so options() can be used in the
// initialiser list.
struct Page : tw::test::RecordedPageOptions<DownloadsView, DownloadDeletionTarget> {
    Home home;
    DownloadsVM vm;
    DownloadsView view;

    // The home is moved in, so a test must reach its gate or tree through p.home once the page
    // exists.
    explicit Page(Home h) : home(std::move(h)), vm(home.services()), view(&vm, options()) {
        // Done before the page is first shown, so checks made right after a click do not depend on
        // a transition still playing.
        ui::setAnimationsEnabled(false);
        view.resize(1000, 700);
    }
    // Waits for the stage and for a filled list, because tests index the rows straight after. With
    // an empty Downloads folder this can't succeed, so that test waits for the stage itself.
    bool results() {
        return waitFor([&] { return vm.stage() == Stage::results && !vm.visibleItems().isEmpty(); });
    }
    QStringList sidebarRows() const {
        QStringList out;
        for (auto* row : view.sidebar()->rows())
            out << row->id();
        return out;
    }
};

TEST(DownloadsView, FirstShowScansAndReturningRecomputes) {
    Page p(sample());
    // Building the page starts no scan; that happens on the first show.
    EXPECT_EQ(p.view.screen(), Screen::landing);
    p.view.show();
    // Checked without waiting: show() itself has to leave the landing stage.
    EXPECT_NE(p.vm.stage(), Stage::landing);
    ASSERT_TRUE(p.results());
    EXPECT_EQ(p.view.screen(), Screen::results);
    EXPECT_TRUE(p.view.searchAndSort()->isVisible());
    EXPECT_TRUE(p.view.refreshButton()->isEnabled());
    // Kept as a list of its own, to compare with the model after the page was hidden and shown
    // again.
    const QList<DownloadItem> before = p.vm.items();
    p.view.hide();
    p.view.show();  // no rescan: the same items
    // No wait here on purpose. A new scan would leave the results stage during show(), as the
    // first one left landing, and this check would catch it.
    EXPECT_EQ(p.vm.stage(), Stage::results);
    EXPECT_EQ(p.vm.items(), before);
}

TEST(DownloadsView, SidebarWithProfilesAndHiddenEmptyGroups) {
    Page p(sample());
    p.view.show();
    ASSERT_TRUE(p.results());
    // The rows may come after the results, so wait until there is more than the "all" row before
    // comparing the whole list.
    ASSERT_TRUE(waitFor([&] { return p.sidebarRows().size() > 1; }));
    // The order is part of the check: each group row comes before its members, Default before
    // Profile 2, and "unknown" last.
    EXPECT_EQ(p.sidebarRows(), (QStringList{"all", "chrome-all", "chrome-Default", "chrome-Profile 2", "safari",
                                           "browser-Firefox", "otherApps", "otherApp-AirDrop & Sharing", "unknown"}));
    // The Slack file is empty: no Slack row, though the file is under "all".
    EXPECT_EQ(p.vm.itemsForNode(N::slack()).size(), 1);
    auto* all = p.view.sidebar()->row(QStringLiteral("all"));
    EXPECT_EQ(all->text(), QStringLiteral("All Downloads"));
    EXPECT_TRUE(all->trailingText().has_value());
    EXPECT_EQ(p.view.sidebar()->row(QStringLiteral("chrome-all"))->text(), QStringLiteral("Google Chrome"));
    EXPECT_EQ(p.view.sidebar()->row(QStringLiteral("otherApps"))->text(), QStringLiteral("Other Apps"));

    // The click changes the model's selection at once, but the filtered list may follow later,
    // hence the wait for the single file, work.pdf.
    p.view.sidebar()->row(QStringLiteral("chrome-Profile 2"))->click();
    EXPECT_EQ(p.vm.leftSelection(), N::chromeProfile("Profile 2"));
    ASSERT_TRUE(waitFor([&] { return p.vm.visibleItems().size() == 1; }));
    EXPECT_TRUE(p.view.sidebar()->row(QStringLiteral("chrome-Profile 2"))->isActive());

    // Chips: only categories with files, "All Types" always first.
    EXPECT_EQ(p.view.chipsBar()->chipIds(),
              (QStringList{"all", "images", "archives", "diskImages", "documents", "others"}));
}

TEST(DownloadsView, BackCancelsAScanAndRefreshPlaysTheCue) {
    Home h = sample();
    // With one worker and a gate on work.pdf, the scan stops at a known point, so the scanning
    // screen can be examined without racing against the end of the scan.
    h.workers = 1;
    h.gate = std::make_shared<Gate>();
    h.gatedName = QStringLiteral("work.pdf");
    Page p(std::move(h));
    p.view.show();
    // Once the worker has entered the gate, the scan can't finish until release() is called, so
    // the checks below see a steady state.
    ASSERT_TRUE(p.home.gate->waitEntered());
    EXPECT_EQ(p.view.screen(), Screen::scanning);
    EXPECT_FALSE(p.view.refreshButton()->isEnabled());
    EXPECT_EQ(p.view.scanningPathLabel()->fullText(), QStringLiteral("Preparing to analyze Downloads\u2026"));
    // Going back does two things: it cancels the running scan and calls the page's back hook once,
    // which the recorded options count.
    p.view.goBack();
    EXPECT_TRUE(p.vm.isCancelled());
    EXPECT_EQ(p.backs, 1);
    // The worker is still blocked in the gate even though the scan is cancelled. Without this
    // release the wait below would run out.
    p.home.gate->release();
    ASSERT_TRUE(waitFor([&] { return p.vm.stage() != Stage::scanning; }));
    // The gate is open by now, so this second scan runs through to results. The sound is counted
    // as soon as refresh() returns, before those results arrive.
    p.view.refresh();
    EXPECT_EQ(p.sounds, 1);
    ASSERT_TRUE(p.results());
}

TEST(DownloadsView, EmptyFolderAndNoMatches) {
    Home h;
    // The folder exists but holds nothing, which leads to the empty stage and hides search and
    // sort.
    h.tree.folder(QStringLiteral("Downloads"));
    Page empty(std::move(h));
    empty.view.show();
    ASSERT_TRUE(waitFor([&] { return empty.vm.stage() == Stage::empty; }));
    EXPECT_EQ(empty.view.screen(), Screen::empty);
    EXPECT_FALSE(empty.view.searchAndSort()->isVisible());

    // The contrast to the empty folder: files exist but the query matches none. The page stays on
    // the results screen and only the list reports that there are no matches.
    Page p(sample());
    p.view.show();
    ASSERT_TRUE(p.results());
    p.vm.setQuery(QStringLiteral("no such file"));
    ASSERT_TRUE(waitFor([&] { return p.vm.visibleItems().isEmpty(); }));
    EXPECT_TRUE(p.view.listShowsNoMatches());
    EXPECT_EQ(p.view.screen(), Screen::results);
}

TEST(DownloadsView, KeyboardFocusStaysInTheList) {
    Page p(sample());
    p.view.show();
    ASSERT_TRUE(p.results());
    const auto& list = p.vm.visibleItems();
    EXPECT_EQ(p.vm.focusedIndex(), 0);
    // Focus stops at the first row and does not wrap round to the last.
    p.view.moveFocusUp();
    EXPECT_EQ(p.vm.focusedIndex(), 0);
    // Twenty steps are more than the seven rows, so focus has to stop at index 6 rather than run
    // past the end or wrap.
    for (int i = 0; i < 20; ++i)
        p.view.moveFocusDown();
    EXPECT_EQ(p.vm.focusedIndex(), list.size() - 1);
    EXPECT_EQ(p.vm.focusedID(), list.last().id);
    // Toggling twice ticks and then unticks the focused row, leaving nothing selected for the
    // steps below.
    p.view.toggleFocusedSelection();
    EXPECT_TRUE(p.vm.isSelected(list.last().id));
    p.view.toggleFocusedSelection();
    EXPECT_FALSE(p.vm.isSelected(list.last().id));
    // Typing in the search hands the keys to the field.
    p.vm.setQuery(QStringLiteral("o"));
    // Focus was on the last row, so reaching 0 shows that the new query put it back to the top of
    // the filtered list.
    ASSERT_TRUE(waitFor([&] { return p.vm.focusedIndex() == 0; }));
    EXPECT_EQ(p.vm.focusedID(), p.vm.visibleItems().front().id);

    // home.png contains an "o" and so is still listed under the query. byName gives a pointer,
    // null when the name is missing, so the item is copied out here before focus moves.
    const DownloadItem png = *byName(p.vm.visibleItems(), QStringLiteral("home.png"));
    // Focusing a row by its id also sets the preview to that file.
    p.view.focusRow(png.id);
    EXPECT_EQ(p.vm.focusedID(), png.id);
    EXPECT_EQ(p.vm.previewURL(), png.url);
}

TEST(DownloadsView, ReviewHandsOnlyVisibleSelectionAndDropsWhatWasRemoved) {
    Page p(sample());
    p.view.show();
    ASSERT_TRUE(p.results());
    // Copies, because the click and the removal below change the lists these items come from,
    // while their ids and URLs are needed until the end.
    const DownloadItem png = *byName(p.vm.items(), QStringLiteral("home.png"));
    const DownloadItem zip = *byName(p.vm.items(), QStringLiteral("site.zip"));
    p.vm.setSelected(png.id, true);
    p.vm.setSelected(zip.id, true);
    // Narrows the list to site.zip while home.png stays ticked out of sight. The bar then counts
    // both ticks but gives the bytes of site.zip alone, and the review gets just that file.
    p.view.sidebar()->row(QStringLiteral("safari"))->click();
    ASSERT_TRUE(waitFor([&] { return p.vm.visibleItems().size() == 1; }));
    EXPECT_EQ(p.view.selectionBar()->selectedCount(), 2);
    EXPECT_EQ(p.view.selectionBar()->bytesText(), QStringLiteral(" | ") + formatByteCount(p.vm.effectiveSize(zip)));
    p.view.openDeletionReview();
    // Each opened review is recorded as one list of targets: one sheet, holding one target.
    ASSERT_EQ(p.sheets.size(), 1);
    ASSERT_EQ(p.sheets.front().size(), 1);
    EXPECT_EQ(p.sheets.front().front().url, zip.url);
    EXPECT_EQ(p.sheets.front().front().size, p.vm.effectiveSize(zip));
    EXPECT_TRUE(p.view.isDeletionSheetOpen());

    // Stands in for the sheet's work: the file leaves the disk first, then the page is told which
    // URLs are gone.
    QFile::remove(QFile::decodeName(zip.url));
    // The second report names a URL that is already dropped and must change nothing: seven items
    // become six, not five.
    p.finalize({zip.url});
    p.finalize({zip.url});  // the sheet may report twice
    p.close();
    EXPECT_FALSE(p.view.isDeletionSheetOpen());
    EXPECT_EQ(p.vm.items().size(), 6);
    EXPECT_EQ(byName(p.vm.items(), QStringLiteral("site.zip")), nullptr);
    // home.png was ticked but hidden, so it was never handed over and must still be on disk.
    EXPECT_TRUE(QFile::exists(QFile::decodeName(png.url)));
    // The Safari group is empty now: the selection goes back to "all" and its row goes.
    EXPECT_EQ(p.vm.leftSelection(), N::all());
    EXPECT_EQ(p.vm.totalSizeForNode(N::safari()), 0);
    EXPECT_EQ(p.view.sidebar()->row(QStringLiteral("safari")), nullptr);
    // Back on "all", the list has to fill again with the six remaining files.
    ASSERT_TRUE(waitFor([&] { return p.vm.visibleItems().size() == 6; }));
}


// Downloads in progress beside their placeholder, a Chromium download and a
// file another process writes to: each row is marked, says why under its
// mark, offers no check box, and neither a click, the keyboard nor the model
// selects it; the review gets only the finished file.
TEST(DownloadsView, DownloadsInProgressAreMarkedAndNeverSelected) {
    Home h;
    // Without ".Xy12ab" and ".part" this name is that of the empty file created next, which is how
    // the two belong together. Nothing holds this file open, yet it is expected to count as
    // downloading.
    const QString firefox = h.tree.file(QStringLiteral("Downloads/Bericht \u00fc.Xy12ab.pdf.part"), QByteArray(5000, 'p'));
    h.tree.file(QStringLiteral("Downloads/Bericht \u00fc.pdf"));
    h.tree.file(QStringLiteral("Downloads/Unconfirmed 123456.crdownload"), QByteArray(5000, 'c'));
    const QString written = h.tree.file(QStringLiteral("Downloads/Film.mkv"), QByteArray(5000, 'f'));
    h.tree.file(QStringLiteral("Downloads/Fertig.zip"), QByteArray(5000, 'z'));
    h.tree.file(QStringLiteral("Downloads/empty.txt"));  // empty, but no download's placeholder
    // Holds Film.mkv open for the rest of the test. It is declared before the page, so it is
    // already in place when the scan looks and outlives the page.
    tw::test::HeldOpen held(QFile::encodeName(written));
    ASSERT_TRUE(held.holding());
    Page p(std::move(h));
    p.view.show();
    ASSERT_TRUE(p.results());
    // Wait for all six rows, since the loop below compares the model's items with the list's rows
    // index by index.
    ASSERT_TRUE(waitFor([&] { return p.vm.visibleItems().size() == 6; }));

    const QStringList inProgress{QStringLiteral("Bericht \u00fc.Xy12ab.pdf.part"), QStringLiteral("Bericht \u00fc.pdf"),
                                 QStringLiteral("Unconfirmed 123456.crdownload"), QStringLiteral("Film.mkv")};
    ui::results::ResultsListView* list = p.view.resultsList();
    for (int row = 0; row < p.vm.visibleItems().size(); ++row) {
        const DownloadItem& item = p.vm.visibleItems().at(row);
        const bool marked = inProgress.contains(item.name);
        const ui::results::ResultRow r = list->resultsModel()->rowAt(row);
        EXPECT_EQ(r.checkable, !marked) << item.name.toStdString();
        ASSERT_EQ(r.badges.size(), marked ? 1 : 0) << item.name.toStdString();
        if (!marked) {
            EXPECT_EQ(item.inUse, platform::FilesInUse::Use::none);
            continue;
        }
        // Film.mkv has an ordinary name, so only the open handle gives it away, and its reason
        // differs from that of the three download files.
        const auto use = item.name == QStringLiteral("Film.mkv") ? platform::FilesInUse::Use::writing
                                                                 : platform::FilesInUse::Use::downloading;
        EXPECT_EQ(item.inUse, use) << item.name.toStdString();
        EXPECT_EQ(r.badges.front().toolTip, platform::FilesInUse::reason(use));
        EXPECT_TRUE(r.subline.startsWith(use == platform::FilesInUse::Use::writing ? QStringLiteral("In use by another program")
                                                                                   : QStringLiteral("Still being downloaded")))
            << r.subline.toStdString();
        // Ticked by every way there is: none takes.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->checkboxRect(row).center());
        p.vm.setSelected(item.id, true);
        p.view.focusRow(item.id);
        p.view.toggleFocusedSelection();
        EXPECT_FALSE(p.vm.isSelected(item.id)) << item.name.toStdString();
    }
    // Tries to tick every row through the model in one go. Of six files four are in progress, so
    // two ticks remain: Fertig.zip and empty.txt.
    for (const DownloadItem& item : p.vm.visibleItems())
        p.vm.setSelected(item.id, true);
    EXPECT_EQ(p.vm.selectedIDs().size(), 2);
    p.view.openDeletionReview();
    ASSERT_EQ(p.sheets.size(), 1);
    QStringList handed;
    for (const DownloadDeletionTarget& t : p.sheets.front())
        handed << t.name;
    // Sorting makes the comparison independent of list order. Capitals come before small letters
    // here, so "Fertig.zip" precedes "empty.txt".
    handed.sort();
    EXPECT_EQ(handed, (QStringList{QStringLiteral("Fertig.zip"), QStringLiteral("empty.txt")}));
    EXPECT_TRUE(QFile::exists(firefox));
}

// A downloaded AppImage started from the Downloads folder and still
// running, and an installer disc a running machine reads, are marked with
// their reasons and never ticked; the page hands only the rest to the
// review, and the program runs on.
TEST(DownloadsView, ARunningAppImageAndADiscARunningMachineReadsAreMarkedAndNeverSelected) {
    using Use = platform::FilesInUse::Use;
    Home h;
    // Made explicitly because the AppImage is placed by its path rather than through the tree's
    // file helper.
    h.tree.folder(QStringLiteral("Downloads"));
    const QByteArray appImage = QFile::encodeName(h.tree.path(QStringLiteral("Downloads/Werkzeug-x86_64.AppImage")));
    const tw::test::RunningCopy running(appImage, false, true);
    // An ISO 9660 image has its first volume descriptor in sector 16, at 16 * 2048 = 32768
    // (0x8000), with "CD001" one byte further on. The buffer of 0x8800 bytes is just long enough
    // to hold that whole sector.
    QByteArray iso(0x8800, '\0');
    iso.replace(0x8001, 5, "CD001");
    const QString disc = h.tree.file(QStringLiteral("Downloads/debian-12 \u00e9t\u00e9.iso"), iso);
    h.tree.file(QStringLiteral("Downloads/Fertig.zip"), QByteArray(5000, 'z'));
    // Opened for reading only: for a disc image a reader is enough to mark it, with no writer
    // involved.
    const tw::test::HeldOpen machine(QFile::encodeName(disc), O_RDONLY);
    // Both must be in use before the page scans; otherwise the marks checked below would have no
    // cause.
    ASSERT_TRUE(running.running() && machine.holding());
    Page p(std::move(h));
    p.view.show();
    ASSERT_TRUE(p.results());
    ASSERT_TRUE(waitFor([&] { return p.vm.visibleItems().size() == 3; }));
    const QHash<QString, Use> uses{{QStringLiteral("Werkzeug-x86_64.AppImage"), Use::running},
                                   {QStringLiteral("debian-12 \u00e9t\u00e9.iso"), Use::diskInUse},
                                   {QStringLiteral("Fertig.zip"), Use::none}};
    ui::results::ResultsListView* list = p.view.resultsList();
    for (int row = 0; row < p.vm.visibleItems().size(); ++row) {
        const DownloadItem& item = p.vm.visibleItems().at(row);
        // A name outside the table falls back to a use that no file here has, so an unexpected row
        // fails the comparison.
        const Use use = uses.value(item.name, Use::writing);
        EXPECT_EQ(item.inUse, use) << item.name.toStdString();
        const ui::results::ResultRow r = list->resultsModel()->rowAt(row);
        EXPECT_EQ(r.checkable, use == Use::none) << item.name.toStdString();
        if (use != Use::none) {
            ASSERT_EQ(r.badges.size(), 1) << item.name.toStdString();
            EXPECT_EQ(r.badges.front().toolTip, platform::FilesInUse::reason(use));
        }
        // The click and the model call are both tried on each row. On Fertig.zip the call sets the
        // tick rather than toggling it, so the file stays selected after the click.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->checkboxRect(row).center());
        p.vm.setSelected(item.id, true);
    }
    EXPECT_EQ(p.vm.selectedIDs().size(), 1);
    p.view.openDeletionReview();
    ASSERT_EQ(p.sheets.size(), 1);
    ASSERT_EQ(p.sheets.front().size(), 1);
    EXPECT_EQ(p.sheets.front().front().name, QStringLiteral("Fertig.zip"));
    // Neither the scan nor the review may have disturbed the running program.
    EXPECT_TRUE(running.alive());
}

// Firefox's running files under names of their own (held as the browser
// holds them) beside their empty placeholders, and downloads left behind 90
// days ago that nobody holds: the running ones and their placeholders are
// marked and never selected; the ones left behind say they are unfinished
// downloads, keep their box, are ticked by a click on it and handed to the
// review.
TEST(DownloadsView, PlaceholdersOfRunningDownloadsAreMarkedAndDownloadsLeftBehindAreToldAndChosen) {
    Home h;
    // Taking out ".1_2OACJ7" and ".part" gives tool_1.0_amd64.deb, the placeholder below. The
    // extra piece sits at the first dot, in the middle of the version number, not before the
    // extension.
    const QString debPart = h.tree.file(QStringLiteral("Downloads/tool_1.1_2OACJ7.0_amd64.deb.part"), QByteArray(5000, 'd'));
    h.tree.file(QStringLiteral("Downloads/tool_1.0_amd64.deb"));
    // This name shares nothing but ".pdf" with its placeholder invoice.2026.pdf, so the two can't
    // be paired by comparing the stems.
    const QString pdfPart = h.tree.file(QStringLiteral("Downloads/hGjotuq9.pdf.part"), QByteArray(5000, 'p'));
    h.tree.file(QStringLiteral("Downloads/invoice.2026.pdf"));
    const QString oldPart = h.tree.file(QStringLiteral("Downloads/Film \u00e9t\u00e9.mkv.part"), QByteArray(5000, 'f'));
    const QString oldChromium = h.tree.file(QStringLiteral("Downloads/Unconfirmed 48213.crdownload"), QByteArray(5000, 'c'));
    // Sets the write time back 90 * 24 * 3600 = 7,776,000 seconds. Age matters: the previous
    // .crdownload test file was just as unheld but freshly written, and counted as still
    // downloading.
    for (const QString& old : {oldPart, oldChromium})
        ASSERT_TRUE(tw::test::writtenAgo(QFile::encodeName(old), 90 * 24 * 3600));
    // Only the two recent .part files are held. Their placeholders are not, so those must get
    // their mark through the .part files.
    tw::test::HeldOpen debBrowser(QFile::encodeName(debPart));
    tw::test::HeldOpen pdfBrowser(QFile::encodeName(pdfPart));
    ASSERT_TRUE(debBrowser.holding() && pdfBrowser.holding());
    Page p(std::move(h));
    p.view.show();
    ASSERT_TRUE(p.results());
    ASSERT_TRUE(waitFor([&] { return p.vm.visibleItems().size() == 6; }));

    const QStringList running{QStringLiteral("tool_1.1_2OACJ7.0_amd64.deb.part"), QStringLiteral("tool_1.0_amd64.deb"),
                              QStringLiteral("hGjotuq9.pdf.part"), QStringLiteral("invoice.2026.pdf")};
    using Use = platform::FilesInUse::Use;
    ui::results::ResultsListView* list = p.view.resultsList();
    for (int row = 0; row < p.vm.visibleItems().size(); ++row) {
        const DownloadItem item = p.vm.visibleItems().at(row);  // a click may make the list anew
        // No row is plain here: four of the six files are downloading and the other two
        // unfinished, so each one carries a badge.
        const Use use = running.contains(item.name) ? Use::downloading : Use::unfinished;
        EXPECT_EQ(item.inUse, use) << item.name.toStdString();
        const ui::results::ResultRow r = list->resultsModel()->rowAt(row);
        // A badge alone does not take the check box away: unfinished downloads are marked and can
        // still be ticked.
        EXPECT_EQ(r.checkable, use == Use::unfinished) << item.name.toStdString();
        EXPECT_TRUE(r.subline.startsWith(use == Use::unfinished ? QStringLiteral("Unfinished download \u00b7 ")
                                                                : QStringLiteral("Still being downloaded \u00b7 ")))
            << r.subline.toStdString();
        ASSERT_FALSE(r.badges.isEmpty());
        EXPECT_EQ(r.badges.front().toolTip, platform::FilesInUse::reason(use));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->checkboxRect(row).center());
        // Checked before the model call below, so a tick on an unfinished download can only have
        // come from the click.
        EXPECT_EQ(p.vm.isSelected(item.id), use == Use::unfinished) << item.name.toStdString();
        p.vm.setSelected(item.id, true);
    }
    // The two old files stay ticked, and the four running ones refused both the click and the
    // model call.
    EXPECT_EQ(p.vm.selectedIDs().size(), 2);
    p.view.openDeletionReview();
    ASSERT_EQ(p.sheets.size(), 1);
    QStringList handed;
    for (const DownloadDeletionTarget& t : p.sheets.front())
        handed << t.name;
    handed.sort();
    EXPECT_EQ(handed, (QStringList{QStringLiteral("Film \u00e9t\u00e9.mkv.part"), QStringLiteral("Unconfirmed 48213.crdownload")}));
}

}  // namespace
