/*
 * Exercises the shredder page as a real widget: files arrive by synthetic drag events or through
 * the view model, and the checks read what the user would see, such as enabled buttons, visible
 * groups and the outcome line. Adding and shredding finish later, so each test pumps events until
 * the model's state shows they are done. To look at the page in the middle of a run, a test swaps
 * in a FileShredder whose random source spins until a flag is released.
 */
#include "features/shredder/ShredderView.h"
#include "features/shredder/ShredderViewModel.h"

#include "tests/common/TestSupport.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/StandardButtons.h"

#include <QApplication>
#include <QDialog>
#include <QDropEvent>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QMimeData>
#include <QTest>
#include <QUrl>

using tw::test::FixtureTree;
using tw::test::pumpUntil;
using tw::test::ScopedRoots;

namespace {

// Plays a drag the way the platform does: the drop follows only if the target accepted the enter
// event. The result says whether the drag was accepted, not whether anything was queued. The
// caller keeps ownership of data.
bool drop(QWidget* target, QMimeData* data) {
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &dropped);
    return true;
}

}  // namespace

TEST(ShredderView, DropsQueueFilesOnlyAndTheSheetStartsTheRunOnReturn) {
    // With animations off, the checks need not wait for a transition to end.
    ui::setAnimationsEnabled(false);
    FixtureTree home;
    ScopedRoots roots{home.root()};
    FixtureTree tree;
    const QString a = tree.file(QStringLiteral("Geheim ä.txt"), "secret");
    const QString b = tree.file(QStringLiteral("Ordner/b.txt"), "b");
    const QString keep = tree.file(QStringLiteral("nicht fallen lassen.txt"), "keep");
    int backs = 0;
    ShredderView view([&] { ++backs; });
    view.resize(900, 640);
    view.show();
    QApplication::processEvents();
    EXPECT_TRUE(view.showsEmptyState());
    EXPECT_FALSE(view.clearButton()->isEnabled());
    // While the list is empty the options are hidden by zero opacity, which isVisible() would not
    // reveal. The cast relies on the group's effect being an opacity effect.
    EXPECT_EQ(static_cast<QGraphicsOpacityEffect*>(view.optionsGroup()->graphicsEffect())->opacity(), 0.0);

    // Plain text is refused even when it spells the path of an existing file.
    QMimeData text;
    text.setText(a);
    EXPECT_FALSE(drop(&view, &text));
    QMimeData files;
    // The folder contributes the one file inside it, so two drops of different kinds make two
    // items.
    files.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(tree.path(QStringLiteral("Ordner")))});
    ASSERT_TRUE(drop(&view, &files));
    ASSERT_TRUE(pumpUntil([&] { return view.viewModel()->items().size() == 2; }));
    EXPECT_FALSE(view.showsEmptyState());
    EXPECT_TRUE(view.clearButton()->isEnabled());

    view.showShredConfirm();
    ASSERT_TRUE(view.confirmSheet());
    auto* confirm = view.confirmSheet()->findChild<ConfirmButton*>();
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->text(), QStringLiteral("Shred Now"));
    confirm->click();
    // isShredding() alone could be false because the run has not begun yet, so the last item's
    // status is checked as well.
    ASSERT_TRUE(pumpUntil([&] {
        return !view.viewModel()->isShredding() && view.viewModel()->items()[1].status == ShredStatus::done;
    }));
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_FALSE(QFile::exists(b));
    EXPECT_TRUE(QFile::exists(keep));
    EXPECT_TRUE(QFile::exists(tree.path(QStringLiteral("Ordner"))));  // folders stay

    // The callback given to the view's constructor is reached through the view model, and one call
    // must arrive exactly once.
    ASSERT_TRUE(view.viewModel()->goBack);
    view.viewModel()->goBack();
    EXPECT_EQ(backs, 1);
}

TEST(ShredderView, DuringARunClearAndRemoveAreDisabled) {
    FixtureTree home;
    ScopedRoots roots{home.root()};
    FixtureTree tree;
    const QString big = tree.sizedFile(QStringLiteral("groß.bin"), 64);
    ShredderView view;
    view.show();
    AtomicFlag release;
    // Keeps the worker inside its first chunk, so the run can't end before the disabled state has
    // been checked.
    view.viewModel()->setShredderForTesting(FileShredder(8, [&](unsigned char* b, size_t n) {
        while (!release.value())
            std::this_thread::yield();
        return kernelRandomBytes(b, n);
    }));
    view.viewModel()->addURLs({QFile::encodeName(big)});
    ASSERT_TRUE(pumpUntil([&] { return view.viewModel()->items().size() == 1; }));
    view.viewModel()->startShredding();
    // Gives the widgets a chance to handle events after the start before their state is read.
    QApplication::processEvents();
    EXPECT_FALSE(view.clearButton()->isEnabled());
    EXPECT_TRUE(view.runningGroup()->isVisible());
    EXPECT_FALSE(view.optionsGroup()->isVisible());
    auto* remove = view.rowWidget(0)->findChild<ui::HoverButton*>(QStringLiteral("removeButton"));
    ASSERT_TRUE(remove);
    EXPECT_FALSE(remove->isEnabled());
    release.set(true);
    ASSERT_TRUE(pumpUntil([&] { return !view.viewModel()->isShredding(); }));
    // The pointer fetched during the run is used again, so the row widget must be kept, not
    // rebuilt, when the run ends.
    EXPECT_TRUE(remove->isEnabled());
}

// What a run came to stays on the page as a line of its own, reached by Tab,
// until the next run starts; a cancelled run does not say it finished.
TEST(ShredderView, ARunsOutcomeIsALineReachedByTabUntilTheNextRun) {
    ui::setAnimationsEnabled(false);
    FixtureTree home;
    ScopedRoots roots{home.root()};
    FixtureTree tree;
    const QString kept = tree.file(QStringLiteral("bleibt.txt"), "keep");
    const QString a = tree.file(QStringLiteral("a.txt"), "a");
    const QString gone = tree.file(QStringLiteral("weg.txt"), "gone");
    ShredderView view;
    view.resize(900, 640);
    view.show();
    view.viewModel()->addURLs({QFile::encodeName(a), QFile::encodeName(gone)});
    ASSERT_TRUE(pumpUntil([&] { return view.viewModel()->items().size() == 2; }));
    // Removing a queued file is a sure way to get one failure beside one success.
    ASSERT_TRUE(QFile::remove(gone));
    QLabel* outcome = view.outcomeLine();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->isVisible());

    view.viewModel()->startShredding();
    ASSERT_TRUE(pumpUntil([&] { return !view.viewModel()->isShredding(); }));
    QApplication::processEvents();
    EXPECT_TRUE(outcome->isVisible());
    // Only the start is compared, up to the file name; the reason that follows is left open.
    EXPECT_TRUE(outcome->text().startsWith(QStringLiteral("Shredding finished: 1 shredded. 1 failed: weg.txt, ")))
        << outcome->text().toStdString();
    // A QLabel takes no focus by default, so the policy has to be set for Tab to reach the line.
    EXPECT_EQ(outcome->focusPolicy(), Qt::TabFocus);
    EXPECT_FALSE(QFile::exists(a));
    EXPECT_TRUE(QFile::exists(kept));

    // A cancelled run, started again on a fresh list.
    view.viewModel()->clearAll();
    QApplication::processEvents();
    EXPECT_FALSE(outcome->isVisible());
    const QString big = tree.sizedFile(QStringLiteral("groß.bin"), 64);
    // Two flags fix the order of events: started shows that the worker is in the middle of the
    // file, and release lets it go on.
    AtomicFlag started;
    AtomicFlag release;
    view.viewModel()->setShredderForTesting(FileShredder(8, [&](unsigned char* b, size_t n) {
        started.set(true);
        while (!release.value())
            std::this_thread::yield();
        return kernelRandomBytes(b, n);
    }));
    view.viewModel()->addURLs({QFile::encodeName(big)});
    ASSERT_TRUE(pumpUntil([&] { return view.viewModel()->items().size() == 1; }));
    view.viewModel()->startShredding();
    QApplication::processEvents();
    EXPECT_FALSE(outcome->isVisible());
    ASSERT_TRUE(pumpUntil([&] { return started.value(); }));
    // Cancel comes before release. The other way round, the worker could finish the small file
    // before the cancel reached it.
    view.viewModel()->cancel();
    release.set(true);
    ASSERT_TRUE(pumpUntil([&] { return !view.viewModel()->isShredding(); }));
    QApplication::processEvents();
    EXPECT_TRUE(outcome->isVisible());
    // The start and the end are checked, and the wording between them is left open.
    EXPECT_TRUE(outcome->text().startsWith(QStringLiteral("Shredding cancelled: ")) &&
                outcome->text().endsWith(QStringLiteral(" not shredded.")))
        << outcome->text().toStdString();
    EXPECT_TRUE(QFile::exists(kept));
}
