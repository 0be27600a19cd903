/*
 * Drives the photo metadata page through its view and view model over a temporary folder of three
 * JPEGs. Most tests build a Page, scan, and pump the event loop until the results are there, then
 * act on the view or the view model and check that the other has followed. Sheets, removal work
 * and the start-over question go through injected options, so nothing modal blocks a test and no
 * photo is rewritten. Two tests need no page and build a sheet or a popover directly.
 */
#include "MediaFixtures.h"
#include "PhotoMetaTestSupport.h"

#include "features/photometadata/PhotoMetaSheets.h"
#include "features/photometadata/PhotoMetadataView.h"
#include "platform/DetachedJobs.h"
#include "platform/Workspace.h"
#include "tests/common/HostileMarkup.h"
#include "tests/common/TestSupport.h"
#include "ui/HoverButton.h"
#include "ui/PagePieces.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ResultsSidebar.h"

#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>
#include <QApplication>
#include <QMouseEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QUrlQuery>

using namespace photometa;
using namespace phototest;
using tw::test::pumpUntil;
using Stage = PhotoMetadataVM::Stage;

namespace {

// A page over a folder of three located photos, its sheets kept as plain widgets.
struct Page {
    // Members are destroyed in reverse order, and this order depends on it: the view goes before
    // the view model whose raw pointer it holds, and the view model before the library that its
    // service returns by reference.
    tw::test::FixtureTree tree;
    MemoryLibrary library;
    std::unique_ptr<PhotoMetadataVM> vm;
    std::unique_ptr<PhotoMetadataView> view;
    // QPointer turns null when a widget is deleted elsewhere, so the destructor cannot delete a
    // sheet twice.
    QList<QPointer<QWidget>> sheets;
    int backs = 0;

    Page() {
        // Only "Berg ö.jpg" starts with "B", which makes it the one photo that the fake removal
        // below rejects.
        for (const char* name : {"Strand ä.jpg", "Berg ö.jpg", "Élan.jpg"})
            tree.file(QStringLiteral("Reise/") + QString::fromUtf8(name), jpegWithMetadata({}));
        PhotoMetadataServices s = PhotoMetadataServices::standard();
        // This and other hooks capture this, so a Page has to stay at the address where it was
        // built.
        s.library = [this]() -> platform::PhotoLibrary& { return library; };
        vm = std::make_unique<PhotoMetadataVM>(s);
        vm->setRootChoice(TWRootChoice::folder(tree.root()));
        PhotoMetadataView::Options o;
        o.onBack = [this] { ++backs; };
        // Collects the sheet and returns no dialog. The sheet is therefore not shown on screen,
        // which is why the tests ask its children isVisibleTo(sheet) and not isVisible().
        o.presentSheet = [this](QWidget*, QWidget* sheet) -> QDialog* {
            sheets << sheet;
            return nullptr;
        };
        // Confirms within the call, so askStartOver() has already reset the page when it returns.
        o.confirmStartOver = [](QWidget*, std::function<void()> confirm) { confirm(); };
        o.removal.runTask = [](std::function<void()> job) { platform::runDetached(std::move(job)); };
        o.removal.openFolder = [](const QByteArray&) {};
        o.removal.playFinishedSound = [] {};
        // Replaces the real stripping: a returned string is a failure, nullopt a success. Over the
        // three fixtures this gives two successes and one failure without touching a file.
        o.removal.processItem = [](const PhotoMetaItem& item, const RemovalParameters&) -> std::optional<QString> {
            if (item.name.startsWith(QStringLiteral("B")))
                return QStringLiteral("Cannot read image.");
            return std::nullopt;
        };
        view = std::make_unique<PhotoMetadataView>(vm.get(), o);
        view->resize(1000, 700);
        // Needed for the isVisible() checks, since a child widget counts as visible only when its
        // ancestors are shown.
        view->show();
    }
    // Runs before the members go, so the view and the view model still exist while leftover sheets
    // are deleted. Deleting a null pointer does nothing.
    ~Page() {
        for (auto& s : sheets)
            delete s.data();
    }
    // Waits for the stage and for the filtered list, because both are needed before a test may
    // index visibleItems(). It expects exactly three photos, so a test that adds one has to wait
    // by itself.
    bool scan() {
        view->scan();
        return pumpUntil([&] { return vm->stage() == Stage::results && vm->visibleItems().size() == 3; });
    }
};

PhotoMetaItem sample() {
    PhotoMetaItem i;
    i.id = QStringLiteral("/Bilder/Été.jpg");
    i.ref = PhotoMetaRef::file(i.id.toUtf8());
    i.name = QStringLiteral("Été.jpg");
    // The spaces on both sides are there to show that detailSubtitle() trims the text.
    i.deviceText = QStringLiteral(" Tarn One ");
    i.dateTaken = QDateTime(QDate(2025, 6, 14), QTime(18, 5), QTimeZone::utc());
    i.flags = MetadataFlags{MetadataFlags::device, MetadataFlags::dateTaken};
    return i;
}

}  // namespace

TEST(PhotoMetadataView, LayoutSurvivesScansAndStagesShowTheirScreens) {
    Page p;
    EXPECT_EQ(p.view->layoutMode(), PhotoMetaLayoutMode::grid);
    EXPECT_EQ(p.view->layoutSymbol(), QStringLiteral("square.grid.2x2"));
    EXPECT_FALSE(p.view->searchAndSort()->isVisible());
    ASSERT_TRUE(p.scan());
    EXPECT_EQ(p.view->screen(), PhotoMetadataView::Screen::results);
    EXPECT_TRUE(p.view->searchAndSort()->isVisible());
    // The list layout chosen here has to outlive the reset and the second scan below.
    p.view->toggleLayout();
    EXPECT_EQ(p.view->layoutSymbol(), QStringLiteral("list.bullet"));
    p.view->askStartOver();
    EXPECT_EQ(p.view->screen(), PhotoMetadataView::Screen::landing);
    ASSERT_TRUE(p.scan());
    EXPECT_EQ(p.view->layoutMode(), PhotoMetaLayoutMode::list);

    // Back resets, then runs the builder's action.
    p.view->goBack();
    EXPECT_EQ(p.vm->stage(), Stage::landing);
    EXPECT_TRUE(p.vm->items().empty());
    EXPECT_EQ(p.backs, 1);

    // The stage is set by hand with no scan running, so there is no path to show and the label
    // falls back to its placeholder.
    p.vm->setStage(Stage::scanning);
    EXPECT_EQ(p.view->scanningPathLabel()->fullText(), QStringLiteral("Preparing\u2026"));
}

TEST(PhotoMetadataView, SelectionBarSidebarAndNoMatches) {
    Page p;
    ASSERT_TRUE(p.scan());
    EXPECT_FALSE(p.view->cleanButton()->isEnabled());
    // The bar is checked without pumping, so it has to update within the setSelected() call.
    p.vm->setSelected(p.vm->visibleItems()[0].id, true);
    EXPECT_EQ(p.view->selectionCount()->text(), QStringLiteral("1 selected"));
    EXPECT_TRUE(p.view->cleanButton()->isEnabled());

    // The sidebar has no such row at all until at least one item has been cleaned.
    EXPECT_FALSE(p.view->sidebar()->row(leftNodeId(PhotoMetaLeftNode::cleaned)));
    // A filter that matches nothing shows "No matches" beside the sidebar.
    p.vm->setLeftSelection(PhotoMetaLeftNode::videos);
    ASSERT_TRUE(pumpUntil([&] { return p.vm->visibleItems().empty(); }));
    EXPECT_TRUE(p.view->listShowsNoMatches());
    EXPECT_TRUE(p.view->sidebar()->isVisible());
    // New items while that filter shows nothing: back to "All Photos".
    p.vm->markRemoved({p.vm->items()[0].id}, true);
    EXPECT_TRUE(p.view->sidebar()->row(leftNodeId(PhotoMetaLeftNode::cleaned)));
    // The selection has already moved from videos to cleaned when markRemoved() returns. The
    // visible list catches up later, hence the pumping, and then holds the one marked item.
    EXPECT_EQ(p.vm->leftSelection(), PhotoMetaLeftNode::cleaned);
    ASSERT_TRUE(pumpUntil([&] { return p.vm->visibleItems().size() == 1; }));
}

// Follows one removal from the confirmation through the progress sheet to the state of the page,
// then reopens the confirmation for a Photos library.
TEST(PhotoMetadataView, ConfirmationAndProgressSheets) {
    Page p;
    ASSERT_TRUE(p.scan());
    for (const auto& item : p.vm->items())
        p.vm->setSelected(item.id, true);
    p.view->openRemoveConfirm();
    auto* confirm = qobject_cast<RemoveMetadataConfirmSheet*>(p.view->confirmSheet());
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->countText(), QStringLiteral("3 item(s) selected."));
    ASSERT_TRUE(confirm->copiesToggle());
    EXPECT_EQ(confirm->warningText(), removalWarning(false, true));
    // Unchecking has two effects at once: the warning changes to the one about replaced files, and
    // createCopies is turned off in the removal, so the run below works in place.
    confirm->copiesToggle()->setChecked(false);
    EXPECT_EQ(confirm->warningText(),
              QStringLiteral("Files will be replaced to remove metadata. Back up important files if needed."));
    EXPECT_FALSE(p.view->removal()->createCopies);
    // The click closes the confirmation and opens the progress sheet in the same call; only the
    // end of the run needs pumping.
    confirm->removeButton()->click();
    EXPECT_FALSE(p.view->confirmSheet());

    auto* progress = qobject_cast<MetadataRemovalProgressSheet*>(p.view->progressSheet());
    ASSERT_TRUE(progress);
    ASSERT_TRUE(pumpUntil([&] { return progress->doneButton()->isVisibleTo(progress); }));
    // Three items were selected and "Berg ö.jpg" is rejected, so 3 - 1 = 2 succeed.
    EXPECT_EQ(progress->summaryLabel()->text(), QStringLiteral("Success: 2    Failed: 1"));
    EXPECT_EQ(progress->listButton()->text(), QStringLiteral("Show failed items"));
    // The height is 260 with the failed list closed and 320 with it open, so opening it adds 60.
    EXPECT_EQ(progress->height(), 260);
    progress->listButton()->click();
    EXPECT_EQ(progress->height(), 320);
    EXPECT_TRUE(progress->failedList()->isVisibleTo(progress));
    EXPECT_EQ(progress->listButton()->text(), QStringLiteral("Hide failed items"));
    // Done drops the progress view model, so the counts and the failed list are read before this
    // click.
    progress->doneButton()->click();
    EXPECT_FALSE(p.view->removal()->progressVM());
    // An in-place run: the two cleaned items are shown under "Cleaned".
    EXPECT_EQ(p.vm->cleanedIDs().size(), 2);
    // The failed photo is not among the cleaned ones, and finishing the run switches the filter by
    // itself.
    EXPECT_EQ(p.vm->leftSelection(), PhotoMetaLeftNode::cleaned);

    // A Photos library selection: only the re-encode toggle and the library's warning.
    p.vm->setRootChoice(TWRootChoice::photosLibrary());
    // The items of the folder scan outlive the change of root, so one can be selected without
    // scanning again.
    p.vm->setSelected(p.vm->items()[1].id, true);
    p.view->openRemoveConfirm();
    confirm = qobject_cast<RemoveMetadataConfirmSheet*>(p.view->confirmSheet());
    ASSERT_TRUE(confirm);
    // The toggle is not created here, so code that uses copiesToggle() has to check for null.
    EXPECT_FALSE(confirm->copiesToggle());
    EXPECT_EQ(confirm->warningText(), removalWarning(true, true));
}

TEST(PhotoMetadataView, ProgressSheetBeforeTheFirstItemAndWithoutCancelHandler) {
    // A bare view model, with no items and no cancel handler, is the smallest state the sheet has
    // to cope with.
    MetadataRemovalProgressVM vm;
    MetadataRemovalProgressSheet sheet(&vm, [] {});
    EXPECT_EQ(sheet.detailLabel()->fullText(), QStringLiteral("Preparing\u2026"));
    EXPECT_TRUE(sheet.cancelButton()->isVisibleTo(&sheet));
    sheet.cancelButton()->click();  // nothing set: nothing happens
    // Jumps straight to done. Nothing was processed, so both counts stay at zero and there are no
    // failures for the list button to offer.
    vm.setState({MetadataRemovalProgressVM::StateKind::done, QString()});
    EXPECT_FALSE(sheet.listButton()->isVisibleTo(&sheet));
    EXPECT_EQ(sheet.summaryLabel()->text(), QStringLiteral("Success: 0    Failed: 0"));
}

TEST(PhotoMetadataView, DetailPopoverShowsWhatTheItemCarries) {
    PhotoMetaItem item = sample();
    EXPECT_EQ(detailSubtitle(item), QStringLiteral("Tarn One \u00B7 ") + formatDate(item.dateTaken));
    // The flags decide what is shown: dateTaken still holds a value, but without its flag the date
    // and the separator disappear.
    item.flags = MetadataFlags{MetadataFlags::device};
    EXPECT_EQ(detailSubtitle(item), QStringLiteral("Tarn One"));
    // The reverse case: the device flag is still set but there is no text, so the subtitle is
    // empty.
    item.deviceText.reset();
    EXPECT_TRUE(detailSubtitle(item).isEmpty());

    // Text made only of spaces counts as absent, so Software is the only label left.
    item.authorText = QStringLiteral("   ");
    item.softwareText = QStringLiteral("Darkroom");
    PhotoMetaDetailPopover photo(item, QString());
    EXPECT_EQ(photo.metadataLabels(), QStringList{QStringLiteral("Software")});
    EXPECT_FALSE(photo.subtitle());
    EXPECT_FALSE(photo.playButton());
    EXPECT_FALSE(photo.mapsButton());

    item.isVideo = true;
    item.locationCoord = platform::GeoCoordinate{48.8577, 2.295};
    // The play button appears although no such file exists, so building the popover does not
    // depend on the video being there.
    PhotoMetaDetailPopover video(item, QStringLiteral("/nonexistent.mov"));
    EXPECT_TRUE(video.playButton());
    ASSERT_TRUE(video.mapsButton());
    platform::FakeWorkspace workspace;
    // The shared workspace is a plain pointer to a local object. It has to be reset before the
    // test ends, or later code would use a destroyed fake.
    platform::Workspace::setSharedForTesting(&workspace);
    video.showInMaps();
    platform::Workspace::setSharedForTesting(nullptr);
    EXPECT_EQ(workspace.openedURLs.size(), 1);
    const QUrl maps = PhotoMetaDetailPopover::mapsURL(*item.locationCoord, item.name);
    EXPECT_EQ(maps.scheme(), QStringLiteral("geo"));
    // Coordinates are written with six decimals, so 2.295 becomes 2.295000. The query repeats them
    // with the file name in brackets as the label.
    EXPECT_EQ(maps.path(), QStringLiteral("48.857700,2.295000"));
    EXPECT_EQ(QUrlQuery(maps).queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded),
              QStringLiteral("48.857700,2.295000(Été.jpg)"));
}

TEST(PhotoMetadataView, OnePopoverFollowsThePresentedItem) {
    Page p;
    ASSERT_TRUE(p.scan());
    // Copies of the identifiers, so they stay valid whatever happens to the list later.
    const QString a = p.vm->visibleItems()[0].id, b = p.vm->visibleItems()[1].id;
    p.vm->setPresentedID(a);
    ASSERT_TRUE(p.view->openPopover());
    EXPECT_EQ(p.view->openPopover()->item().id, a);
    // Goes from one item to the other without clearing in between; the popover has to change its
    // item and not keep the first.
    p.vm->setPresentedID(b);
    ASSERT_TRUE(p.view->openPopover());
    EXPECT_EQ(p.view->openPopover()->item().id, b);
    p.vm->setPresentedID(std::nullopt);
    EXPECT_FALSE(p.view->openPopover());
}

// A camera's make and model come from the photo: markup there (a bold word,
// a link, a picture read from disk) shows in the camera badge's tooltip as
// the characters it is, and the picture is never opened.
TEST(PhotoMetadataView, TheCameraBadgesTooltipShowsMarkupInMakeAndModelAsText) {
    Page p;
    // The picture the markup names lies outside the scanned folder.
    const tw::test::FixtureTree elsewhere;
    const tw::test::HostileMarkup markup(elsewhere);
    ASSERT_TRUE(markup.ready());
    ImageMeta meta;
    // Leaves out the location. The test relies further down on the row having a single badge, the
    // camera's.
    meta.gps = false;
    meta.make = "<b>Quelvo</b>";
    meta.model = markup.text().toStdString();
    // Written before the scan starts, which makes four photos; Page::scan() waits for three and
    // would not fit here.
    p.tree.file(QStringLiteral("Reise/Kamera.jpg"), jpegWithMetadata(meta));
    p.view->scan();
    ASSERT_TRUE(pumpUntil([&] { return p.vm->stage() == Stage::results && p.vm->visibleItems().size() == 4; }));

    ui::results::ResultsListView* list = p.view->resultsList();
    // The row is looked up by name so that the test does not depend on the sort order. The value
    // -1 means not found and must not reach badgeRects().
    int row = -1;
    for (int i = 0; i < list->model()->rowCount(); ++i)
        if (list->model()->index(i, 0).data(Qt::DisplayRole).toString() == QStringLiteral("Kamera.jpg"))
            row = i;
    ASSERT_GE(row, 0);
    const QList<QRect> badges = list->badgeRects(row);
    ASSERT_EQ(badges.size(), 1);
    const QPoint at = badges[0].center();
    // The tooltip is set while the viewport handles a mouse move over a badge, so the event
    // carries viewport coordinates and no pressed button.
    QMouseEvent move(QEvent::MouseMove, at, list->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    const QString tip = list->viewport()->toolTip();
    ASSERT_FALSE(tip.isEmpty());
    // As a tooltip reads it: rich text where it looks like markup.
    QTextDocument shown;
    // QToolTip makes the same choice between rich and plain text. Unescaped, "<b>Quelvo</b>" would
    // be parsed and come back from toPlainText() as "Quelvo", without its tags.
    if (Qt::mightBeRichText(tip))
        shown.setHtml(tip);
    else
        shown.setPlainText(tip);
    EXPECT_TRUE(shown.toPlainText().contains(QStringLiteral("<b>Quelvo</b>"))) << tip.toStdString();
    EXPECT_TRUE(shown.toPlainText().contains(markup.text())) << tip.toStdString();
    // Shows the tooltip for real and lets events run, because a picture named in rich text would
    // be loaded only when the text is laid out.
    QToolTip::showText(list->viewport()->mapToGlobal(badges[0].center()), tip, list->viewport());
    QApplication::processEvents();
    EXPECT_FALSE(markup.pictureOpened());
    QToolTip::hideText();
}
