#include "deletion/DeletionSheetViewModel.h"

#include "deletion/CleanupHistoryBar.h"
#include "deletion/DeletionHistory.h"
#include "deletion/DeletionHistoryVM.h"
#include "platform/DetachedJobs.h"
#include "platform/FileFacts.h"
#include "platform/Trash.h"
#include "platform/Workspace.h"
#include "platform/UniqueFd.h"
#include "tests/common/HeldOpen.h"
#include "tests/common/RunningCopy.h"
#include "tests/common/TestSupport.h"
#include "tests/deletion/DeletionTestSupport.h"
#include "tests/deletion/TreeSnapshot.h"
#include "ui/Helpers.h"
#include "ui/Sound.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

using tw::test::FixtureTree;
using tw::test::HistoryEnvironment;
using tw::test::pumpUntil;
using tw::test::ScopedRoots;
using VM = DeletionSheetViewModel;

namespace {

bool exists(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

class DeletionSheetVM : public ::testing::Test {
protected:
    FixtureTree tree;
    QString home = tree.folder(QStringLiteral("home/ann"));
    ScopedRoots roots{home, tree.root()};
    HistoryEnvironment history;
    tw::test::RecordingPlayer sounds;
    platform::FakeWorkspace workspace;
    QByteArray H = QFile::encodeName(home);

    void SetUp() override {
        SoundPlayer::setCurrent(&sounds);
        platform::Workspace::setSharedForTesting(&workspace);
        tree.file(QStringLiteral("outside/keep/important.txt"), "precious");
    }
    void TearDown() override {
        SoundPlayer::setCurrent(nullptr);
        platform::Workspace::setSharedForTesting(nullptr);
        platform::Trash::setCurrent(nullptr);
    }

    VM::DeletionItemInit init(const QByteArray& path, qint64 size) {
        return {FileURL::fromPath(path), QFile::decodeName(path.mid(path.lastIndexOf('/') + 1)),
                QFile::decodeName(path), size};
    }
    static bool finished(const std::shared_ptr<VM>& vm) { return vm->phase() == VM::Phase::finished; }
    // The display order by a full sort: largest first, ties in list order;
    // once the run is over, failed items lead and done ones close the list.
    static QList<int> sortedByHand(const std::shared_ptr<VM>& vm) {
        const bool done = finished(vm);
        auto rank = [&](const VM::Item& item) {
            return !done ? 0 : item.state == VM::ItemState::failed ? 0 : item.state == VM::ItemState::done ? 2 : 1;
        };
        QList<int> order(vm->items().size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            const VM::Item& x = vm->items().at(a);
            const VM::Item& y = vm->items().at(b);
            return rank(x) != rank(y) ? rank(x) < rank(y) : x.size > y.size;
        });
        return order;
    }
    static QList<VM::ItemState> states(const std::shared_ptr<VM>& vm) {
        QList<VM::ItemState> out;
        for (const VM::Item& i : vm->items())
            out << i.state;
        return out;
    }
};

TEST_F(DeletionSheetVM, ReviewKeepsTheFirstOfTheSamePathAndOffersTheChoice) {
    tree.file(QStringLiteral("home/ann/a/b.txt"));
    tree.symlink(QStringLiteral("home/ann/link"), home + QStringLiteral("/a"));
    auto vm = VM::create(BarModule::junkFiles,
                         {init(H + "/a/b.txt", 10), init(H + "/a/./b.txt", 20), init(H + "//a/b.txt/", 30),
                          init(H + "/link", 40), init(H + "/link/", 50), init(H + "/a", 60),
                          init(H + "/a/../a/b.txt", 70)},
                         false);
    ASSERT_EQ(vm->items().size(), 4);  // a link and its target stay apart; ".." is never folded as text
    EXPECT_EQ(vm->items().at(0).size, 10);
    EXPECT_EQ(vm->items().at(1).size, 40);
    EXPECT_EQ(vm->items().at(2).size, 60);
    EXPECT_EQ(vm->items().at(3).size, 70);
    EXPECT_FALSE(vm->permanentlyDelete());
    EXPECT_TRUE(vm->offersTrashChoice());
    EXPECT_EQ(vm->phaseTitle(), QStringLiteral("Review files before moving to Trash"));
    EXPECT_EQ(vm->summaryText(), QStringLiteral("4 selected | 180.0 B"));
    for (const VM::Item& item : vm->items())
        vm->toggleItem(item.id);
    EXPECT_TRUE(vm->countedItems().isEmpty());
    EXPECT_EQ(vm->summaryText(), QStringLiteral("0 selected | 0.0 B"));
    vm->setPermanentlyDelete(true);
    EXPECT_EQ(vm->phaseTitle(), QStringLiteral("Review files before permanent deletion"));

    auto trashModule = VM::create(BarModule::trash, {init(H + "/a/b.txt", 1)}, false);
    EXPECT_TRUE(trashModule->permanentlyDelete());
    EXPECT_FALSE(trashModule->offersTrashChoice());
    trashModule->setPermanentlyDelete(false);
    EXPECT_TRUE(trashModule->permanentlyDelete());

    vm->revealItem(vm->items().at(0).id);
    EXPECT_EQ(workspace.revealedPaths, QStringList{home + QStringLiteral("/a/b.txt")});
}

TEST_F(DeletionSheetVM, TheReviewReadsWhatEachRowsIconDependsOn) {
    tree.file(QStringLiteral("home/ann/notes.txt"));
    tree.folder(QStringLiteral("home/ann/folder"));
    tree.fifo(QStringLiteral("home/ann/pipe.txt"));
    auto vm = VM::create(BarModule::junkFiles,
                         {init(H + "/notes.txt", 1), init(H + "/folder", 2), init(H + "/pipe.txt", 3),
                          init(H + "/gone.pdf", 4)},
                         true);
    // Nothing is read on this thread: the facts come with the review.
    for (const VM::Item& item : vm->items())
        EXPECT_FALSE(item.iconFacts.has_value());
    ASSERT_TRUE(pumpUntil([&] { return vm->isReviewRead(); }));
    using K = ui::WorkspaceIconFacts::Kind;
    const QList<K> kinds{K::file, K::folder, K::special, K::missing};
    ASSERT_EQ(vm->items().size(), kinds.size());
    for (int i = 0; i < kinds.size(); ++i) {
        ASSERT_TRUE(vm->items().at(i).iconFacts.has_value()) << i;
        EXPECT_EQ(vm->items().at(i).iconFacts->kind, kinds.at(i)) << i;
    }
    EXPECT_EQ(vm->items().at(0).iconFacts->mimeName, QStringLiteral("text/plain"));
}

TEST_F(DeletionSheetVM, ARunRemovesExactlyTheSelectedItemsAndRecordsIt) {
    tree.file(QStringLiteral("home/ann/cache.db"), "x");
    tree.file(QStringLiteral("home/ann/junk/a/deep.log"));
    tree.symlink(QStringLiteral("home/ann/junk/a/to-keep"), tree.path(QStringLiteral("outside/keep")));
    tree.symlink(QStringLiteral("home/ann/reviewed-link"), tree.path(QStringLiteral("outside/keep")));
    tree.file(QStringLiteral("home/ann/unselected.txt"));
    const QByteArray R = QFile::encodeName(tree.root());
    const auto before = tw::test::snapshot(R);
    // Removed for good, each counts what the volume gets back, not the size handed over.
    const qint64 freed[] = {tw::test::blocksFreedBy(H + "/cache.db"), tw::test::blocksFreedBy(H + "/junk"),
                            tw::test::blocksFreedBy(H + "/reviewed-link")};

    auto vm = VM::create(BarModule::largeOldFiles,
                         {init(H + "/cache.db", 100), init(H + "/unselected.txt", 5), init(H + "/junk", 2000),
                          init(H + "/reviewed-link", 1)},
                         true);
    vm->toggleItem(vm->items().at(1).id);
    bool offGuiThread = false;
    QObject::connect(vm.get(), &VM::itemChanged, [&] { offGuiThread |= QThread::currentThread() != qApp->thread(); });
    vm->startDeletion();
    EXPECT_EQ(vm->phase(), VM::Phase::removing);
    EXPECT_FALSE(vm->showCloseButton());
    EXPECT_FALSE(vm->offersTrashChoice());
    ASSERT_EQ(vm->items().size(), 3);  // the unselected item left the list
    EXPECT_EQ(vm->phaseTitle(), QStringLiteral("Deleting files permanently\u2026"));
    vm->toggleItem(vm->items().at(0).id);  // nothing in this phase
    EXPECT_TRUE(vm->items().at(0).selected);
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));

    EXPECT_FALSE(offGuiThread);
    EXPECT_EQ(states(vm), (QList<VM::ItemState>{VM::ItemState::done, VM::ItemState::done, VM::ItemState::done}));
    EXPECT_TRUE(vm->isDoneAll());
    EXPECT_TRUE(vm->showCloseButton());
    EXPECT_EQ(vm->phaseTitle(), QStringLiteral("Permanent deletion complete"));
    EXPECT_EQ(vm->summaryText(),
              QStringLiteral("3 permanently deleted | ") + formatByteCount(freed[0] + freed[1] + freed[2]));
    EXPECT_EQ(sounds.played, QStringList{QStringLiteral("Submarine")});

    const auto gone = tw::test::removedEntries(before, tw::test::snapshot(R));
    EXPECT_EQ(gone, (std::set<QByteArray>{"home/ann/cache.db", "home/ann/junk", "home/ann/junk/a",
                                          "home/ann/junk/a/deep.log", "home/ann/junk/a/to-keep",
                                          "home/ann/reviewed-link"}));

    const QList<DeletionHistoryRecord> records = DeletionHistoryStore::load();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(vm->historyID(), records.front().id);
    EXPECT_EQ(records.front().module, BarModule::largeOldFiles);
    EXPECT_TRUE(records.front().permanentlyDelete);
    EXPECT_EQ(records.front().doneFiles,
              (FileSizeMap{{FileURL::fromPath(H + "/cache.db"), freed[0]}, {FileURL::fromPath(H + "/junk"), freed[1]},
                           {FileURL::fromPath(H + "/reviewed-link"), freed[2]}}));
    EXPECT_EQ(records.front().totalDoneBytes, freed[0] + freed[1] + freed[2]);
    EXPECT_TRUE(records.front().failedFiles.isEmpty());
    EXPECT_EQ(vm->doneURLs(), (QList<FileURL>{FileURL::fromPath(H + "/cache.db"), FileURL::fromPath(H + "/junk"),
                                              FileURL::fromPath(H + "/reviewed-link")}));
    vm->finish();  // a second call writes nothing
    EXPECT_EQ(DeletionHistoryStore::load().size(), 1);
}

TEST_F(DeletionSheetVM, CancelDuringTheSecondOfFiveItemsStopsBeforeTheThird) {
    QList<VM::DeletionItemInit> inits;
    for (int i = 1; i <= 5; ++i)
        inits << init(QFile::encodeName(tree.file(QStringLiteral("home/ann/f%1.txt").arg(i))), i * 10);
    auto vm = VM::create(BarModule::duplicateFinder, inits, true);
    QObject::connect(vm.get(), &VM::itemChanged, [&](int index) {
        if (index == 1 && vm->items().at(1).state == VM::ItemState::deleting)
            vm->cancelDeletion();
    });
    vm->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    EXPECT_EQ(states(vm), (QList<VM::ItemState>{VM::ItemState::done, VM::ItemState::done, VM::ItemState::pending,
                                                VM::ItemState::pending, VM::ItemState::pending}));
    EXPECT_TRUE(vm->isCancelling());
    EXPECT_FALSE(vm->isDoneAll());
    EXPECT_TRUE(exists(H + "/f3.txt") && exists(H + "/f4.txt") && exists(H + "/f5.txt"));
    const DeletionHistoryRecord record = DeletionHistoryStore::load().value(0);
    // Empty files: their removal gave the volume nothing back.
    EXPECT_EQ(record.doneFiles, (FileSizeMap{{FileURL::fromPath(H + "/f1.txt"), 0}, {FileURL::fromPath(H + "/f2.txt"), 0}}));
    EXPECT_EQ(sounds.played.size(), 1);
    EXPECT_EQ(vm->summaryText(), QStringLiteral("2 permanently deleted | 0.0 B"));
}

TEST_F(DeletionSheetVM, ARunCancelledBeforeItsFirstItemRecordsNothing) {
    auto vm = VM::create(BarModule::junkFiles, {init(QFile::encodeName(tree.file(QStringLiteral("home/ann/a"))), 1)}, true);
    vm->startDeletion();
    vm->cancelDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    EXPECT_EQ(states(vm), QList<VM::ItemState>{VM::ItemState::pending});
    EXPECT_FALSE(vm->historyID());
    EXPECT_TRUE(DeletionHistoryStore::load().isEmpty());
    EXPECT_EQ(sounds.played.size(), 1);
    EXPECT_TRUE(exists(H + "/a"));
}

TEST_F(DeletionSheetVM, EveryItemFailingIsRecordedWithItsReason) {
    tree.folder(QStringLiteral("home/ann/Documents"));
    tree.file(QStringLiteral("home/ann/was-file"));
    auto vm = VM::create(BarModule::junkFiles,
                         {init(H + "/Documents", 300), init(H + "/missing.txt", 20), init("relative/path", 1)}, true);
    vm->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    EXPECT_EQ(states(vm), (QList<VM::ItemState>{VM::ItemState::failed, VM::ItemState::failed, VM::ItemState::failed}));
    EXPECT_TRUE(vm->hasFailedItems());
    EXPECT_TRUE(vm->doneItems().isEmpty());
    EXPECT_TRUE(vm->items().at(0).failureReason.contains(QLatin1String("protected")));
    EXPECT_TRUE(vm->items().at(1).failureReason.contains(QLatin1String("no longer exists")));
    EXPECT_TRUE(exists(H + "/Documents"));
    const DeletionHistoryRecord record = DeletionHistoryStore::load().value(0);
    EXPECT_TRUE(record.doneFiles.isEmpty());
    EXPECT_EQ(record.totalDoneBytes, 0);
    // A relative path fails in the sheet but names no file URL for the history.
    EXPECT_TRUE(vm->items().at(2).failureReason.contains(QLatin1String("not absolute")));
    EXPECT_EQ(record.failedFiles.size(), 2);
    EXPECT_EQ(record.totalFailedBytes, 320);
    EXPECT_EQ(vm->summaryText(), QStringLiteral("0 permanently deleted | 0.0 B"));
}

namespace {

// A file no removal can take, for the life of the object: marked immutable
// where this process may, else (a process that is not root) held in a folder
// without write permission.
class Unremovable {
public:
    explicit Unremovable(const QByteArray& file) : folder_(file.left(file.lastIndexOf('/'))) {
        fd_ = ::open(file.constData(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
            flags_ = flags;
            flags |= FS_IMMUTABLE_FL;
            immutable_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (!immutable_ && ::geteuid() != 0)
            folderLocked_ = ::chmod(folder_.constData(), 0555) == 0;
    }
    ~Unremovable() {
        if (immutable_)
            ::ioctl(fd_, FS_IOC_SETFLAGS, &flags_);
        if (folderLocked_)
            ::chmod(folder_.constData(), 0755);
        if (fd_ >= 0)
            ::close(fd_);
    }
    Unremovable(const Unremovable&) = delete;
    Unremovable& operator=(const Unremovable&) = delete;
    bool holds() const { return immutable_ || folderLocked_; }

private:
    QByteArray folder_;
    int fd_ = -1;
    int flags_ = 0;
    bool immutable_ = false;
    bool folderLocked_ = false;
};

}  // namespace

// One file of a folder cannot be removed: the rest goes, and the folder is
// told as partly removed with what went; the summary and the history count
// the bytes that freed, and the folder stays failed with what is left of it.
TEST_F(DeletionSheetVM, AFolderRemovedOnlyInPartIsToldAndRecordedWithWhatItFreed) {
    for (const char* name : {"a.bin", "b.bin", "c.bin", "locked/d.bin"})
        tree.sizedFile(QStringLiteral("home/ann/Caches/gro\u00df/") + QLatin1String(name), 1 << 20);
    const QByteArray folder = H + "/Caches/gro\xc3\x9f";
    qint64 freed = 0;
    for (const char* name : {"/a.bin", "/b.bin", "/c.bin"})
        freed += platform::allocatedFileSize(folder + name);
    ASSERT_GE(freed, 3 << 20);
    std::optional<Unremovable> lock(std::in_place, folder + "/locked/d.bin");
    if (!lock->holds())
        GTEST_SKIP() << "no file can be made unremovable here";
    const qint64 size = 4 << 20;
    auto vm = VM::create(BarModule::junkFiles, {init(folder, size)}, true);
    vm->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));

    EXPECT_EQ(states(vm), QList<VM::ItemState>{VM::ItemState::failed});
    const QString reason = vm->items().at(0).failureReason;
    EXPECT_TRUE(reason.startsWith(QStringLiteral("Partly removed: 3 items inside it went, %1 freed.").arg(formatByteCount(freed))))
        << reason.toStdString();
    EXPECT_TRUE(reason.endsWith(QStringLiteral("Permission denied."))) << reason.toStdString();
    EXPECT_TRUE(exists(folder + "/locked/d.bin"));
    EXPECT_FALSE(exists(folder + "/a.bin") || exists(folder + "/b.bin") || exists(folder + "/c.bin"));
    EXPECT_EQ(vm->summaryText(), QStringLiteral("0 permanently deleted | ") + formatByteCount(freed));

    const DeletionHistoryRecord record = DeletionHistoryStore::load().value(0);
    EXPECT_TRUE(record.doneFiles.isEmpty());
    EXPECT_EQ(record.totalDoneBytes, freed);
    EXPECT_EQ(record.failedFiles, (FileSizeMap{{FileURL::fromPath(folder), size - freed}}));
    EXPECT_EQ(record.totalFailedBytes, size - freed);
    // A run that freed bytes is one the history shows.
    EXPECT_EQ(DeletionHistoryVM::shownRecords(DeletionHistoryStore::load()).size(), 1);

    // The rest removed by hand and found gone later: that went by another
    // hand, so the folder stays failed with what is left of it, in the
    // sheet and the record alike.
    lock.reset();
    ASSERT_EQ(::unlink((folder + "/locked/d.bin").constData()), 0);
    ASSERT_EQ(::rmdir((folder + "/locked").constData()), 0);
    ASSERT_EQ(::rmdir(folder.constData()), 0);
    int applied = 0;
    QObject::connect(vm.get(), &VM::recheckApplied, [&] { ++applied; });
    vm->recheckFailedItems();
    ASSERT_TRUE(pumpUntil([&] { return applied == 1; }));
    EXPECT_EQ(states(vm), QList<VM::ItemState>{VM::ItemState::failed});
    EXPECT_EQ(vm->summaryText(), QStringLiteral("0 permanently deleted | ") + formatByteCount(freed));
    DeletionHistoryStore::waitForWrites();
    EXPECT_EQ(DeletionHistoryStore::load().value(0), record);
}

// Hard-linked snapshot backups (cp -al): a 1 MiB file with a second name
// outside the selection, and a folder of three such files. Removed for good
// they give the volume back only the folder's own block: the summary and the
// history count that, not their sizes. A plain file beside them counts the
// blocks it had.
TEST_F(DeletionSheetVM, HardLinkedItemsCountWhatTheVolumeGotBack) {
    tree.sizedFile(QStringLiteral("home/ann/Backups/Fotos \u00e9t\u00e9.raw"), 1 << 20);
    tree.hardlink(QStringLiteral("home/ann/Snapshot/Fotos \u00e9t\u00e9.raw"), QStringLiteral("home/ann/Backups/Fotos \u00e9t\u00e9.raw"));
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
        tree.sizedFile(QStringLiteral("home/ann/Backups/daily.1/") + QLatin1String(name), 1 << 20);
        tree.hardlink(QStringLiteral("home/ann/Snapshot/daily/") + QLatin1String(name),
                      QStringLiteral("home/ann/Backups/daily.1/") + QLatin1String(name));
    }
    const QByteArray plain = QFile::encodeName(tree.sizedFile(QStringLiteral("home/ann/plain.log"), 100));
    const qint64 plainBlocks = platform::allocatedFileSize(plain);
    const QByteArray file = H + "/Backups/Fotos \xc3\xa9t\xc3\xa9.raw";
    const QByteArray folder = H + "/Backups/daily.1";
    struct stat folderSt {};
    ASSERT_EQ(::lstat(folder.constData(), &folderSt), 0);
    const qint64 folderBlock = static_cast<qint64>(folderSt.st_blocks) * 512;
    const auto before = tw::test::snapshot(QFile::encodeName(tree.root()));

    auto vm = VM::create(BarModule::largeOldFiles,
                         {init(file, 1 << 20), init(folder, (3 << 20) + folderBlock), init(plain, 100)}, true);
    vm->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    EXPECT_EQ(states(vm), (QList<VM::ItemState>{VM::ItemState::done, VM::ItemState::done, VM::ItemState::done}));
    EXPECT_EQ(vm->summaryText(), QStringLiteral("3 permanently deleted | ") + formatByteCount(folderBlock + plainBlocks));
    const DeletionHistoryRecord record = DeletionHistoryStore::load().value(0);
    EXPECT_EQ(record.totalDoneBytes, folderBlock + plainBlocks);
    EXPECT_EQ(record.doneFiles, (FileSizeMap{{FileURL::fromPath(file), 0},
                                             {FileURL::fromPath(folder), folderBlock},
                                             {FileURL::fromPath(plain), plainBlocks}}));
    // Only the chosen names went; the other names keep the data.
    const auto gone = tw::test::removedEntries(before, tw::test::snapshot(QFile::encodeName(tree.root())));
    EXPECT_EQ(gone, (std::set<QByteArray>{"home/ann/Backups/Fotos \xc3\xa9t\xc3\xa9.raw", "home/ann/Backups/daily.1",
                                          "home/ann/Backups/daily.1/a.bin", "home/ann/Backups/daily.1/b.bin",
                                          "home/ann/Backups/daily.1/c.bin", "home/ann/plain.log"}));
    EXPECT_EQ(QFileInfo(home + QStringLiteral("/Snapshot/daily/c.bin")).size(), 1 << 20);
}

TEST_F(DeletionSheetVM, AnItemThatChangedKindAfterReviewIsNotTouched) {
    tree.folder(QStringLiteral("home/ann/cache"));
    auto vm = VM::create(BarModule::junkFiles, {init(H + "/cache", 1)}, true);
    ASSERT_TRUE(pumpUntil([&] { return vm->isReviewRead(); }));
    // Swapped for a link to a folder outside after the review.
    ASSERT_EQ(::rmdir((H + "/cache").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(tree.path(QStringLiteral("outside/keep"))).constData(), (H + "/cache").constData()),
              0);
    vm->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    EXPECT_EQ(states(vm), QList<VM::ItemState>{VM::ItemState::failed});
    EXPECT_TRUE(exists(H + "/cache"));
    EXPECT_TRUE(exists(QFile::encodeName(tree.path(QStringLiteral("outside/keep/important.txt")))));
}

TEST_F(DeletionSheetVM, AFolderOnTheWaySwappedForALinkAfterReviewLeadsNowhere) {
    // Reviewed: "cache/old" and "cache/log.txt". Then "cache" is moved away
    // and a link to the person's projects put in its place, which hold an
    // "old" folder and a "log.txt" of the same kinds.
    tree.file(QStringLiteral("home/ann/cache/old/blob"));
    tree.file(QStringLiteral("home/ann/cache/log.txt"));
    tree.file(QStringLiteral("home/ann/Projects/old/thesis.tex"), "precious");
    tree.file(QStringLiteral("home/ann/Projects/log.txt"), "precious");
    auto vm = VM::create(BarModule::junkFiles, {init(H + "/cache/old", 1), init(H + "/cache/log.txt", 1)}, true);
    ASSERT_TRUE(pumpUntil([&] { return vm->isReviewRead(); }));
    ASSERT_EQ(::rename((H + "/cache").constData(), (H + "/moved-cache").constData()), 0);
    ASSERT_EQ(::symlink((H + "/Projects").constData(), (H + "/cache").constData()), 0);
    const QByteArray R = QFile::encodeName(tree.root());
    const auto before = tw::test::snapshot(R);

    vm->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    EXPECT_EQ(states(vm), (QList<VM::ItemState>{VM::ItemState::failed, VM::ItemState::failed}));
    EXPECT_TRUE(vm->items().at(0).failureReason.contains(QLatin1String("changed"))) << vm->items().at(0).failureReason.toStdString();
    EXPECT_EQ(tw::test::snapshot(R), before);
}

TEST_F(DeletionSheetVM, AnItemReplacedByAnotherOfTheSameNameAfterReviewIsRefused) {
    // A folder and a file reviewed, then each swapped for a new object of the
    // same name and kind: whatever the module, and for the Trash as for
    // permanent removal, nothing of the newcomers or the originals goes.
    const QByteArray R = QFile::encodeName(tree.root());
    int round = 0;
    for (const bool permanently : {true, false}) {
        for (const BarModule module : {BarModule::junkFiles, BarModule::spaceAnalyzer, BarModule::leftovers}) {
            const QString base = QStringLiteral("home/ann/r%1/").arg(++round);
            const QByteArray B = QFile::encodeName(tree.path(base));
            tree.file(base + QStringLiteral("Grüße/old.bin"), "old");
            tree.file(base + QStringLiteral("notes.txt"), "old");
            auto vm = VM::create(module, {init(B + "/Grüße", 3), init(B + "/notes.txt", 3)}, true);
            vm->setPermanentlyDelete(permanently);
            ASSERT_TRUE(pumpUntil([&] { return vm->isReviewRead(); }));
            ASSERT_EQ(::rename((B + "/Grüße").constData(), (B + "/kept-folder").constData()), 0);
            ASSERT_EQ(::rename((B + "/notes.txt").constData(), (B + "/kept-notes.txt").constData()), 0);
            tree.file(base + QStringLiteral("Grüße/new-work.tex"), "precious");
            tree.file(base + QStringLiteral("notes.txt"), "precious");
            const auto before = tw::test::snapshot(R);

            vm->startDeletion();
            ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
            EXPECT_EQ(states(vm), (QList<VM::ItemState>{VM::ItemState::failed, VM::ItemState::failed}));
            for (const VM::Item& item : vm->items())
                EXPECT_EQ(item.failureReason, QStringLiteral("The item changed after it was reviewed."));
            EXPECT_EQ(tw::test::snapshot(R), before) << module.rawValue().toStdString() << permanently;
            EXPECT_EQ(vm->summaryText(),
                      QStringLiteral("0 ") + (permanently ? QStringLiteral("permanently deleted") : QStringLiteral("moved to Trash")) +
                          QStringLiteral(" | 0.0 B"));
        }
    }
}

TEST_F(DeletionSheetVM, SizesTheModuleDidNotKnowAreMeasuredBeforeAnyRemoval) {
    tree.sizedFile(QStringLiteral("home/ann/Ordner/a.bin"), 20000);
    tree.sizedFile(QStringLiteral("home/ann/Ordner/sub/b.bin"), 9000);
    tree.sizedFile(QStringLiteral("home/ann/Grüße.log"), 5000);
    tree.file(QStringLiteral("home/ann/known.txt"), "x");
    const std::optional<qint64> folder = folderSizeWithDu(H + "/Ordner");
    ASSERT_TRUE(folder);
    const qint64 file = platform::allocatedFileSize(H + "/Grüße.log");
    ASSERT_GT(file, 0);
    const qint64 freed = tw::test::blocksFreedBy(H + "/Ordner") + tw::test::blocksFreedBy(H + "/Grüße.log") +
                         tw::test::blocksFreedBy(H + "/known.txt");
    QList<VM::DeletionItemInit> inits{init(H + "/Ordner", 0), init(H + "/Grüße.log", 0), init(H + "/known.txt", 7)};
    inits[0].sizeToMeasure = true;
    inits[1].sizeToMeasure = true;

    // Started before the review read answers: the sizes still come first, so
    // the history counts what was there.
    auto vm = VM::create(BarModule::spaceAnalyzer, inits, true);
    EXPECT_FALSE(vm->items().at(0).sizeKnown);
    EXPECT_TRUE(vm->items().at(2).sizeKnown);
    EXPECT_EQ(vm->summaryText(), QStringLiteral("3 selected | \u2026"));
    vm->toggleItem(vm->items().at(0).id);
    vm->toggleItem(vm->items().at(1).id);
    EXPECT_EQ(vm->summaryText(), QStringLiteral("1 selected | 7.0 B"));  // only known sizes counted
    vm->toggleItem(vm->items().at(0).id);
    vm->toggleItem(vm->items().at(1).id);
    vm->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    EXPECT_EQ(states(vm), (QList<VM::ItemState>{VM::ItemState::done, VM::ItemState::done, VM::ItemState::done}));
    EXPECT_EQ(vm->items().at(0).size, *folder);
    EXPECT_EQ(vm->items().at(1).size, file);
    EXPECT_EQ(vm->items().at(2).size, 7);
    // Removed, they count what the volume got back.
    EXPECT_EQ(vm->summaryText(), QStringLiteral("3 permanently deleted | ") + formatByteCount(freed));
    const QList<DeletionHistoryRecord> records = DeletionHistoryStore::load();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records.front().totalDoneBytes, freed);
}

// Failed items the person then removes by hand (or whose folder becomes a
// file) are found gone by a re-check: they went by another hand, so they
// stay failed, say so and are not checked again; the record is not changed.
TEST_F(DeletionSheetVM, AFailedItemFoundGoneStaysFailedAndTheRecordStays) {
    tw::test::RefusingTrash trash;
    platform::Trash::setCurrent(&trash);
    const QByteArray a = QFile::encodeName(tree.file(QStringLiteral("home/ann/a.txt")));
    const QByteArray inFolder = QFile::encodeName(tree.file(QStringLiteral("home/ann/folder/b.txt")));
    tree.symlink(QStringLiteral("home/ann/dangling"), tree.path(QStringLiteral("nowhere")));
    const QByteArray dangling = H + "/dangling";
    const QByteArray ok = QFile::encodeName(tree.file(QStringLiteral("home/ann/ok.txt")));
    trash.refuse = {a, inFolder, dangling};
    auto vm = VM::create(BarModule::downloads, {init(a, 7), init(inFolder, 8), init(dangling, 9), init(ok, 1)}, false);
    vm->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    ASSERT_EQ(states(vm), (QList<VM::ItemState>{VM::ItemState::failed, VM::ItemState::failed, VM::ItemState::failed,
                                                VM::ItemState::done}));
    EXPECT_EQ(vm->phaseTitle(), QStringLiteral("Moved to Trash"));
    EXPECT_EQ(vm->summaryText(), QStringLiteral("1 moved to Trash | 1.0 B"));

    // The record is written on the history's writer: read the stored bytes
    // only once its writes are done.
    auto stored = [&] {
        DeletionHistoryStore::waitForWrites();
        return history.group.dataValue(QLatin1String(DeletionHistoryStore::key)).value_or(QByteArray());
    };
    // Nothing changed yet: a re-check leaves every failed item failed.
    const QByteArray storedBefore = stored();
    ASSERT_FALSE(storedBefore.isEmpty());
    int applied = 0;
    QObject::connect(vm.get(), &VM::recheckApplied, [&] { ++applied; });
    vm->recheckFailedItems();
    ASSERT_TRUE(pumpUntil([&] { return applied == 1; }));
    EXPECT_EQ(vm->doneItems().size(), 1);

    // The person removes a.txt and replaces the folder by a file (so the
    // item's folder is "not a directory"); the dangling link stays.
    ::unlink(a.constData());
    ::unlink(inFolder.constData());
    ::rmdir((H + "/folder").constData());
    ::close(::open((H + "/folder").constData(), O_CREAT | O_WRONLY, 0644));
    vm->recheckFailedItems();
    ASSERT_TRUE(pumpUntil([&] { return applied == 2; }));
    EXPECT_EQ(states(vm), (QList<VM::ItemState>{VM::ItemState::failed, VM::ItemState::failed, VM::ItemState::failed,
                                                VM::ItemState::done}));
    EXPECT_TRUE(vm->items().at(0).goneElsewhere);
    EXPECT_TRUE(vm->items().at(1).goneElsewhere);
    EXPECT_FALSE(vm->items().at(2).goneElsewhere);
    EXPECT_TRUE(vm->items().at(0).failureReason.startsWith(QStringLiteral("Permission denied. Since then another "
                                                                          "program moved or deleted it")))
        << vm->items().at(0).failureReason.toStdString();
    EXPECT_EQ(vm->summaryText(), QStringLiteral("1 moved to Trash | 1.0 B"));
    EXPECT_EQ(vm->doneItems().size(), 1);
    EXPECT_TRUE(vm->hasFailedItemsToCheck());  // the dangling link is still there
    EXPECT_EQ(stored(), storedBefore);

    // A second re-check looks at the link alone; nothing is written.
    QList<QByteArray> checked;
    vm->recheckFailedItems();
    ASSERT_TRUE(pumpUntil([&] { return applied == 3; }));
    EXPECT_EQ(stored(), storedBefore);
    vm->checkItemDeleted(vm->items().at(0).id);  // found gone: not checked again
    vm->checkItemDeleted(vm->items().at(3).id);  // done: nothing to check
    platform::MainThread::drain();
    EXPECT_EQ(applied, 3);
    ::unlink(dangling.constData());
    vm->recheckFailedItems();
    ASSERT_TRUE(pumpUntil([&] { return applied == 4; }));
    EXPECT_FALSE(vm->hasFailedItemsToCheck());
    EXPECT_EQ(vm->doneItems().size(), 1);
    EXPECT_EQ(stored(), storedBefore);
}

TEST_F(DeletionSheetVM, TrashCollisionsThroughTheSheet) {
    const QByteArray one = QFile::encodeName(tree.file(QStringLiteral("home/ann/one/report.pdf"), "1"));
    const QByteArray two = QFile::encodeName(tree.file(QStringLiteral("home/ann/two/report.pdf"), "2"));
    tree.file(QStringLiteral("home/ann/.Trash/report.pdf"), "0");
    auto vm = VM::create(BarModule::downloads, {init(one, 1), init(two, 1)}, false);
    vm->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    EXPECT_EQ(states(vm), (QList<VM::ItemState>{VM::ItemState::done, VM::ItemState::done}));
    EXPECT_TRUE(exists(H + "/.Trash/report.pdf"));
    EXPECT_TRUE(exists(H + "/.Trash/report 2.pdf"));
    EXPECT_TRUE(exists(H + "/.Trash/report 3.pdf"));
    EXPECT_FALSE(DeletionHistoryStore::load().value(0).permanentlyDelete);
}

TEST_F(DeletionSheetVM, ARunOutlivesThePageThatDroppedIt) {
    auto vm = VM::create(BarModule::screenshots, {init(QFile::encodeName(tree.file(QStringLiteral("home/ann/s.png"))), 3)},
                         true);
    std::weak_ptr<VM> weak = vm;
    vm->startDeletion();
    vm.reset();
    EXPECT_FALSE(weak.expired());
    ASSERT_TRUE(pumpUntil([&] { return !DeletionHistoryStore::load().isEmpty(); }));
    EXPECT_FALSE(exists(H + "/s.png"));
    ASSERT_TRUE(pumpUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return weak.expired();
    }));
}

TEST_F(DeletionSheetVM, CancelStopsTheRemovalOfOneLargeFolderBetweenItsEntries) {
    // One cache folder of many subfolders: the person cancels while it is
    // being emptied, and the walk stops there instead of running to its end.
    for (int i = 0; i < 40; ++i)
        tree.file(QStringLiteral("home/ann/Caches/big/part%1/chunk.bin").arg(i, 2, 10, QLatin1Char('0')), "x");
    const QByteArray big = H + "/Caches/big";
    std::atomic<bool> listed{false}, go{false};
    std::atomic<int> folders{0};
    ItemRemoval::setListedHookForTesting([&](const QByteArray&) {
        ++folders;
        listed = true;
        while (!go)
            QThread::yieldCurrentThread();
    });
    auto vm = VM::create(BarModule::junkFiles, {init(big, 40)}, true);
    vm->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return listed.load(); }));
    vm->cancelDeletion();
    go = true;
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    ItemRemoval::setListedHookForTesting({});
    EXPECT_LE(folders.load(), 2);  // the folder itself, and at most the subfolder under way
    EXPECT_EQ(states(vm), QList<VM::ItemState>{VM::ItemState::failed});
    EXPECT_TRUE(exists(big));
    EXPECT_TRUE(exists(H + "/Caches/big/part39/chunk.bin"));
    EXPECT_FALSE(vm->isDoneAll());
}

TEST_F(DeletionSheetVM, AtQuitTheRunStopsAfterTheCurrentItem) {
    QList<VM::DeletionItemInit> inits;
    for (int i = 1; i <= 3; ++i)
        inits << init(QFile::encodeName(tree.file(QStringLiteral("home/ann/q%1/inner.txt").arg(i))).chopped(10), 1);
    // The first removal holds inside its walk until the test lets it go.
    std::atomic<bool> started{false}, release{false};
    ItemRemoval::setListedHookForTesting([&](const QByteArray&) {
        started = true;
        while (!release)
            QThread::yieldCurrentThread();
    });
    auto vm = VM::create(BarModule::junkFiles, inits, true);
    vm->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return started.load(); }));
    release = true;
    ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    ItemRemoval::setListedHookForTesting({});
    // Handled at once, without the event loop: the current item completed.
    EXPECT_EQ(vm->phase(), VM::Phase::finished);
    EXPECT_EQ(states(vm), (QList<VM::ItemState>{VM::ItemState::done, VM::ItemState::pending, VM::ItemState::pending}));
    EXPECT_TRUE(exists(H + "/q2/inner.txt"));
    EXPECT_EQ(DeletionHistoryStore::load().value(0).doneFiles.size(), 1);
    EXPECT_TRUE(sounds.played.isEmpty());
}

TEST_F(DeletionSheetVM, ClosingTheSheetNeverWaitsForAReviewHeldOnASlowDisk) {
    const QByteArray path = QFile::encodeName(tree.file(QStringLiteral("home/ann/far/report.pdf")));
    // The review read of the item hangs, as on a dead network volume, until
    // the test lets it go (or a generous limit passes).
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false, hookDone = false, heldToTheLimit = false;
    ItemRemoval::setReviewHookForTesting([&](const QByteArray&) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        heldToTheLimit = !changed.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
        hookDone = true;
        changed.notify_all();
    });
    auto vm = VM::create(BarModule::largeOldFiles, {init(path, 1)}, true);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered; }));
    }
    std::weak_ptr<VM> weak = vm;
    vm.reset();  // the page closes the sheet
    const bool gone = pumpUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return weak.expired();
    });
    bool stillHeld = false;
    {
        std::unique_lock lock(mutex);
        stillHeld = !hookDone;
        released = true;
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return hookDone; }));
    }
    ItemRemoval::setReviewHookForTesting({});
    EXPECT_TRUE(gone);
    // The model went away while its read still hung: the GUI thread never waited for it.
    EXPECT_TRUE(stillHeld);
    EXPECT_FALSE(heldToTheLimit);
    // The read's late answer reaches nothing that is gone.
    platform::MainThread::drain();
    EXPECT_TRUE(exists(path));
}

// A closed sheet's review stops at the next item rather than reading the
// rest of a long list: at quit it would run on past the wait into the
// process's teardown.
TEST_F(DeletionSheetVM, AClosedSheetsReviewStopsAtTheNextItem) {
    QList<VM::DeletionItemInit> inits;
    for (int i = 0; i < 200; ++i)
        inits << init(QFile::encodeName(tree.file(QStringLiteral("home/ann/many/\uD30C\uC77C %1").arg(i))), 1);
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int reviewed = 0;
    ItemRemoval::setReviewHookForTesting([&](const QByteArray&) {
        std::unique_lock lock(mutex);
        ++reviewed;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    });
    auto vm = VM::create(BarModule::largeOldFiles, inits, true);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return reviewed == 1; }));
    }
    std::weak_ptr<VM> weak = vm;
    vm.reset();
    EXPECT_TRUE(pumpUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return weak.expired();
    }));
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    ASSERT_TRUE(platform::waitForDetachedJobs(60));
    ItemRemoval::setReviewHookForTesting({});
    EXPECT_EQ(reviewed, 1);
    for (const VM::DeletionItemInit& item : inits)
        EXPECT_TRUE(exists(item.url.path()));
}

}  // namespace

// The counts and sums the sheet shows are kept as items change; after every
// change they must equal a count over the whole list.
TEST_F(DeletionSheetVM, TotalsKeptAsItemsChangeEqualAFullCount) {
    tw::test::RefusingTrash trash;
    platform::Trash::setCurrent(&trash);
    std::mt19937 random(33);
    QList<VM::DeletionItemInit> inits;
    QList<QByteArray> refused;
    for (int i = 0; i < 300; ++i) {
        const QByteArray path =
            QFile::encodeName(tree.file(QStringLiteral("home/ann/묶음 %1/파일 %2.txt").arg(i % 7).arg(i), "data"));
        inits << init(path, i * 3 + 1);
        inits.last().sizeToMeasure = random() % 5 == 0;
        if (random() % 4 == 0) {
            trash.refuse.insert(path);
            refused << path;
        }
    }
    const auto before = tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside"))));
    auto vm = VM::create(BarModule::downloads, inits, false);

    int checks = 0;
    auto check = [&] {
        ++checks;
        qsizetype count = 0, failed = 0, toCheck = 0, deleting = 0;
        qint64 bytes = 0;
        bool known = true, allKnown = true;
        for (const VM::Item& item : vm->items()) {
            const bool counted = vm->phase() == VM::Phase::review     ? item.selected
                                 : vm->phase() == VM::Phase::removing ? true
                                                                      : item.state == VM::ItemState::done;
            if (counted) {
                ++count;
                bytes += item.size;
                known = known && item.sizeKnown;
            }
            allKnown = allKnown && item.sizeKnown;
            failed += item.state == VM::ItemState::failed;
            toCheck += item.state == VM::ItemState::failed && !item.goneElsewhere;
            deleting += item.state == VM::ItemState::deleting;
        }
        ASSERT_EQ(vm->countedTotals(), (QPair<qsizetype, qint64>{count, bytes})) << checks;
        ASSERT_EQ(vm->countedSizesKnown(), known) << checks;
        ASSERT_EQ(vm->areSizesKnown(), allKnown) << checks;
        ASSERT_EQ(vm->hasFailedItems(), failed > 0) << checks;
        ASSERT_EQ(vm->hasFailedItemsToCheck(), toCheck > 0) << checks;
        ASSERT_EQ(vm->isRemovingAnItem(), deleting > 0) << checks;
        ASSERT_EQ(vm->countedItems().size(), count) << checks;
    };
    QObject::connect(vm.get(), &VM::itemChanged, check);
    QObject::connect(vm.get(), &VM::itemsChanged, check);
    check();
    for (int i = 0; i < 120; ++i)  // some unticked, some ticked again
        vm->toggleItem(vm->items().at(random() % vm->items().size()).id);
    ASSERT_TRUE(pumpUntil([&] { return vm->isReviewRead() && vm->areSizesKnown(); }));
    check();
    const qsizetype selected = vm->countedTotals().first;
    vm->startDeletion();
    check();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    check();
    ASSERT_EQ(vm->items().size(), selected);
    const qsizetype failedAtEnd = std::count_if(vm->items().cbegin(), vm->items().cend(),
                                                [](const VM::Item& i) { return i.state == VM::ItemState::failed; });
    ASSERT_GT(failedAtEnd, 1);
    ASSERT_GT(vm->doneItems().size(), 100);

    // Failed items removed by the person are found gone by a re-check, in
    // one batch, and stay failed: removed by another hand.
    const qsizetype doneAtEnd = vm->doneItems().size();
    for (const QByteArray& path : refused)
        ::unlink(path.constData());
    int applied = 0;
    QObject::connect(vm.get(), &VM::recheckApplied, [&] { ++applied; });
    vm->recheckFailedItems();
    ASSERT_TRUE(pumpUntil([&] { return applied == 1; }));
    check();
    EXPECT_EQ(vm->doneItems().size(), doneAtEnd);
    EXPECT_TRUE(vm->hasFailedItems());
    EXPECT_FALSE(vm->hasFailedItemsToCheck());
    DeletionHistoryStore::waitForWrites();
    const DeletionHistoryRecord record = DeletionHistoryStore::load().value(0);
    EXPECT_EQ(record.totalDoneBytes, vm->countedTotals().second);
    EXPECT_EQ(record.failedFiles.size(), failedAtEnd);
    EXPECT_EQ(tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside")))), before);
}

// A long list is removed without a round trip to the GUI thread per item; a
// cancel stops it before the next item, and what is shown done is exactly
// what is gone.
TEST_F(DeletionSheetVM, ALongRunCancelledStopsBeforeTheNextItemAndShowsWhatIsGone) {
    QList<VM::DeletionItemInit> inits;
    for (int i = 0; i < 400; ++i)
        inits << init(QFile::encodeName(tree.file(QStringLiteral("home/ann/긴 목록/%1.txt").arg(i))), 2);
    const auto before = tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside"))));
    auto vm = VM::create(BarModule::junkFiles, inits, true);
    QObject::connect(vm.get(), &VM::itemChanged, [&](int index) {
        if (index >= 100)
            vm->cancelDeletion();
    });
    vm->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    EXPECT_FALSE(vm->isDoneAll());
    const QList<VM::ItemState> shown = states(vm);
    const qsizetype done = vm->doneItems().size();
    ASSERT_GE(done, 100);
    ASSERT_LT(done, 400);
    for (int i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown.at(i), i < done ? VM::ItemState::done : VM::ItemState::pending) << i;
        EXPECT_EQ(exists(vm->items().at(i).url.path()), i >= done) << i;
    }
    EXPECT_EQ(DeletionHistoryStore::load().value(0).doneFiles.size(), done);
    // Empty files: their removal gave the volume nothing back.
    EXPECT_EQ(vm->summaryText(), QStringLiteral("%1 permanently deleted | ").arg(done) + formatByteCount(0));
    EXPECT_EQ(tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside")))), before);
}

// Results that pile up while the GUI thread is busy are published over
// several turns, in order, and the run ends only once all of them are in:
// what is shown done is exactly what is gone, and nothing else is touched.
TEST_F(DeletionSheetVM, ResultsThatPileUpArePublishedOverSeveralTurnsInOrder) {
    QList<VM::DeletionItemInit> inits;
    QList<QByteArray> paths;
    for (int i = 0; i < 1500; ++i) {
        paths << QFile::encodeName(tree.file(QStringLiteral("home/ann/쌓인 결과/%1.txt").arg(i)));
        inits << init(paths.last(), 2);
    }
    const QByteArray beside = QFile::encodeName(tree.file(QStringLiteral("home/ann/쌓인 결과 옆.txt")));
    const auto before = tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside"))));
    auto vm = VM::create(BarModule::junkFiles, inits, true);
    ASSERT_TRUE(pumpUntil([&] { return vm->isReviewRead(); }));
    // Each published item costs a little, as a row's redraw does.
    int turn = 0;
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, [&] { ++turn; });
    turns.start(0);
    QList<int> turnOf, order;
    QObject::connect(vm.get(), &VM::itemChanged, [&](int index) {
        if (vm->items().at(index).state != VM::ItemState::done)
            return;
        order << index;
        turnOf << turn;
        QElapsedTimer busy;
        busy.start();
        while (busy.nsecsElapsed() < 20'000) {
        }
    });
    vm->startDeletion();
    // The GUI thread stays away while the worker removes everything.
    QElapsedTimer waited;
    waited.start();
    while (std::any_of(paths.cbegin(), paths.cend(), exists) && waited.elapsed() < 60'000)
        QThread::yieldCurrentThread();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    ASSERT_EQ(order.size(), paths.size());
    for (int i = 0; i < order.size(); ++i) {
        ASSERT_EQ(order.at(i), i);
        ASSERT_EQ(vm->items().at(i).url.path(), paths.at(i));
    }
    EXPECT_GT(turnOf.last(), turnOf.first());
    EXPECT_EQ(vm->doneItems().size(), paths.size());
    EXPECT_TRUE(vm->isDoneAll());
    EXPECT_TRUE(exists(beside));
    EXPECT_EQ(tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside")))), before);
}

namespace {

// A file made from raw bytes (names that are not UTF-8 included).
QByteArray rawFile(const QByteArray& folder, const QByteArray& name, const QByteArray& contents) {
    ::mkdir(folder.constData(), 0755);
    const QByteArray path = folder + '/' + name;
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    EXPECT_GE(fd, 0) << path.constData();
    EXPECT_EQ(::write(fd, contents.constData(), contents.size()), contents.size());
    ::close(fd);
    return path;
}

}  // namespace

// A long list handed over is made on the worker: the model shows its waiting
// state until the list is in, then the very items, order, totals, kinds and
// measured sizes of the list made at once.
TEST_F(DeletionSheetVM, AListMadeOnTheWorkerEqualsTheListMadeAtOnce) {
    QList<VM::DeletionItemInit> inits;
    const QByteArray odd[] = {"한글 파일", "new\nline", "latin1-\xe9\xff", "plain"};
    for (int i = 0; i < 3000; ++i) {
        const QByteArray folder = H + "/목록 " + QByteArray::number(i % 9);
        const QByteArray path = rawFile(folder, odd[i % 4] + ' ' + QByteArray::number(i), "bytes");
        inits << VM::DeletionItemInit{FileURL::fromPath(path), QFile::decodeName(odd[i % 4]), QFile::decodeName(path),
                                      i % 97};
        inits.last().sizeToMeasure = i % 11 == 0;
        if (i % 250 == 0)  // the same item again, written otherwise: kept once
            inits << VM::DeletionItemInit{FileURL::fromPath(folder + "//./" + path.mid(folder.size() + 1)),
                                          QStringLiteral("again"), QString(), 1};
    }
    tree.folder(QStringLiteral("home/ann/a folder/inside"));
    inits << init(H + "/a folder", 5);
    tree.symlink(QStringLiteral("home/ann/to-outside"), tree.path(QStringLiteral("outside/keep")));
    inits << init(H + "/to-outside", 1);
    inits << init(H + "/never-there", 2);

    auto direct = VM::create(BarModule::junkFiles, inits, true);
    auto later = VM::createOnWorker(BarModule::junkFiles, inits, true);
    // Nothing in yet, and nothing to delete.
    EXPECT_FALSE(later->isListReady());
    EXPECT_TRUE(later->items().isEmpty());
    EXPECT_EQ(later->summaryText(), QStringLiteral("\u2026"));
    EXPECT_FALSE(later->areSizesKnown());
    later->startDeletion();
    EXPECT_EQ(later->phase(), VM::Phase::review);

    QStringList signals_;
    QObject::connect(later.get(), &VM::itemsReset, [&] { signals_ << QStringLiteral("reset %1").arg(later->items().size()); });
    QObject::connect(later.get(), &VM::listReady, [&] { signals_ << QStringLiteral("ready"); });
    ASSERT_TRUE(pumpUntil([&] { return later->isListReady(); }));
    EXPECT_EQ(signals_, (QStringList{QStringLiteral("reset 3003"), QStringLiteral("ready")}));
    auto same = [&] {
        ASSERT_EQ(later->items().size(), direct->items().size());
        for (qsizetype i = 0; i < direct->items().size(); ++i) {
            const VM::Item& a = direct->items().at(i);
            const VM::Item& b = later->items().at(i);
            ASSERT_EQ(b.url, a.url) << i;
            ASSERT_EQ(b.name, a.name) << i;
            ASSERT_EQ(b.path, a.path) << i;
            ASSERT_EQ(b.size, a.size) << i;
            ASSERT_EQ(b.sizeKnown, a.sizeKnown) << i;
            ASSERT_EQ(b.selected, a.selected) << i;
            ASSERT_EQ(b.state, a.state) << i;
            ASSERT_EQ(b.iconFacts.has_value(), a.iconFacts.has_value()) << i;
            if (a.iconFacts)
                ASSERT_EQ(b.iconFacts->kind, a.iconFacts->kind) << i;
        }
        EXPECT_EQ(later->countedTotals(), direct->countedTotals());
        EXPECT_EQ(later->countedSizesKnown(), direct->countedSizesKnown());
        EXPECT_EQ(later->summaryText(), direct->summaryText());
    };
    same();
    EXPECT_EQ(later->items().size(), 3000 + 3);
    // Two reviews of 3,003 items: over 20 s in a sanitized build at load.
    ASSERT_TRUE(pumpUntil(
        [&] {
            return direct->isReviewRead() && direct->areSizesKnown() && later->isReviewRead() &&
                   later->areSizesKnown();
        },
        120000));
    same();
    // A toggle finds the item by its id in either.
    later->toggleItem(later->items().at(1234).id);
    direct->toggleItem(direct->items().at(1234).id);
    same();
}

// The display order is kept as the items change (made on the worker with the
// list and with measured sizes, carried over when the run starts and split
// when it ends); at every step it must equal a full stable sort of the items:
// by size, largest first; after the run failed first and done last. The list
// is long enough for the review's facts to go in over several turns.
TEST_F(DeletionSheetVM, TheDisplayOrderKeptAsItemsChangeEqualsAFullSort) {
    tw::test::RefusingTrash trash;
    platform::Trash::setCurrent(&trash);
    QList<VM::DeletionItemInit> inits;
    QList<QByteArray> real, refused;
    for (int i = 0; i < 9000; ++i) {
        QByteArray path;
        if (i % 15 == 0) {
            path = rawFile(H + "/순서 " + QByteArray::number(i % 4), "파일 " + QByteArray::number(i) +
                                                                       (i % 45 ? "" : "\n\xff"),
                           "data");
            real << path;
            if (i % 60 == 0) {
                trash.refuse.insert(path);
                refused << path;
            }
        } else {
            path = H + "/gone/" + QByteArray::number(i);  // fails: not there
        }
        inits << init(path, (i * 37) % 500);  // many equal sizes: ties keep the list order
        inits.last().sizeToMeasure = i % 7 == 0;
    }
    const auto outside = tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside"))));
    auto vm = VM::createOnWorker(BarModule::downloads, inits, false);
    auto byHand = [&] { return sortedByHand(vm); };
    QStringList signals_;
    QObject::connect(vm.get(), &VM::reviewRead, [&] { signals_ << QStringLiteral("read"); });
    QObject::connect(vm.get(), &VM::sizesMeasured, [&] { signals_ << QStringLiteral("measured"); });
    ASSERT_TRUE(pumpUntil([&] { return vm->isListReady(); }));
    EXPECT_EQ(vm->displayOrder(), byHand());
    ASSERT_TRUE(pumpUntil([&] { return vm->isReviewRead() && vm->areSizesKnown(); }));
    EXPECT_EQ(signals_, (QStringList{QStringLiteral("read"), QStringLiteral("measured")}));
    for (const VM::Item& item : vm->items())
        ASSERT_TRUE(item.iconFacts.has_value()) << item.url.path().constData();
    EXPECT_NE(vm->displayOrder(), (QList<int>{}));
    EXPECT_EQ(vm->displayOrder(), byHand());
    EXPECT_EQ(vm->sortKeys().size(), size_t(vm->items().size()));

    // Some unticked: the run keeps the rest, in the order they had.
    for (int i = 3; i < vm->items().size(); i += 50)
        vm->toggleItem(vm->items().at(i).id);
    const qsizetype selected = vm->countedTotals().first;
    vm->startDeletion();
    // A long list's kept items are made on the worker.
    ASSERT_TRUE(pumpUntil([&] { return vm->items().size() == selected; }));
    EXPECT_EQ(vm->displayOrder(), byHand());
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    EXPECT_EQ(vm->displayOrder(), byHand());
    ASSERT_GT(vm->doneItems().size(), 100);
    ASSERT_TRUE(vm->hasFailedItems());

    // Refused items removed by the person turn done and move among the done.
    for (const QByteArray& path : refused)
        ::unlink(path.constData());
    int applied = 0;
    QObject::connect(vm.get(), &VM::recheckApplied, [&] { ++applied; });
    vm->recheckFailedItems();
    ASSERT_TRUE(pumpUntil([&] { return applied == 1; }));
    EXPECT_EQ(vm->displayOrder(), byHand());
    // Only chosen items went; the folder outside is as it was.
    int left = 0;
    for (const QByteArray& path : real)
        left += exists(path);
    EXPECT_EQ(left, std::count_if(real.cbegin(), real.cend(), [&](const QByteArray& p) {
                  return std::none_of(vm->items().cbegin(), vm->items().cend(),
                                      [&](const VM::Item& item) { return item.url.path() == p; });
              }));
    EXPECT_EQ(tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside")))), outside);
}

namespace {

// The home Trash, holding every move until it is opened (or a minute has
// passed): a run started at once waits on its first item.
class GatedTrash final : public platform::Trash {
public:
    platform::TrashResult moveToTrashAt(int parentFd, const QByteArray& name, const QByteArray& parentPath,
                                        const QByteArray& originalName) override {
        {
            std::unique_lock lock(mutex_);
            opened_.wait_for(lock, std::chrono::minutes(1), [&] { return open_; });
        }
        return home_.moveToTrashAt(parentFd, name, parentPath, originalName);
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    using Trash::moveToTrash;

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    platform::HomeTrash home_;
};

}  // namespace

// A run started before the review has measured the sizes a page did not know:
// the sizes land while it runs, every one of them, and the order made with
// them (on a worker, for a long list) equals a full stable sort, whether the
// run keeps every item or only some (its list then made on the worker too).
TEST_F(DeletionSheetVM, SizesMeasuredAfterTheRunStartedAllLandAndReorderTheList) {
    const auto outside = tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside"))));
    for (const bool keepAll : {true, false}) {
        SCOPED_TRACE(keepAll ? "every item kept" : "some unticked");
        GatedTrash trash;
        platform::Trash::setCurrent(&trash);
        const QByteArray folder = H + (keepAll ? "/늦은 크기 1" : "/늦은 크기 2");
        QList<VM::DeletionItemInit> inits;
        QHash<QByteArray, qint64> measured;
        for (int i = 0; i < 2600; ++i) {
            const bool toMeasure = i % 3 == 0;
            const QByteArray path = rawFile(folder, "파일 " + QByteArray::number(i) + (i % 13 ? "" : "\n\xff"),
                                            QByteArray(toMeasure ? (i % 5) * 5000 : 1, 'x'));
            inits << init(path, (i * 37) % 9000);  // many equal sizes: ties keep the list order
            inits.last().sizeToMeasure = toMeasure;
            if (toMeasure)
                measured.insert(path, platform::allocatedFileSize(path));
        }
        auto vm = VM::create(BarModule::junkFiles, inits, false);
        QSet<QByteArray> unticked;
        for (int i = 1; !keepAll && i < vm->items().size(); i += 40) {
            unticked.insert(vm->items().at(i).url.path());
            vm->toggleItem(vm->items().at(i).id);
        }
        auto byHand = [&] { return sortedByHand(vm); };
        vm->startDeletion();
        ASSERT_FALSE(vm->areSizesKnown());
        // The first removal waits: the sizes and their order come meanwhile.
        ASSERT_TRUE(pumpUntil([&] { return vm->areSizesKnown() && vm->displayOrder() == byHand(); }));
        EXPECT_EQ(vm->phase(), VM::Phase::removing);
        EXPECT_EQ(vm->items().size(), inits.size() - unticked.size());
        trash.open();
        ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
        EXPECT_EQ(vm->displayOrder(), byHand());
        EXPECT_EQ(vm->doneItems().size(), vm->items().size());
        qint64 total = 0;
        for (const VM::Item& item : vm->items()) {
            ASSERT_TRUE(item.sizeKnown) << item.url.path().constData();
            ASSERT_EQ(item.size, measured.value(item.url.path(), item.size)) << item.url.path().constData();
            total += item.size;
        }
        EXPECT_EQ(vm->countedTotals(), (QPair<qsizetype, qint64>{vm->items().size(), total}));
        // Only the chosen items went.
        for (const VM::DeletionItemInit& i : std::as_const(inits))
            ASSERT_EQ(exists(i.url.path()), unticked.contains(i.url.path())) << i.url.path().constData();
        platform::Trash::setCurrent(nullptr);
    }
    EXPECT_EQ(tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside")))), outside);
}

// Many measured sizes land over several turns. A run started between two of
// them that keeps only some items makes its list from the items as they are
// then: the sizes still to come land in it, none lost, and the totals count
// every one.
TEST_F(DeletionSheetVM, ARunStartedWhileManySizesLandKeepsEveryOneOfThem) {
    const auto outside = tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside"))));
    QList<VM::DeletionItemInit> inits;
    QHash<QByteArray, qint64> measured;
    for (int i = 0; i < 17000; ++i) {
        QByteArray path = H + "/없음/" + QByteArray::number(i);  // not there: measured as 0, then fails
        if (i % 200 == 0) {
            path = rawFile(H + "/잰 크기", "파일 " + QByteArray::number(i) + (i % 600 ? "" : "\n\xfe"),
                           QByteArray((i % 7 + 1) * 3000, 'y'));
            measured.insert(path, platform::allocatedFileSize(path));
        }
        inits << init(path, 1);
        inits.last().sizeToMeasure = true;
    }
    auto vm = VM::createOnWorker(BarModule::junkFiles, inits, true);
    auto known = [&] {
        return std::count_if(vm->items().cbegin(), vm->items().cend(), [](const VM::Item& i) { return i.sizeKnown; });
    };
    ASSERT_TRUE(pumpUntil([&] { return vm->isReviewRead(); }, 60000));
    // One turn at a time, until the first slice is in.
    QElapsedTimer waited;
    waited.start();
    while (known() == 0 && waited.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_LT(known(), vm->items().size()) << "every size landed in one turn";
    const QUuid unticked = vm->items().at(200).id;  // a real file: it stays
    const QByteArray kept = vm->items().at(200).url.path();
    measured.remove(kept);
    vm->toggleItem(unticked);
    vm->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }, 120000));
    ASSERT_EQ(vm->items().size(), inits.size() - 1);
    EXPECT_TRUE(std::none_of(vm->items().cbegin(), vm->items().cend(),
                             [&](const VM::Item& i) { return i.id == unticked; }));
    EXPECT_TRUE(exists(kept));
    qint64 total = 0;
    for (const VM::Item& item : vm->items()) {
        ASSERT_TRUE(item.sizeKnown) << item.url.path().constData();
        ASSERT_EQ(item.size, measured.value(item.url.path(), 0)) << item.url.path().constData();
        total += item.size;
    }
    // Every real file went; what failed was never there.
    const auto done = vm->doneItems();
    EXPECT_EQ(done.size(), measured.size());
    qint64 doneBytes = 0;
    for (const VM::Item& item : done) {
        EXPECT_FALSE(exists(item.url.path()));
        doneBytes += item.size;
    }
    EXPECT_EQ(vm->countedTotals(), (QPair<qsizetype, qint64>{done.size(), doneBytes}));
    EXPECT_EQ(doneBytes, total);
    EXPECT_EQ(tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside")))), outside);
}

// A sheet closed before its list arrives never takes it: the list and
// everything it shares with the page's items are let go, and nothing on disk
// is touched.
TEST_F(DeletionSheetVM, ASheetClosedBeforeItsListArrivesLeavesNothingBehind) {
    QList<VM::DeletionItemInit> inits;
    for (int i = 0; i < 2500; ++i)
        inits << init(rawFile(H + "/닫힘", "파일 " + QByteArray::number(i) + (i % 3 ? "" : "\n\xfe"), "x"), 1);
    const QByteArray R = QFile::encodeName(tree.root());
    const auto before = tw::test::snapshot(R);
    auto vm = VM::createOnWorker(BarModule::junkFiles, inits, true);
    std::weak_ptr<VM> weak = vm;
    vm.reset();  // closed at once: the list's arrival needs a turn of the loop
    ASSERT_TRUE(pumpUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return weak.expired();
    }));
    // The worker's job and the freeing of what it made end on their own threads.
    ASSERT_TRUE(platform::waitForDetachedJobs(30));
    platform::MainThread::drain();
    for (const VM::DeletionItemInit& i : std::as_const(inits))
        ASSERT_TRUE(i.url.path().isDetached()) << i.url.path().constData();
    EXPECT_EQ(tw::test::snapshot(R), before);
    EXPECT_TRUE(DeletionHistoryStore::load().isEmpty());
}

// The records of runs are stored on the history's writer: a quit straight
// after a run waits for them, and what is stored holds every run, in order,
// with every item.
TEST_F(DeletionSheetVM, RecordsWrittenAfterTheRunsAreAllStoredInOrderWhenTheAppQuits) {
    const auto outside = tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside"))));
    QList<std::shared_ptr<VM>> runs;
    QList<QSet<QByteArray>> chosen;
    QList<QByteArray> unchosen;
    for (int run = 0; run < 4; ++run) {
        QList<VM::DeletionItemInit> inits;
        for (int i = 0; i < 150; ++i)
            inits << init(rawFile(H + "/실행 " + QByteArray::number(run), QByteArray::number(i) + "\n\x80.log", "data"),
                          i + 1);
        auto vm = VM::create(BarModule::downloads, inits, true);
        // The last item of each run stays unchosen and must stay on disk.
        vm->toggleItem(vm->items().constLast().id);
        unchosen << vm->items().constLast().url.path();
        QSet<QByteArray> paths;
        for (int i = 0; i + 1 < inits.size(); ++i)
            paths.insert(inits.at(i).url.path());
        chosen << paths;
        vm->startDeletion();
        // The last run is quit while it goes, once it has removed something.
        ASSERT_TRUE(pumpUntil([&] { return run < 3 ? finished(vm) : !vm->doneItems().isEmpty(); }));
        runs << vm;
    }
    // The quit comes while the last run goes on: it stops after its current
    // item and records what it did; nothing waits for the event loop.
    ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
    ASSERT_EQ(runs.last()->phase(), VM::Phase::finished);
    const qsizetype lastDone = runs.last()->doneItems().size();
    // What quitting does before the process goes.
    ASSERT_TRUE(platform::waitForDetachedJobs(30));

    // The stored bytes themselves, not load() (which would wait for writes).
    const std::optional<QByteArray> data = history.group.dataValue(QLatin1String(DeletionHistoryStore::key));
    ASSERT_TRUE(data.has_value());
    const std::optional<QList<DeletionHistoryRecord>> records = DeletionHistoryStore::decode(*data);
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 4);
    for (int run = 0; run < 4; ++run) {
        const DeletionHistoryRecord& r = records->at(3 - run);  // newest first
        EXPECT_EQ(r.id, runs.at(run)->historyID()) << run;
        const qsizetype expected = run < 3 ? 149 : lastDone;
        ASSERT_EQ(r.doneFiles.size(), expected) << run;
        for (auto it = r.doneFiles.cbegin(); it != r.doneFiles.cend(); ++it)
            EXPECT_TRUE(chosen.at(run).contains(it.key().path())) << run;
        EXPECT_TRUE(r.failedFiles.isEmpty()) << run;
    }
    EXPECT_EQ(DeletionAggregateStore::load().allTimeOperations, 4);
    for (const QByteArray& path : unchosen)
        EXPECT_TRUE(exists(path)) << path.constData();
    EXPECT_EQ(tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside")))), outside);
}

// A long run's removed items are gathered off the GUI thread before the run
// is announced finished: what the page gets then, and later, is exactly the
// items shown done, in list order, with their paths; a failed item found gone
// afterwards (removed by another hand) does not join them.
TEST_F(DeletionSheetVM, TheRemovedItemsOfALongCancelledRunAreExactlyThoseShownDone) {
    tw::test::RefusingTrash trash;
    platform::Trash::setCurrent(&trash);
    QList<VM::DeletionItemInit> inits;
    const QByteArray odd[] = {"한글 파일", "new\nline", "latin1-\xe9\xff", "plain"};
    for (int i = 0; i < 2600; ++i) {
        const QByteArray path =
            rawFile(H + "/긴 목록 " + QByteArray::number(i % 5), odd[i % 4] + ' ' + QByteArray::number(i), "x");
        if (i % 7 == 3)
            trash.refuse.insert(path);
        inits << VM::DeletionItemInit{FileURL::fromPath(path), QFile::decodeName(odd[i % 4]), QFile::decodeName(path),
                                      i % 13};
    }
    const auto outside = tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside"))));
    auto vm = VM::createOnWorker(BarModule::downloads, inits, false);
    ASSERT_TRUE(pumpUntil([&] { return vm->isListReady() && vm->isReviewRead(); }, 120000));
    QObject::connect(vm.get(), &VM::itemChanged, [&](int index) {
        if (index >= 1700)
            vm->cancelDeletion();
    });
    QList<VM::Item> announced;
    QObject::connect(vm.get(), &VM::phaseChanged, [&] {
        if (vm->phase() == VM::Phase::finished)
            announced = vm->doneItems();
    });
    vm->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }, 120000));

    auto expectDoneAsShown = [&](const QList<VM::Item>& given) {
        QList<VM::Item> shown;
        for (const VM::Item& item : vm->items())
            if (item.state == VM::ItemState::done)
                shown << item;
        ASSERT_EQ(given.size(), shown.size());
        QList<QByteArray> paths;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            ASSERT_EQ(given.at(i).id, shown.at(i).id) << i;
            ASSERT_EQ(given.at(i).url, shown.at(i).url) << i;
            ASSERT_EQ(given.at(i).name, shown.at(i).name) << i;
            ASSERT_EQ(given.at(i).size, shown.at(i).size) << i;
            ASSERT_EQ(given.at(i).state, VM::ItemState::done) << i;
            ASSERT_FALSE(exists(given.at(i).url.path())) << i;
            paths << shown.at(i).url.path();
        }
        EXPECT_EQ(vm->donePaths(), paths);
    };
    const qsizetype done = announced.size();
    EXPECT_GT(done, 1000);
    EXPECT_LT(done, 2600 - 2600 / 7);
    expectDoneAsShown(announced);
    expectDoneAsShown(vm->doneItems());
    // Handed out shared, not copied again for each caller.
    EXPECT_TRUE(vm->doneItems().isSharedWith(announced));
    EXPECT_EQ(vm->summaryText(), QStringLiteral("%1 moved to Trash | ").arg(done) +
                                     formatByteCount(std::accumulate(announced.cbegin(), announced.cend(), qint64(0),
                                                                     [](qint64 s, const VM::Item& i) { return s + i.size; })));
    // What was refused or never started is still there.
    for (const VM::Item& item : vm->items())
        if (item.state != VM::ItemState::done)
            EXPECT_TRUE(exists(item.url.path())) << item.url.path().constData();

    // Two refused items are then removed by the person: found gone, they
    // stay failed, and the removed items are still those shown done.
    QList<int> failed;
    for (int i = 0; i < vm->items().size() && failed.size() < 2; ++i)
        if (vm->items().at(i).state == VM::ItemState::failed)
            failed << i;
    ASSERT_EQ(failed.size(), 2);
    for (const int i : failed)
        ASSERT_EQ(::unlink(vm->items().at(i).url.path().constData()), 0);
    int applied = 0;
    QObject::connect(vm.get(), &VM::recheckApplied, [&] { ++applied; });
    vm->recheckFailedItems();
    ASSERT_TRUE(pumpUntil([&] { return applied == 1; }));
    for (const int i : failed) {
        EXPECT_EQ(vm->items().at(i).state, VM::ItemState::failed);
        EXPECT_TRUE(vm->items().at(i).goneElsewhere);
    }
    EXPECT_EQ(vm->doneItems().size(), done);
    expectDoneAsShown(vm->doneItems());
    EXPECT_EQ(tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside")))), outside);
}

// A long run keeps the selected items on the worker: the GUI thread's start
// does no pass over the list. What the review answers before the kept list is
// in (its icon facts, here held back behind a slow first read) is not lost,
// the kept list comes before any result, and only the chosen items go.
TEST_F(DeletionSheetVM, ALongRunsKeptListIsMadeOnTheWorkerWithNothingLost) {
    const QByteArray odd[] = {"한글 파일", "new\nline", "latin1-\xe9\xff", "plain"};
    QList<VM::DeletionItemInit> inits;
    for (int i = 0; i < 2600; ++i) {
        const QByteArray path =
            rawFile(H + "/남길 것 " + QByteArray::number(i % 6), odd[i % 4] + ' ' + QByteArray::number(i), "x");
        inits << VM::DeletionItemInit{FileURL::fromPath(path), QFile::decodeName(odd[i % 4]), QFile::decodeName(path),
                                      (i * 31) % 200};
    }
    const auto outside = tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside"))));
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false, released = false;
    ItemRemoval::setReviewHookForTesting([&](const QByteArray&) {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    });
    auto vm = VM::create(BarModule::largeOldFiles, inits, true);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return entered; }));
    }
    for (int i = 5; i < vm->items().size(); i += 9)
        vm->toggleItem(vm->items().at(i).id);
    QList<QUuid> kept;
    qint64 keptBytes = 0;
    qint64 keptFreed = 0;  // what the volume gets back once they go
    QList<QByteArray> unticked;
    for (const VM::Item& item : vm->items()) {
        if (item.selected) {
            kept << item.id;
            keptBytes += item.size;
            keptFreed += tw::test::blocksFreedBy(item.url.path());
        } else {
            unticked << item.url.path();
        }
    }
    QList<QUuid> keptOrder;
    for (const int i : vm->displayOrder())
        if (vm->items().at(i).selected)
            keptOrder << vm->items().at(i).id;
    QStringList heard;
    QObject::connect(vm.get(), &VM::itemsReset, [&] { heard << QStringLiteral("list"); });
    QObject::connect(vm.get(), &VM::itemChanged, [&] {
        if (heard.isEmpty() || heard.last() != QStringLiteral("item"))
            heard << QStringLiteral("item");
    });
    vm->startDeletion();
    EXPECT_EQ(vm->phase(), VM::Phase::removing);
    // The summary counts what the run holds from the start.
    EXPECT_EQ(vm->countedTotals(), (QPair<qsizetype, qint64>{kept.size(), keptBytes}));
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }, 120000));
    ItemRemoval::setReviewHookForTesting({});

    EXPECT_EQ(heard, (QStringList{QStringLiteral("list"), QStringLiteral("item")}));
    ASSERT_EQ(vm->items().size(), kept.size());
    QList<QUuid> ids, shownOrder;
    for (const VM::Item& item : vm->items()) {
        ids << item.id;
        ASSERT_EQ(item.state, VM::ItemState::done) << item.url.path().constData();
        ASSERT_TRUE(item.iconFacts.has_value()) << item.url.path().constData();
        ASSERT_FALSE(exists(item.url.path())) << item.url.path().constData();
    }
    for (const int i : vm->displayOrder())
        shownOrder << vm->items().at(i).id;
    EXPECT_EQ(ids, kept);
    EXPECT_EQ(shownOrder, keptOrder);
    EXPECT_TRUE(vm->isReviewRead());
    for (const QByteArray& path : unticked)
        ASSERT_TRUE(exists(path)) << path.constData();
    EXPECT_EQ(vm->summaryText(), QStringLiteral("%1 permanently deleted | ").arg(kept.size()) + formatByteCount(keptFreed));
    EXPECT_EQ(DeletionHistoryStore::load().value(0).doneFiles.size(), kept.size());
    EXPECT_EQ(tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside")))), outside);
}

// A cancel or the quit right after a long run starts, whether the run keeps
// every item or only some: what is not shown done is still there, untouched,
// and what was left out or lies outside was never touched.
TEST_F(DeletionSheetVM, ALongRunStoppedRightAfterItsStartLeavesEverythingNotDone) {
    struct Case {
        const char* name;
        bool untickSome;
        bool quit;
    };
    for (const Case c : {Case{"cancel, all kept", false, false}, Case{"cancel, some kept", true, false},
                         Case{"quit, all kept", false, true}, Case{"quit, some kept", true, true}}) {
        SCOPED_TRACE(c.name);
        const QByteArray folder = H + "/멈춤 " + QByteArray(c.name).replace(',', '_');
        QList<VM::DeletionItemInit> inits;
        for (int i = 0; i < 2400; ++i) {
            const QByteArray path = rawFile(folder, "항목 " + QByteArray::number(i) + (i % 5 ? "" : "\xfe\n"), "x");
            inits << VM::DeletionItemInit{FileURL::fromPath(path), QString(), QFile::decodeName(path), 1};
        }
        const QByteArray beside = rawFile(H, "멈춤 옆 " + QByteArray::number(c.untickSome) + QByteArray::number(c.quit), "x");
        const auto outside = tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside"))));
        const int recordsBefore = DeletionHistoryStore::load().size();
        auto vm = VM::create(BarModule::junkFiles, inits, true);
        ASSERT_TRUE(pumpUntil([&] { return vm->isReviewRead(); }, 120000));
        QList<QByteArray> unticked;
        if (c.untickSome) {
            for (int i = 0; i < vm->items().size(); i += 4) {
                unticked << vm->items().at(i).url.path();
                vm->toggleItem(vm->items().at(i).id);
            }
        }
        const qsizetype selected = vm->countedTotals().first;
        vm->startDeletion();
        if (c.quit)
            ASSERT_TRUE(QMetaObject::invokeMethod(qApp, "aboutToQuit", Qt::DirectConnection));
        else
            vm->cancelDeletion();
        ASSERT_TRUE(pumpUntil([&] { return finished(vm); }, 120000));
        EXPECT_FALSE(vm->isDoneAll());
        ASSERT_EQ(vm->items().size(), selected);
        qsizetype done = 0;
        for (const VM::Item& item : vm->items()) {
            done += item.state == VM::ItemState::done;
            ASSERT_EQ(exists(item.url.path()), item.state != VM::ItemState::done) << item.url.path().constData();
            ASSERT_NE(item.state, VM::ItemState::deleting);
        }
        EXPECT_LT(done, selected);
        for (const QByteArray& path : unticked)
            ASSERT_TRUE(exists(path)) << path.constData();
        EXPECT_TRUE(exists(beside));
        EXPECT_EQ(tw::test::snapshot(QFile::encodeName(tree.path(QStringLiteral("outside")))), outside);
        const QList<DeletionHistoryRecord> records = DeletionHistoryStore::load();
        if (done > 0)
            EXPECT_EQ(records.value(0).doneFiles.size(), done);
        else
            EXPECT_EQ(records.size(), recordsBefore);
    }
}

// Downloads in progress (Firefox's ".part" with its empty placeholder,
// Chromium's ".crdownload") and a file another process writes to, handed
// over by a page: the review marks them, none is or can be selected, and a
// run removes only the finished file beside them.
TEST_F(DeletionSheetVM, DownloadsInProgressAreMarkedAndNeverSelected) {
    const QString dl = QStringLiteral("home/ann/Downloads/");
    const QByteArray firefox = QFile::encodeName(tree.sizedFile(dl + QStringLiteral("Bericht \u00fc.Xy12ab.pdf.part"), 3 << 20));
    const QByteArray placeholder = QFile::encodeName(tree.file(dl + QStringLiteral("Bericht \u00fc.pdf")));
    const QByteArray chromium = QFile::encodeName(tree.file(dl + QStringLiteral("Unconfirmed 123456.crdownload"), "PK"));
    const QByteArray written = QFile::encodeName(tree.file(dl + QStringLiteral("Film.mkv"), "frames"));
    const QByteArray finishedFile = QFile::encodeName(tree.file(dl + QStringLiteral("Fertig.zip"), "PK"));
    tw::test::HeldOpen held(written);
    ASSERT_TRUE(held.holding());

    auto vm = VM::create(BarModule::downloads,
                         {init(firefox, 3 << 20), init(placeholder, 0), init(chromium, 2), init(written, 6),
                          init(finishedFile, 2)},
                         true);
    ASSERT_TRUE(pumpUntil([&] { return vm->isReviewRead(); }));
    using Use = platform::FilesInUse::Use;
    const QList<Use> uses{Use::downloading, Use::downloading, Use::downloading, Use::writing, Use::none};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(vm->items().at(i).inUse, uses.at(i)) << i;
        vm->toggleItem(vm->items().at(i).id);  // unticks the finished file, ticks none of the others
        vm->toggleItem(vm->items().at(i).id);
        EXPECT_EQ(vm->items().at(i).selected, i == 4) << i;
    }
    EXPECT_EQ(vm->countedTotals(), (QPair<qsizetype, qint64>(1, 2)));
    vm->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    ASSERT_EQ(vm->items().size(), 1);
    EXPECT_EQ(vm->items().at(0).url.path(), finishedFile);
    EXPECT_FALSE(exists(finishedFile));
    for (const QByteArray& path : {firefox, placeholder, chromium, written})
        EXPECT_TRUE(exists(path)) << path.toStdString();
    EXPECT_EQ(QFileInfo(QFile::decodeName(firefox)).size(), 3 << 20);
}

// Firefox's running downloads under names of their own, each held open as
// the browser holds it, with their empty placeholders (two and three dots),
// beside downloads left behind 90 days ago that nobody holds and a recent
// one: the running ones are marked and never selected, the ones left behind
// are marked unfinished yet chosen and removed, and the review of the Trash
// removes a ".part" that lies in it, marked the same.
TEST_F(DeletionSheetVM, PlaceholdersOfRunningDownloadsStayAndDownloadsLeftBehindGo) {
    constexpr qint64 days90 = 90 * 24 * 3600;
    const QString dl = QStringLiteral("home/ann/Downloads/");
    auto made = [&](const QString& name, const QByteArray& data = {}) {
        return QFile::encodeName(tree.file(dl + name, data));
    };
    const QByteArray debPart = made(QStringLiteral("tool_1.1_2OACJ7.0_amd64.deb.part"), "!<arch>");
    const QByteArray deb = made(QStringLiteral("tool_1.0_amd64.deb"));
    const QByteArray pdfPart = made(QStringLiteral("hGjotuq9.pdf.part"), "%PDF-1.7");
    const QByteArray pdf = made(QStringLiteral("invoice.2026.pdf"));
    const QByteArray oldPart = made(QStringLiteral("alt/Film \u00e9t\u00e9.mkv.part"), "mkv");
    const QByteArray oldChromium = made(QStringLiteral("Unconfirmed 48213.crdownload"), "PK");
    const QByteArray recentChromium = made(QStringLiteral("Unconfirmed 50127.crdownload"), "PK");
    ASSERT_TRUE(tw::test::writtenAgo(oldPart, days90) && tw::test::writtenAgo(oldChromium, days90));
    tw::test::HeldOpen debHeld(debPart);
    tw::test::HeldOpen pdfHeld(pdfPart);
    ASSERT_TRUE(debHeld.holding() && pdfHeld.holding());

    const QList<QByteArray> paths{debPart, deb, pdfPart, pdf, oldPart, oldChromium, recentChromium};
    QList<VM::DeletionItemInit> inits;
    for (const QByteArray& path : paths)
        inits.append(init(path, QFileInfo(QFile::decodeName(path)).size()));
    auto vm = VM::create(BarModule::downloads, inits, true);
    ASSERT_TRUE(pumpUntil([&] { return vm->isReviewRead(); }));
    using Use = platform::FilesInUse::Use;
    const QList<Use> uses{Use::downloading, Use::downloading, Use::downloading, Use::downloading,
                          Use::unfinished,  Use::unfinished,  Use::downloading};
    for (int i = 0; i < paths.size(); ++i) {
        const int at = static_cast<int>(std::find_if(vm->items().begin(), vm->items().end(),
                                                     [&](const VM::Item& item) { return item.url.path() == paths[i]; }) -
                                        vm->items().begin());
        ASSERT_LT(at, vm->items().size());
        EXPECT_EQ(vm->items().at(at).inUse, uses.at(i)) << paths[i].toStdString();
        vm->toggleItem(vm->items().at(at).id);
        vm->toggleItem(vm->items().at(at).id);
        EXPECT_EQ(vm->items().at(at).selected, uses.at(i) == Use::unfinished) << paths[i].toStdString();
    }
    vm->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    for (int i = 0; i < paths.size(); ++i)
        EXPECT_EQ(exists(paths[i]), uses.at(i) == Use::downloading) << paths[i].toStdString();

    const QByteArray trashed =
        QFile::encodeName(tree.file(QStringLiteral("home/ann/.local/share/Trash/files/Bericht.pdf.part"), "%PDF"));
    auto emptying = VM::create(BarModule::trash, {init(trashed, 4)}, true);
    ASSERT_TRUE(pumpUntil([&] { return emptying->isReviewRead(); }));
    EXPECT_EQ(emptying->items().at(0).inUse, Use::unfinished);
    EXPECT_TRUE(emptying->items().at(0).selected);
    emptying->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(emptying); }));
    EXPECT_FALSE(exists(trashed));
}

// A file refused because it changed since it was found (a program wrote on
// and let it go), then renamed by that program: the re-check finds it gone,
// and the sheet, the record and the totals all still say it was not removed.
TEST_F(DeletionSheetVM, ARefusedFileRenamedByAnotherProcessIsNeverShownRemoved) {
    const QString dl = QStringLiteral("home/ann/Downloads/");
    const QByteArray part = QFile::encodeName(tree.sizedFile(dl + QStringLiteral("Bericht \u00fc.pdf.tmp"), 3 << 20));
    const QByteArray done = QFile::encodeName(tree.file(dl + QStringLiteral("Fertig.zip"), "PK"));
    VM::DeletionItemInit growing = init(part, 3 << 20);
    growing.seen = ItemRemoval::Seen{std::nullopt, qint64(3 << 20), std::nullopt};
    auto vm = VM::create(BarModule::downloads, {growing, init(done, 2)}, true);
    ASSERT_TRUE(pumpUntil([&] { return vm->isReviewRead(); }));
    {
        QFile f(QFile::decodeName(part));  // written on since
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(QByteArray(4096, 'd'));
    }
    vm->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    ASSERT_EQ(states(vm), (QList<VM::ItemState>{VM::ItemState::failed, VM::ItemState::done}));
    EXPECT_EQ(vm->items().at(0).failureReason, QStringLiteral("The file changed after it was found and was not removed."));
    const QString summary = vm->summaryText();
    DeletionHistoryStore::waitForWrites();
    const DeletionHistoryRecord written = DeletionHistoryStore::load().value(0);
    const DeletionAggregateStats totals = DeletionAggregateStore::load();
    ASSERT_EQ(written.failedFiles, (FileSizeMap{{FileURL::fromPath(part), 3 << 20}}));
    EXPECT_EQ(totals.allTimeFailedBytes, 3 << 20);

    // The program renames it when it is done.
    ASSERT_EQ(::rename(part.constData(), (H + "/Downloads/Bericht \xc3\xbc.pdf").constData()), 0);
    int applied = 0;
    QObject::connect(vm.get(), &VM::recheckApplied, [&] { ++applied; });
    vm->recheckFailedItems();
    ASSERT_TRUE(pumpUntil([&] { return applied == 1; }));
    vm->checkItemDeleted(vm->items().at(0).id);  // found gone once: not checked again
    platform::MainThread::drain();
    EXPECT_EQ(applied, 1);

    EXPECT_EQ(states(vm), (QList<VM::ItemState>{VM::ItemState::failed, VM::ItemState::done}));
    EXPECT_EQ(vm->doneItems().size(), 1);
    EXPECT_EQ(vm->summaryText(), summary);
    EXPECT_TRUE(vm->hasFailedItems());
    EXPECT_FALSE(vm->hasFailedItemsToCheck());
    EXPECT_TRUE(vm->items().at(0).failureReason.contains(QLatin1String("another program moved or deleted it")))
        << vm->items().at(0).failureReason.toStdString();
    DeletionHistoryStore::waitForWrites();
    const DeletionHistoryRecord later = DeletionHistoryStore::load().value(0);
    EXPECT_EQ(later, written);
    EXPECT_FALSE(later.doneFiles.contains(FileURL::fromPath(part)));
    EXPECT_EQ(DeletionAggregateStore::load(), totals);
    EXPECT_EQ(later.totalFailedBytes, totals.allTimeFailedBytes);
}

// A 100 MiB sparse file holding one block of data: removed for good, the
// summary, the history and the totals count the blocks the volume got back,
// not its size.
TEST_F(DeletionSheetVM, ASparseFileRemovedCountsTheBlocksTheVolumeGotBack) {
    const QByteArray sparse = H + "/VM disk \xc3\xa9t\xc3\xa9.img";
    {
        const platform::UniqueFd fd(::open(sparse.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        ASSERT_TRUE(fd.valid());
        ASSERT_EQ(::ftruncate(fd.get(), qint64(100) << 20), 0);
        ASSERT_EQ(::pwrite(fd.get(), "boot", 4, qint64(50) << 20), 4);
    }
    struct stat st {};
    ASSERT_EQ(::stat(sparse.constData(), &st), 0);
    const qint64 volumeGetsBack = qint64(st.st_blocks) * 512;
    ASSERT_LT(volumeGetsBack, 1 << 20) << "this file system gives the file all its blocks";

    auto vm = VM::create(BarModule::largeOldFiles, {init(sparse, qint64(100) << 20)}, true);
    vm->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
    ASSERT_EQ(states(vm), QList<VM::ItemState>{VM::ItemState::done});
    EXPECT_FALSE(exists(sparse));
    const qint64 counted = vm->countedTotals().second;
    EXPECT_LE(std::abs(counted - volumeGetsBack), 16 * 1024) << counted;
    EXPECT_EQ(vm->summaryText(), QStringLiteral("1 permanently deleted | ") + formatByteCount(counted));
    DeletionHistoryStore::waitForWrites();
    const DeletionHistoryRecord record = DeletionHistoryStore::load().value(0);
    EXPECT_LE(std::abs(record.totalDoneBytes - volumeGetsBack), 16 * 1024) << record.totalDoneBytes;
    EXPECT_EQ(record.doneFiles.value(FileURL::fromPath(sparse)), record.totalDoneBytes);
    EXPECT_EQ(DeletionAggregateStore::load().allTimeDoneBytes, record.totalDoneBytes);
}

// A running AppImage that Installers or Downloads hand to the review, and
// the base image a running machine reads that Large & Old hands to it, are
// marked with their reasons, start unticked and take no tick, whether the
// run removes for good or moves to the Trash; the rest goes, and the
// program and the machine run on with their files whole.
TEST_F(DeletionSheetVM, ARunningProgramsFileAndARunningMachinesDiskAreMarkedAndKept) {
    using Use = platform::FilesInUse::Use;
    const QByteArray appImage = QFile::encodeName(tree.folder(QStringLiteral("home/ann/Applications"))) +
                                "/Werkzeug-2.1-x86_64.AppImage";
    const tw::test::RunningCopy program(appImage);
    QByteArray qcow("QFI\xfb\0\0\0\3", 8);
    qcow.append(QByteArray(4096, '\0'));
    const QByteArray base = QFile::encodeName(tree.file(QStringLiteral("home/ann/VMs \u00e9t\u00e9/basis.qcow2"), qcow));
    const tw::test::HeldOpen machine(base, O_RDONLY);
    ASSERT_TRUE(program.running() && machine.holding());
    const qint64 programSize = QFileInfo(QFile::decodeName(appImage)).size();

    for (const auto& [module, permanently] :
         {std::pair{BarModule(BarModule::installers), true}, std::pair{BarModule(BarModule::downloads), false},
          std::pair{BarModule(BarModule::largeOldFiles), true}}) {
        const QByteArray other =
            QFile::encodeName(tree.file(QStringLiteral("home/ann/Downloads/%1 \u00fc.zip").arg(module.rawValue()), "PK"));
        auto vm = VM::create(module, {init(appImage, programSize), init(base, qcow.size()), init(other, 2)}, permanently);
        ASSERT_TRUE(pumpUntil([&] { return vm->isReviewRead(); }));
        for (const VM::Item& item : vm->items()) {
            const Use use = item.url.path() == appImage ? Use::running
                            : item.url.path() == base   ? Use::diskInUse
                                                        : Use::none;
            EXPECT_EQ(item.inUse, use) << item.url.path().toStdString();
            vm->toggleItem(item.id);
            vm->toggleItem(item.id);
        }
        for (const VM::Item& item : vm->items())
            EXPECT_EQ(item.selected, item.url.path() == other) << item.url.path().toStdString();
        vm->startDeletion();
        ASSERT_TRUE(pumpUntil([&] { return finished(vm); }));
        EXPECT_FALSE(exists(other)) << module.rawValue().toStdString();
        EXPECT_TRUE(exists(appImage) && exists(base)) << module.rawValue().toStdString();
    }
    QFile disk(QFile::decodeName(base));
    ASSERT_TRUE(disk.open(QIODevice::ReadOnly));
    EXPECT_EQ(disk.readAll(), qcow);
    EXPECT_TRUE(program.alive());
}

// Large & Old moves four files to the Trash, one a sparse disk of 64 MiB
// that holds 1 MiB; the Trash page then empties them. The move frees
// nothing: it is recorded as moved, at the sizes the page gave. The
// emptying frees what the volume got back, the blocks the files held. The
// all-time freed bytes are exactly those blocks, and the bar and the
// popover tell the move apart.
TEST_F(DeletionSheetVM, AMoveToTheTrashCountsAsMovedAndItsEmptyingAsTheBlocksTheVolumeGotBack) {
    tree.folder(QStringLiteral("home/ann/.local/share"));
    const QByteArray disk = H + "/VM-Platte \xc3\xa9t\xc3\xa9.img";
    {
        QFile f(QFile::decodeName(disk));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.resize(qint64(64) << 20) && f.seek(qint64(32) << 20) &&
                    f.write(QByteArray(1 << 20, 'd')) == (1 << 20));
    }
    const QList<QByteArray> files{disk, QFile::encodeName(tree.sizedFile(QStringLiteral("home/ann/Bericht.pdf"), 10000)),
                                  QFile::encodeName(tree.sizedFile(QStringLiteral("home/ann/Film \u00fc.mkv"), 300000)),
                                  QFile::encodeName(tree.sizedFile(QStringLiteral("home/ann/eins.txt"), 1))};
    QList<VM::DeletionItemInit> moves;
    qint64 lengths = 0;
    for (const QByteArray& path : files) {
        const qint64 length = QFileInfo(QFile::decodeName(path)).size();
        moves.append(init(path, length));
        lengths += length;
    }
    auto move = VM::create(BarModule::largeOldFiles, moves, false);
    move->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(move); }));

    // In the Trash, the same files with the same blocks.
    QList<VM::DeletionItemInit> emptying;
    qint64 blocks = 0;
    for (const QByteArray& path : files) {
        EXPECT_FALSE(exists(path)) << path.toStdString();
        const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
        const QByteArray trashed = H + "/.local/share/Trash/files/" + name;
        struct stat st {};
        ASSERT_EQ(::lstat(trashed.constData(), &st), 0) << trashed.toStdString();
        blocks += qint64(st.st_blocks) * 512;
        emptying.append(init(trashed, qint64(st.st_blocks) * 512));
    }
    ASSERT_LT(blocks, qint64(2) << 20) << "this file system gives the disk all its blocks";
    auto empty = VM::create(BarModule::trash, emptying, true);
    empty->startDeletion();
    ASSERT_TRUE(pumpUntil([&] { return finished(empty); }));
    for (const VM::DeletionItemInit& item : emptying)
        EXPECT_FALSE(exists(item.url.path())) << item.url.path().toStdString();

    DeletionHistoryStore::waitForWrites();
    const QList<DeletionHistoryRecord> records = DeletionHistoryStore::load();
    ASSERT_EQ(records.size(), 2);
    EXPECT_TRUE(records.at(0).permanentlyDelete);
    EXPECT_EQ(records.at(0).totalDoneBytes, blocks);
    EXPECT_FALSE(records.at(1).permanentlyDelete);
    EXPECT_EQ(records.at(1).movedBytes(), lengths);
    EXPECT_EQ(records.at(1).freedBytes(), 0);
    const DeletionAggregateStats stats = DeletionAggregateStore::load();
    EXPECT_EQ(stats.allTimeDoneBytes, blocks);
    EXPECT_EQ(stats.ytdDoneBytes, blocks);
    EXPECT_EQ(stats.mtdDoneBytes, blocks);
    EXPECT_EQ(stats.allTimeMovedBytes, lengths);
    EXPECT_EQ(stats.allTimeOperations, 2);

    const QList<DeletionHistoryRecord> shown = DeletionHistoryVM::shownRecords(records);
    EXPECT_TRUE(CleanupHistoryBar::barText(shown, stats)
                    .endsWith(formatByteCount(blocks) + QStringLiteral(" freed ( ") + formatByteCount(blocks) +
                              QStringLiteral(" total )")))
        << CleanupHistoryBar::barText(shown, stats).toStdString();
    EXPECT_TRUE(CleanupHistoryBar::barText({records.at(1)}, stats)
                    .endsWith(formatByteCount(lengths) + QStringLiteral(" moved to the Trash")));
    EXPECT_TRUE(CleanupHistoryPopover::totalsText(stats).startsWith(
        QStringLiteral("2 cleanups, total cleaned ") + formatByteCount(blocks) + QStringLiteral(" (") +
        formatByteCount(lengths) + QStringLiteral(" more moved to the Trash), ")))
        << CleanupHistoryPopover::totalsText(stats).toStdString();
}
