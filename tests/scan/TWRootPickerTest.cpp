/*
 * Drives the root picker widget through showing, picking, choosing a folder, cancelling and being
 * deleted, without a real dialog or the machine's own mounts. The picker reaches the screen's
 * current root through a binding, keeps the user's picks in the defaults under the screen's id,
 * and gets folders from a prompter that the tests script. Showing it restores the stored choice
 * into the binding, or home if there is none or it is gone. A relaunch is imitated by clearing the
 * bound value and showing a second picker over the same defaults.
 */
#include "scan/picker/TWRootPicker.h"

#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "platform/Volumes.h"
#include "tests/common/TestSupport.h"
#include "ui/Popover.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QTimer>

using tw::test::FixtureTree;
using tw::test::ScopedRoots;

namespace {

// Stands in for the folder dialog. It records each prompt and hands out the scripted answers from
// the front; an empty list and a nullopt entry both count as a cancelled dialog.
class FakeChooser final : public FolderPrompter {
public:
    QList<std::optional<QString>> answers;
    QList<FolderPrompt> asked;
    std::function<void()> whileOpen;  // what happens while the dialog runs
    std::optional<QString> chooseFolder(const FolderPrompt& prompt) override {
        asked.append(prompt);
        // Runs before the answer is taken, as events do while a modal dialog is up. The callback
        // may delete the picker that is waiting for this call; the fixture's shared pointer keeps
        // the chooser itself alive.
        if (whileOpen)
            whileOpen();
        return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }
};

// Mount table in mountinfo format. "\040" is its escape for a space, so the third path must come
// out as "/run/media/ann/Backup Disk". The devtmpfs line must not be offered, which leaves three
// volumes.
const QByteArray kMounts = "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                           "23 27 0:6 / /dev rw - devtmpfs devtmpfs rw\n"
                           "31 27 8:17 / /run/media/ann/Backup\\040Disk rw - exfat /dev/sdb1 rw\n"
                           "32 27 0:40 / /mnt/share rw - nfs4 nas:/export rw\n";

class RootPicker : public ::testing::Test {
protected:
    FixtureTree tree;
    // Needs tree to be built first, since the home folder is created inside it.
    ScopedRoots roots{tree.folder(QStringLiteral("home/ann"))};
    platform::MemoryDefaults defaults;
    platform::Volumes::Sources volumes{[] { return kMounts; }, QString()};
    std::shared_ptr<FakeChooser> chooser = std::make_shared<FakeChooser>();
    // Stays empty until a picker writes to it. It outlives the pickers the tests make, whose
    // bindings read and write it through the fixture.
    std::optional<TWRootChoice> bound;  // the screen's view model
    const QString id = QStringLiteral("LargeOldRoot");

    void SetUp() override {
        platform::Defaults::setStandardForTesting(&defaults);
        platform::Volumes::setSourcesForTesting(&volumes);
    }
    // Both globals point at members of this fixture, so they are cleared before those members go.
    // The pickers are locals of the test body and are gone by then.
    void TearDown() override {
        platform::Volumes::setSourcesForTesting(nullptr);
        platform::Defaults::setStandardForTesting(nullptr);
    }
    // Returns the picker unshown, so a test can prepare folders, answers or stored choices before
    // show() restores anything. The chooser is shared by the pickers a test makes, so answers and
    // recorded prompts carry over between them.
    std::unique_ptr<TWRootPicker> makePicker(bool photos = false) {
        auto picker = std::make_unique<TWRootPicker>(
            TWRootPicker::Binding{[this] { return bound; }, [this](const TWRootChoice& c) { bound = c; }}, id, photos);
        picker->setFolderChooser(chooser);
        return picker;
    }
};

TEST_F(RootPicker, FirstShowSetsHomeAndStoresNothing) {
    auto picker = makePicker();
    picker->show();
    EXPECT_EQ(bound, TWRootChoice::home());
    EXPECT_EQ(picker->currentChoice(), TWRootChoice::home());
    // Falling back to home is not a pick of the user's, so it reaches the binding but not the
    // defaults.
    EXPECT_TRUE(defaults.storedKeys().isEmpty());
}

TEST_F(RootPicker, ListsHomeLibraryRecentFolderThenVolumesNewestFolderFirst) {
    tree.folder(QStringLiteral("home/ann/Pictures/Photos Library.photoslibrary"));
    const QString first = tree.folder(QStringLiteral("work/first"));
    const QString second = tree.folder(QStringLiteral("work/second"));
    auto picker = makePicker(true);
    picker->show();
    // Volumes come in the order of the mount table, after the fixed entries and the folders.
    const QList<TWRootChoice> volumesOnly{TWRootChoice::volume(QStringLiteral("/")),
                                          TWRootChoice::volume(QStringLiteral("/run/media/ann/Backup Disk")),
                                          TWRootChoice::volume(QStringLiteral("/mnt/share"))};
    EXPECT_EQ(picker->displayedChoices(), QList<TWRootChoice>({TWRootChoice::home(), TWRootChoice::photosLibrary()}) + volumesOnly);

    // Each chooseFolder call takes one answer, so first is chosen, then second. The later one ends
    // up bound and listed above the earlier one.
    chooser->answers = {first, second};
    picker->chooseFolder();
    picker->chooseFolder();
    EXPECT_EQ(bound, TWRootChoice::folder(second));
    EXPECT_EQ(picker->displayedChoices(),
              QList<TWRootChoice>({TWRootChoice::home(), TWRootChoice::photosLibrary(), TWRootChoice::folder(second),
                                   TWRootChoice::folder(first)}) + volumesOnly);
    // value(0) yields an empty prompt if the chooser was never asked, so the check fails instead
    // of reading past the end.
    EXPECT_EQ(chooser->asked.value(0).acceptLabel, QStringLiteral("Choose"));
    EXPECT_FALSE(chooser->asked.value(0).canCreateFolders);

    // Shown again (or after a relaunch): only the recent folder stays.
    picker->hide();
    // The list is rebuilt on show. One recent folder is stored per screen, so first, which was
    // known just to this showing, drops out and second stays.
    picker->show();
    const QList<TWRootChoice> expected =
        QList<TWRootChoice>({TWRootChoice::home(), TWRootChoice::photosLibrary(), TWRootChoice::folder(second)}) + volumesOnly;
    EXPECT_EQ(picker->displayedChoices(), expected);
    // Emptied so that the folder found below can have come just from the defaults.
    bound.reset();
    auto relaunched = makePicker(true);
    relaunched->show();
    EXPECT_EQ(relaunched->displayedChoices(), expected);
    EXPECT_EQ(bound, TWRootChoice::folder(second));
}

TEST_F(RootPicker, PhotosLibraryIsOfferedOnlyWhereAskedAndPresent) {
    auto asked = makePicker(true);
    asked->show();
    EXPECT_FALSE(asked->displayedChoices().contains(TWRootChoice::photosLibrary()));  // no library here
    tree.folder(QStringLiteral("home/ann/Pictures/Photos Library.photoslibrary"));
    auto notAsked = makePicker(false);
    notAsked->show();
    EXPECT_FALSE(notAsked->displayedChoices().contains(TWRootChoice::photosLibrary()));
    // Builds the list again without hiding and showing the widget, so a library created since the
    // first show appears.
    asked->restoreOnAppear();
    EXPECT_TRUE(asked->displayedChoices().contains(TWRootChoice::photosLibrary()));
}

TEST_F(RootPicker, APickedVolumeIsRememberedWhileItIsMounted) {
    auto picker = makePicker();
    picker->show();
    // A pick stores type and path at once, which is what lets the next picker start on the same
    // volume.
    picker->pick(TWRootChoice::volume(QStringLiteral("/")));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("Tarnwick.LargeOldRoot.lastChoice.type")), QStringLiteral("volume"));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("Tarnwick.LargeOldRoot.lastChoice.urlPath")), QStringLiteral("/"));

    bound.reset();
    auto relaunched = makePicker();
    relaunched->show();
    EXPECT_EQ(bound, TWRootChoice::volume(QStringLiteral("/")));

    // A volume that is no longer there: the screen starts on Home.
    TWRootChoice::saveLastChoice(TWRootChoice::volume(tree.path(QStringLiteral("unplugged"))), id);
    // The path just stored is not in the mount table, so restoring validates it away and falls
    // back to home.
    bound.reset();
    auto again = makePicker();
    again->show();
    EXPECT_EQ(bound, TWRootChoice::home());
}

TEST_F(RootPicker, CancellingTheFolderDialogRestoresAndStoresTheLastChoice) {
    auto picker = makePicker();
    picker->show();
    picker->pick(TWRootChoice::volume(QStringLiteral("/")));
    bound = TWRootChoice::home();  // changed by the view model meanwhile
    chooser->answers = {std::nullopt};
    // The cancelled dialog brings back the stored volume, not the home that was bound when the
    // dialog opened.
    picker->chooseFolder();
    EXPECT_EQ(bound, TWRootChoice::volume(QStringLiteral("/")));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("Tarnwick.LargeOldRoot.lastChoice.type")), QStringLiteral("volume"));
    // A cancelled dialog must not leave a recent folder behind.
    EXPECT_FALSE(picker->recentFolder());
}

// The dialog runs its own event loop, in which the screen can be closed and
// the picker deleted: its answer then goes nowhere.
TEST_F(RootPicker, APickerDeletedWhileTheDialogRunsTouchesNothingAfterwards) {
    const QString folder = tree.folder(QStringLiteral("work"));
    auto picker = makePicker();
    picker->show();
    chooser->answers = {folder};
    // Destroys the picker in the middle of its own chooseFolder call, so after the prompter
    // returns that call must not touch its members.
    chooser->whileOpen = [&] { picker.reset(); };
    // Serves to start the call while the unique_ptr is reset underneath it. It dangles once
    // chooseFolder returns and must not be used again.
    TWRootPicker* raw = picker.get();
    raw->chooseFolder();
    EXPECT_FALSE(picker);
    // The chooser did answer with a real folder, so the absence of both keys shows that the answer
    // was dropped.
    EXPECT_FALSE(defaults.dataValue(QStringLiteral("Tarnwick.LargeOldRoot.recentFolderBookmark")));
    EXPECT_FALSE(defaults.stringValue(QStringLiteral("Tarnwick.LargeOldRoot.lastChoice.type")));
}

TEST_F(RootPicker, AClickOnARowClosesThePopoverThenApplies) {
    auto picker = makePicker();
    picker->show();
    QTest::mouseClick(picker.get(), Qt::LeftButton, {}, picker->rect().center());
    ASSERT_TRUE(picker->isOpen());
    QList<QAbstractButton*> rows = picker->popover()->findChildren<QAbstractButton*>();
    // Four choices plus the last row make five: Home, "/", "Backup Disk", the share, then "Choose
    // Folder…". That is why the first volume is rows[1] and the second rows[2].
    ASSERT_EQ(rows.size(), picker->displayedChoices().size() + 1);  // and "Choose Folder…"
    EXPECT_EQ(rows.last()->text(), QStringLiteral("Choose Folder…"));
    EXPECT_EQ(rows[2]->text(), QStringLiteral("Backup Disk"));

    // The click closes the popover right away but only queues the choice. The binding stays on
    // home until the main thread's queue is drained below.
    rows[1]->click();
    EXPECT_FALSE(picker->isOpen());
    EXPECT_EQ(bound, TWRootChoice::home());  // not yet
    platform::MainThread::drain();
    EXPECT_EQ(bound, TWRootChoice::volume(QStringLiteral("/")));  // the first volume row
}

// Renders the control and its open popover, light and dark; the images are
// written where TW_SHOTS_DIR points, for a person to look at.
TEST_F(RootPicker, RendersInBothSchemes) {
    const QString longFolder = tree.folder(QStringLiteral("work/Quarterly reports and scanned receipts of 2026"));
    // Stored before a picker is shown, so that the popover has a row with the long name too.
    TWRootChoice::saveRecentFolder(longFolder, id);
    const QString shots = qEnvironmentVariable("TW_SHOTS_DIR");
    for (const bool dark : {false, true}) {
        // A new window for each scheme. The label, layout and picker are its children and go with
        // it at the end of the pass.
        QWidget window;
        QPalette pal = QApplication::palette();
        if (dark) {
            pal.setColor(QPalette::Window, QColor(0x28, 0x28, 0x2b));
            pal.setColor(QPalette::WindowText, QColor(0xec, 0xec, 0xec));
            pal.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x20));
            pal.setColor(QPalette::Text, QColor(0xec, 0xec, 0xec));
            pal.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3d));
            pal.setColor(QPalette::ButtonText, QColor(0xec, 0xec, 0xec));
        } else {
            pal.setColor(QPalette::Window, QColor(0xf5, 0xf5, 0xf7));
            pal.setColor(QPalette::WindowText, QColor(0x1d, 0x1d, 0x1f));
        }
        window.setPalette(pal);
        window.setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(&window);
        layout->setContentsMargins(16, 16, 16, 16);
        auto* picker = new TWRootPicker(QStringLiteral("LargeOldRoot"), false, &window);
        picker->setPalette(pal);
        layout->addWidget(new QLabel(QStringLiteral("Scan:"), &window));
        layout->addWidget(picker);
        layout->addStretch();
        window.resize(420, 54);
        window.show();
        // Puts the long name into the control, which has to fit into a window 420 pixels wide.
        picker->pick(TWRootChoice::folder(longFolder));
        const QImage control = window.grab().toImage();
        EXPECT_FALSE(control.isNull());

        picker->setOpen(true);
        ASSERT_TRUE(picker->isOpen());
        // The popover gets the palette by hand and is sized to its content before the grab, so
        // that the image shows this scheme and the width checked below is that of the laid-out
        // rows.
        picker->popover()->setPalette(pal);
        picker->popover()->adjustSize();
        const QImage popover = picker->popover()->grab().toImage();
        EXPECT_GE(popover.width(), 260);
        // Without the variable no file is written, but the rendering and the checks above still
        // run.
        if (!shots.isEmpty()) {
            const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
            control.save(shots + QStringLiteral("/root-picker-control-") + scheme + QStringLiteral(".png"));
            popover.save(shots + QStringLiteral("/root-picker-popover-") + scheme + QStringLiteral(".png"));
        }
        picker->setOpen(false);
    }

    // The folder dialog that asks for access, answered by closing it.
    QImage dialogShot;
    // Has to be queued before the dialog opens, because chooseFolder blocks in the dialog's own
    // event loop and this runs inside it. If no modal widget is up by then, dialogShot stays null
    // and the check below fails.
    QTimer::singleShot(0, [&] {
        if (QWidget* dialog = QApplication::activeModalWidget()) {
            dialog->resize(720, 480);
            dialogShot = dialog->grab().toImage();
            dialog->close();
        }
    });
    FolderPrompt prompt;
    prompt.startIn = tree.root();
    prompt.title = QStringLiteral("Select Folder");
    prompt.message = QStringLiteral("Please authorize access to this folder");
    prompt.acceptLabel = QStringLiteral("Grant Access");
    // Closing the dialog counts as cancelling, so there is no folder.
    EXPECT_FALSE(DirectoryAccessManager::dialogPrompter()->chooseFolder(prompt));
    EXPECT_FALSE(dialogShot.isNull());
    if (!shots.isEmpty())
        dialogShot.save(shots + QStringLiteral("/folder-access-dialog.png"));
}

}  // namespace

// Under a replaced system root (the demo's sample system) the file system is
// that root alone: the machine's own disks are never offered beside it, and a
// pick of it is kept although it is no mount point.
TEST_F(RootPicker, AReplacedSystemRootIsTheOnlyFileSystemOffered) {
    const QString system = tree.folder(QStringLiteral("sample system"));
    // A process-wide setting that the fixture does not undo; the last line of this test clears it
    // for the tests that follow.
    platform::Roots::setSystemRoot(system);
    auto picker = makePicker();
    picker->show();
    // The fixture's mount table is still installed, yet none of its three volumes is listed.
    EXPECT_EQ(picker->displayedChoices(), (QList<TWRootChoice>{TWRootChoice::home(), TWRootChoice::volume(system)}));
    EXPECT_EQ(TWRootChoice::volume(system).displayTitle(), QStringLiteral("File System"));
    picker->pick(TWRootChoice::volume(system));
    // Forgets the bound value, so that finding the sample root again proves it was stored and
    // passed validation.
    bound.reset();
    auto relaunched = makePicker();
    relaunched->show();
    EXPECT_EQ(bound, TWRootChoice::volume(system));
    platform::Roots::setSystemRoot(QString());
}
