/*
 * Drives a ShredderViewModel over real files in temporary trees and checks the queue, each item's
 * status and error text, the hint, the sound and the stored history. Most tests go through add and
 * then runToEnd, which pump events until the model has finished, because both jobs can outlast the
 * call that starts them. Tests that use runToEnd create a Home first, so the history they load
 * holds only their own runs. The cancel tests get inside a run through the random-bytes callback
 * handed to FileShredder.
 */
#include "features/shredder/ShredderViewModel.h"
#include "features/shredder/ShredderView.h"

#include "deletion/DeletionHistory.h"
#include "tests/common/TestSupport.h"
#include "ui/Sound.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>

using tw::test::FixtureTree;
using tw::test::pumpUntil;
using tw::test::ScopedRoots;

namespace {

// Installs itself as the current player for its lifetime, so it must be created before the run it
// listens to. The destructor sets the current player to null instead of restoring an earlier one,
// so two of these must not overlap.
class RecordingPlayer final : public SoundPlayer {
public:
    RecordingPlayer() { SoundPlayer::setCurrent(this); }
    ~RecordingPlayer() override { SoundPlayer::setCurrent(nullptr); }
    bool play(const QString& name, double) override {
        played << name;
        return true;
    }
    QStringList played;
};

QByteArray bytes(const QString& path) { return QFile::encodeName(path); }

// Connects before calling addURLs, so a signal sent from inside that call is not missed, and waits
// only if the model is still adding afterwards.
void add(ShredderViewModel& vm, const QList<QByteArray>& paths) {
    bool finished = false;
    auto c = QObject::connect(&vm, &ShredderViewModel::addFinished, [&] { finished = true; });
    vm.addURLs(paths);
    if (vm.isAdding()) {
        ASSERT_TRUE(pumpUntil([&] { return finished; }));
    }
    // The lambda refers to a local variable, while vm lives on and may emit the signal again on
    // the next add.
    QObject::disconnect(c);
}

// ASSERT_TRUE returns only from this helper, so after a timeout the calling test goes on to its
// own checks.
void runToEnd(ShredderViewModel& vm) {
    vm.startShredding();
    ASSERT_TRUE(pumpUntil([&] { return !vm.isShredding(); }));
}

// Names in queue order, relative to root. With root "/tmp/x" (6 characters), "/tmp/x/a.txt" is cut
// at 7 and gives "a.txt". Decoding comes before cutting because root.size() counts characters, not
// bytes.
QStringList queuedNames(const ShredderViewModel& vm, const QString& root) {
    QStringList names;
    for (const ShredItem& item : vm.items())
        names << QFile::decodeName(item.path).mid(root.size() + 1);
    return names;
}

// The member order matters: roots is initialised from home, so home must be declared first, and it
// is then also destroyed last.
struct Home {
    FixtureTree home;
    ScopedRoots roots{home.root()};
};

}  // namespace

// The package counts as one item although it is a folder, and the link as one item without its
// target being entered, so neither "bin" nor "fremd.txt" may show up. The expected order puts the
// capital W before the lower-case names, and the later checks by index rely on it.
TEST(ShredderViewModel, AFolderQueuesItsVisibleFilesLinksAndPackagesButNoFolders) {
    FixtureTree outside;
    outside.file(QStringLiteral("fremd.txt"), "x");
    FixtureTree tree;
    tree.sizedFile(QStringLiteral("Ablage/eins.txt"), 10);
    tree.sizedFile(QStringLiteral("Ablage/tief/tiefer/zwei 二.txt"), 20);
    tree.file(QStringLiteral("Ablage/.versteckt"), "h");
    tree.file(QStringLiteral("Ablage/.Ordner/drin.txt"), "h");
    tree.folder(QStringLiteral("Ablage/leer"));
    tree.symlink(QStringLiteral("Ablage/nach außen"), outside.root());
    tree.sizedFile(QStringLiteral("Ablage/Werkzeug.app/Contents/MacOS/bin"), 5000);
    ShredderViewModel vm;
    add(vm, {bytes(tree.path(QStringLiteral("Ablage")))});
    EXPECT_EQ(queuedNames(vm, tree.root()),
              (QStringList{QStringLiteral("Ablage/Werkzeug.app"), QStringLiteral("Ablage/eins.txt"),
                           QStringLiteral("Ablage/nach außen"), QStringLiteral("Ablage/tief/tiefer/zwei 二.txt")}));
    EXPECT_GT(vm.items()[0].size, 0);  // the package by its disk usage
    EXPECT_EQ(vm.items()[1].size, 10);
    EXPECT_EQ(vm.items()[3].size, 20);
    EXPECT_FALSE(vm.lastHint());

    // The same again, or a folder of hidden files only: nothing new, one hint.
    add(vm, {bytes(tree.path(QStringLiteral("Ablage/eins.txt"))), bytes(tree.path(QStringLiteral("Ablage/leer")))});
    // The file is already queued and the folder is empty, so the count stays at four.
    EXPECT_EQ(vm.items().size(), 4);
    EXPECT_EQ(vm.lastHint(), QStringLiteral("No files detected in the dropped items"));
}

TEST(ShredderViewModel, FilesOfARefusedFolderAreDroppedSilently) {
    FixtureTree tree;
    const QString refused = tree.file(QStringLiteral("gesperrt/a.txt"), "a");
    const QString allowed = tree.file(QStringLiteral("offen/b.txt"), "b");
    ShredderViewModel vm;
    // The check is asked about the folder that holds a dropped file, not the file itself: a path
    // ending in "a.txt" would pass this test and be queued.
    vm.setAccessCheckForTesting([&](const QString& folder) { return !folder.endsWith(QStringLiteral("gesperrt")); });
    add(vm, {bytes(refused)});
    EXPECT_TRUE(vm.items().isEmpty());
    // Nothing was queued, yet no hint appears, unlike an add that found no files.
    EXPECT_FALSE(vm.lastHint());
    add(vm, {bytes(refused), bytes(allowed)});
    EXPECT_EQ(queuedNames(vm, tree.root()), QStringList{QStringLiteral("offen/b.txt")});
}

// One item of each kind in a single run: plain file, symbolic link, FIFO, file with a second hard
// link, and sparse file. Only the hard-linked one fails, and the index 3 used below is its place
// in the order of adding.
TEST(ShredderViewModel, ARunShredsOnlyTheQueueAndRecordsWhatWasShredded) {
    Home home;
    RecordingPlayer sounds;
    FixtureTree outside;
    const QString target = outside.file(QStringLiteral("Ziel.txt"), "target");
    FixtureTree tree;
    const QString a = tree.sizedFile(QStringLiteral("a ä.txt"), 30);
    const QString link = tree.symlink(QStringLiteral("verweis"), target);
    const QString fifo = tree.fifo(QStringLiteral("röhre"));
    const QString linked = tree.file(QStringLiteral("doppelt.txt"), "twice");
    tree.hardlink(QStringLiteral("doppelt 2.txt"), QStringLiteral("doppelt.txt"));
    tree.file(QStringLiteral("nicht gewählt.txt"), "keep");
    // A disk of 16 MiB that holds 4 KiB: the volume gets back its blocks.
    const QString sparse = tree.path(QStringLiteral("Platte é.img"));
    {
        // The inner scope closes the file, so its data is written out before its blocks are
        // counted.
        QFile disk(sparse);
        ASSERT_TRUE(disk.open(QIODevice::WriteOnly) && disk.resize(16 << 20) && disk.seek(8 << 20) &&
                    disk.write(QByteArray(4096, 'd')) == 4096);
    }
    // What the volume gets back: the blocks each item holds.
    auto blocks = [](const QString& path) {
        // lstat measures the link itself instead of its target. st_blocks counts units of 512
        // bytes, so 8 blocks are 4096 bytes.
        struct stat st {};
        EXPECT_EQ(::lstat(bytes(path).constData(), &st), 0);
        return qint64(st.st_blocks) * 512;
    };
    // Measured before the run, as the files can't be asked once they are gone. The hard-linked
    // file is left out of the sum because it will not be freed.
    const qint64 aBlocks = blocks(a);
    const qint64 sparseBlocks = blocks(sparse);
    const qint64 freed = aBlocks + blocks(link) + blocks(fifo) + sparseBlocks;
    // If the file took up its full 16 MiB, the history checks could no longer tell blocks held
    // from file length.
    ASSERT_LT(sparseBlocks, 1 << 20) << "this file system gives the file all its blocks";
    ShredderViewModel vm(nullptr, FileShredder(8));
    add(vm, {bytes(a), bytes(link), bytes(fifo), bytes(linked), bytes(sparse)});
    ASSERT_EQ(vm.items().size(), 5);
    runToEnd(vm);

    std::vector<ShredStatus> statuses;
    for (const ShredItem& item : vm.items())
        statuses.push_back(item.status);
    EXPECT_EQ(statuses, (std::vector<ShredStatus>{ShredStatus::done, ShredStatus::done, ShredStatus::done,
                                                  ShredStatus::failed, ShredStatus::done}));
    EXPECT_EQ(vm.items()[3].errorMessage, QStringLiteral("file in use"));
    EXPECT_EQ(vm.lastHint(), QStringLiteral("Completed with 1 failed"));
    EXPECT_EQ(sounds.played, QStringList{QStringLiteral("Submarine")});
    // QDir::System makes the listing include FIFOs, so one left behind would show here. Both names
    // of the hard-linked file must survive.
    EXPECT_EQ(QDir(tree.root()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
              (QStringList{QStringLiteral("doppelt 2.txt"), QStringLiteral("doppelt.txt"), QStringLiteral("nicht gewählt.txt")}));
    // Shredding a link must leave the content of the file it points to untouched.
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::ReadOnly));
    EXPECT_EQ(t.readAll(), "target");

    const QList<DeletionHistoryRecord> records = DeletionHistoryStore::load();
    ASSERT_EQ(records.size(), 1);
    const DeletionHistoryRecord& r = records.first();
    EXPECT_EQ(r.module, BarModule::fileShredder);
    EXPECT_TRUE(r.permanentlyDelete);
    // The keys come out sorted, not in queue order: P, a, r, v.
    EXPECT_EQ(r.doneFiles.keys(), (QList<FileURL>{FileURL::fromPath(bytes(sparse)), FileURL::fromPath(bytes(a)),
                                                 FileURL::fromPath(bytes(fifo)), FileURL::fromPath(bytes(link))}));
    // The recorded value is the space held on disk, not the file's length of 30 bytes.
    EXPECT_EQ(r.doneFiles.value(FileURL::fromPath(bytes(a))), aBlocks);
    EXPECT_EQ(r.doneFiles.value(FileURL::fromPath(bytes(sparse))), sparseBlocks);
    EXPECT_EQ(r.totalDoneBytes, freed);
    EXPECT_EQ(r.failedFiles.keys(), QList<FileURL>{FileURL::fromPath(bytes(linked))});
    // Failures count by length instead: "twice" is 5 bytes.
    EXPECT_EQ(r.totalFailedBytes, 5);

    // Again over what is gone: each is told missing, nothing new recorded.
    vm.remove(vm.items()[3].id);
    runToEnd(vm);
    for (const ShredItem& item : vm.items()) {
        EXPECT_EQ(item.status, ShredStatus::failed);
        EXPECT_EQ(item.errorMessage, QStringLiteral("not found"));
    }
    // A run that shredded nothing adds no record, whereas a mixed run does list its missing files
    // as failures.
    EXPECT_EQ(DeletionHistoryStore::load().size(), 1);
    EXPECT_EQ(vm.lastHint(), QStringLiteral("Completed with 4 failed"));
}

// A path that does not exist is not queued; a queued file that is gone when
// its worker looks is told missing, never done, and is not recorded as
// shredded.
TEST(ShredderViewModel, AMissingFileIsToldMissingNeverDone) {
    Home home;
    FixtureTree tree;
    const QString never = tree.path(QStringLiteral("nie da \u00fc.txt"));
    const QString later = tree.sizedFile(QStringLiteral("sp\u00e4ter weg.txt"), 12);
    const QString shredded = tree.sizedFile(QStringLiteral("echt.txt"), 7);
    ShredderViewModel vm(nullptr, FileShredder(8));
    add(vm, {bytes(never)});
    EXPECT_TRUE(vm.items().isEmpty());
    EXPECT_EQ(vm.lastHint(), QStringLiteral("No files detected in the dropped items"));
    add(vm, {bytes(later), bytes(never), bytes(shredded)});
    ASSERT_EQ(vm.items().size(), 2);
    // Deleted after queueing and before the run, so the worker is the one to find it gone.
    ASSERT_TRUE(QFile::remove(later));
    runToEnd(vm);
    EXPECT_EQ(vm.items()[0].status, ShredStatus::failed);
    EXPECT_EQ(vm.items()[0].errorMessage, QStringLiteral("not found"));
    EXPECT_EQ(vm.items()[1].status, ShredStatus::done);
    EXPECT_EQ(vm.lastHint(), QStringLiteral("Completed with 1 failed"));
    // value(0) gives an empty record if the list is empty, so a missing history fails the checks
    // below without an out-of-range access.
    const DeletionHistoryRecord r = DeletionHistoryStore::load().value(0);
    EXPECT_EQ(r.doneFiles.keys(), QList<FileURL>{FileURL::fromPath(bytes(shredded))});
    EXPECT_EQ(r.failedFiles.keys(), QList<FileURL>{FileURL::fromPath(bytes(later))});
}

// The bytes FF FE are not valid UTF-8, and decoding turns each into the replacement character EF
// BF BD. A path that passed through QString on its way would therefore hit the lookalike file,
// which exists here to expose that.
TEST(ShredderViewModel, NamesThatAreNotTextAreShreddedAsTheirOwnBytes) {
    Home home;
    FixtureTree tree;
    const QByteArray root = bytes(tree.root());
    const QByteArray odd = root + "/Ordner/\xff\xfe name.txt";
    const QByteArray lookalike = root + "/Ordner/\xef\xbf\xbd\xef\xbf\xbd name.txt";  // what text would make of it
    QDir().mkpath(tree.path(QStringLiteral("Ordner")));
    for (const QByteArray& p : {odd, lookalike}) {
        // Opened with fopen because QFile takes a QString, which can't carry these bytes.
        FILE* raw = ::fopen(p.constData(), "w");
        ASSERT_TRUE(raw);
        ::fputs("data", raw);
        ::fclose(raw);
    }
    ShredderViewModel vm(nullptr, FileShredder(8));
    // The URL holds the odd bytes percent-encoded, and droppedPaths must give them back raw.
    add(vm, droppedPaths({QUrl::fromEncoded("file://" + (root + "/Ordner/%FF%FE%20name.txt"))}));
    ASSERT_EQ(vm.items().size(), 1);
    EXPECT_EQ(vm.items()[0].path, odd);
    runToEnd(vm);
    struct stat st {};
    EXPECT_NE(::lstat(odd.constData(), &st), 0);
    EXPECT_EQ(::lstat(lookalike.constData(), &st), 0);
    // URLs that are not local files yield no path.
    EXPECT_TRUE(droppedPaths({QUrl(QStringLiteral("https://example.com/a.txt"))}).isEmpty());
}

TEST(ShredderViewModel, CancelEndsTheRunWithoutHistoryOrSound) {
    Home home;
    RecordingPlayer sounds;
    FixtureTree tree;
    // The callback is written before vm exists, so it reaches the model through this pointer,
    // which is set before the run starts.
    ShredderViewModel* model = nullptr;
    ShredderViewModel vm(nullptr, FileShredder(8, [&](unsigned char* b, size_t n) {
        model->cancelFlag().set(true);  // Cancel pressed during the first chunk
        return kernelRandomBytes(b, n);
    }));
    model = &vm;
    QList<QByteArray> paths;
    for (int i = 0; i < 6; ++i)
        paths << bytes(tree.sizedFile(QStringLiteral("datei %1 ü.txt").arg(i), 40));
    add(vm, paths);
    runToEnd(vm);
    // How many files were dispatched before the flag was set depends on timing, so an item may be
    // either still queued or failed as cancelled, but never done.
    for (const ShredItem& item : vm.items()) {
        if (item.status == ShredStatus::queued)
            continue;  // not dispatched after the cancel
        EXPECT_EQ(item.status, ShredStatus::failed);
        EXPECT_EQ(item.errorMessage, QStringLiteral("Cancelled"));
    }
    for (const QByteArray& p : paths)
        EXPECT_TRUE(QFile::exists(QFile::decodeName(p)));
    EXPECT_EQ(vm.lastHint(), QStringLiteral("Shredding cancelled"));
    EXPECT_TRUE(DeletionHistoryStore::load().isEmpty());
    EXPECT_TRUE(sounds.played.isEmpty());
}

// The callback spins until the cancel flag is set, and here only the model's destructor can set
// it. Without the cancel the test would hang; without the wait the callback would read a destroyed
// model. chunks lives outside the block so it can be read afterwards.
TEST(ShredderViewModel, DestroyingTheModelMidRunCancelsAndWaitsForItsWorkers) {
    FixtureTree tree;
    const QString big = tree.sizedFile(QStringLiteral("groß.bin"), 4096);
    std::atomic<int> chunks{0};
    {
        ShredderViewModel* model = nullptr;
        ShredderViewModel vm(nullptr, FileShredder(1, [&](unsigned char* b, size_t n) {
            ++chunks;
            // Holds the first chunk until the model is going away.
            while (!model->cancelFlag().value())
                std::this_thread::yield();
            return kernelRandomBytes(b, n);
        }));
        model = &vm;
        add(vm, {bytes(big)});
        vm.startShredding();
        // Makes sure a worker is inside the callback before the block ends and destroys the model.
        ASSERT_TRUE(pumpUntil([&] { return chunks > 0; }));
    }
    // No further chunk is requested after the cancel, and the file keeps its full length.
    EXPECT_EQ(chunks, 1);
    EXPECT_EQ(QFileInfo(big).size(), 4096);
}

// 0.125 is 12.5 percent and must give 13, where rounding halves to even would give 12. 0.994 stays
// at 99, so the text does not reach 100 early.
TEST(ShredderViewModel, ProgressTextRoundsHalvesAwayFromZero) {
    const std::vector<std::pair<double, const char*>> table{
        {0.0, "Total 0%"}, {0.125, "Total 13%"}, {0.375, "Total 38%"}, {0.994, "Total 99%"}, {1.0, "Total 100%"}};
    for (const auto& [share, text] : table)
        EXPECT_EQ(ShredderViewModel::progressText(share), QString::fromLatin1(text)) << share;
}
