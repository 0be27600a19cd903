#include "deletion/CleanupHistoryBar.h"
#include "deletion/DeletionHistory.h"
#include "deletion/DeletionHistoryVM.h"
#include "deletion/DeletionSheetView.h"
#include "deletion/ReviewSheet.h"
#include "deletion/SelectionBar.h"

#include "platform/Trash.h"
#include "platform/Workspace.h"
#include "tests/common/HeldOpen.h"
#include "tests/common/TestSupport.h"
#include "tests/common/TextFit.h"
#include "tests/deletion/DeletionTestSupport.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/ListKeys.h"
#include "ui/Popover.h"
#include "ui/Sound.h"

#include <QAccessible>
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QScopeGuard>
#include <QThread>
#include <QTest>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>

#include <fcntl.h>
#include <unistd.h>

using tw::test::FixtureTree;
using tw::test::HistoryEnvironment;
using tw::test::pumpUntil;
using tw::test::ScopedRoots;
using VM = DeletionSheetViewModel;
using Part = DeletionSheetView::RowPart;
using tw::test::historyRecord;
using tw::test::url;

namespace {

// Sent straight to the viewport and handled before the call returns, so a test can check the
// result on its next line. No button is down, which makes this a hover and not a drag.
void mouseMove(QWidget* viewport, QPoint at) {
    QMouseEvent e(QEvent::MouseMove, at, viewport->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &e);
}

// A press followed by its release at the same point. The press lists the left button among those
// held, while the release names it as the button that changed and lists none as held, which is how
// Qt reports the last button going up.
void click(QWidget* viewport, QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(viewport, &release);
}

class SheetViewTest : public ::testing::Test {
protected:
    FixtureTree tree;
    QString home = tree.folder(QStringLiteral("home/ann"));
    // Needs the tree and the home folder above it, so it has to stay below them.
    ScopedRoots roots{home, tree.root()};
    // The history goes to a store in memory, and time moves only when a test advances this clock.
    // Its destructor drains the main-thread queue before it puts clock and defaults back.
    HistoryEnvironment history;
    tw::test::RecordingPlayer sounds;
    platform::FakeWorkspace workspace;
    // Passes moves on to the home Trash unless the item's full path is in its refuse set. It has a
    // say only in moves to the Trash, so a test that wants a refusal must not ask for permanent
    // deletion.
    tw::test::RefusingTrash trash;
    // Counts how often a sheet called onClose; a test that runs several rounds has to reset it
    // itself.
    int closed = 0;
    int finalized = 0;
    // Holds the list of the latest finalize call only, since each call overwrites the one before.
    QList<VM::Item> lastDone;

    void SetUp() override {
        ui::setAnimationsEnabled(false);
        SoundPlayer::setCurrent(&sounds);
        platform::Workspace::setSharedForTesting(&workspace);
        platform::Trash::setCurrent(&trash);
    }
    // Runs even when an ASSERT has left the test early. The hooks and the icon provider may hold
    // references to local variables of the test body, which are gone by now, so they are replaced
    // by empty functions here as well.
    void TearDown() override {
        SoundPlayer::setCurrent(nullptr);
        platform::Workspace::setSharedForTesting(nullptr);
        platform::Trash::setCurrent(nullptr);
        ItemRemoval::setListedHookForTesting({});
        ItemRemoval::setReviewHookForTesting({});
        ui::setWorkspaceIconProvider({});
    }
    // Makes a real file below the home folder and describes it to the model. The size is only what
    // the model is told, not what is on disk, so a test can choose the sort order and the totals
    // freely: file("b.txt", 300) sorts as 300 bytes whatever the file holds. The relative path
    // doubles as the item's name.
    VM::DeletionItemInit file(const QString& relative, qint64 size) {
        const QString p = tree.file(QStringLiteral("home/ann/") + relative);
        return {FileURL::fromLocalFile(p), relative, p, size};
    }
    // The counters live in the fixture and not in the test body. A view that is a local variable
    // is destroyed before the fixture, so a callback made on its way out still finds them.
    std::function<void()> onClose() {
        return [this] { ++closed; };
    }
    DeletionSheetView::FinalizedAction onFinalized() {
        return [this](const QList<VM::Item>& done) {
            ++finalized;
            lastDone = done;
        };
    }
    // The condition most tests hand to pumpUntil after they start a run. It tells only that the
    // run ended, not that each item was removed.
    static bool finished(const std::shared_ptr<VM>& vm) { return vm->phase() == VM::Phase::finished; }
};

TEST_F(SheetViewTest, TheTrashModuleNeverOffersTheTrashAndDeleteNeedsASelection) {
    // The last argument asks for the Trash instead of permanent deletion. For this module the
    // sheet still speaks of permanent deletion, as the title and the symbol below show.
    auto vm = VM::create(BarModule::trash, {file(QStringLiteral("a"), 1), file(QStringLiteral("b"), 2)}, false);
    DeletionSheetView view(vm, onClose(), onFinalized());
    view.show();
    EXPECT_FALSE(view.trashChoice()->isVisible());
    EXPECT_EQ(view.titleText(), QStringLiteral("Review files before permanent deletion"));
    EXPECT_EQ(view.actionButton()->symbol(), QStringLiteral("trash.slash"));
    for (const VM::Item& item : vm->items())
        vm->toggleItem(item.id);
    // Both items began ticked, so one toggle each leaves nothing selected. The summary then still
    // shows a count and a size, both zero, rather than an empty text.
    EXPECT_FALSE(view.actionButton()->isEnabled());
    EXPECT_EQ(view.summaryLabelText(), QStringLiteral("0 selected | 0.0 B"));
    view.triggerActionButton();  // nothing to delete: stays in review
    EXPECT_EQ(vm->phase(), VM::Phase::review);
    // Ticks one item again so that the run can start. The Trash choice is then looked for in each
    // state: in review, right after the start, and once the run has finished.
    vm->toggleItem(vm->items().at(0).id);
    view.triggerActionButton();
    EXPECT_FALSE(view.trashChoice()->isVisible());
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    EXPECT_FALSE(view.trashChoice()->isVisible());
    EXPECT_EQ(view.titleText(), QStringLiteral("Permanent deletion complete"));

    // The counterpart with another module: here the choice is shown, and symbol and title follow
    // the model when it is switched to the Trash while the sheet is open.
    auto other = VM::create(BarModule::junkFiles, {file(QStringLiteral("c"), 1)}, true);
    DeletionSheetView second(other, onClose(), onFinalized());
    second.show();
    EXPECT_TRUE(second.trashChoice()->isVisible());
    other->setPermanentlyDelete(false);
    EXPECT_EQ(second.actionButton()->symbol(), QStringLiteral("trash"));
    EXPECT_EQ(second.titleText(), QStringLiteral("Review files before moving to Trash"));
}

TEST_F(SheetViewTest, EscapeClosesTheReviewInItsWindowAfterATabOrAClickAndDeletesNothing) {
    // The loop variable hides the helper click() of this file, which is why the round clicks
    // through QTest instead.
    for (const bool click : {false, true}) {
        SCOPED_TRACE(click ? "after a click inside" : "after a Tab");
        // The counter belongs to the fixture and would carry over from the first round. The
        // finalize counter is left alone, because it has to stay at 0 through both rounds.
        closed = 0;
        QWidget window;
        window.resize(1000, 760);
        auto* page = new QWidget(&window);
        page->setGeometry(window.rect());
        window.show();
        QApplication::setActiveWindow(&window);
        auto vm = VM::create(BarModule::junkFiles, {file(QStringLiteral("ä.txt"), 1), file(QStringLiteral("b"), 2)}, true);
        // Given a page, the sheet is laid into the page's window instead of opening one of its
        // own, so its window() is the outer window. The QPointer turns null if the sheet is
        // deleted, which lets the checks further down look at it without touching freed memory.
        QPointer<QDialog> dialog = DeletionSheetView::present(page, vm, onClose(), onFinalized());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->window(), &window);
        auto* view = dialog->findChild<DeletionSheetView*>();
        if (click)
            QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->width() / 2, view->height() / 2));
        else
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Whether by Tab or by click, the focus must remain inside the sheet, otherwise Escape
        // would go to the page beneath. The dialog itself is compared separately because
        // isAncestorOf does not count a widget as its own ancestor.
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        EXPECT_TRUE(focus == dialog || dialog->isAncestorOf(focus));
        // Return has no action before the run: Delete is never the default.
        QTest::keyClick(focus, Qt::Key_Return);
        EXPECT_EQ(vm->phase(), VM::Phase::review);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // Objects given to deleteLater wait for an event loop to come round, and none runs here,
        // so their deletion is carried out by hand. The check below accepts a sheet that is
        // deleted as well as one that is merely hidden.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(closed, 1);
        EXPECT_EQ(finalized, 0);
        EXPECT_TRUE(!dialog || !dialog->isVisible());
        EXPECT_TRUE(tree.exists(QStringLiteral("home/ann/ä.txt")));
        EXPECT_TRUE(tree.exists(QStringLiteral("home/ann/b")));
    }
}

TEST_F(SheetViewTest, DoneFinalizesThenClosesAndTheDisappearanceFinalizesAgain) {
    auto vm = VM::create(BarModule::junkFiles, {file(QStringLiteral("a"), 1), file(QStringLiteral("b"), 2)}, true);
    // Without a page the sheet is a window of its own.
    QPointer<QDialog> dialog = DeletionSheetView::present(nullptr, vm, onClose(), onFinalized());
    auto* view = dialog->findChild<DeletionSheetView*>();
    view->triggerActionButton();  // Delete
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    EXPECT_FALSE(view->isCheckTimerRunning());  // no failure: no timer
    // Return activates Done after the run.
    QApplication::setActiveWindow(dialog);
    QTest::keyClick(dialog, Qt::Key_Return);
    // Closing is reported once but finalizing twice, with the second call coming as the sheet
    // disappears. Whoever receives the removed items must therefore cope with being told of them
    // again.
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(finalized, 2);  // from Done, then from the sheet going away
    EXPECT_EQ(lastDone.size(), 2);
    EXPECT_FALSE(dialog && dialog->isVisible());
}

// The review by keyboard alone: the rows are one Tab stop, Space unticks
// and ticks the current row, Return on the rows is a click on the row and
// never the deletion; Return or the keypad's Enter on the focused Delete
// button removes what is ticked, and only that.
TEST_F(SheetViewTest, TheRowsAreOneTabStopAndReturnOnTheFocusedDeleteRemovesOnlyWhatIsTicked) {
    for (const bool keypad : {false, true}) {
        SCOPED_TRACE(keypad ? "keypad Enter" : "Return");
        // Each round works in its own folder, so the files that the first round leaves unticked
        // cannot satisfy the checks of the second.
        const QString dir = keypad ? QStringLiteral("enter/") : QStringLiteral("return/");
        QWidget window;
        window.resize(1000, 760);
        auto* page = new QWidget(&window);
        page->setGeometry(window.rect());
        window.show();
        QApplication::setActiveWindow(&window);
        // Largest first: grö, mitte, klein.
        auto vm = VM::create(BarModule::junkFiles,
                             {file(dir + QStringLiteral("klein"), 1), file(dir + QStringLiteral("grö"), 3),
                              file(dir + QStringLiteral("mitte"), 2)},
                             true);
        QPointer<QDialog> dialog = DeletionSheetView::present(page, vm, onClose(), onFinalized());
        ASSERT_TRUE(dialog);
        auto* view = dialog->findChild<DeletionSheetView*>();
        QListView* rows = view->listView();
        // Starts from a known stop, so that a single Tab has to land on the list. If each row were
        // a stop of its own, the walk to Delete further down would also take longer.
        view->closeButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), rows);
        // Looks an item up by name because the model keeps the order in which the items were given
        // (klein, grö, mitte), while the rows are drawn by size. A name that is not found counts
        // as not selected.
        auto selected = [&](const QString& name) {
            for (const VM::Item& i : vm->items())
                if (i.name == dir + name)
                    return i.selected;
            return false;
        };
        QTest::keyClick(rows, Qt::Key_Space);  // the first row: grö
        EXPECT_FALSE(selected(QStringLiteral("grö")));
        QTest::keyClick(rows, Qt::Key_Down);
        QTest::keyClick(rows, Qt::Key_Space);  // mitte
        EXPECT_FALSE(selected(QStringLiteral("mitte")));
        // The ticked set goes from all three to mitte and klein, then to klein alone after the
        // second Space. This key brings mitte back, and the Space that follows takes it out again,
        // so the run removes just klein.
        QTest::keyClick(rows, keypad ? Qt::Key_Enter : Qt::Key_Return, keypad ? Qt::KeypadModifier : Qt::NoModifier);
        EXPECT_TRUE(selected(QStringLiteral("mitte")));  // a click on the row ticks it again
        EXPECT_EQ(vm->phase(), VM::Phase::review);
        QTest::keyClick(rows, Qt::Key_Space);
        EXPECT_FALSE(selected(QStringLiteral("mitte")));
        EXPECT_TRUE(selected(QStringLiteral("klein")));
        // The number of Tabs is limited so that a Delete button that cannot be reached fails the
        // assertion below instead of looping forever.
        for (int i = 0; i < 4 && QApplication::focusWidget() != view->actionButton(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), view->actionButton());
        QTest::keyClick(view->actionButton(), keypad ? Qt::Key_Enter : Qt::Key_Return,
                        keypad ? Qt::KeypadModifier : Qt::NoModifier);
        ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
        EXPECT_FALSE(tree.exists(QStringLiteral("home/ann/") + dir + QStringLiteral("klein")));
        EXPECT_TRUE(tree.exists(QStringLiteral("home/ann/") + dir + QStringLiteral("grö")));
        EXPECT_TRUE(tree.exists(QStringLiteral("home/ann/") + dir + QStringLiteral("mitte")));
        delete dialog.data();
    }
}

TEST_F(SheetViewTest, ASheetDestroyedWithItsWindowCallsNothingOfThePage) {
    // The window that holds a page and its finished sheet goes away (the
    // application quits with the sheet still showing): the page's widgets
    // are gone before the sheet, so the sheet must not call back into it.
    auto* page = new QWidget;
    page->resize(400, 300);
    page->show();
    // Only calls made while the page is being destroyed count. What the sheet reports at other
    // times is no concern of this test.
    bool pageGoing = false;
    int calledWhileGoing = 0;
    auto vm = VM::create(BarModule::junkFiles, {file(QStringLiteral("a"), 1)}, true);
    QPointer<QDialog> dialog = DeletionSheetView::present(page, vm, onClose(), [&](const QList<VM::Item>&) {
        if (pageGoing)
            ++calledWhileGoing;
    });
    dialog->findChild<DeletionSheetView*>()->triggerActionButton();  // Delete
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    ASSERT_TRUE(dialog && dialog->isVisible());
    pageGoing = true;
    // Deleting the page must take its sheet along at once, with no event loop needed: the QPointer
    // is null on the very next line.
    delete page;
    EXPECT_FALSE(dialog);
    EXPECT_EQ(calledWhileGoing, 0);
}

// Compares whole rows pixel by pixel. Folder, size and file ending are the same within each
// comparison, so a difference can only come from how the name is drawn.
TEST_F(SheetViewTest, ANameIsDrawnOnItsOwnLineAndCannotPoseAsAnother) {
    // A file name may hold line breaks; its row shows it on one line, as if
    // they were spaces, and never over the folder line below it. Direction
    // controls show as "?": "invoice\u202Efdp.sh" never reads "invoicehs.pdf".
    auto rowImage = [&](const QString& name) {
        const QString p = tree.file(QStringLiteral("home/ann/Downloads/") + name);
        auto vm = VM::create(BarModule::downloads, {{FileURL::fromLocalFile(p), name, p, 10}}, true);
        QPointer<QDialog> dialog = DeletionSheetView::present(nullptr, vm, onClose(), onFinalized());
        auto* view = dialog->findChild<DeletionSheetView*>();
        // A fixed size gives each row the same width, without which two pictures could not be
        // compared.
        dialog->resize(600, 400);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return an image.
        EXPECT_TRUE(pumpUntil([&] { return vm->isReviewRead(); }));  // the row's icon is known
        QApplication::processEvents();
        const QRect row = view->listView()->visualRect(view->listView()->model()->index(0, 0));
        const QImage image = view->listView()->viewport()->grab(row).toImage();
        dialog->close();
        delete dialog;
        return image;
    };
    const QImage spaced = rowImage(QStringLiteral("Invoice 2026 final.pdf"));
    // Three kinds of break are covered: line feed, carriage return and the Unicode line separator.
    // Each stands where the reference name has one space, so a break drawn as nothing or as two
    // spaces would show as a difference.
    for (const QString& broken : {QStringLiteral("Invoice\n2026 final.pdf"), QStringLiteral("Invoice\r2026\u2028final.pdf")})
        EXPECT_TRUE(rowImage(broken) == spaced) << broken.toStdString();
    EXPECT_TRUE(rowImage(QStringLiteral("invoice\u202Efdp.sh")) == rowImage(QStringLiteral("invoice?fdp.sh")));
}

TEST_F(SheetViewTest, RowIconsComeFromTheReviewAndNothingIsReadWhilePainting) {
    // The path-based icon lookup reads the file: the sheet never uses it on
    // the GUI thread, and draws the icon from what the review read.
    int lookups = 0;
    // Counts the calls and hands back an empty icon. The count has to be 0 after both pictures
    // have been taken.
    ui::setWorkspaceIconProvider([&](const QString&) {
        ++lookups;
        return QIcon();
    });
    // The review is held, as on a slow disk, until the first picture is taken.
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    // Put in place before the model is made, so that no read can slip past it. The wait ends after
    // 20 seconds even if the test leaves early and never releases it, so a failure does not block
    // the reading thread for good.
    ItemRemoval::setReviewHookForTesting([&](const QByteArray&) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    });
    auto vm = VM::create(BarModule::downloads,
                         {file(QStringLiteral("Downloads/a.txt"), 1), file(QStringLiteral("Downloads/b.zip"), 2)}, true);
    QPointer<QDialog> dialog = DeletionSheetView::present(nullptr, vm, onClose(), onFinalized());
    auto* view = dialog->findChild<DeletionSheetView*>();
    dialog->resize(600, 400);
    // Handles pending events first, so that the picture shows the row after any repaint or layout
    // still queued.
    const auto grabRow = [&] {
        QApplication::processEvents();
        const QRect row = view->listView()->visualRect(view->listView()->model()->index(1, 0));
        return view->listView()->viewport()->grab(row).toImage();
    };
    const QImage before = grabRow();
    EXPECT_FALSE(vm->items().at(1).iconFacts.has_value());
    {
        // The flag is changed under the same mutex the hook waits with. Otherwise the change could
        // fall between the hook's test of the flag and its going to sleep, and the notification
        // would be lost.
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(pumpUntil([&] { return vm->isReviewRead(); }));
    // The hook refers to the mutex and the flag of this test body, so it is taken out as soon as
    // the review has been read.
    ItemRemoval::setReviewHookForTesting({});
    for (const VM::Item& item : vm->items()) {
        ASSERT_TRUE(item.iconFacts.has_value());
        EXPECT_EQ(item.iconFacts->kind, ui::WorkspaceIconFacts::Kind::file);
    }
    const QImage after = grabRow();
    EXPECT_EQ(lookups, 0);
    if (!ui::workspaceIcon(*vm->items().at(1).iconFacts).isNull())  // a machine without an icon theme draws none
        EXPECT_FALSE(before == after);
    ui::setWorkspaceIconProvider({});
    dialog->close();
    delete dialog;
}

TEST_F(SheetViewTest, NoKeyAndNoWindowButtonClosesTheSheetWhileRemoving) {
    const QString folder = tree.folder(QStringLiteral("home/ann/big"));
    tree.file(QStringLiteral("home/ann/big/inner"));
    // Both flags are atomic because the hook runs on the removing thread while the test reads and
    // sets them on the GUI thread.
    std::atomic<bool> started{false}, release{false};
    // Holds the run in the middle of the removal until the test lets it go. This gives a lasting
    // state of "removing" in which the ways to close the sheet can be tried one after another.
    ItemRemoval::setListedHookForTesting([&](const QByteArray&) {
        started = true;
        while (!release)
            QThread::yieldCurrentThread();
    });
    auto vm = VM::create(BarModule::junkFiles, {{FileURL::fromLocalFile(folder), QStringLiteral("big"), folder, 5}}, true);
    QPointer<QDialog> dialog = DeletionSheetView::present(nullptr, vm, onClose(), onFinalized());
    auto* view = dialog->findChild<DeletionSheetView*>();
    view->triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return started.load(); }));
    EXPECT_FALSE(view->closeButton()->isVisible());

    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dialog, &escape);
    // False tells the window not to close. After a run the same call returns true and closes the
    // sheet.
    EXPECT_FALSE(view->windowCloseRequested());  // the window's own close button
    QApplication::processEvents();
    EXPECT_TRUE(dialog && dialog->isVisible());
    view->closeFromButton();  // not offered while removing
    EXPECT_TRUE(dialog && dialog->isVisible());

    // The page itself may close it: the run still goes on to its end.
    dialog->close();
    // A sheet closed in the middle of a run reports nothing, as the run has no result yet.
    EXPECT_EQ(finalized, 0);
    // Must come before the wait below, since the hook would otherwise keep the run from ever
    // finishing.
    release = true;
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    // With the sheet gone nobody is told when the run ends. The sound, the one history record and
    // the missing folder show that the model finished its work without a view.
    EXPECT_EQ(finalized, 0);
    EXPECT_EQ(sounds.played.size(), 1);
    EXPECT_EQ(DeletionHistoryStore::load().size(), 1);
    EXPECT_FALSE(tree.exists(QStringLiteral("home/ann/big")));
}

TEST_F(SheetViewTest, AfterTheRunTheWindowCloseButtonActsAsTheSheetsOwn) {
    auto vm = VM::create(BarModule::junkFiles, {file(QStringLiteral("a"), 1)}, true);
    QPointer<QDialog> dialog = DeletionSheetView::present(nullptr, vm, onClose(), onFinalized());
    auto* view = dialog->findChild<DeletionSheetView*>();
    view->triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    // Leads to the same counts as the Done button: one close, and two finalize calls.
    EXPECT_TRUE(view->windowCloseRequested());
    QApplication::processEvents();
    EXPECT_FALSE(dialog && dialog->isVisible());
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(finalized, 2);
}

// The popover of a failed removal sends the person to this desktop's file
// manager, not another system's.
TEST_F(SheetViewTest, TheFailurePopoverNamesTheFileManager) {
    const VM::DeletionItemInit a = file(QStringLiteral("verweigert \u00fc.txt"), 10);
    trash.refuse = {a.url.path()};
    // Asks for a move to the Trash, as the refusal would have no effect on a permanent deletion.
    auto vm = VM::create(BarModule::downloads, {a}, false);
    DeletionSheetView view(vm, onClose(), onFinalized());
    view.resize(700, 500);
    view.show();
    view.triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    // The popover may open later than the moment the run counts as finished, so it gets a wait of
    // its own.
    ASSERT_TRUE(pumpUntil([&] { return view.failurePopover() != nullptr; }));
    QStringList texts;
    for (QLabel* l : view.failurePopover()->findChildren<QLabel*>())
        texts << l->text();
    // Tooltips and accessible names are gathered too, so that a wrong name cannot hide in a text
    // that is not drawn.
    for (QAbstractButton* b : view.failurePopover()->findChildren<QAbstractButton*>())
        texts << b->text() << b->toolTip() << b->accessibleName();
    const QString all = texts.join(QLatin1Char('|'));
    EXPECT_FALSE(all.contains(QStringLiteral("Finder"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("open the file manager and remove it manually"))) << all.toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("Open in File Manager"))) << all.toStdString();
    for (QAbstractButton* b : view.failurePopover()->findChildren<QAbstractButton*>())
        if (b->text() == QStringLiteral("Open in File Manager"))
            b->click();
    // One reveal with exactly this path: the button acts on the failed item, and pressing it once
    // asks the file manager once.
    EXPECT_EQ(workspace.revealedPaths, QStringList{QFile::decodeName(a.url.path())});
}

// A folder removed for good that keeps a file another program writes to:
// its popover leads with that reason, and nothing tells the person to
// remove by hand what a program is writing.
TEST_F(SheetViewTest, AFailureBecauseOfAFileInUseLeadsWithItsReason) {
    const QString log = tree.file(QStringLiteral("home/ann/.cache/openbox/openbox.log"), "started");
    // A second file that nobody holds. It can be removed while the log stays, which is what makes
    // the outcome a partial one.
    tree.file(QStringLiteral("home/ann/.cache/openbox/alt \u00fc.log"), "old");
    // Keeps the log in use for as long as this object lives, which is until after the run and the
    // checks. The assertion below makes sure of it, since without a held file the folder would
    // simply be removed.
    const tw::test::HeldOpen openbox(QFile::encodeName(log));
    ASSERT_TRUE(openbox.holding());
    const QString folder = tree.path(QStringLiteral("home/ann/.cache/openbox"));
    auto vm = VM::create(BarModule::junkFiles, {{FileURL::fromLocalFile(folder), QStringLiteral("openbox"), folder, 10}},
                         true);
    DeletionSheetView view(vm, onClose(), onFinalized());
    view.resize(700, 500);
    view.show();
    view.triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    ASSERT_TRUE(vm->items().at(0).failedInUse);
    ASSERT_TRUE(pumpUntil([&] { return view.failurePopover() != nullptr; }));
    QStringList texts;
    for (QLabel* l : view.failurePopover()->findChildren<QLabel*>())
        texts << l->text();
    const QString all = texts.join(QLatin1Char('|'));
    // Looks for a label that consists of the reason and nothing else, as contains() on a string
    // list compares whole entries. The checks on the joined text find a phrase anywhere.
    EXPECT_TRUE(texts.contains(vm->items().at(0).failureReason)) << all.toStdString();
    EXPECT_TRUE(vm->items().at(0).failureReason.startsWith(QStringLiteral("Partly removed"))) << all.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("remove it manually"))) << all.toStdString();
    EXPECT_TRUE(QFile::exists(log));
}

TEST_F(SheetViewTest, FailedRowsLeadAndAreWatchedUntilGone) {
    const VM::DeletionItemInit a = file(QStringLiteral("a.txt"), 10);
    const VM::DeletionItemInit b = file(QStringLiteral("b.txt"), 300);
    const VM::DeletionItemInit c = file(QStringLiteral("c.txt"), 20);
    const VM::DeletionItemInit d = file(QStringLiteral("d.txt"), 5);
    // Refuses a (10 bytes) and c (20 bytes). In review the sizes 300, 20, 10, 5 give the indexes
    // 1, 2, 0, 3. After the run the failed c and a move to the front, each group still by size,
    // which gives 2, 0, 1, 3.
    trash.refuse = {a.url.path(), c.url.path()};
    auto vm = VM::create(BarModule::downloads, {a, b, c, d}, false);
    DeletionSheetView view(vm, onClose(), onFinalized());
    view.resize(700, 500);
    view.show();
    // Review: by size, largest first.
    EXPECT_EQ(DeletionSheetView::sortedIndexes(*vm), (QList<int>{1, 2, 0, 3}));
    view.triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    // Failed lead (by size), done trail.
    EXPECT_EQ(DeletionSheetView::sortedIndexes(*vm), (QList<int>{2, 0, 1, 3}));
    // The first failed item in the model's order opens its popover, though
    // another failed row is drawn above it.
    EXPECT_EQ(DeletionSheetView::firstFailedID(*vm), vm->items().at(0).id);
    ASSERT_TRUE(pumpUntil([&] { return view.failurePopover() != nullptr; }));
    EXPECT_TRUE(view.isCheckTimerRunning());

    QWidget* viewport = view.listView()->viewport();
    // Hovering the done row at the bottom shows no reveal button: a click
    // there reveals nothing.
    const QRect doneReveal = view.rowPartRect(3, Part::reveal);
    // Row 3 is d, the smaller of the two removed items.
    mouseMove(viewport, doneReveal.center());
    click(viewport, doneReveal.center());
    EXPECT_TRUE(workspace.revealedPaths.isEmpty());
    // Hovering a failed row shows it and re-checks the item.
    int applied = 0;
    // Counts the re-checks whose result has reached the model. They finish through the event loop,
    // so the test waits for this count and not for the hover itself.
    QObject::connect(vm.get(), &VM::recheckApplied, [&] { ++applied; });
    // Row 0 is c, the larger of the two failed items, although it is the third in the model. That
    // is why c's path is expected below.
    const QRect failedReveal = view.rowPartRect(0, Part::reveal);
    mouseMove(viewport, failedReveal.center());
    ASSERT_TRUE(pumpUntil([&] { return applied >= 1; }));
    click(viewport, failedReveal.center());
    EXPECT_EQ(workspace.revealedPaths, QStringList{QFile::decodeName(c.url.path())});

    // The person removes both; the one-second timer finds them gone, says so
    // and stops. Removed by another hand, they stay failed.
    QFile::remove(QFile::decodeName(a.url.path()));
    QFile::remove(QFile::decodeName(c.url.path()));
    // A check still under way when they went may report them failed once
    // more; the timer ticks on until one finds them gone.
    const int before = applied;
    // The timer follows the test clock, so a second passes only when the test says so.
    history.clock.advance(1.0);
    ASSERT_TRUE(pumpUntil([&] {
        // Both conditions are needed: a check applied since the files went away, and nothing left
        // to watch. Until then the predicate moves the clock on by another second, so the timer
        // gets its next tick.
        if (applied > before && !vm->hasFailedItemsToCheck())
            return true;
        if (applied > before)
            history.clock.advance(1.0);
        return false;
    }));
    EXPECT_FALSE(view.isCheckTimerRunning());
    EXPECT_TRUE(vm->hasFailedItems());
    // Files that vanish later do not rewrite the past: the stored record still lists both as
    // failed, and the rows keep their order.
    EXPECT_EQ(DeletionHistoryStore::load().value(0).failedFiles.size(), 2);
    EXPECT_EQ(DeletionSheetView::sortedIndexes(*vm), (QList<int>{2, 0, 1, 3}));
}

TEST(SelectionBar, ShowsTheSelectionAndFadesWithIt) {
    // The fade itself is under test here, so animations must be on. This test does not use the
    // sheet fixture and therefore turns them off again itself at the end.
    ui::setAnimationsEnabled(true);
    int deletes = 0;
    SelectionBar bar(BarModule::junkFiles, true, [&] { ++deletes; });
    bar.show();
    EXPECT_FALSE(bar.deleteButton()->isEnabled());
    EXPECT_EQ(bar.targetOpacity(), 0.0);
    // A click on a disabled button is ignored by Qt, so the counter stays at 0.
    bar.deleteButton()->click();
    EXPECT_EQ(deletes, 0);
    EXPECT_EQ(bar.deleteButton()->symbol(), QStringLiteral("trash.slash"));
    const QSize emptySize = bar.sizeHint();

    // 1536 bytes are 1.5 times 1024, hence the "1.5 KB" below.
    bar.setSelection(1, 1536);
    EXPECT_EQ(bar.countText(), QStringLiteral("1 selected"));
    EXPECT_EQ(bar.bytesText(), QStringLiteral(" | 1.5 KB"));
    EXPECT_TRUE(bar.deleteButton()->isEnabled());
    // The bar keeps using this one animation: after the selection is emptied the same object aims
    // at 0 instead of 1. The checks read its target and its state, so the test need not wait the
    // 200 milliseconds.
    auto* fade = bar.findChild<QPropertyAnimation*>();
    ASSERT_TRUE(fade);
    EXPECT_EQ(fade->duration(), 200);
    EXPECT_EQ(fade->endValue().toDouble(), 1.0);
    EXPECT_EQ(fade->state(), QAbstractAnimation::Running);
    // The button works as soon as something is selected, even while the bar is still fading in.
    bar.deleteButton()->click();
    EXPECT_EQ(deletes, 1);
    EXPECT_EQ(bar.sizeHint().height(), emptySize.height());  // hidden parts keep their space

    bar.setSelection(0, 0);
    EXPECT_EQ(fade->endValue().toDouble(), 0.0);
    EXPECT_FALSE(bar.deleteButton()->isEnabled());
    bar.setPermanentlyDelete(false);
    EXPECT_EQ(bar.deleteButton()->symbol(), QStringLiteral("trash"));
    ui::setAnimationsEnabled(false);
}


// The view model is shared by the whole process, so the environment must come first: it puts an
// empty store in memory underneath, and showing the bar then reloads from it.
TEST(CleanupHistoryBar, TextsFollowTheShownRuns) {
    HistoryEnvironment env;
    DeletionHistoryVM& vm = DeletionHistoryVM::shared();
    CleanupHistoryBar bar(vm);
    bar.show();  // reloads
    EXPECT_EQ(bar.text(), QStringLiteral("No cleanup history"));

    // A run in which nothing was removed is not shown, though it is counted.
    DeletionHistoryStore::append(historyRecord(100, {}, {{url("/x"), 5}}));
    // A change in the store reaches the view model through the main-thread queue. Until that is
    // drained, the bar would still show its earlier text.
    platform::MainThread::drain();
    EXPECT_EQ(bar.text(), QStringLiteral("No cleanup history"));
    EXPECT_EQ(vm.stats().allTimeOperations, 1);

    const DeletionHistoryRecord first = historyRecord(200, {{url("/a"), 1536}});
    DeletionHistoryStore::append(first);
    platform::MainThread::drain();
    // With one run to show, the text gives only what that run freed; the total in brackets appears
    // once there are two.
    EXPECT_EQ(bar.text(), QStringLiteral("Last cleanup: ") + formatDateTime(first.createdDate()) +
                              QStringLiteral(", 1.5 KB freed"));
    const DeletionHistoryRecord second = historyRecord(300, {{url("/b"), 1024}});
    DeletionHistoryStore::append(second);
    platform::MainThread::drain();
    // The newest run leads with its own 1024 bytes. The total adds the 1536 of the run before:
    // 2560 bytes, or 2.5 KB.
    EXPECT_EQ(bar.text(), QStringLiteral("Last cleanup: ") + formatDateTime(second.createdDate()) +
                              QStringLiteral(", 1.0 KB freed ( 2.5 KB total )"));

    // The totals line is built from the numbers alone, so it can be tested without any runs in the
    // store. Zeros are written out as "0 cleanups" and "0.0 B" and not left away.
    DeletionAggregateStats s = DeletionAggregateStats::emptyAt(QDateTime::currentDateTime());
    s.allTimeOperations = 12;
    s.allTimeDoneBytes = 1536;
    s.ytdOperations = 3;
    s.ytdDoneBytes = 1024;
    s.mtdOperations = 0;
    s.mtdDoneBytes = 0;
    EXPECT_EQ(CleanupHistoryPopover::totalsText(s),
              QStringLiteral("12 cleanups, total cleaned 1.5 KB, 3 cleanups this year (1.0 KB), 0 cleanups this "
                             "month (0.0 B)"));
}

// At an 11-point font the totals line, moves to the Trash told apart, is
// wider than the popover: it wraps, and no text of the popover is cut.
TEST(CleanupHistoryBar, ThePopoversTextIsWholeAtElevenPoints) {
    HistoryEnvironment env;
    const QFont before = QApplication::font();
    QFont larger = before;
    larger.setPointSizeF(11);
    QApplication::setFont(larger);
    // Puts the font back however the test ends, also when the ASSERT below returns early, since it
    // applies to the whole application.
    const auto restore = qScopeGuard([&] { QApplication::setFont(before); });
    DeletionHistoryVM& vm = DeletionHistoryVM::shared();
    // The cast comes before the shift because 5 shifted by 30 does not fit in 32 bits. It makes 5
    // GB, and the moved file of 4600 MB below comes to about 4.5 GB.
    DeletionHistoryStore::append(historyRecord(100, {{url("/alt/gross"), qint64(5) << 30}}));
    DeletionHistoryRecord moved = historyRecord(200, {{url("/alt/film"), qint64(4600) << 20}});
    moved.permanentlyDelete = false;
    DeletionHistoryStore::append(moved);
    platform::MainThread::drain();
    vm.reload();
    // Without moved bytes the totals line would be shorter and might fit on one line, and the test
    // would pass without having tried the wrapping.
    ASSERT_GT(vm.stats().allTimeMovedBytes, 0);
    CleanupHistoryPopover popover(vm);
    // The popover gets the size it asks for itself, so a text that is cut means that its own size
    // hint is too small.
    popover.resize(popover.sizeHint());
    popover.show();
    QCoreApplication::processEvents();
    QStringList cut;
    for (const tw::gallery::ClippedText& c : tw::gallery::clippedTexts(&popover))
        cut << c.describe();
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QLatin1Char('\n')).toStdString();
}

TEST(CleanupHistoryBar, ThePopoverListsRunsAndExpandsThemLargestFirst) {
    HistoryEnvironment env;
    DeletionHistoryVM& vm = DeletionHistoryVM::shared();
    vm.reload();
    {
        // The scope ends before runs are added, so this popover is gone when the store changes.
        CleanupHistoryPopover empty(vm);
        EXPECT_TRUE(empty.rows().isEmpty());
        EXPECT_TRUE(empty.findChildren<QLabel*>().size() >= 3);  // title, "No cleanup history", the hint
    }
    DeletionHistoryStore::append(historyRecord(100, {{url("/small"), 1}, {url("/big"), 900}, {url("/mid"), 50}}));
    DeletionHistoryStore::append(historyRecord(200, {{url("/one"), 7}}));
    platform::MainThread::drain();

    CleanupHistoryPopover popover(vm);
    ASSERT_EQ(popover.rows().size(), 2);
    DeletionHistoryRow* row = nullptr;
    // Each row carries the id of its run as a property, so the row is found by id and not by its
    // place. Record 1 is the older run with the three files, as the newest run comes first.
    for (DeletionHistoryRow* r : popover.rows()) {
        if (r->property("recordID").toUuid() == vm.records().at(1).id)
            row = r;
    }
    ASSERT_TRUE(row);
    EXPECT_EQ(row->detailsButtonText(), QStringLiteral("Show details"));
    row->setExpanded(true);
    EXPECT_EQ(row->detailsButtonText(), QStringLiteral("Hide details"));
    const auto files = DeletionHistoryRow::sortedDoneFiles(vm.records().at(1));
    // Given as 1, 900 and 50 bytes, the files must come out as 900, 50, 1.
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files.at(0).first, url("/big"));
    EXPECT_EQ(files.at(1).first, url("/mid"));
    EXPECT_EQ(files.at(2).first, url("/small"));

    // A reload while it is open shows at once.
    DeletionHistoryStore::append(historyRecord(300, {{url("/new"), 3}}));
    platform::MainThread::drain();
    // Rows that were replaced are deleted later, through the event loop. Carrying that out now
    // leaves one row for each of the three runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(popover.rows().size(), 3);
}

}  // namespace

// The pages' way to the sheet: removed paths come back as their bytes on disk
// (a name that is not UTF-8 too), and a kept model is let go only by its own
// sheet, never one a later sheet put there.
TEST_F(SheetViewTest, ReviewSheetGivesBackRemovedPathsAndLetsGoOnlyOfItsOwnModel) {
    // The byte E9 followed by a dot is not valid UTF-8. If the path took a detour through ordinary
    // text on its way, the name would change and the file would not be found.
    const QByteArray odd = QFile::encodeName(home) + "/caf\xe9.log";
    ::close(::open(odd.constData(), O_CREAT | O_WRONLY, 0644));
    struct Target {
        QByteArray url;
        QString name;
        QString path;
        qint64 size = 0;
    };
    QObject keeper;
    std::shared_ptr<VM> kept;
    deletion::ReviewSheetOptions options;
    options.minimumSize = QSize(720, 520);
    options.keeper = &keeper;
    // All calls below share these options, so each sheet that opens writes its model into the same
    // variable.
    options.keptModel = &kept;
    QList<QByteArray> done;
    int closes = 0;
    QPointer<QDialog> first = deletion::presentReviewSheet(
        nullptr, BarModule::junkFiles, deletion::deletionItemInits(QList<Target>{{odd, QStringLiteral("café"), {}, 1}}),
        [&](const QList<QByteArray>& paths) { done = paths; }, [&] { ++closes; }, options);
    EXPECT_EQ(first->minimumSize(), QSize(720, 520));
    // A second reference to the first model, taken before the next sheet overwrites the variable.
    // It also keeps that model alive for the checks.
    const std::shared_ptr<VM> firstModel = kept;
    ASSERT_TRUE(firstModel);
    EXPECT_EQ(firstModel->items().at(0).url.path(), odd);

    // The empty functions show that a caller need not pass callbacks.
    QPointer<QDialog> second = deletion::presentReviewSheet(nullptr, BarModule::junkFiles, {file(QStringLiteral("b"), 1)},
                                                            {}, {}, options);
    const std::shared_ptr<VM> secondModel = kept;
    EXPECT_NE(secondModel, firstModel);

    auto* view = first->findChild<DeletionSheetView*>();
    view->triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return finished(firstModel); }));
    // Closes the earlier sheet while the variable already holds the later model. Clearing it
    // without comparing would drop a model whose sheet is still open.
    view->closeFromButton();
    EXPECT_EQ(done, QList<QByteArray>{odd});
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(QFile::exists(QFile::decodeName(odd)));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/ann/b")));
    EXPECT_EQ(kept, secondModel);  // the first sheet left the later model alone
    // Now the sheet that owns the kept model closes, and the variable is cleared. Nothing was
    // started in it, so its file is still there.
    second->findChild<DeletionSheetView*>()->closeFromButton();
    EXPECT_FALSE(kept);
    EXPECT_TRUE(tree.exists(QStringLiteral("home/ann/b")));
}

TEST(ReviewSheetState, ALateCloseOfAnEarlierSheetLeavesTheLaterOneOpen) {
    // Declared outside the scope so that they can be called after the state is gone.
    std::function<void()> closeFirst, closeSecond;
    {
        deletion::ReviewSheetState state;
        closeFirst = state.open();
        closeSecond = state.open();
        // Each open() returns a function that closes only that opening. The first one comes too
        // late here, since the second opening has taken over.
        closeFirst();
        EXPECT_TRUE(state.isOpen());
        closeSecond();
        EXPECT_FALSE(state.isOpen());
        state.open();
        // Needs no such function and closes whatever is open at the moment.
        state.markClosed();
        EXPECT_FALSE(state.isOpen());
        closeFirst = state.open();
    }
    closeFirst();  // the page and its state are gone: nothing happens
}

TEST(ReviewSheetState, OpenReviewHandsOverAndForgetsAPageThatIsGone) {
    // As little page as the helper needs: a widget whose life can be watched, the state, and a
    // member function to take the result. finish() appends, so a call made twice would show up as
    // two entries.
    struct Page : QWidget {
        deletion::ReviewSheetState state;
        QList<QByteArray> finished;
        void finish(const QList<QByteArray>& done) { finished += done; }
    };
    using Presenter = std::function<void(Page*, const QStringList&, std::function<void(const QList<QByteArray>&)>,
                                         std::function<void()>)>;
    std::function<void(const QList<QByteArray>&)> report;
    std::function<void()> close;
    QStringList handed;
    // Stands in for the sheet: it keeps both callbacks so that the test can decide when, and in
    // what order, they are called.
    const Presenter present = [&](Page*, const QStringList& items, auto onFinalized, auto onClose) {
        handed = items;
        report = std::move(onFinalized);
        close = std::move(onClose);
    };

    auto* page = new Page;
    // An empty presenter opens nothing, and yet the state counts as open, so it has to be marked
    // closed by hand before the next try.
    deletion::openReview(page, page->state, Presenter(), QStringList{"a"}, &Page::finish);
    EXPECT_TRUE(page->state.isOpen());  // no presenter: nothing will close it
    page->state.markClosed();

    deletion::openReview(page, page->state, present, QStringList{"a", "b"}, &Page::finish);
    EXPECT_EQ(handed, (QStringList{"a", "b"}));
    EXPECT_TRUE(page->state.isOpen());
    report({"/x"});
    EXPECT_EQ(page->finished, QList<QByteArray>{"/x"});
    close();
    EXPECT_FALSE(page->state.isOpen());

    deletion::openReview(page, page->state, present, QStringList{"c"}, &Page::finish);
    // The callbacks kept from the third opening outlive the page. They must notice that it is
    // gone, since calling finish() or touching the state would reach into freed memory.
    delete page;
    report({"/y"});  // the page is gone: nothing is called
    close();
}

// A page that makes its own review model chooses where its rows are made by
// its own bound; the model it holds is let go only by its own sheet's close,
// and nothing reaches a page that is gone.
TEST(ReviewModel, APagesOwnBoundAndItsHeldModelOutliveNoLaterSheet) {
    const QList<VM::DeletionItemInit> inits{{FileURL::fromPath("/nowhere/a"), QStringLiteral("a"), QString(), 1},
                                            {FileURL::fromPath("/nowhere/b"), QStringLiteral("b"), QString(), 2},
                                            {FileURL::fromPath("/nowhere/c"), QStringLiteral("c"), QString(), 3}};
    // Three rows against a bound of 2 are made on the worker, and against a bound of 3 at once. A
    // list as long as the bound is therefore still made directly; only a longer one is handed
    // over.
    for (const auto& [bound, onWorker] : {std::pair{qsizetype(2), true}, std::pair{qsizetype(3), false}}) {
        auto model =
            deletion::makeReviewModel(BarModule::duplicateFinder, inits.size(), [inits] { return inits; }, bound);
        EXPECT_EQ(model->isListReady(), !onWorker) << bound;
        EXPECT_TRUE(model->permanentlyDelete());
        // Returns straight away for the list made at once. For the other it runs the event loop
        // until the worker's rows have arrived.
        ASSERT_TRUE(pumpUntil([&] { return model->isListReady(); }));
        EXPECT_EQ(model->items().size(), inits.size());
    }

    struct Page : QWidget {
        std::shared_ptr<VM> held;
        QList<QByteArray> finished;
        void finish(const QList<QByteArray>& done) { finished += done; }
    };
    // Collected in lists and not in single variables, because the test calls the first sheet's
    // close after the second sheet has opened.
    std::vector<std::function<void(const QList<QByteArray>&)>> reports;
    std::vector<std::function<void()>> closes;
    const deletion::ModelPresenter<Page> present = [&](Page*, std::shared_ptr<VM>, auto onFinalized, auto onClose) {
        reports.push_back(std::move(onFinalized));
        closes.push_back(std::move(onClose));
        // The cast gives the lambda the return type QDialog*; a bare nullptr would give it a type
        // of its own.
        return static_cast<QDialog*>(nullptr);
    };
    auto* page = new Page;
    auto first = VM::create(BarModule::duplicateFinder, inits, true);
    deletion::openModelReview(page, &page->held, first, present, &Page::finish);
    EXPECT_EQ(page->held, first);
    reports.back()({"/nowhere/a"});
    EXPECT_EQ(page->finished, QList<QByteArray>{"/nowhere/a"});
    closes.back()();
    EXPECT_FALSE(page->held);

    auto second = VM::create(BarModule::duplicateFinder, inits, true);
    deletion::openModelReview(page, &page->held, second, present, &Page::finish);
    // The page already holds the second model, so this close must leave it in place. A page that
    // lost its model here would do so under an open sheet.
    closes.front()();  // a late close of the first sheet
    EXPECT_EQ(page->held, second);
    delete page;
    reports.back()({"/nowhere/b"});  // the page is gone: nothing is called
    closes.back()();
}

// A long list handed to the sheet is made on the model's worker: the sheet
// shows at once with nothing to delete, and once the list is in it shows what
// the sheet made at once shows, with the focus where that one has it.
TEST_F(SheetViewTest, ASheetWhoseListIsMadeOnTheWorkerEndsAsTheSheetMadeAtOnce) {
    QList<VM::DeletionItemInit> inits;
    for (int i = 0; i < 2100; ++i) {
        // Every seventh name, 300 of the 2100, ends in a line break and the byte FF, which never
        // occurs in UTF-8. The files are not created; the rows only have to be listed and sorted.
        const QByteArray path = QFile::encodeName(home) + "/긴 목록/" + QByteArray::number(i) + (i % 7 ? "" : "\n\xff");
        // The sizes repeat after 1000 rows: rows 1, 1001 and 2001 all get 37. The many ties show
        // whether equal sizes keep their order on both ways of making the list.
        inits << VM::DeletionItemInit{FileURL::fromPath(path), QFile::decodeName(path), QString(), (i * 37) % 1000};
    }
    inits << file(QStringLiteral("real.txt"), 3);
    for (const BarModule module : {BarModule::junkFiles, BarModule::trash}) {
        QWidget page;
        page.resize(900, 700);
        page.show();
        // The sheet made at once is the yardstick. The two others are compared with it and not
        // with fixed texts, so the test holds for both modules although their sheets differ.
        std::shared_ptr<VM> direct = VM::create(module, inits, true);
        QPointer<QDialog> atOnce = DeletionSheetView::present(&page, direct, onClose(), onFinalized());
        auto* first = atOnce->findChild<DeletionSheetView*>();
        QWidget* focusAtOnce = atOnce->focusWidget();

        QWidget otherPage;
        otherPage.resize(900, 700);
        otherPage.show();
        QObject keeper;
        std::shared_ptr<VM> later;
        QPointer<QDialog> onWorker = deletion::presentReviewSheet(&otherPage, module, inits, {}, {},
                                                                  deletion::ReviewSheetOptions::keeping(&keeper, &later));
        ASSERT_TRUE(later);
        auto* second = onWorker->findChild<DeletionSheetView*>();
        // Cannot be ready yet, as the finished list comes in through the event loop and none has
        // run since the call. The empty state can therefore be checked without a race.
        EXPECT_FALSE(later->isListReady());
        EXPECT_EQ(second->summaryLabelText(), QStringLiteral("\u2026"));
        EXPECT_FALSE(second->actionButton()->isEnabled());
        EXPECT_EQ(second->listView()->model()->rowCount(), 0);

        ASSERT_TRUE(pumpUntil([&] { return later->isListReady(); }));
        EXPECT_EQ(second->listView()->model()->rowCount(), first->listView()->model()->rowCount());
        EXPECT_EQ(DeletionSheetView::sortedIndexes(*later), DeletionSheetView::sortedIndexes(*direct));
        // Largest first, ties in list order.
        QList<int> byHand(direct->items().size());
        std::iota(byHand.begin(), byHand.end(), 0);
        // Works out the expected order apart from the sheet. The sort has to be a stable one,
        // since std::sort may swap rows of equal size.
        std::stable_sort(byHand.begin(), byHand.end(),
                         [&](int a, int b) { return direct->items().at(a).size > direct->items().at(b).size; });
        EXPECT_EQ(DeletionSheetView::sortedIndexes(*direct), byHand);
        EXPECT_EQ(second->summaryLabelText(), first->summaryLabelText());
        EXPECT_EQ(second->titleText(), first->titleText());
        EXPECT_TRUE(second->actionButton()->isEnabled());
        // The same control of each sheet has the focus.
        ASSERT_TRUE(focusAtOnce);
        QWidget* focusLater = onWorker->focusWidget();
        ASSERT_TRUE(focusLater);
        // The two sheets have different widgets, so the focus cannot be compared by address. The
        // class is compared first, then whether it is the Delete button or the close button of its
        // own sheet.
        EXPECT_EQ(QString::fromLatin1(focusLater->metaObject()->className()),
                  QString::fromLatin1(focusAtOnce->metaObject()->className()));
        EXPECT_EQ(focusLater == second->actionButton(), focusAtOnce == first->actionButton());
        EXPECT_EQ(focusLater == second->closeButton(), focusAtOnce == first->closeButton());

        // The rows themselves made on the worker too, from the page's copy.
        std::shared_ptr<VM> made;
        // Here the call gets the number of rows and a function that makes them. The number is
        // needed up front to choose between worker and direct, before any row exists. The lambda
        // owns a copy of the list, so the worker does not depend on the page's data.
        QPointer<QDialog> fromMaker = deletion::presentReviewSheet(
            &otherPage, module, inits.size(), [inits] { return inits; }, {}, {},
            deletion::ReviewSheetOptions::keeping(&keeper, &made));
        ASSERT_TRUE(made);
        EXPECT_FALSE(made->isListReady());
        ASSERT_TRUE(pumpUntil([&] { return made->isListReady(); }));
        auto* third = fromMaker->findChild<DeletionSheetView*>();
        EXPECT_EQ(DeletionSheetView::sortedIndexes(*made), DeletionSheetView::sortedIndexes(*direct));
        EXPECT_EQ(third->summaryLabelText(), first->summaryLabelText());

        first->closeFromButton();
        second->closeFromButton();
        third->closeFromButton();
        // Each close lets go of its own sheet's model, even though both sheets share one keeper.
        EXPECT_FALSE(later);
        EXPECT_FALSE(made);
    }
}

// What a screen reader reads of the review: the list named, each row by its
// name, its folder and its size with whether it is ticked, "Move to Trash
// instead" as a check box with its state, each control where it is drawn.
// The sheet opens with the focus, ringed, on its rows (not on its close
// button).
// A download still in progress: its row shows no check box, Space does not
// tick it, and the row says why to the pointer and to a screen reader.
TEST_F(SheetViewTest, ARowInUseOffersNoChoiceAndSaysWhy) {
    auto vm = VM::create(BarModule::downloads,
                         {file(QStringLiteral("Bericht \u00fc.pdf.part"), 4096), file(QStringLiteral("Fertig.zip"), 10)},
                         true);
    DeletionSheetView view(vm, onClose(), onFinalized());
    view.resize(700, 500);
    view.show();
    // Whether a file is in use is known only once the review has been read, so the checks on the
    // row have to wait for it.
    ASSERT_TRUE(pumpUntil([&] { return vm->isReviewRead(); }));
    QApplication::processEvents();
    QAbstractItemModel* rows = view.listView()->model();
    ASSERT_EQ(rows->rowCount(), 2);
    const QModelIndex downloading = rows->index(0, 0);  // the larger one first
    const QString reason = platform::FilesInUse::reason(platform::FilesInUse::Use::downloading);
    EXPECT_EQ(rows->data(downloading, Qt::ToolTipRole).toString(), reason);
    // The missing flag takes away the choice, and the missing check state takes away the box. A
    // row that was merely unticked would still have a valid state.
    EXPECT_FALSE(rows->flags(downloading) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(rows->data(downloading, Qt::CheckStateRole).isValid());
    EXPECT_TRUE(rows->data(downloading, Qt::AccessibleTextRole).toString().contains(reason));
    EXPECT_TRUE(rows->flags(rows->index(1, 0)) & Qt::ItemIsUserCheckable);
    view.listView()->setFocus();
    view.listView()->setCurrentIndex(downloading);
    // Tries the key, a click where the box would be, and a click on the row itself. None of them
    // may tick the item.
    QTest::keyClick(view.listView(), Qt::Key_Space);
    click(view.listView()->viewport(), view.rowPartRect(0, Part::stateControl).center());
    click(view.listView()->viewport(), view.rowPartRect(0, Part::block).center());
    EXPECT_FALSE(vm->items().at(0).selected);
    // Only the 10 bytes of the zip file count; the 4096 of the download are in neither the number
    // nor the size.
    EXPECT_EQ(vm->summaryText(), QStringLiteral("1 selected | 10.0 B"));
}

// A download left behind 90 days ago that nobody holds: its row says so to
// the pointer and to a screen reader, and stays a choice that starts ticked
// and that Space and a click on its box untick and tick.
TEST_F(SheetViewTest, ARowOfAnUnfinishedDownloadSaysSoAndStaysAChoice) {
    const VM::DeletionItemInit old = file(QStringLiteral("Film été.mkv.part"), 4096);
    // Sets the time back before the model is made, so that the review already finds the file 90
    // days old. A fresh file with the same ending counts as still downloading, as the test above
    // shows.
    ASSERT_TRUE(tw::test::writtenAgo(QFile::encodeName(old.path), 90 * 24 * 3600));
    auto vm = VM::create(BarModule::downloads, {old, file(QStringLiteral("Fertig.zip"), 10)}, true);
    DeletionSheetView view(vm, onClose(), onFinalized());
    view.resize(700, 500);
    view.show();
    ASSERT_TRUE(pumpUntil([&] { return vm->isReviewRead(); }));
    QApplication::processEvents();
    ASSERT_EQ(vm->items().at(0).inUse, platform::FilesInUse::Use::unfinished);
    QAbstractItemModel* rows = view.listView()->model();
    const QModelIndex unfinished = rows->index(0, 0);  // the larger one first
    const QString reason = platform::FilesInUse::reason(platform::FilesInUse::Use::unfinished);
    EXPECT_EQ(rows->data(unfinished, Qt::ToolTipRole).toString(), reason);
    EXPECT_TRUE(rows->data(unfinished, Qt::AccessibleTextRole).toString().contains(reason));
    EXPECT_TRUE(rows->flags(unfinished) & Qt::ItemIsUserCheckable);
    // In contrast to a running download, the reason is only a hint here, and the row keeps its
    // box.
    EXPECT_EQ(rows->data(unfinished, Qt::CheckStateRole), Qt::Checked);
    view.listView()->setFocus();
    view.listView()->setCurrentIndex(unfinished);
    QTest::keyClick(view.listView(), Qt::Key_Space);
    EXPECT_FALSE(vm->items().at(0).selected);
    click(view.listView()->viewport(), view.rowPartRect(0, Part::stateControl).center());
    EXPECT_TRUE(vm->items().at(0).selected);
    // 4096 and 10 bytes make 4106, which is shown as 4.0 KB.
    EXPECT_EQ(vm->summaryText(), QStringLiteral("2 selected | 4.0 KB"));
}

TEST_F(SheetViewTest, AScreenReaderHearsEveryRowAndTheTrashChoiceAndTheSheetOpensOnItsRows) {
    QWidget window;
    window.resize(1000, 760);
    auto* page = new QWidget(&window);
    page->setGeometry(window.rect());
    window.show();
    QApplication::setActiveWindow(&window);
    auto vm = VM::create(BarModule::junkFiles,
                         {file(QStringLiteral("Notizen für später.txt"), 4096), file(QStringLiteral("Größe/b.log"), 2 * 1024 * 1024)},
                         false);
    QPointer<QDialog> dialog = DeletionSheetView::present(page, vm, onClose(), onFinalized());
    ASSERT_TRUE(dialog);
    auto* view = dialog->findChild<DeletionSheetView*>();
    // The focus may arrive only after the sheet has been shown, so it is waited for. If it does
    // not come, the message names the widget that has it instead.
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == view->listView(); }))
        << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no focus");
    EXPECT_TRUE(ui::showsFocusRing(view->listView()));
    ASSERT_TRUE(ui::ListKeys::of(view->listView()));
    EXPECT_TRUE(ui::ListKeys::of(view->listView())->showsRing());

    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view->listView());
    ASSERT_TRUE(list && list->tableInterface());
    EXPECT_EQ(list->role(), QAccessible::List);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Items to remove"));
    // Asks through the accessibility interface, as a screen reader would, and not through the
    // list's model.
    auto row = [&](int at) { return list->tableInterface()->cellAt(at, 0); };
    ASSERT_EQ(list->tableInterface()->rowCount(), 2);
    // Largest first.
    ASSERT_TRUE(row(0) && row(1));
    // The 2 MB log is row 0 although it was given second. Each name must begin with the file, then
    // give its folder, and end with the size.
    const QString big = row(0)->text(QAccessible::Name), small = row(1)->text(QAccessible::Name);
    EXPECT_TRUE(big.startsWith(QStringLiteral("Größe/b.log, in ")) && big.contains(QStringLiteral("ann/Größe,")) &&
                big.endsWith(formatByteCount(2 * 1024 * 1024)))
        << big.toStdString();
    EXPECT_TRUE(small.startsWith(QStringLiteral("Notizen für später.txt, in ")) && small.contains(QStringLiteral("ann")) &&
                small.endsWith(formatByteCount(4096)))
        << small.toStdString();
    for (int at : {0, 1}) {
        EXPECT_TRUE(row(at)->state().checkable);
        EXPECT_TRUE(row(at)->state().checked);
    }
    // Space unticks the current row, and the row says so.
    QTest::keyClick(view->listView(), Qt::Key_Space);
    // displayOrder() leads from a row to its index in the model. Row 0 is item 1 here, so
    // items().at(0) would be the wrong one to look at.
    EXPECT_FALSE(vm->items().at(vm->displayOrder().at(0)).selected);
    EXPECT_FALSE(row(0)->state().checked);
    EXPECT_TRUE(row(1)->state().checked);

    QAccessibleInterface* choice = QAccessible::queryAccessibleInterface(
        view->trashChoice()->findChild<QAbstractButton*>());
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->role(), QAccessible::CheckBox);
    EXPECT_EQ(choice->text(QAccessible::Name), QStringLiteral("Move to Trash instead"));
    // Ticked because the model was made for the Trash. When the model is switched to permanent
    // deletion below, the box must follow, though nobody clicked it.
    EXPECT_TRUE(choice->state().checked);
    vm->setPermanentlyDelete(true);
    EXPECT_FALSE(choice->state().checked);

    // Every stop of the sheet is named, with its role, where it is drawn.
    const QWidgetList stops{view->closeButton(), view->listView(), view->trashChoice()->findChild<QAbstractButton*>(),
                            view->actionButton()};
    for (QWidget* w : stops) {
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << w->metaObject()->className();
        // Client is the general role Qt gives a plain widget, which tells a listener nothing about
        // what the control does.
        EXPECT_NE(a->role(), QAccessible::Client) << w->metaObject()->className();
        // Accessible rectangles are in screen coordinates, so the widget's corner is mapped to the
        // screen before the two are compared.
        EXPECT_EQ(a->rect(), QRect(w->mapToGlobal(QPoint(0, 0)), w->size())) << w->metaObject()->className();
    }
    dialog->close();
}
