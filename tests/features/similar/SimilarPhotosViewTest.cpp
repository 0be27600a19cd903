/*
 * Drives the similar-photos page and its view model through landing, scanning, results, empty and
 * failed stages, and on into the deletion sheet. Some tests use a scripted engine: the page starts
 * a scan, which records a request, and the test then answers it with progress or with photos of
 * its choosing. The others run the real scan service over JPEGs drawn into a fixture tree and
 * compare directory snapshots taken before and after a deletion. Results and reconciles arrive
 * later than the call that causes them, so the tests pump events, or drain the main thread, before
 * they look.
 */
#include "deletion/DeletionSheetView.h"
#include "deletion/DeletionSheetViewModel.h"
#include "deletion/SelectionBar.h"
#include "ui/results/GroupRows.h"
#include "features/similar/SimilarPhotosView.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "tests/common/HeldOpen.h"
#include "tests/common/TestSupport.h"
#include "tests/deletion/SwappedAfterListing.h"
#include "tests/deletion/TreeSnapshot.h"
#include "tests/features/similar/SimilarFixtures.h"
#include "ui/KeyCatcher.h"
#include "ui/PagePieces.h"
#include "ui/StandardButtons.h"

#include <QApplication>
#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QProgressBar>

#include <fcntl.h>
#include <sys/stat.h>

using simfix::away;
using simfix::FakeEngine;
using simfix::photo;
using Stage = SimilarPhotosVM::Stage;
using tw::test::pumpUntil;

namespace {

// Member order matters: the view model is built from the engine's services and the page from the
// view model, so each must be declared after what it uses. Destruction runs the other way, so the
// page goes while the view model, the engine and the counters its callbacks write to still exist.
struct PageFixture {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots{tree.path(QStringLiteral("home"))};
    FakeEngine engine;
    SimilarPhotosVM vm{engine.services()};
    int backs = 0, sounds = 0;
    QList<QByteArray> revealed;
    // Holding a share of each sheet keeps it readable after the page has let go of its own.
    std::vector<std::shared_ptr<DeletionSheetViewModel>> sheets;
    std::function<void(const QList<QByteArray>&)> finalize;
    std::function<void()> close;
    SimilarPhotosView page{&vm, options()};

    // Runs while the page member is being initialised. The callbacks capture the fixture by
    // address, so a fixture must stay where it was built and not be copied or moved.
    SimilarPhotosView::Options options() {
        SimilarPhotosView::Options o;
        o.onBack = [this] { ++backs; };
        o.playScanSound = [this] { ++sounds; };
        o.reveal = [this](const QByteArray& p) { revealed << p; };
        // Stands in for the dialog: it stores the sheet and both callbacks and returns null, so no
        // window opens. The test then plays the sheet's part itself by calling finalize and close
        // when it wants them.
        o.presentDeletion = [this](SimilarPhotosView*, std::shared_ptr<DeletionSheetViewModel> sheet,
                                   std::function<void(const QList<QByteArray>&)> onFinalized,
                                   std::function<void()> onClose) -> QDialog* {
            sheets.push_back(sheet);
            finalize = std::move(onFinalized);
            close = std::move(onClose);
            return nullptr;
        };
        return o;
    }

    // The tests rely on these four forming two groups, the a pair and the b pair. The value given
    // to b1 has 32 of its 64 bits set, so it differs from a1's 0 in 32 places, while each second
    // photo is derived from its partner's value.
    PhotoNode a1 = photo("/h/Pictures/a1.jpg", 500, 0), a2 = photo("/h/Desktop/a2.jpg", 400, away(0, 3));
    PhotoNode b1 = photo("/h/Trip/b1.heic", 100, 0xFFFF0000FFFF0000ULL),
              b2 = photo("/h/Trip/b2.heic", 100, away(0xFFFF0000FFFF0000ULL, 2));

    // The scan has to start before the engine completes, because completing answers the request
    // that the scan made. Events are processed last so that the page has caught up with the
    // results when a test reads its widgets.
    void showResults() {
        page.resize(1000, 700);
        page.show();
        page.scan();
        engine.complete({a1, a2, b1, b2});
        QApplication::processEvents();
    }
};

// The real scan engine over a folder.
SimilarPhotosServices realScan(TWScanService& service, const QString& root) {
    // Keeps the standard services apart from choosing the root and scanning. The root is copied
    // into its callback, but the scan service is captured by reference, so the caller must keep it
    // alive longer than the view model that uses these services. Whatever folder choice the page
    // passes is ignored in favour of the fixed root.
    SimilarPhotosServices s = SimilarPhotosServices::standard();
    s.resolveRoot = [root](const TWRootChoice&) { return std::optional<QString>(root); };
    s.scan = [&service](const QByteArray& root, const TWScanService::Options& o, TWScanService::ProgressCallback p,
                        SimilarPhotosServices::ScanDone d, QObject* c) {
        service.scan(root, o, {}, std::move(p), std::move(d), c);
    };
    return s;
}

// The empty page's own Start Over (back to the picker).
QAbstractButton* contentBack(SimilarPhotosView& page) {
    // The object name alone does not settle it, so the header's button is ruled out by pointer and
    // the rest by visibility and text. Visibility is asked relative to the page, which gives an
    // answer even if the page itself is not shown. Returns null when no button fits, so callers
    // assert before clicking. The failure page's button is found the same way.
    for (QAbstractButton* b : page.findChildren<QAbstractButton*>(QStringLiteral("startOver")))
        if (b->isVisibleTo(&page) && b != page.startOverButton() && b->text() == QStringLiteral("Start Over"))
            return b;
    return nullptr;
}

}  // namespace

// Sets the two ways back against each other: the header's leaves the page and calls onBack, while
// the one inside the empty page only returns to landing. The counters tell them apart, since both
// can end in the landing stage.
TEST(SimilarPhotosView, HeaderAndStageButtons) {
    PageFixture f;
    f.page.show();
    // Landing: only Back and the title; no search, sort, Start Over or selection bar.
    EXPECT_EQ(f.vm.stage(), Stage::landing);
    EXPECT_FALSE(f.page.startOverButton()->isVisibleTo(&f.page));
    EXPECT_FALSE(f.page.searchAndSort()->isVisibleTo(&f.page));
    EXPECT_FALSE(f.page.selectionBar()->isVisibleTo(&f.page));

    f.page.scan();
    EXPECT_EQ(f.sounds, 1);
    EXPECT_EQ(f.vm.stage(), Stage::scanning);
    f.page.goBack();  // during a scan: reset first, then the card closes
    EXPECT_EQ(f.vm.stage(), Stage::landing);
    EXPECT_EQ(f.engine.cancelAllPosts, 1);
    EXPECT_EQ(f.backs, 1);

    f.page.scan();
    // One photo has nothing to be similar to, so a finished scan with a single photo gives the
    // empty stage and not results.
    f.engine.complete({f.a1});
    EXPECT_EQ(f.vm.stage(), Stage::empty);
    QAbstractButton* inner = contentBack(f.page);
    ASSERT_TRUE(inner);
    inner->click();  // the empty page's own Back stays on the page
    EXPECT_EQ(f.vm.stage(), Stage::landing);
    EXPECT_EQ(f.backs, 1);

    f.showResults();
    EXPECT_TRUE(f.page.selectionBar()->isVisibleTo(&f.page));
    f.page.goBack();  // results stay for the next opening
    EXPECT_EQ(f.vm.stage(), Stage::results);
    EXPECT_EQ(f.backs, 2);
    // Still 1 from leaving during the scan: going back from results cancels nothing, which is why
    // those results survive.
    EXPECT_EQ(f.engine.cancelAllPosts, 1);
}

TEST(SimilarPhotosView, LevelChipsStartOverAndTheProgressLine) {
    PageFixture f;
    f.page.show();
    f.page.scan();
    f.engine.requests.back().progress({10, 2, 100, "/h/Pictures/Sommer \u00e9t\u00e9/IMG_1.jpg", 0.5});
    // The scan fills 900 steps of the bar, so its fraction 0.5 gives 0.5 x 900 = 450. The grouping
    // adds its own 100 on completion, which makes 550: the bar adds to the last reported fraction
    // and does not jump to the end.
    EXPECT_EQ(f.page.progressBar()->value(), 450);
    EXPECT_TRUE(f.page.statusLine()->fullText().endsWith(QStringLiteral("IMG_1.jpg")));
    f.engine.complete({f.a1, f.a2, f.b1, f.b2});
    EXPECT_EQ(f.page.progressBar()->value(), 550);  // nine tenths of the scan's half, and the grouping's tenth

    EXPECT_TRUE(f.page.levelChip(SimilarityLevel::similar)->isSelected());
    // The click has to change the view model and move the mark on the chips, so the old chip is
    // checked for having lost it as well.
    f.page.levelChip(SimilarityLevel::near)->click();
    EXPECT_EQ(f.vm.level(), SimilarityLevel::near);
    EXPECT_TRUE(f.page.levelChip(SimilarityLevel::near)->isSelected());
    EXPECT_FALSE(f.page.levelChip(SimilarityLevel::similar)->isSelected());

    f.vm.setQuery(QStringLiteral("b1"));
    f.vm.setSortKey(SortKey::name);
    // Starting over clears what belongs to one set of results, the query and the sort order, but
    // keeps the chosen level for the next scan.
    f.page.startOver();
    EXPECT_EQ(f.vm.stage(), Stage::landing);
    EXPECT_EQ(f.vm.level(), SimilarityLevel::near);
    EXPECT_TRUE(f.vm.query().isEmpty());
    EXPECT_EQ(f.vm.sortKey(), SortKey::size);
}

// Key catchers are active only while the query is empty, so that typing in the search field does
// not also steer the photo panes. The test first makes the right one active, as otherwise finding
// it inactive later would prove nothing.
TEST(SimilarPhotosView, SearchTextTurnsTheKeysOffAndReconcilesLater) {
    PageFixture f;
    f.showResults();
    f.page.clickPhoto(f.a2.path);
    EXPECT_EQ(f.vm.activePane(), SimilarPhotosVM::Pane::right);
    EXPECT_EQ(f.vm.fileIndex(), 1);
    EXPECT_TRUE(f.vm.sel().isEmpty());  // a click focuses, never checks
    EXPECT_TRUE(f.page.rightCatcher()->isActive());

    f.vm.setQuery(QStringLiteral("   "));  // all groups, but no keys
    EXPECT_EQ(f.vm.visibleGroups().size(), 2u);
    EXPECT_FALSE(f.page.rightCatcher()->isActive());
    EXPECT_FALSE(f.page.leftCatcher()->isActive());

    f.vm.setQuery(QStringLiteral("nothing"));
    EXPECT_TRUE(f.page.showsNoMatches());
    EXPECT_TRUE(f.vm.current());  // the observer's reconcile runs after this event
    // Runs the queued reconcile. Until then the current photo is still the one clicked, although
    // the query has already filtered it out of view.
    platform::MainThread::drain();
    EXPECT_FALSE(f.vm.current());
    EXPECT_EQ(f.vm.stage(), Stage::results);
}

// Opens the review twice, once closed without deleting and once with a finished deletion, and
// plays the dialog's part through the stored callbacks.
TEST(SimilarPhotosView, DeletionHandOverAndItsAftermath) {
    PageFixture f;
    f.showResults();
    f.page.openDeletionReview();  // nothing checked: the sheet opens empty
    ASSERT_EQ(f.sheets.size(), 1u);
    EXPECT_TRUE(f.sheets[0]->items().isEmpty());
    EXPECT_EQ(f.sheets[0]->module(), BarModule::similarPhotos);
    EXPECT_TRUE(f.sheets[0]->permanentlyDelete());
    f.close();
    EXPECT_FALSE(f.page.deleteVM());
    EXPECT_EQ(f.vm.groups().size(), 2u);  // closing before deleting changes nothing

    f.vm.setSelected(f.a2, true);
    f.page.openDeletionReview();
    ASSERT_EQ(f.sheets.back()->items().size(), 1);
    f.finalize({f.a2.path});
    f.finalize({f.a2.path});  // the sheet calls it again as it goes
    f.close();
    EXPECT_TRUE(f.vm.sel().isEmpty());
    // With a2 gone its group holds a1 alone, and a single photo is no group, so 2 groups become 1.
    // The repeated finalize must not take away anything more, although the engine's marked list
    // does end with two entries.
    EXPECT_EQ(f.vm.groups().size(), 1u);
    EXPECT_EQ(f.engine.marked.size(), 2u);
}

// A long selection goes to a sheet whose list is made on its worker: once the
// list is in, the sheet holds what a sheet made at once from the same
// selection holds, in the same order, and both runs end alike (the photos
// are not on disk: every item fails, and nothing on disk is removed).
TEST(SimilarPhotosView, ALongSelectionGoesToASheetMadeOnItsWorkerThatEndsLikeOneMadeAtOnce) {
    PageFixture f;
    f.page.resize(1000, 700);
    f.page.show();
    f.page.scan();
    std::vector<PhotoNode> photos;
    for (int g = 0; g < 700; ++g) {
        // The multiplier is odd, so multiplying by it modulo 2 to the 64th gives a different base
        // for each g. That yields 700 separate starting values with three photos each, 2100 in
        // all.
        const quint64 base = quint64(0x9E3779B97F4A7C15ULL) * quint64(g + 1);
        // The names carry non-ASCII letters and a line break, and the sizes run only from 100 to
        // 149, so many photos tie on size and the order is tested too. For g = 8 and k = 1 the
        // size is 100 + 57 % 50 = 107.
        for (int k = 0; k < 3; ++k)
            photos.push_back(photo(QStringLiteral("/h/사진 %1/%2\n%3.jpg").arg(g % 9).arg(g).arg(k), 100 + (g * 7 + k) % 50,
                                   k == 0 ? base : away(base, k)));
    }
    f.engine.complete(photos);
    // The stage alone is not enough: groups read while rebucketing is under way could still change
    // under the selection loop.
    ASSERT_TRUE(pumpUntil([&] { return f.vm.stage() == Stage::results && !f.vm.isRebucketing(); }));
    qsizetype marked = 0;
    for (const PhotoGroup& g : f.vm.groups())
        for (const PhotoNode& n : g.items) {
            f.vm.setSelected(n, true);
            ++marked;
        }
    // Guards the premise of the test: at or below this limit the selection would not be long
    // enough to need the worker.
    ASSERT_GT(marked, DeletionSheetViewModel::kListOnWorkerItems);
    const QByteArray root = QFile::encodeName(f.tree.root());
    const std::set<QByteArray> before = tw::test::snapshot(root);

    // Made from the same selection before the page opens its own sheet, so the two differ only in
    // how their lists are built.
    auto direct = DeletionSheetViewModel::create(BarModule::similarPhotos, f.vm.deletionItems(), true);
    f.page.openDeletionReview();
    ASSERT_EQ(f.sheets.size(), 1u);
    const std::shared_ptr<DeletionSheetViewModel> later = f.sheets[0];
    // Has to be checked before any events are pumped, since pumping may let the list arrive.
    EXPECT_FALSE(later->isListReady());
    for (const auto& vm : {direct, later})
        ASSERT_TRUE(pumpUntil([&] { return vm->isListReady() && vm->isReviewRead() && vm->areSizesKnown(); }));
    // Comparing the sizes first keeps the indexing below within both lists. A failed ASSERT here
    // leaves only the lambda, so the test goes on after it. It is called twice: once for the fresh
    // lists and once for the states and failure reasons after both runs.
    auto same = [&] {
        ASSERT_EQ(later->items().size(), direct->items().size());
        ASSERT_EQ(later->items().size(), marked);
        for (qsizetype i = 0; i < direct->items().size(); ++i) {
            const DeletionSheetViewModel::Item& a = direct->items().at(i);
            const DeletionSheetViewModel::Item& b = later->items().at(i);
            ASSERT_EQ(b.url, a.url) << i;
            ASSERT_EQ(b.name, a.name) << i;
            ASSERT_EQ(b.path, a.path) << i;
            ASSERT_EQ(b.size, a.size) << i;
            ASSERT_EQ(b.state, a.state) << i;
            ASSERT_EQ(b.failureReason, a.failureReason) << i;
        }
        EXPECT_EQ(later->displayOrder(), direct->displayOrder());
        EXPECT_EQ(later->summaryText(), direct->summaryText());
        EXPECT_EQ(later->phaseTitle(), direct->phaseTitle());
    };
    same();
    for (const auto& vm : {direct, later}) {
        vm->startDeletion();
        ASSERT_TRUE(pumpUntil([&] { return vm->phase() == DeletionSheetViewModel::Phase::finished; }));
    }
    same();
    EXPECT_TRUE(later->doneItems().isEmpty());
    // (The runs' records are written under the home: only removals count.)
    EXPECT_TRUE(tw::test::removedEntries(before, tw::test::snapshot(root)).empty());
    f.close();
    EXPECT_FALSE(f.page.deleteVM());
}

namespace {

// Encoding one image at different qualities gives files with different bytes that show the same
// picture, which is what makes them similar without being identical.
QByteArray jpeg(const QImage& img, int quality) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPG", quality);
    return out;
}

// Draws a landscape whose parts are fractions of the size. At 640 by 480 the ground starts at y =
// 288, and a sunX of 0.75 puts a sun of radius 64 at (480, 120). The colours and the sun's place
// are what make the beach and the forest different pictures.
QImage picture(QColor sky, QColor ground, qreal sunX, QSize size = QSize(640, 480)) {
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    // A sky of one flat colour leaves most of the hash's coefficients near
    // zero, where a rounding flips them; a gradient gives them weight.
    QLinearGradient gradient(0, 0, 0, size.height() * 0.6);
    gradient.setColorAt(0, sky.darker(160));
    gradient.setColorAt(1, sky.lighter(130));
    p.fillRect(img.rect(), gradient);
    p.setPen(Qt::NoPen);
    p.setBrush(ground);
    p.drawRect(QRectF(0, size.height() * 0.6, size.width(), size.height() * 0.4));
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(sunX * size.width(), size.height() * 0.25), size.width() * 0.1, size.width() * 0.1);
    return img;
}

}  // namespace

// The real scan engine over pictures and their variants; the checked copies
// go through the review sheet, and nothing else in the tree is touched.
TEST(SimilarPhotosView, FindsAndRemovesTheCheckedCopiesOnly) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")));
    // Lowers the page's minimum size so that these small generated pictures are not passed over by
    // the scan.
    platform::Defaults::group().set(SimilarPhotosVM::minimumSizeKey(), 1);
    const QImage beach = picture(QColor(40, 90, 200), QColor(230, 200, 120), 0.75);
    const QImage forest = picture(QColor(20, 20, 30), QColor(20, 120, 40), 0.2);
    // Three variants of the beach should form the one group: full size, scaled down and strongly
    // compressed. The forest, the text file and the link are there to be left alone.
    tree.file(QStringLiteral("home/Pictures/Strand \u00e9t\u00e9.jpg"), jpeg(beach, 92));
    tree.file(QStringLiteral("home/Desktop/Strand klein.jpg"),
              jpeg(beach.scaled(320, 240, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 80));
    tree.file(QStringLiteral("home/Downloads/IMG_2041.jpg"), jpeg(beach, 40));
    tree.file(QStringLiteral("home/Pictures/Wald.jpg"), jpeg(forest, 90));
    tree.file(QStringLiteral("home/Documents/notes.txt"), QByteArray(5000, 'n'));
    tree.symlink(QStringLiteral("home/Desktop/Strand link.jpg"), tree.path(QStringLiteral("home/Pictures/Strand \u00e9t\u00e9.jpg")));

    TWScanService service;
    SimilarPhotosServices s = realScan(service, tree.path(QStringLiteral("home")));
    // Deleted paths are reported to the same service that scanned them.
    s.markDeleted = [&service](const std::vector<QByteArray>& paths) { service.markDeleted(paths); };
    SimilarPhotosVM vm(s);
    SimilarPhotosView page(&vm);
    page.resize(1000, 700);
    page.show();
    page.scan();
    ASSERT_TRUE(pumpUntil([&] { return vm.stage() != Stage::scanning && !vm.isRebucketing(); }));
    ASSERT_EQ(vm.stage(), Stage::results);
    ASSERT_EQ(vm.groups().size(), 1u);
    // A copy, so it stays as it was when the view model's groups change after the deletion.
    const PhotoGroup group = vm.groups()[0];
    ASSERT_EQ(group.items.size(), 3u);  // the three beaches; the link is no photo of its own
    for (const PhotoNode& n : group.items)
        EXPECT_FALSE(n.path.contains("link") || n.path.contains("Wald")) << n.path.constData();

    QSet<QByteArray> chosen;
    // Leaves one beach unchecked and selects the other two. Paths are raw bytes, so the accented
    // name is matched by its UTF-8 form.
    for (const PhotoNode& n : group.items)
        if (!n.path.contains("Strand \xc3\xa9t\xc3\xa9")) {
            vm.setSelected(n, true);
            chosen.insert(n.path);
        }
    ASSERT_EQ(chosen.size(), 2);
    const QByteArray root = QFile::encodeName(tree.root());
    // Taken after the scan and just before the sheet opens, so the difference shows what the
    // deletion removed.
    const std::set<QByteArray> before = tw::test::snapshot(root);
    page.openDeletionReview();
    // This page was given no presentDeletion callback, so it presents the sheet itself and the
    // test fetches it from the page.
    std::shared_ptr<DeletionSheetViewModel> sheet = page.deleteVM();
    ASSERT_TRUE(sheet);
    sheet->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return sheet->phase() == DeletionSheetViewModel::Phase::finished; }));
    // The sheet's view may sit in a window of its own and not below the page, so the top-level
    // widgets are searched when the page has no such child.
    auto* view = page.findChild<DeletionSheetView*>();
    if (!view)
        for (QWidget* w : QApplication::topLevelWidgets())
            if ((view = w->findChild<DeletionSheetView*>()))
                break;
    ASSERT_TRUE(view);
    // Pressing the action button of a finished sheet closes it. The page lets go of its sheet some
    // time after that, hence the wait.
    view->triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return !page.deleteVM(); }));

    // One beach is left of three, which is no group any more, so the page turns from results to
    // empty.
    EXPECT_EQ(vm.stage(), Stage::empty);
    std::set<QByteArray> gone;
    // Removed entries come relative to the tree's root, so the root is put back in front to
    // compare them with the full paths chosen.
    for (const QByteArray& rel : tw::test::removedEntries(before, tw::test::snapshot(root)))
        gone.insert(root + '/' + rel);
    EXPECT_EQ(gone, std::set<QByteArray>(chosen.begin(), chosen.end()));
    EXPECT_TRUE(QFileInfo(tree.path(QStringLiteral("home/Desktop/Strand link.jpg"))).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(tree.path(QStringLiteral("home/Pictures/Wald.jpg"))));
}

// A photo another process writes to (a download in progress is no photo the
// scan lists) is marked with why and never selected: it counts in no total
// and never reaches the sheet.
TEST(SimilarPhotosView, APhotoStillBeingWrittenIsMarkedAndNeverSelected) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")));
    platform::Defaults::group().set(SimilarPhotosVM::minimumSizeKey(), 1);
    const QImage beach = picture(QColor(40, 90, 200), QColor(230, 200, 120), 0.75);
    const QString written = tree.file(QStringLiteral("home/Pictures/Strand \u00e9t\u00e9.jpg"), jpeg(beach, 92));
    tree.file(QStringLiteral("home/Downloads/IMG_2041.jpg"), jpeg(beach, 40));
    tree.file(QStringLiteral("home/Downloads/IMG_2042.jpg"), jpeg(beach, 60));
    // Opened before the scan and held until the test ends, so the photo counts as being written
    // both when rows are marked and when it is selected.
    const tw::test::HeldOpen writer(QFile::encodeName(written));
    ASSERT_TRUE(writer.holding());

    TWScanService service;
    SimilarPhotosServices s = realScan(service, tree.path(QStringLiteral("home")));
    SimilarPhotosVM vm(s);
    SimilarPhotosView page(&vm);
    page.scan();
    ASSERT_TRUE(pumpUntil([&] { return vm.stage() != Stage::scanning && !vm.isRebucketing(); }));
    ASSERT_EQ(vm.groups().size(), 1u);
    const PhotoGroup group = vm.groups()[0];
    ASSERT_EQ(group.items.size(), 3u);
    // Lets the list fill its rows from the groups before they are counted.
    QApplication::processEvents();
    grouprows::RowModel* rows = page.photoList()->rowModel();
    ASSERT_EQ(rows->rowCount(), 3);
    for (int row = 0; row < rows->rowCount(); ++row) {
        const grouprows::RowData r = rows->rowAt(row);
        // Rows are matched by path and not by position, so the check does not depend on the sort
        // order.
        const bool isWritten = grouprows::pathOfFileKey(r.key) == QFile::encodeName(written);
        EXPECT_EQ(r.inUse, isWritten ? platform::FilesInUse::Use::writing : platform::FilesInUse::Use::none);
        EXPECT_EQ(rows->data(rows->index(row), Qt::ToolTipRole).toString(),
                  isWritten ? platform::FilesInUse::reason(platform::FilesInUse::Use::writing) : QString());
    }
    // Tries to select all three, the written one included: the view model itself must refuse it,
    // which leaves 3 - 1 = 2 selected.
    for (const PhotoNode& n : group.items)
        vm.setSelected(n, true);
    for (const PhotoNode& n : group.items)
        EXPECT_EQ(vm.isSelected(n), n.path != QFile::encodeName(written)) << n.path.constData();
    EXPECT_EQ(page.selectionBar()->selectedCount(), 2);
    page.openDeletionReview();
    std::shared_ptr<DeletionSheetViewModel> sheet = page.deleteVM();
    ASSERT_TRUE(sheet);
    ASSERT_EQ(sheet->items().size(), 2);
    for (const auto& item : sheet->items())
        EXPECT_NE(item.url.path(), QFile::encodeName(written));
    sheet.reset();
}

// Between the scan and the sheet, the folder that holds the chosen copies is
// swapped for a link to the person's own folder, which holds pictures of the
// same names, bytes and times: the sheet removes none of them.
TEST(SimilarPhotosView, AFolderSwappedForALinkAfterTheScanLeadsTheSheetNowhere) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")));
    platform::Defaults::group().set(SimilarPhotosVM::minimumSizeKey(), 1);
    const QImage beach = picture(QColor(40, 90, 200), QColor(230, 200, 120), 0.75);
    const QString copies = tree.folder(QStringLiteral("home/Bilder \u00fc"));
    const QString mine = tree.folder(QStringLiteral("home/Eigene \u00e4"));
    // One shared time for all four files, so that a file's time cannot tell a copy from its
    // namesake in the other folder.
    const qint64 then = 1767268800;
    for (const auto& [name, bytes] : {std::pair{QStringLiteral("Strand \u00e9t\u00e9.jpg"), jpeg(beach, 92)},
                                      std::pair{QStringLiteral("Strand klein.jpg"), jpeg(beach, 40)}})
        for (const QString& folder : {copies, mine}) {
            const QString path = folder + QLatin1Char('/') + name;
            // The fixture takes paths relative to its root, so the root and the slash after it are
            // cut off.
            tree.file(path.mid(tree.root().size() + 1), bytes);
            // Access time first, then modification time, both set to the same second.
            const struct timespec times[2] = {{then, 0}, {then, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
        }
    TWScanService service;
    // The scan sees only the folder of copies, so the group holds two photos and not four.
    SimilarPhotosServices s = realScan(service, copies);
    SimilarPhotosVM vm(s);
    SimilarPhotosView page(&vm);
    page.scan();
    ASSERT_TRUE(pumpUntil([&] { return vm.stage() != Stage::scanning && !vm.isRebucketing(); }));
    ASSERT_EQ(vm.groups().size(), 1u);
    for (const PhotoNode& n : vm.groups()[0].items)
        vm.setSelected(n, true);

    // The swap comes after the selection, so the chosen paths now lead through the link into the
    // other folder. The snapshot follows the swap, or the swap itself would count as a removal.
    tw::test::swapForLink(copies, mine);
    const QByteArray root = QFile::encodeName(tree.root());
    const std::set<QByteArray> before = tw::test::snapshot(root);
    page.openDeletionReview();
    std::shared_ptr<DeletionSheetViewModel> sheet = page.deleteVM();
    ASSERT_TRUE(sheet);
    // Both photos are still listed: what is tested is that running the sheet removes nothing, not
    // that the list is empty.
    ASSERT_EQ(sheet->items().size(), 2);
    tw::test::expectTheSheetRemovesNothing(*sheet, root, before);
    sheet.reset();
}

// Photos the scan could not compare are named with why; without the image
// decoder nothing could be compared, which is an error, not "no similar
// photos".
TEST(SimilarPhotosView, PhotosLeftOutAreNamedAndAMissingDecoderIsAnError) {
    PageFixture f;
    f.page.resize(1000, 700);
    f.page.show();
    f.page.scan();
    // The result is built by hand and passed to the request directly, because the fixture's usual
    // completion takes photos alone and not counts of those left out. The drain and the event
    // round then bring it to the page.
    TWScanService::Result some = FakeEngine::finished({f.a1, f.a2});
    some.imagesLeftOut.tooMuchMemory = 1;
    some.imagesLeftOut.tooManyScans = 2;
    f.engine.requests.back().done(some);
    platform::MainThread::drain();
    QApplication::processEvents();
    EXPECT_EQ(f.vm.stage(), Stage::results);
    // Photos left out do not spoil the scan: the two that could be compared still give results,
    // and the note adds up the reasons, 1 + 2 = 3.
    EXPECT_EQ(f.vm.leftOut(), some.imagesLeftOut);
    EXPECT_TRUE(f.page.leftOutNote()->isVisibleTo(&f.page));
    EXPECT_EQ(f.page.leftOutNote()->text(),
              QStringLiteral("3 photos could not be compared: 1 too large to decode safely, 2 with too many scans to "
                             "decode safely."));

    // A new scan hides the note at once, so it never describes the previous scan's photos.
    f.page.scan();
    EXPECT_FALSE(f.page.leftOutNote()->isVisibleTo(&f.page));
    // Neither photo carries a value to compare and the count of 2 covers both, so nothing at all
    // was compared.
    TWScanService::Result none = FakeEngine::finished({photo("/h/Pictures/x.jpg", 500, std::nullopt),
                                                       photo("/h/Pictures/y.jpg", 500, std::nullopt)});
    none.imagesLeftOut.decoderUnavailable = 2;
    f.engine.requests.back().done(none);
    platform::MainThread::drain();
    QApplication::processEvents();
    EXPECT_EQ(f.vm.stage(), Stage::failed);
    // The stage shared with other file tools reports this failure as empty, so the failed stage
    // has to be read from the view model's own stage.
    EXPECT_EQ(f.vm.fileToolStage(), FileToolStage::empty);
    EXPECT_TRUE(f.page.failureText()->isVisibleTo(&f.page));
    EXPECT_EQ(f.page.failureText()->text(), QStringLiteral("The image decoder could not be loaded."));
    QAbstractButton* back = contentBack(f.page);
    ASSERT_TRUE(back);
    back->click();
    EXPECT_EQ(f.vm.stage(), Stage::landing);
}
