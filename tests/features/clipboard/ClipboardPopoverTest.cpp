/*
 * Checks the clipboard history from its small calculations up to a popover driven by clicks and
 * keys. The fixture writes 26 records to disk; a test then builds a store over them and a popover
 * over that store, in that order. What is done to the popover is followed into the store, the
 * pasteboard and the disk. The stores get an inline runner, so results are checked right after the
 * call, while delayed steps wait until a test moves the clock on. The two screenshot tests write
 * pictures and are skipped unless environment variables name a folder.
 */
#include "features/clipboard/ClipboardGrid.h"
#include "features/clipboard/ClipboardHistoryPopover.h"
#include "features/clipboard/ClipboardHistoryStore.h"
#include "modules/clipboard/Pasteboard.h"
#include "platform/EarlierLayout.h"
#include "tests/modules/clipboard/ClipboardTestSupport.h"
#include "ui/HoverButton.h"
#include "ui/ListKeys.h"
#include "ui/WindowSheets.h"
#include "ui/SearchBar.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QDialog>
#include <QFrame>
#include <QVBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTest>

using namespace clipboard;

// Ages are in seconds and round down: 3599 s is still 59 minutes, 3600 s is the first hour. A
// negative age, from a record dated ahead of the clock, counts as just now.
TEST(ClipboardTiles, AgeText) {
    // Months are 30 days long but stop at 11: 362 / 30 would give 12, yet the text stays at "11mo"
    // until the year begins.
    const std::vector<std::pair<double, QString>> cases = {
        {-30, "Just now"},  {59, "Just now"},        {61, "1m ago"},         {300, "5m ago"},
        {3599, "59m ago"},  {3600, "1h ago"},        {29 * 86400, "29d ago"}, {30 * 86400, "1mo ago"},
        {400 * 86400, "1y ago"}, {362 * 86400, "11mo ago"},
    };
    for (const auto& [age, text] : cases)
        EXPECT_EQ(clipboardAgeText(age), text) << age;
}

// The arguments are the scroll position, content width, visible width, the sideways and vertical
// wheel movement, and a flag for the kind of wheel step. The furthest position is content less
// visible width, 1000 − 300 = 700. An empty result means the grid does not use the event, which is
// different from a target of 0.
TEST(ClipboardTiles, WheelTurnsIntoSidewaysScrolling) {
    EXPECT_FALSE(ClipboardGrid::wheelTarget(0, 1000, 300, 3, 1, true));           // mostly sideways: passed on
    EXPECT_EQ(ClipboardGrid::wheelTarget(0, 1000, 300, 1, 4, false), 50.0);       // 4 × 10 × 1.25
    EXPECT_EQ(ClipboardGrid::wheelTarget(690, 1000, 300, 0, 40, true), 700.0);    // stops at the end
    EXPECT_FALSE(ClipboardGrid::wheelTarget(700, 1000, 300, 0, 40, true));        // at the end: passed on
    EXPECT_FALSE(ClipboardGrid::wheelTarget(0, 1000, 300, 0, -5, true));          // at the start
}

// The width is the screen's less the margin on both sides, 1440 − 2 × 14 = 1412, but not below
// 720. A screen 700 wide would leave 672, so the minimum wins even though it is wider than the
// screen. An empty rectangle gets the minimum size too.
TEST(ClipboardTiles, PopoverColumnFollowsTheScreen) {
    EXPECT_EQ(ClipboardHistoryPopover::columnSize(QRect(0, 0, 700, 600), 14), QSize(720, 420));
    EXPECT_EQ(ClipboardHistoryPopover::columnSize(QRect(0, 0, 1440, 875), 14), QSize(1412, 655));
    EXPECT_EQ(ClipboardHistoryPopover::columnSize(QRect(), 14), QSize(720, 420));
}

namespace {

QByteArray png() {
    QImage img(640, 400, QImage::Format_RGB32);
    img.fill(QColor(40, 120, 200));
    QByteArray out;
    QBuffer buf(&out);
    // QImage can only save to a device that is open for writing.
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

// Fills the disk with 25 text records, 90 seconds apart, and one image 5 seconds old. Newest
// first, the order is recs[0], the image, recs[1], recs[2] and so on; the key tests and the count
// of 26 depend on it.
class Popover : public cliptest::ClipboardFixture {
protected:
    void SetUp() override {
        ClipboardFixture::SetUp();
        ClipboardDiskStore disk;
        for (int i = 0; i < 25; ++i) {
            // The umlaut and sharp s make the records show a wrong text encoding wherever the
            // bytes are compared.
            recs.push_back(textRecord(QStringLiteral("Eintrag %1 über Straßen").arg(i), 90 * i));
            disk.save(recs.back());
        }
        image = textRecord(QStringLiteral("img"), 5);
        image.meta.kind = ClipboardKind::image;
        image.meta.hasImage = true;
        // Without preview text the image is announced by its kind alone, which the key test relies
        // on.
        image.meta.plainTextPreview.reset();
        // Replaces the text content, so the PNG is the only thing this item holds.
        image.items[0].blobs = {{QStringLiteral("image/png"), {false, png()}}};
        disk.save(image);
    }
    MemoryPasteboard pb;
    std::vector<ClipboardRecordFile> recs;
    ClipboardRecordFile image;
};

}  // namespace

TEST_F(Popover, SearchAndTabsResetSelectionAndPage) {
    ClipboardHistoryStore store(pb, nullptr, nullptr, ClipboardHistoryStore::inlineRunner());
    int closes = 0;
    ClipboardHistoryPopover popover(store, [&] { ++closes; });
    popover.show();
    // The first page holds 20 of the 26 records; the rest wait until more are asked for.
    EXPECT_EQ(popover.grid()->tiles().size(), 20);
    // Goes past the first page before the search starts.
    store.loadMoreIfNeeded(std::nullopt);
    store.setSelectedID(recs[3].meta.id);
    // The lower-case query also checks that case is ignored, since the records begin with
    // "Eintrag".
    popover.searchBar()->setText(QStringLiteral("eintrag 1"));
    EXPECT_FALSE(store.selectedID());
    EXPECT_EQ(popover.grid()->tiles().size(), 11);  // 1 and 10 to 19

    // recs[1] is among the matches, so the selection is dropped by the click and not because its
    // tile is missing.
    store.setSelectedID(recs[1].meta.id);
    popover.clipboardTab()->click();  // the current tab again
    EXPECT_FALSE(store.selectedID());
    popover.favoritesTab()->click();
    EXPECT_EQ(store.tab(), ClipboardHistoryStore::Tab::favorites);
    // The fixture marks no favorites, so this tab has nothing to show.
    EXPECT_TRUE(popover.grid()->tiles().isEmpty());
}

TEST_F(Popover, ArrowKeysMoveTheTilesNotTheCaret) {
    ClipboardHistoryStore store(pb, nullptr, nullptr, ClipboardHistoryStore::inlineRunner());
    ClipboardHistoryPopover popover(store, [] {});
    popover.show();
    popover.searchBar()->open();
    QLineEdit* field = reinterpret_cast<QLineEdit*>(popover.searchBar()->field());
    field->setText(QStringLiteral("ei"));  // every record matches
    // Lets work queued by the text change finish first, so that it cannot interfere with the key
    // press below.
    platform::MainThread::drain();
    // With the caret in the middle of the text, a Right key handled by the field would move it to
    // 2.
    field->setCursorPosition(1);
    QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(field, &right);
    platform::MainThread::drain();
    EXPECT_EQ(field->cursorPosition(), 1);
    ASSERT_TRUE(store.selectedID());
    // The store's selection and the tile's own state have to agree; the key changes the first and
    // the tile has to follow.
    EXPECT_TRUE(popover.grid()->tile(*store.selectedID())->isSelected());
    popover.hide();
    field->setCursorPosition(1);
    QKeyEvent again(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(field, &again);
    EXPECT_EQ(field->cursorPosition(), 2);  // hidden: keys go where they belong
}

TEST_F(Popover, ClearRunsOncePerConfirmationAndCancelChangesNothing) {
    ClipboardHistoryStore store(pb, nullptr, nullptr, ClipboardHistoryStore::inlineRunner());
    ClipboardHistoryPopover popover(store, [] {});
    int asked = 0;
    bool answer = false;
    // Stands in for the question and answers at once. The answer is captured by reference, so
    // changing the variable later changes the next reply.
    popover.setClearConfirmer([&](QWidget*, std::function<void(bool)> done) {
        ++asked;
        done(answer);
    });
    // Refused: the question was asked, but neither the button's state nor the records change.
    popover.requestClear();
    EXPECT_FALSE(popover.isClearing());
    EXPECT_EQ(store.allMetas().size(), 26u);

    answer = true;
    popover.requestClear();
    // The records are gone at once, but the popover stays in its clearing state until the clock
    // moves on, so the user gets to see the label.
    EXPECT_TRUE(popover.isClearing());
    EXPECT_FALSE(popover.clearButton()->isEnabled());
    EXPECT_EQ(popover.clearButton()->text(), QStringLiteral("Clearing…"));
    EXPECT_TRUE(store.allMetas().empty());
    // A request while clearing is dropped before the question, so the count stays at 2: one
    // refusal and one confirmation.
    popover.requestClear();
    EXPECT_EQ(asked, 2);
    // The clearing state ends by the clock, not by the end of the work; one second is enough.
    clock.advance(1.0);
    EXPECT_FALSE(popover.isClearing());
    EXPECT_EQ(popover.clearButton()->text(), QStringLiteral("Clear"));
}

TEST_F(Popover, InAPopupWindowClearAsksOverTheHistoryWhichStaysOpen) {
    // The menu-bar card shows the history in a popup window: a window of its
    // own for the question would close every popup as it shows, the history
    // with it. It asks over the history instead.
    ClipboardHistoryStore store(pb, nullptr, nullptr, ClipboardHistoryStore::inlineRunner());
    // The store is declared before the window, so it outlives the popover, which the window owns
    // and deletes.
    QFrame window(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    auto* column = new QVBoxLayout(&window);
    auto* popover = new ClipboardHistoryPopover(store, [] {}, 14, 300, 12, &window);
    column->addWidget(popover);
    window.show();
    // Clicks Clear and returns the question, or null unless exactly one is open. This works only
    // because the click returns while the question is still showing; a dialog that blocked would
    // hang the test here.
    const auto ask = [&]() -> QDialog* {
        popover->clearButton()->click();
        const QList<QDialog*> asked = ui::openSheets(&window);
        return asked.size() == 1 ? asked.front() : nullptr;
    };
    // Finds a button by its exact text and gives null when there is none, so the caller has to
    // check before clicking.
    const auto button = [](QDialog* asked, const QString& title) -> QAbstractButton* {
        for (QAbstractButton* b : asked->findChildren<QAbstractButton*>())
            if (b->text() == title)
                return b;
        return nullptr;
    };
    QDialog* asked = ask();
    ASSERT_TRUE(asked) << "no question over the history";
    EXPECT_TRUE(window.isVisible());
    // Both buttons are checked before use, as a null one would crash the clicks that follow.
    ASSERT_TRUE(button(asked, QStringLiteral("Cancel")) && button(asked, QStringLiteral("Clear")));
    EXPECT_EQ(QApplication::focusWidget(), button(asked, QStringLiteral("Cancel"))) << "it opens on Cancel";
    button(asked, QStringLiteral("Cancel"))->click();
    EXPECT_EQ(store.allMetas().size(), 26u);
    EXPECT_FALSE(popover->isClearing());
    EXPECT_TRUE(window.isVisible());

    // The cancelled question must have left the list of open sheets by now, otherwise two would be
    // found and this would be null.
    asked = ask();
    ASSERT_TRUE(asked);
    button(asked, QStringLiteral("Clear"))->click();
    EXPECT_TRUE(store.allMetas().empty());
    // The clock is not moved here, so the clearing state is still on.
    EXPECT_TRUE(popover->isClearing());
    EXPECT_TRUE(window.isVisible()) << "the history closed as it was cleared";
}

TEST_F(Popover, CopyRestoresThenCloses) {
    ClipboardHistoryStore store(pb, nullptr, nullptr, ClipboardHistoryStore::inlineRunner());
    int closes = 0;
    ClipboardHistoryPopover popover(store, [&] { ++closes; });
    popover.show();
    ClipboardTile300* tile = popover.grid()->tile(recs[2].meta.id);
    ASSERT_TRUE(tile);
    tile->setHovering(true);
    tile->copyButton()->click();
    // The preview stands for the whole record here because these texts are short enough to be kept
    // uncut.
    EXPECT_EQ(pb.content().front().second, recs[2].meta.plainTextPreview->toUtf8());
    // The copy is on the pasteboard before the popover asks to close; closing waits for the clock,
    // 0.05 s later.
    EXPECT_EQ(closes, 0);
    clock.advance(0.05);
    EXPECT_EQ(closes, 1);
}

TEST_F(Popover, TheRecordsAreWorkedByKeysAlone) {
    ClipboardHistoryStore store(pb, nullptr, nullptr, ClipboardHistoryStore::inlineRunner());
    int closes = 0;
    ClipboardHistoryPopover popover(store, [&] { ++closes; });
    popover.show();
    popover.activateWindow();
    // Qt gives keyboard focus only within an active window, and the key presses below go to the
    // focused widget.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&popover));
    // Opened, the keys are on the strip: one Tab stop, a list to a screen
    // reader, on its first record, which it selects.
    popover.setFocus(Qt::TabFocusReason);
    ClipboardGrid* grid = popover.grid();
    ASSERT_TRUE(grid->hasFocus());
    EXPECT_EQ(QAccessible::queryAccessibleInterface(grid)->role(), QAccessible::List);
    // Returns what a screen reader would say for the current row, or an empty text if the grid has
    // no list keys or no current row.
    const auto heard = [&] {
        ui::ListKeys* keys = ui::ListKeys::of(grid);
        QAccessibleInterface* row = keys ? keys->currentAccessible() : nullptr;
        return row ? row->text(QAccessible::Name) : QString();
    };
    // Sends the key to whichever widget has the focus instead of to the grid, so focus that
    // wandered off would fail the later checks. Draining then finishes the queued work.
    const auto key = [&](Qt::Key k) {
        QTest::keyClick(QApplication::focusWidget(), k);
        platform::MainThread::drain();
    };
    EXPECT_EQ(heard(), QStringLiteral("Rich, Eintrag 0 über Straßen"));
    EXPECT_EQ(store.selectedID(), recs[0].meta.id);
    // Every record is a row of that list; the buttons drawn as symbols are
    // heard by what they do.
    for (ClipboardTile300* t : grid->tiles()) {
        EXPECT_EQ(QAccessible::queryAccessibleInterface(t)->role(), QAccessible::ListItem);
        EXPECT_EQ(t->heartButton()->accessibleName(), QStringLiteral("Add to Favorites"));
    }
    EXPECT_EQ(popover.closeButton()->accessibleName(), QStringLiteral("Close"));
    EXPECT_TRUE(grid->tile(recs[0].meta.id)->copyButton()->isVisible()) << "Copy shows on the selected tile";
    EXPECT_FALSE(grid->tile(recs[1].meta.id)->copyButton()->isVisible());

    // The arrows reach the next records (the image is the second newest),
    // each heard by its kind and text.
    key(Qt::Key_Right);
    EXPECT_EQ(heard(), QStringLiteral("Image"));
    key(Qt::Key_Right);
    EXPECT_EQ(store.selectedID(), recs[1].meta.id);
    // The grid's current tile and the store's selection are separate answers to the same question
    // and must match.
    EXPECT_EQ(grid->currentTile(), grid->tile(recs[1].meta.id));
    EXPECT_EQ(heard(), QStringLiteral("Rich, Eintrag 1 über Straßen"));

    // Delete removes the record, from the list and from the disk; the next
    // takes its place and is heard, and the keys stay on the strip.
    key(Qt::Key_Delete);
    // Looks a record up by id in the store's full list, not just among the tiles on the page.
    const auto listed = [&](const QUuid& id) {
        return std::any_of(store.allMetas().begin(), store.allMetas().end(),
                           [&](const ClipboardRecordMeta& m) { return m.id == id; });
    };
    EXPECT_FALSE(listed(recs[1].meta.id));
    EXPECT_FALSE(grid->tile(recs[1].meta.id));
    // A new disk store reads what is really saved, so a record removed from memory alone would be
    // caught. The index is checked as well, since it is a second place that names the record.
    EXPECT_FALSE(ClipboardDiskStore().loadRecord(recs[1].meta.id));
    for (const ClipboardRecordMeta& m : ClipboardDiskStore().loadIndex())
        EXPECT_NE(m.id, recs[1].meta.id);
    EXPECT_TRUE(listed(recs[0].meta.id) && listed(recs[2].meta.id)) << "nothing else goes";
    EXPECT_EQ(store.allMetas().size(), 25u);
    // recs[2], at 180 seconds, comes right after recs[1], at 90, so it moves into the gap.
    EXPECT_EQ(store.selectedID(), recs[2].meta.id);
    EXPECT_EQ(heard(), QStringLiteral("Rich, Eintrag 2 über Straßen"));
    EXPECT_TRUE(grid->hasFocus());

    // Return copies it, then the browser closes.
    key(Qt::Key_Return);
    // Stops here if nothing was copied, because front() on an empty container is undefined.
    ASSERT_FALSE(pb.content().empty());
    EXPECT_EQ(pb.content().front().second, QByteArray("Eintrag 2 über Straßen"));
    clock.advance(0.05);
    EXPECT_EQ(closes, 1);
}

TEST_F(Popover, ATilesTextShowsLayoutCharactersAsQuestionMarks) {
    // A copied direction override would show "txet LTR" for "RTL text"; a
    // zero-width space would hide. Both show as "?", lines kept.
    ClipboardRecordMeta meta = recs[0].meta;
    meta.kind = ClipboardKind::text;
    meta.plainTextPreview = QStringLiteral("\u202Etxet LTR\r\nzwei\u200BWorte");
    // The tile is built from the metadata alone, without a store or a grid.
    ClipboardTile300 tile(meta);
    // The line break \r\n becomes a single \n, while each of the two layout characters becomes one
    // "?".
    EXPECT_EQ(tile.shownPreviewText(), QStringLiteral("?txet LTR\nzwei?Worte"));
    // The spoken name is one line: the kind, then the same cleaned text with the line break turned
    // into a space.
    EXPECT_EQ(tile.accessibleName(), QStringLiteral("Text, ?txet LTR zwei?Worte"));
}

TEST_F(Popover, TilesShowTheirKindAndLoadPreviews) {
    ClipboardHistoryStore store(pb, nullptr, nullptr, ClipboardHistoryStore::inlineRunner());
    ClipboardHistoryPopover popover(store, [] {});
    popover.show();
    ClipboardTile300* img = popover.grid()->tile(image.meta.id);
    ASSERT_TRUE(img);
    // The preview is read on request, so the test asks for it before looking at the image.
    img->loadPreviews();
    EXPECT_TRUE(img->hasPreviewImage());
    EXPECT_EQ(img->kindTitle(), QStringLiteral("Image"));
    EXPECT_EQ(popover.grid()->tile(recs[0].meta.id)->previewText(), recs[0].meta.plainTextPreview);

    // A deleted file gives no image, and is read again next time.
    ClipboardRecordMeta other = image.meta;
    // The new id has no file on disk, while the metadata still claims an image.
    other.id = QUuid::createUuid();
    ClipboardTile300 orphan(other);
    orphan.loadPreviews();
    EXPECT_FALSE(orphan.hasPreviewImage());

    // Thumbnails are tile-sized and forgotten with their records.
    auto thumb = ClipboardPreviewLoader::shared().loadImage(image.meta);
    ASSERT_TRUE(thumb);
    // The longer side is what counts: the source is 640 × 400, so its width decides.
    EXPECT_LE(std::max(thumb->width(), thumb->height()), ClipboardPreviewLoader::thumbnailEdge);
    // An empty list of records to keep drops every thumbnail. The loader is shared, so this also
    // leaves nothing behind for later tests.
    ClipboardPreviewLoader::shared().retainOnly({});
    EXPECT_EQ(ClipboardPreviewLoader::shared().cachedImages(), 0);
}

TEST_F(Popover, RetentionMenuListsTheSixChoicesAndHandsOneBack) {
    std::vector<ClipboardRetentionOption> picked;
    RetentionMenuButton button(ClipboardRetentionOption::oneDay, [&](ClipboardRetentionOption o) { picked.push_back(o); });
    QMenu* menu = button.buildMenu();
    QStringList titles;
    for (QAction* a : menu->actions()) {
        titles.append(a->text());
        // The current choice, one day, gets no check mark in the menu.
        EXPECT_FALSE(a->isChecked());
    }
    EXPECT_EQ(titles, (QStringList{"Keep 100 items", "Keep 1 day", "Keep 1 week", "Keep 1 month", "Keep 1 year",
                                   "Keep forever"}));
    // Index 2 is "Keep 1 week", so the order of the titles and the values handed back must match.
    // Comparing the whole list also shows that the callback ran once.
    menu->actions()[2]->trigger();
    EXPECT_EQ(picked, std::vector<ClipboardRetentionOption>{ClipboardRetentionOption::oneWeek});
}

// Renders the popover and a tile to PNG files when TW_CLIPBOARD_SHOTS names a folder.
TEST_F(Popover, Screenshots) {
    const QString dir = qEnvironmentVariable("TW_CLIPBOARD_SHOTS");
    if (dir.isEmpty())
        GTEST_SKIP() << "set TW_CLIPBOARD_SHOTS to render";
    ClipboardDiskStore disk;
    auto files = textRecord(QStringLiteral("files"), 7200);
    files.meta.kind = ClipboardKind::files;
    files.meta.plainTextPreview.reset();
    files.meta.fileNamePreview = QStringLiteral("Rechnung März.pdf\nFoto 001.jpg");
    disk.save(files);
    auto rich = textRecord(QStringLiteral("rich"), 400000);
    rich.items[0].blobs = {{QStringLiteral("text/html"), {false, "<h1>Meeting notes</h1><p>Agenda: budget, hiring, the <b>new</b> office in Zürich.</p>"}}};
    rich.meta.plainTextPreview.reset();
    rich.meta.sourceAppName = QStringLiteral("Browser");
    disk.save(rich);
    setFavorites({recs[0].meta.id});
    // The store comes after the extra records and the favorite are saved, so that it starts with
    // them.
    ClipboardHistoryStore store(pb, nullptr, nullptr, ClipboardHistoryStore::inlineRunner());
    for (bool dark : {false, true}) {
        // The palette is set before the popover is built; Qt works out the remaining colours from
        // this one.
        QApplication::setPalette(dark ? QPalette(QColor(0x2a, 0x2a, 0x2a)) : QPalette(QColor(0xee, 0xee, 0xee)));
        ClipboardHistoryPopover popover(store, [] {});
        popover.resize(1000, 420);
        popover.show();
        store.setSelectedID(image.meta.id);
        for (auto* t : popover.grid()->tiles())
            t->loadPreviews();
        popover.grid()->tiles()[1]->setHovering(true);
        // Lets pending layout and paint events run before the picture is taken.
        QApplication::processEvents();
        popover.grab().save(dir + (dark ? "/clipboard-popover-dark.png" : "/clipboard-popover.png"));
    }
}

// Renders the history of a given home (the demo's sample home) when
// TW_CLIPBOARD_SHOTS names a folder and TW_CLIPBOARD_HOME a home.
TEST(ClipboardDemoHome, Screenshot) {
    const QString dir = qEnvironmentVariable("TW_CLIPBOARD_SHOTS");
    const QString home = qEnvironmentVariable("TW_CLIPBOARD_HOME");
    if (dir.isEmpty() || home.isEmpty())
        GTEST_SKIP() << "set TW_CLIPBOARD_SHOTS and TW_CLIPBOARD_HOME to render";
    // Points the storage at the given home for as long as this object lives, so it has to come
    // before the store.
    tw::test::ScopedRoots roots(home);
    MemoryPasteboard pb;
    ClipboardHistoryStore store(pb, nullptr, nullptr, ClipboardHistoryStore::inlineRunner());
    EXPECT_EQ(store.allMetas().size(), 6u);
    ClipboardHistoryPopover popover(store, [] {});
    popover.resize(1000, 420);
    popover.show();
    for (auto* t : popover.grid()->tiles())
        t->loadPreviews();
    QApplication::processEvents();
    popover.grab().save(dir + "/clipboard-demo-home.png");
    // The first picture shows the start of the strip, this second one its far end.
    popover.grid()->horizontalScrollBar()->setValue(popover.grid()->horizontalScrollBar()->maximum());
    QApplication::processEvents();
    popover.grab().save(dir + "/clipboard-demo-home-end.png");
}

// A history an earlier version kept, set aside because this version had
// recorded its own already, is named on the page; none of its records joins
// the history shown.
TEST_F(Popover, SaysWhereTheEarlierHistoryWasKeptAside) {
    ClipboardHistoryStore store(pb, nullptr, nullptr, ClipboardHistoryStore::inlineRunner());
    EXPECT_FALSE(ClipboardHistoryPopover(store, [] {}).keptAsideLabel()->isVisibleTo(nullptr));
    const QString earlier = platform::EarlierLayout::groupContainer() +
                            QStringLiteral("/Library/Application Support/ClipboardHistory");
    ASSERT_TRUE(QDir().mkpath(earlier));
    QFile record(earlier + QStringLiteral("/index.plist"));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    // Closed before the folder is moved. The index stays empty: its presence is enough to count as
    // an earlier history.
    record.close();
    // The records of this version are already on disk, which is why the earlier folder is set
    // aside and not taken over.
    platform::EarlierLayout::moveOwnFiles();

    // A second popover is built after the move, over the same store.
    ClipboardHistoryPopover popover(store, [] {});
    popover.show();
    EXPECT_TRUE(popover.keptAsideLabel()->isVisible());
    // Only the beginning is compared, since the folder that follows depends on where the test
    // runs.
    EXPECT_TRUE(popover.keptAsideLabel()->text().startsWith(
        QStringLiteral("The clipboard history of an earlier version was kept aside as “ClipboardHistory.old” in “")))
        << popover.keptAsideLabel()->text().toStdString();
    EXPECT_EQ(store.allMetas().size(), 26u);
}

