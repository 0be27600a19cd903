// The downloads model: what the walk lists (links, packages, hidden and
// non-text names, the folder itself as a link), stages, cancel at every
// stage, the visible list with its generations, the sidebar figures, lazy
// sizes, and what a finished deletion changes.
#include "features/downloads/DownloadsVM.h"
#include "deletion/ReviewSheet.h"
#include "platform/MainThread.h"
#include "platform/SafeFile.h"
#include "tests/common/TestSupport.h"
#include "tests/deletion/DeletionTestSupport.h"
#include "tests/deletion/SwappedAfterListing.h"
#include "tests/deletion/TreeSnapshot.h"
#include "tests/features/downloads/DownloadsFixtures.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/Helpers.h"

#include <QDir>
#include <algorithm>
#include <QFile>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace tw::test::downloads;
using tw::test::FixtureTree;
using C = FileCategory;
using N = DownloadLeftNode;
using Stage = DownloadsVM::Stage;

TEST(DownloadsEnumeration, WhatTheWalkLists) {
    Home h;
    h.tree.file(QStringLiteral("Downloads/report é.pdf"), "pdf");
    h.tree.file(QStringLiteral("Downloads/.hidden.zip"));
    h.tree.file(QStringLiteral("Downloads/Sub/archive.zip"), "zip");
    h.tree.file(QStringLiteral("Downloads/Sub/.secret/inside.txt"));
    h.tree.file(QStringLiteral("Downloads/Tool.app/Contents/Info.plist"), "plist");
    h.tree.file(QStringLiteral("Outside/private.txt"));
    h.tree.symlink(QStringLiteral("Downloads/Linked"), h.tree.path(QStringLiteral("Outside")));
    h.tree.fifo(QStringLiteral("Downloads/pipe.pdf"));
    const QByteArray badPath = QFile::encodeName(h.downloads()) + "/bad\xff.zip";
    {
        const int fd = ::open(badPath.constData(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }

    std::atomic<bool> cancel{false};
    const auto entries = enumerateDownloads(QFile::encodeName(h.downloads()), cancel);
    ASSERT_TRUE(entries.has_value());
    QStringList listed;
    for (const DownloadEntry& e : *entries)
        listed << QFile::decodeName(e.path.mid(QFile::encodeName(h.downloads()).size() + 1));
    listed.sort();
    EXPECT_EQ(listed, (QStringList{"Linked", "Sub/archive.zip", "Tool.app", "pipe.pdf", "report é.pdf"}));

    // The folder itself is followed when it is a link.
    const QString viaLink = h.tree.symlink(QStringLiteral("DownloadsLink"), h.downloads());
    const auto linked = enumerateDownloads(QFile::encodeName(viaLink), cancel);
    ASSERT_TRUE(linked.has_value());
    EXPECT_EQ(linked->size(), entries->size());
    EXPECT_TRUE(linked->front().path.startsWith(QFile::encodeName(viaLink) + '/'));

    EXPECT_FALSE(enumerateDownloads(QFile::encodeName(h.tree.path(QStringLiteral("Nope"))), cancel).has_value());
}

// A tree far deeper than the process may hold folders open, and deeper than
// PATH_MAX: every file is listed, the deepest too.
TEST(DownloadsEnumeration, ATreeDeeperThanTheOpenFolderLimitIsListedWhole) {
    Home h;
    h.tree.file(QStringLiteral("Downloads/top.zip"));
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    const tw::test::DeepChain chain(h.downloads(), 400, "bottom.dmg", "deep");
    struct rlimit tight = old;
    tight.rlim_cur = std::min<rlim_t>(old.rlim_cur, 200);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::atomic<bool> cancel{false};
    const auto entries = enumerateDownloads(QFile::encodeName(h.downloads()), cancel);
    ::setrlimit(RLIMIT_NOFILE, &old);
    ASSERT_TRUE(entries.has_value());
    QStringList names;
    for (const DownloadEntry& e : *entries)
        names << QFile::decodeName(e.path.mid(e.path.lastIndexOf('/') + 1));
    names.sort();
    EXPECT_EQ(names, (QStringList{"bottom.dmg", "top.zip"}));
}

TEST(DownloadsEnumeration, CancelIsReadEvery256EntriesAndGivesNothing) {
    Home h;
    for (int i = 0; i < 600; ++i)
        h.tree.file(QStringLiteral("Downloads/f%1.txt").arg(i));
    std::atomic<bool> cancel{true};
    const auto entries = enumerateDownloads(QFile::encodeName(h.downloads()), cancel);
    ASSERT_TRUE(entries.has_value());
    EXPECT_TRUE(entries->isEmpty());
}

TEST(DownloadsVM, ScanDescribesTheFolder) {
    Home h;
    const QString doc = h.tree.file(QStringLiteral("Downloads/report.pdf"), QByteArray(5000, 'x'));
    h.tree.file(QStringLiteral("Downloads/.dot.zip"));
    const QString zip = h.tree.file(QStringLiteral("Downloads/Sub/archive.zip"), "zip");
    const QString app = h.tree.file(QStringLiteral("Downloads/Tool.app/Contents/Info.plist"), "plist");
    setModified(doc, 2000000000);
    setModified(zip, 1900000000);
    h.sources.insert(QStringLiteral("report.pdf"), {DownloadSource::chrome(QStringLiteral("Profile 2")), "Chrome \u2013 Work"});
    h.sources.insert(QStringLiteral("archive.zip"), {DownloadSource::otherApp("AirDrop & Sharing"), "AirDrop & Sharing"});
    DownloadsVM vm(h.services());
    vm.startScan();
    EXPECT_EQ(vm.stage(), Stage::scanning);
    ASSERT_TRUE(settled(vm));
    EXPECT_EQ(vm.stage(), Stage::results);
    EXPECT_EQ(vm.progress(), 1.0);
    EXPECT_TRUE(vm.currentPath().isEmpty());
    EXPECT_EQ(names(vm.items()), (QStringList{"report.pdf", "archive.zip", "Tool.app"}));
    const DownloadItem* archive = byName(vm.items(), "archive.zip");
    EXPECT_EQ(archive->dirPath, h.downloads() + QStringLiteral("/Sub"));
    EXPECT_EQ(archive->category, C::archives);
    const DownloadItem* bundle = byName(vm.items(), "Tool.app");
    EXPECT_EQ(bundle->size, -1);
    EXPECT_EQ(bundle->category, C::applications);
    EXPECT_GT(byName(vm.items(), "report.pdf")->size, 0);
    EXPECT_EQ(vm.focusedID(), vm.visibleItems().front().id);
    EXPECT_EQ(vm.chromeProfileDirs(), QStringList{"Profile 2"});
    EXPECT_EQ(vm.topOtherApps(), QStringList{"AirDrop & Sharing"});
    EXPECT_EQ(vm.itemsForNode(N::otherAppName("AirDrop & Sharing")).size(), 1);
    EXPECT_EQ(vm.totalSizeForNode(N::chromeAll()), byName(vm.items(), "report.pdf")->size);
    EXPECT_EQ(vm.categoryCounts().value(C::all), 3);
    EXPECT_TRUE(vm.chromeProfiles().has_value());
}

// The items of one walk over the home's Downloads folder described entry
// by entry, sorted newest first with ties in walk order: what a scan in
// parts must give.
QList<DownloadItem> walkedOneByOneInOrder(const Home& h) {
    std::atomic<bool> cancel{false};
    const auto entries = enumerateDownloads(QFile::encodeName(h.downloads()), cancel);
    QList<DownloadItem> expected;
    if (!entries)
        return expected;
    const DownloadsServices services = h.services();
    for (const DownloadEntry& e : *entries)
        expected.append(describeDownload(e, nullptr, services.detect));
    std::stable_sort(expected.begin(), expected.end(), [](const DownloadItem& a, const DownloadItem& b) {
        return compareOptionalDates(a.date(), b.date(), false);
    });
    return expected;
}

// The sidebar's figures of a scan, which sums them as it goes, against
// those summed again from its list.
void expectTheListsSummary(const DownloadsVM& vm) {
    const DownloadsSummary whole = summarizeDownloads(vm.items(), {});
    EXPECT_EQ(vm.categoryCounts(), whole.categoryCounts);
    for (auto it = whole.totals.cbegin(); it != whole.totals.cend(); ++it)
        EXPECT_EQ(vm.totalSizeForNode(it.key()), it.value()) << it.key().id().toStdString();
    EXPECT_EQ(vm.chromeProfileDirs(), whole.chromeProfileDirs);
    EXPECT_EQ(vm.browserNames(), whole.browserNames);
    EXPECT_EQ(vm.messengerNames(), whole.messengerNames);
    EXPECT_EQ(vm.topOtherApps(), whole.topOtherApps);
}

// The scan walks parts of the folder on several workers; its items must be
// those of one walk described entry by entry and sorted newest first, ties
// in walk order.
TEST(DownloadsVM, TheScanInPartsEqualsOneWalkDescribedInOrder) {
    Home h;
    h.workers = 4;
    const qint64 tie = 1800000000;
    const QStringList files{QStringLiteral("Downloads/서울 자료/지도 1.zip"),
                            QStringLiteral("Downloads/line\nbreak.txt"),
                            QStringLiteral("Downloads/A/B/C/D/deep é.pdf"),
                            QStringLiteral("Downloads/A/B/side.mov"),
                            QStringLiteral("Downloads/A/top.dmg"),
                            QStringLiteral("Downloads/Tool.app/Contents/Info.plist"),
                            QStringLiteral("Downloads/Other/x.jpg"),
                            // Extensions a worker's memory keys its categories by.
                            QStringLiteral("Downloads/Other/PHOTO.JPG"),
                            QStringLiteral("Downloads/Other/Disk.DMG"),
                            QStringLiteral("Downloads/Other/no extension"),
                            QStringLiteral("Downloads/Other/ends with dot."),
                            QStringLiteral("Downloads/Other/x.pdf.zip"),
                            QStringLiteral("Downloads/Other/x.averyverylongext"),
                            QStringLiteral("Downloads/Other/x.averyverylongex"),
                            QStringLiteral("Downloads/Other/x.ÉPUB")};
    for (const QString& f : files)
        setModified(h.tree.file(f, "data"), tie);
    for (int i = 0; i < 600; ++i)  // more than one batch in one folder, every date tied
        setModified(h.tree.file(QStringLiteral("Downloads/Many/f%1.txt").arg(i), "data"), i % 3 ? tie : tie + i);
    // Sources of every kind the sidebar names, other apps with counts that
    // order them, and hard links (of one source and of two) whose data
    // counts once per node: the sums are made in shares and added up.
    const QStringList apps{QStringLiteral("Zed"), QStringLiteral("Äpp"), QStringLiteral("Bee"), QStringLiteral("Cee")};
    for (int i = 0; i < 600; i += 5) {
        const QString name = QStringLiteral("f%1.txt").arg(i);
        switch (i / 5 % 6) {
        case 0: h.sources.insert(name, {DownloadSource::chrome(QStringLiteral("Profile %1").arg(i % 3)), "Chrome"}); break;
        case 1: h.sources.insert(name, {DownloadSource::browser(QStringLiteral("Brave")), "Brave"}); break;
        case 2: h.sources.insert(name, {DownloadSource::messenger(QStringLiteral("Télégramme")), "Télégramme"}); break;
        default: {
            const QString app = apps.at((i / 7) % (i % 4 == 0 ? 1 : 4));
            h.sources.insert(name, {DownloadSource::otherApp(app), app});
        }
        }
    }
    for (int i = 0; i < 40; ++i) {
        const QByteArray from = QFile::encodeName(h.tree.path(QStringLiteral("Downloads/Many/f%1.txt").arg(i * 13)));
        const QByteArray to = QFile::encodeName(h.tree.path(QStringLiteral("Downloads/Other/lien %1.txt").arg(i)));
        ASSERT_EQ(::link(from.constData(), to.constData()), 0);
    }
    h.tree.file(QStringLiteral("Outside/target.txt"));
    h.tree.symlink(QStringLiteral("Downloads/Linked.txt"), h.tree.path(QStringLiteral("Outside/target.txt")));
    // Deep enough for the workers to list (the top levels are listed to cut
    // the work): hidden names are left, a link to a folder is an item and
    // not entered, a pipe is an item and not opened.
    h.tree.file(QStringLiteral("Downloads/A/B/C/D/.hidden.zip"));
    h.tree.file(QStringLiteral("Downloads/A/B/C/D/.cache/inside.zip"));
    h.tree.symlink(QStringLiteral("Downloads/A/B/C/D/Outside"), h.tree.path(QStringLiteral("Outside")));
    h.tree.fifo(QStringLiteral("Downloads/A/B/C/D/E/pipe.pdf"));
    setModified(h.tree.file(QStringLiteral("Downloads/A/B/C/D/Été 2024.pdf"), "data"), tie);
    // A name with a line break, one of 255 bytes, and links to the root and
    // to their own folder, which are items and never entered.
    h.tree.file(QStringLiteral("Downloads/A/B/C/D/two\nlines.pdf"));
    h.tree.file(QStringLiteral("Downloads/A/B/C/D/") + QString(251, QLatin1Char('n')) + QStringLiteral(".pdf"));
    h.tree.symlink(QStringLiteral("Downloads/A/B/C/D/Root"), QStringLiteral("/"));
    h.tree.symlink(QStringLiteral("Downloads/A/B/C/D/E/Loop"), h.tree.path(QStringLiteral("Downloads/A/B/C/D")));
    const tw::test::DeepChain chain(h.downloads(), 40, "bottom.key", "level");
    // Names that are not text are left out, at the top and deep down.
    for (const QByteArray bad : {QByteArray("/bad\xff.zip"), QByteArray("/A/B/C/D/odd\xff.zip")}) {
        const QByteArray path = QFile::encodeName(h.downloads()) + bad;
        ::close(::open(path.constData(), O_CREAT | O_WRONLY, 0644));
    }

    const QList<DownloadItem> expected = walkedOneByOneInOrder(h);
    ASSERT_FALSE(expected.isEmpty());

    // The list's storage reserved for all the items, and for fewer than
    // the workers make (the rest are copied over from their own memory).
    for (const std::size_t reserved : {std::size_t(0), std::size_t(128)}) {
        SCOPED_TRACE(reserved);
        h.listSlots = reserved;
        DownloadsVM vm(h.services());
        vm.startScan();
        ASSERT_TRUE(settled(vm));
        ASSERT_EQ(vm.items().size(), expected.size());
        EXPECT_EQ(expected.size(), files.size() + 600 + 40 + 9);
        for (qsizetype i = 0; i < expected.size(); ++i) {
            DownloadItem got = vm.items().at(i);
            EXPECT_EQ(vm.visibleIndexOf(got.id), i);
            EXPECT_TRUE(got.id.version() == QUuid::Random && got.id.variant() == QUuid::DCE) << i;
            got.id = expected.at(i).id;
            EXPECT_EQ(got, expected.at(i)) << i << " " << got.path().toStdString();
        }
        EXPECT_EQ(vm.visibleItems(), vm.items());
        // The scan sums the sidebar from its workers' items: the same figures as the list's.
        expectTheListsSummary(vm);
        EXPECT_EQ(vm.topOtherApps().size(), 3);
    }
}

// A folder with folders enough for every worker at its top is walked while
// its listing goes on (longer than one read of it here): its own files, in
// batches, still come before its folders' entries when dates tie.
TEST(DownloadsVM, AWalkStartedWhileTheFolderIsListedKeepsTheWalkOrder) {
    Home h;
    h.workers = 2;
    const qint64 tie = 1800000000;
    for (int i = 0; i < 2200; ++i)
        setModified(h.tree.file(QStringLiteral("Downloads/téléchargement numéro %1.txt").arg(i), "data"),
                    i % 50 ? tie : tie + i);
    for (int folder = 0; folder < 60; ++folder)
        for (int i = 0; i < 3; ++i)
            setModified(h.tree.file(QStringLiteral("Downloads/Mappe %1/f%2.txt").arg(folder).arg(i), "data"), tie);

    const QList<DownloadItem> expected = walkedOneByOneInOrder(h);
    ASSERT_FALSE(expected.isEmpty());
    DownloadsVM vm(h.services());
    vm.startScan();
    ASSERT_TRUE(settled(vm));
    ASSERT_EQ(vm.items().size(), 2200 + 180);
    ASSERT_EQ(vm.items().size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i)
        ASSERT_EQ(vm.items().at(i).path(), expected.at(i).path()) << i;
    EXPECT_EQ(vm.progress(), 1.0);
}

// The index of ids comes after the list: a row looked up the moment the
// results show (before it), and once it came, is the item's row.
TEST(DownloadsVM, RowsAreFoundByIdFromTheMomentTheResultsShow) {
    Home h;
    h.workers = 3;
    for (int i = 0; i < 300; ++i)
        setModified(h.tree.file(QStringLiteral("Downloads/Böxe %1/f%2.txt").arg(i % 7).arg(i)), 1800000000 + i);
    DownloadsServices services = h.services();
    auto indexed = std::make_shared<std::atomic<bool>>(false);
    services.stepDone = [indexed](const char* step) {
        if (qstrcmp(step, "indexed") == 0)
            indexed->store(true);
    };
    DownloadsVM vm(services);
    auto rowsRight = [&vm] {
        if (vm.items().size() != 300)
            return false;
        for (qsizetype i = 0; i < vm.items().size(); ++i)
            if (vm.visibleIndexOf(vm.items().at(i).id) != i)
                return false;
        return vm.visibleIndexOf(QUuid::createUuid()) == -1;
    };
    bool rightAtResults = false;
    QObject::connect(&vm, &DownloadsVM::stageChanged, [&] {
        if (vm.stage() == Stage::results)
            rightAtResults = rowsRight();
    });
    vm.startScan();
    ASSERT_TRUE(settled(vm));
    EXPECT_TRUE(rightAtResults);
    ASSERT_TRUE(waitFor([&] { return indexed->load(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(rowsRight());
}

// A folder of the Downloads tree swapped for a link while folders far
// below it are still to be walked: the walk goes on in the folders it
// holds, and never through the link (here to a copy of the chain beside
// the Downloads folder, whose files are not downloads).
TEST(DownloadsVM, AFolderSwappedForALinkAboveADeepWalkIsNotFollowed) {
    Home h;
    h.workers = 2;
    QString chain = QStringLiteral("Downloads"), outside = QStringLiteral("Außen");
    QString swapped, copy;
    for (int level = 1; level <= 30; ++level) {
        const QString name = QStringLiteral("d%1").arg(level, 2, 10, QLatin1Char('0'));
        chain += QLatin1Char('/') + name;
        outside += QLatin1Char('/') + name;
        h.tree.file(chain + QStringLiteral("/f.txt"));
        if (level >= 5)
            h.tree.file(outside + QStringLiteral("/secret.txt"));
        if (level == 5) {
            swapped = h.tree.path(chain);
            copy = h.tree.path(outside);
        }
    }
    DownloadsServices services = h.services();
    const auto detect = services.detect;
    auto once = std::make_shared<std::atomic<bool>>(false);
    services.detect = [detect, swapped, copy, once](const QByteArray& path, ChromeDownloadProfiler* profiler) {
        // Once the walk is deep in the chain, the fifth folder becomes a link.
        if (path.count("/d") >= 15 && !once->exchange(true)) {
            const QByteArray from = QFile::encodeName(swapped);
            EXPECT_EQ(::rename(from.constData(), (from + "-moved").constData()), 0);
            EXPECT_EQ(::symlink(QFile::encodeName(copy).constData(), from.constData()), 0);
        }
        return detect(path, profiler);
    };
    DownloadsVM vm(services);
    vm.startScan();
    ASSERT_TRUE(settled(vm));
    ASSERT_TRUE(once->load());
    int listed = 0;
    for (const DownloadItem& item : vm.items()) {
        EXPECT_NE(item.name, QStringLiteral("secret.txt")) << item.path().toStdString();
        listed += item.name == QStringLiteral("f.txt");
    }
    EXPECT_EQ(listed, 30);
}

// The workers read each entry after the folder was listed: what is gone by
// then (files, a folder with its files) is left out, and the rest is listed.
TEST(DownloadsVM, EntriesGoneBetweenTheListingAndTheirReadAreLeftOut) {
    Home h;
    h.workers = 1;
    QStringList files;
    for (int i = 0; i < 300; ++i)
        files << h.tree.file(QStringLiteral("Downloads/née %1.txt").arg(i));
    const QString sub = h.tree.path(QStringLiteral("Downloads/Später"));
    h.tree.file(QStringLiteral("Downloads/Später/inside.zip"));
    DownloadsServices services = h.services();
    const auto detect = services.detect;
    auto first = std::make_shared<QByteArray>();
    services.detect = [detect, files, sub, first](const QByteArray& path, ChromeDownloadProfiler* profiler) {
        // The first item described removes every other entry.
        if (first->isEmpty()) {
            *first = path;
            for (const QString& f : files)
                if (QFile::encodeName(f) != path)
                    QFile::remove(f);
            QDir(sub).removeRecursively();
        }
        return detect(path, profiler);
    };
    DownloadsVM vm(services);
    vm.startScan();
    ASSERT_TRUE(settled(vm));
    // Entries are read a short run at a time ahead of their description:
    // those read before the first one described removed the rest stay, the
    // others are left out, and so is the folder removed whole.
    ASSERT_GE(vm.items().size(), 1);
    EXPECT_LT(vm.items().size(), 100);
    EXPECT_TRUE(std::any_of(vm.items().cbegin(), vm.items().cend(),
                            [&](const DownloadItem& i) { return i.url == *first; }));
    EXPECT_TRUE(std::none_of(vm.items().cbegin(), vm.items().cend(),
                             [](const DownloadItem& i) { return i.url.endsWith("inside.zip"); }));
    EXPECT_EQ(vm.categoryCounts().value(C::all), vm.items().size());
}

TEST(DownloadsVM, HardLinksAreListedEachButCountedOnceInTotals) {
    Home h;
    const QString movie = h.tree.file(QStringLiteral("Downloads/film.mp4"), QByteArray(64 * 1024, 'f'));
    h.tree.hardlink(QStringLiteral("Downloads/Kept/film again.mp4"), QStringLiteral("Downloads/film.mp4"));
    h.tree.file(QStringLiteral("Downloads/notes.txt"), QByteArray(8 * 1024, 'n'));
    DownloadsVM vm(h.services());
    vm.startScan();
    ASSERT_TRUE(settled(vm));
    ASSERT_EQ(vm.items().size(), 3);
    const qint64 film = byName(vm.items(), "film.mp4")->size;
    const qint64 notes = byName(vm.items(), "notes.txt")->size;
    ASSERT_GT(film, 0);
    EXPECT_EQ(vm.totalSizeForNode(N::all()), film + notes);
    for (const DownloadItem& i : vm.visibleItems())
        vm.setSelected(i.id, true);
    EXPECT_EQ(vm.selectedTotalSize(), film + notes);
}

TEST(DownloadsVM, RealQuarantineRecordsReachTheItems) {
    Home h;
    if (!userAttributesWork(h.tree.root()))
        GTEST_SKIP() << "no user extended attributes here";
    const QString a = h.tree.file(QStringLiteral("Downloads/a.zip"));
    const QString b = h.tree.file(QStringLiteral("Downloads/b.dmg"));
    ASSERT_TRUE(setAgent(a, "Slack"));
    ASSERT_TRUE(setAgent(b, "Google Chrome"));
    const QString c = h.tree.file(QStringLiteral("Downloads/c é.iso"));
    ASSERT_TRUE(setAttribute(c, kOriginUrlAttribute, "https://example.org/c.iso"));
    // The desktop's Chrome profile names come from the configuration home.
    h.tree.file(QStringLiteral(".config/google-chrome/Local State"),
                R"({"profile": {"info_cache": {"Default": {"name": "Ich"}}}})");
    DownloadsServices s = h.services();
    s.detect = nullptr;  // the standard detection
    DownloadsVM vm(s);
    vm.startScan();
    ASSERT_TRUE(settled(vm));
    EXPECT_EQ(byName(vm.items(), "a.zip")->source, DownloadSource::slack());
    EXPECT_EQ(byName(vm.items(), "b.dmg")->source, DownloadSource::chrome(QStringLiteral("Default")));
    EXPECT_EQ(DownloadsVM::sourceLine(*byName(vm.items(), "b.dmg")), QStringLiteral("From Chrome \u2013 Ich"));
    EXPECT_EQ(DownloadsVM::sourceLine(*byName(vm.items(), "c é.iso")), QStringLiteral("From Web Browser"));
}

// A scan settles the Chrome profiles after its walk, from the history rows
// and what it listed; each item must come out as detecting it alone gives.
TEST(DownloadsVM, ProfilesSettledAfterTheWalkEqualThoseLookedUpOneByOne) {
    Home h;
    if (!userAttributesWork(h.tree.root()))
        GTEST_SKIP() << "no user extended attributes here";
    const QString root = h.tree.root();
    // The Downloads folder is a link: rows name files through it and not.
    const QString real = h.tree.folder(QStringLiteral("Real Downloads"));
    h.tree.symlink(QStringLiteral("Downloads"), real);
    const QString hangul = h.tree.file(QStringLiteral("Real Downloads/한글 파일.zip"));
    const QString newline = h.tree.file(QStringLiteral("Real Downloads/line\nbreak.pdf"));
    const QByteArray bad = QFile::encodeName(real) + "/bad\xff.zip";
    ::close(::open(bad.constData(), O_CREAT | O_WRONLY, 0644));
    const tw::test::DeepChain chain(real, 40, "bottom.key", "x", "level");
    const QString deep = QFile::decodeName(chain.bottom()) + QStringLiteral("/bottom.key");
    const QString target = h.tree.file(QStringLiteral("Real Downloads/real.zip"));
    h.tree.symlink(QStringLiteral("Real Downloads/shortcut.zip"), target);
    const QString aliased = h.tree.file(QStringLiteral("Real Downloads/aliased.zip"));
    h.tree.symlink(QStringLiteral("Outside/alias.zip"), aliased);
    const QString hiddenTarget = h.tree.file(QStringLiteral("Real Downloads/Sub/hidden target.zip"));
    h.tree.symlink(QStringLiteral("Real Downloads/Sub/.hidden.zip"), hiddenTarget);
    h.tree.file(QStringLiteral("Elsewhere/inside.zip"));
    h.tree.symlink(QStringLiteral("Real Downloads/Via"), h.tree.path(QStringLiteral("Elsewhere")));
    const QString unlisted = h.tree.file(QStringLiteral("Real Downloads/unlisted.dmg"));
    const QString web = h.tree.file(QStringLiteral("Real Downloads/web.iso"));
    const QString curl = h.tree.file(QStringLiteral("Real Downloads/curl.tar.gz"));
    // A row naming a walked file through a link to its folder.
    const QString viaAlias = h.tree.file(QStringLiteral("Real Downloads/Sub/über alias.zip"));
    h.tree.symlink(QStringLiteral("Real Downloads/Alias"), h.tree.path(QStringLiteral("Real Downloads/Sub")));
    for (const QString& f : {hangul, newline, deep, target, aliased, hiddenTarget, unlisted, viaAlias})
        ASSERT_TRUE(setAgent(f, "Google Chrome")) << f.toStdString();
    // A second name of a Chrome download that no row names: it waits for
    // its profile too, and the sums count the file's data once per node.
    {
        QFile data(hangul);
        ASSERT_TRUE(data.open(QIODevice::WriteOnly));
        data.write(QByteArray(20000, 'x'));
    }
    const QByteArray secondName = QFile::encodeName(real) + "/Sub/zweiter Name.zip";
    ASSERT_EQ(::link(QFile::encodeName(hangul).constData(), secondName.constData()), 0);
    const QByteArray record = "0083;5f8e1a2b;Google Chrome;A1";
    ASSERT_EQ(setxattr(bad.constData(), kQuarantineAttribute, record.constData(), size_t(record.size()), 0), 0);
    for (const QString& f : {web, curl})
        ASSERT_TRUE(setAttribute(f, kOriginUrlAttribute, "https://example.org/file"));

    const QString chrome = root + QStringLiteral("/Library/Application Support/Google/Chrome");
    h.tree.file(QStringLiteral("Library/Application Support/Google/Chrome/Local State"),
                R"({"profile": {"info_cache": {"Default": {"name": "Ich"}, "Profile 2": {"name": "작업"}}}})");
    h.tree.folder(QStringLiteral("Library/Application Support/Google/Chrome/Default"));
    h.tree.folder(QStringLiteral("Library/Application Support/Google/Chrome/Profile 2"));
    const QByteArray downloads = QFile::encodeName(root) + "/Downloads";
    makeHistory(chrome + QStringLiteral("/Default/History"),
                {"~/Downloads/\xed\x95\x9c\xea\xb8\x80 \xed\x8c\x8c\xec\x9d\xbc.zip", bad, chain.bottom() + "/bottom.key",
                 QFile::encodeName(target), QFile::encodeName(h.tree.path(QStringLiteral("Outside/alias.zip"))),
                 downloads + "/web.iso", "/nowhere/x.zip", "relative/path.zip", "  ", downloads + "/Via/inside.zip",
                 downloads + "/Sub/.hidden.zip"});
    // Read after Default: a later row for the same file wins.
    makeHistory(chrome + QStringLiteral("/Profile 2/History"),
                {QFile::encodeName(real) + "/Sub/../\xed\x95\x9c\xea\xb8\x80 \xed\x8c\x8c\xec\x9d\xbc.zip",
                 downloads + "/line\nbreak.pdf", downloads + "/shortcut.zip", "~/Real Downloads/Sub/.hidden.zip",
                 downloads + "/Alias/\xc3\xbc" "ber alias.zip", downloads + "/Gone/x.zip"});

    DownloadsServices s = h.services();
    s.detect = nullptr;  // the standard detection
    s.workers = 3;
    DownloadsVM vm(s);
    vm.startScan();
    ASSERT_TRUE(settled(vm));

    HistoryReadOptions options;
    options.copyFolder = QFile::encodeName(h.tree.path(QStringLiteral("copies alone")));
    ChromeDownloadProfiler alone(ChromeProfiles::load(root, root + QStringLiteral("/.config")), root, options);
    for (const DownloadItem& item : vm.items()) {
        const DetectedSource expected = downloadSource(item.url, &alone);
        EXPECT_EQ(item.source, expected.source) << item.url.constData();
        EXPECT_EQ(item.sourceDisplay, expected.display) << item.url.constData();
        // Worked out from the walk, through the linked Downloads folder.
        EXPECT_EQ(item.resolvedPath, platform::Paths::normalized(item.url)) << item.url.constData();
    }
    auto profileOf = [&](const QString& name) {
        const DownloadItem* item = byName(vm.items(), name);
        return item ? item->source.text.value_or(QStringLiteral("?")) : QStringLiteral("missing");
    };
    EXPECT_EQ(vm.items().size(), 14);  // neither the non-text name nor the hidden link
    // The sums made while the profiles were settled are the list's.
    expectTheListsSummary(vm);
    EXPECT_EQ(vm.chromeProfileDirs(), QStringList({QStringLiteral("Default"), QStringLiteral("Profile 2")}));
    EXPECT_EQ(profileOf(QStringLiteral("über alias.zip")), QStringLiteral("Profile 2"));
    EXPECT_EQ(profileOf(QStringLiteral("한글 파일.zip")), QStringLiteral("Profile 2"));
    EXPECT_EQ(profileOf(QStringLiteral("line\nbreak.pdf")), QStringLiteral("Profile 2"));
    EXPECT_EQ(profileOf(QStringLiteral("bottom.key")), QStringLiteral("Default"));
    EXPECT_EQ(profileOf(QStringLiteral("real.zip")), QStringLiteral("Profile 2"));
    EXPECT_EQ(profileOf(QStringLiteral("aliased.zip")), QStringLiteral("Default"));
    EXPECT_EQ(profileOf(QStringLiteral("hidden target.zip")), QStringLiteral("Profile 2"));
    EXPECT_EQ(profileOf(QStringLiteral("web.iso")), QStringLiteral("Default"));
    EXPECT_EQ(byName(vm.items(), QStringLiteral("curl.tar.gz"))->source, DownloadSource::browser("Web Browser"));
    EXPECT_EQ(DownloadsVM::sourceLine(*byName(vm.items(), QStringLiteral("real.zip"))), QStringLiteral("From Chrome \u2013 작업"));
}

TEST(DownloadsVM, MissingAndEmptyFolders) {
    Home h;
    DownloadsVM missing(h.services());
    missing.startScan();
    EXPECT_EQ(missing.stage(), Stage::empty);
    EXPECT_EQ(missing.progress(), 0.0);

    h.tree.folder(QStringLiteral("Downloads"));
    DownloadsVM empty(h.services());
    empty.startScan();
    ASSERT_TRUE(waitFor([&] { return empty.stage() == Stage::empty; }));
    EXPECT_EQ(empty.progress(), 1.0);
    EXPECT_TRUE(empty.categoryCounts().isEmpty());
}

TEST(DownloadsVM, NewScanResetsSearchSelectionSizesAndSortButKeepsFilters) {
    Home h;
    h.tree.file(QStringLiteral("Downloads/a.png"), "x");
    h.tree.file(QStringLiteral("Downloads/b.png"), "y");
    DownloadsVM vm(h.services());
    vm.startScan();
    ASSERT_TRUE(settled(vm));
    const DownloadItem first = vm.visibleItems().front();
    vm.setSelected(first.id, true);
    vm.ensureSize(first);
    ASSERT_TRUE(waitFor([&] { return vm.sizeCache().contains(first.id); }));
    vm.setQuery(QStringLiteral("a"));
    vm.setSortKey(SortKey::name);
    vm.setAscending(true);
    vm.setFileCategory(C::images);
    vm.setLeftSelection(N::unknown());
    vm.setPreviewURL(first.url);
    vm.startScan();
    EXPECT_TRUE(vm.query().isEmpty());
    EXPECT_TRUE(vm.selectedIDs().isEmpty());
    EXPECT_TRUE(vm.sizeCache().isEmpty());
    EXPECT_EQ(vm.sortKey(), SortKey::date);
    EXPECT_FALSE(vm.isAscending());
    EXPECT_EQ(vm.fileCategory(), C::images);
    EXPECT_EQ(vm.leftSelection(), N::unknown());
    EXPECT_EQ(vm.previewURL(), first.url);
    ASSERT_TRUE(settled(vm));
}

TEST(DownloadsVM, CancelKeepsWhatWasDescribedAndAScanWhileScanningIsIgnored) {
    Home h;
    for (int i = 0; i < 700; ++i)
        h.tree.file(QStringLiteral("Downloads/f%1.txt").arg(i, 3, 10, QLatin1Char('0')));
    h.workers = 1;
    h.gate = std::make_shared<Gate>();
    h.gatedName = QStringLiteral("f300.txt");
    DownloadsVM vm(h.services());
    vm.startScan();
    ASSERT_TRUE(h.gate->waitEntered());
    vm.startScan();  // ignored
    EXPECT_EQ(vm.stage(), Stage::scanning);
    ASSERT_TRUE(waitFor([&] { return vm.progress() > 0; }));
    vm.cancelScan();
    EXPECT_TRUE(vm.isCancelled());
    EXPECT_EQ(vm.stage(), Stage::scanning);  // until the next batch arrives
    h.gate->release();
    ASSERT_TRUE(settled(vm));
    EXPECT_EQ(vm.stage(), Stage::results);
    EXPECT_FALSE(vm.isCancelled());
    EXPECT_GE(vm.items().size(), 256);
    EXPECT_LT(vm.items().size(), 700);
    EXPECT_EQ(vm.progress(), 1.0);
}

// With several workers (the histories' thread among them once it has read
// them) a cancel mid-walk still ends the scan once, with what was described.
TEST(DownloadsVM, CancelWithSeveralWorkersEndsTheScanOnce) {
    Home h;
    for (int folder = 0; folder < 8; ++folder)
        for (int i = 0; i < 100; ++i)
            h.tree.file(QStringLiteral("Downloads/Mappe %1/f%2.txt").arg(folder).arg(i));
    h.workers = 4;
    h.gate = std::make_shared<Gate>();
    h.gatedName = QStringLiteral("f50.txt");
    DownloadsVM vm(h.services());
    int ends = 0;
    QObject::connect(&vm, &DownloadsVM::stageChanged, [&] { ends += vm.stage() == Stage::results; });
    vm.startScan();
    ASSERT_TRUE(h.gate->waitEntered());
    vm.cancelScan();
    h.gate->release();
    ASSERT_TRUE(settled(vm));
    EXPECT_EQ(vm.stage(), Stage::results);
    EXPECT_EQ(ends, 1);
    EXPECT_FALSE(vm.isCancelled());
    EXPECT_GE(vm.items().size(), 1);
    EXPECT_LT(vm.items().size(), 800);
    EXPECT_EQ(vm.categoryCounts().value(C::all), vm.items().size());
    EXPECT_EQ(vm.progress(), 1.0);
}

TEST(DownloadsVM, VisibleListFiltersAndSorts) {
    auto item = [](const QString& name, const QString& dir, qint64 size, std::optional<qint64> secs, C category,
                   DownloadSource source = DownloadSource::unknown()) {
        DownloadItem i;
        i.id = QUuid::createUuid();
        i.name = name;
        i.url = (dir + QLatin1Char('/') + name).toUtf8();
        i.size = size;
        if (secs)
            i.modifiedAt = QDateTime::fromSecsSinceEpoch(*secs, Qt::UTC);
        i.category = category;
        i.source = source;
        return i;
    };
    const QList<DownloadItem> items{
        item("Résumé Final.PDF", "/h/Downloads", 300, 30, C::documents),
        item("photo.jpg", "/h/Downloads/Trips", 100, std::nullopt, C::images, DownloadSource::safari()),
        item("clip.mov", "/h/Downloads", 500, 10, C::videos, DownloadSource::safari()),
        item("Tool.app", "/h/Downloads", -1, 20, C::applications)};
    auto run = [&](DownloadsVisibleInput in) {
        in.items = items;
        QStringList out;
        for (const DownloadItem& i : computeDownloadsVisible(in))
            out << i.name;
        return out;
    };
    DownloadsVisibleInput in;
    EXPECT_EQ(run(in), (QStringList{"Résumé Final.PDF", "Tool.app", "clip.mov", "photo.jpg"}));
    in.ascending = true;
    EXPECT_EQ(run(in), (QStringList{"clip.mov", "Tool.app", "Résumé Final.PDF", "photo.jpg"}));  // undated last
    in.query = QStringLiteral("   \n");
    EXPECT_EQ(run(in).size(), 4);
    in.query = QStringLiteral(" resume ");
    EXPECT_EQ(run(in), QStringList{"Résumé Final.PDF"});
    in.query = QStringLiteral("trips");  // the folder path
    EXPECT_EQ(run(in), QStringList{"photo.jpg"});
    in = {};
    in.sortKey = SortKey::size;
    EXPECT_EQ(run(in), (QStringList{"clip.mov", "Résumé Final.PDF", "photo.jpg", "Tool.app"}));
    in.sizeCache.insert(items[3].id, 10000);
    EXPECT_EQ(run(in).front(), QStringLiteral("Tool.app"));
    in = {};
    in.left = N::safari();
    in.category = C::videos;
    EXPECT_EQ(run(in), QStringList{"clip.mov"});
    in = {};
    in.sortKey = SortKey::name;
    in.ascending = true;
    EXPECT_EQ(run(in), (QStringList{"clip.mov", "photo.jpg", "Résumé Final.PDF", "Tool.app"}));
}

TEST(DownloadsVM, SummaryCountsAndTopOtherApps) {
    auto item = [](DownloadSource s, C c = C::images, qint64 size = 10) {
        DownloadItem i;
        i.id = QUuid::createUuid();
        i.source = s;
        i.category = c;
        i.size = size;
        return i;
    };
    EXPECT_TRUE(summarizeDownloads({}, {}).categoryCounts.isEmpty());
    QList<DownloadItem> three{item(DownloadSource::unknown()), item(DownloadSource::unknown()), item(DownloadSource::unknown())};
    const auto counts = summarizeDownloads(three, {}).categoryCounts;
    EXPECT_EQ(counts.value(C::images), 3);
    EXPECT_EQ(counts.value(C::all), 3);
    EXPECT_EQ(counts.size(), 2);

    QList<DownloadItem> apps;
    const QList<std::pair<QString, int>> counted{{"Mail", 2}, {"Xcode", 5}, {"Finder", 2}, {"Notes", 1}};
    for (const auto& [name, n] : counted)
        for (int i = 0; i < n; ++i)
            apps << item(DownloadSource::otherApp(name));
    apps << item(DownloadSource::browser("Firefox"), C::others, 0) << item(DownloadSource::browser("Arc"))
         << item(DownloadSource::chrome()) << item(DownloadSource::chrome("Profile 1"));
    const DownloadsSummary s = summarizeDownloads(apps, {{apps.last().id, 1000}});
    EXPECT_EQ(s.topOtherApps, (QStringList{"Xcode", "Finder", "Mail"}));
    EXPECT_EQ(s.browserNames, (QStringList{"Arc", "Firefox"}));
    EXPECT_EQ(s.chromeProfileDirs, QStringList{"Profile 1"});
    EXPECT_EQ(s.totals.value(N::chromeAll()), 1010);
    EXPECT_EQ(s.totals.value(N::browser("Firefox")), 0);
    EXPECT_EQ(s.totals.value(N::otherApps()), 100);
}

// The summary, worked out by source, equals counting item by item: hard
// links shared within a source and across sources count once per node, sizes
// come from the size cache first, every node of a present source has a total.
TEST(DownloadsVM, SummaryBySourceEqualsCountingEachItem) {
    auto byItem = [](const QList<DownloadItem>& items, const QHash<QUuid, qint64>& sizes) {
        QHash<N, qint64> totals;
        QHash<N, QSet<std::pair<quint64, quint64>>> counted;
        for (const DownloadItem& item : items) {
            const qint64 size = ui::measuredOr(sizes, item.id, item.size);
            for (const N& node : downloadNodesOf(item.source)) {
                if (item.identity && counted[node].contains(*item.identity))
                    continue;
                if (item.identity)
                    counted[node].insert(*item.identity);
                totals[node] += size;
            }
        }
        return totals;
    };
    const QList<DownloadSource> sources{DownloadSource::chrome(QStringLiteral("Default")),
                                        DownloadSource::chrome(QStringLiteral("프로필 1")),
                                        DownloadSource::chrome(),
                                        DownloadSource::browser(QStringLiteral("Web Browser")),
                                        DownloadSource::messenger(QStringLiteral("line\nbreak")),
                                        DownloadSource::otherApp(QStringLiteral("카카오톡")),
                                        DownloadSource::otherApp(QStringLiteral("Mail")),
                                        DownloadSource::safari(),
                                        DownloadSource::slack(),
                                        DownloadSource::unknown()};
    QList<DownloadItem> items;
    QHash<QUuid, qint64> sizes;
    for (int i = 0; i < 300; ++i) {
        DownloadItem item;
        item.id = QUuid::createUuid();
        item.source = sources[(i * 7) % sources.size()];
        // An equal name in a text of its own joins the same source.
        if (i % 17 == 0)
            item.source = DownloadSource::otherApp(QStringLiteral("Ma") + QStringLiteral("il"));
        item.category = i % 3 ? C::images : C::archives;
        item.size = i % 11 ? 100 + i : -1;
        // One in four shares its data with another item, often of another source.
        if (i % 5 != 0)
            item.identity = std::pair<quint64, quint64>(1, quint64(i % 4 == 0 ? i / 8 : 1000 + i));
        if (i % 13 == 0)
            sizes.insert(item.id, 7 * i);
        items << item;
    }
    const DownloadsSummary s = summarizeDownloads(items, sizes);
    EXPECT_EQ(s.totals, byItem(items, sizes));
    EXPECT_EQ(s.categoryCounts.value(C::all), 300);
    EXPECT_EQ(s.categoryCounts.value(C::images) + s.categoryCounts.value(C::archives), 300);
    EXPECT_EQ(s.chromeProfileDirs, (QStringList{QStringLiteral("Default"), QStringLiteral("프로필 1")}));
    EXPECT_EQ(s.messengerNames, QStringList{QStringLiteral("line\nbreak")});
    EXPECT_EQ(s.topOtherApps, (QStringList{QStringLiteral("Mail"), QStringLiteral("카카오톡")}));
}

TEST(DownloadsVM, OnlyTheNewestVisibleListIsApplied) {
    Home h;
    h.tree.file(QStringLiteral("Downloads/a.png"), "x");
    h.tree.file(QStringLiteral("Downloads/b.txt"), "y");
    h.manualVisible = true;
    DownloadsVM vm(h.services());
    vm.startScan();
    ASSERT_TRUE(waitFor([&] { return vm.stage() == Stage::results && !h.visibleTasks->empty(); }));
    h.runVisible(0);
    ASSERT_EQ(vm.visibleItems().size(), 2);

    vm.setFileCategory(C::images);
    vm.recomputeVisible();
    ASSERT_TRUE(waitFor([&] { return h.visibleTasks->size() == 1; }));
    vm.setFileCategory(C::documents);
    vm.recomputeVisible();
    ASSERT_TRUE(waitFor([&] { return h.visibleTasks->size() == 2; }));
    h.runVisible(1);  // the newest lands first
    EXPECT_EQ(names(vm.visibleItems()), QStringList{"b.txt"});
    h.runVisible(0);  // the older one is dropped
    EXPECT_EQ(names(vm.visibleItems()), QStringList{"b.txt"});

    // A deletion that leaves nothing writes the list directly: a computation
    // still running must not bring the items back.
    vm.recomputeVisible();
    ASSERT_TRUE(waitFor([&] { return h.visibleTasks->size() == 1; }));
    QList<QByteArray> all;
    for (const DownloadItem& i : vm.items())
        all << i.url;
    for (const QByteArray& p : all)
        QFile::remove(QFile::decodeName(p));
    vm.handleDeletionFinished(all);
    EXPECT_EQ(vm.stage(), Stage::empty);
    h.runVisible(0);
    EXPECT_TRUE(vm.visibleItems().isEmpty());
    EXPECT_EQ(vm.stage(), Stage::empty);
}

TEST(DownloadsVM, SelectionPreviewAndLazySizes) {
    Home h;
    const QString png = h.tree.file(QStringLiteral("Downloads/a.png"), QByteArray(3000, 'x'));
    h.tree.file(QStringLiteral("Downloads/b.zip"), QByteArray(3000, 'y'));
    h.tree.file(QStringLiteral("Downloads/Big.app/Contents/x"), "z");
    setModified(png, 2000000000);
    DownloadsVM vm(h.services());
    DownloadsChangeHandlers handlers(&vm);
    vm.startScan();
    ASSERT_TRUE(settled(vm));
    const DownloadItem a = *byName(vm.items(), "a.png"), b = *byName(vm.items(), "b.zip"),
                       app = *byName(vm.items(), "Big.app");

    vm.showPreview(b);  // not previewable
    EXPECT_EQ(vm.previewURL(), std::nullopt);
    vm.showPreview(a);
    EXPECT_EQ(vm.previewURL(), a.url);

    vm.setSelected(a.id, true);
    vm.setSelected(b.id, true);
    EXPECT_EQ(vm.selectedTotalSize(), vm.effectiveSize(a) + vm.effectiveSize(b));
    vm.setFileCategory(C::archives);
    ASSERT_TRUE(waitFor([&] { return vm.visibleItems().size() == 1; }));
    EXPECT_EQ(vm.selectedIDs().size(), 2);  // hidden but still selected
    EXPECT_EQ(vm.selectedTotalSize(), vm.effectiveSize(b));
    EXPECT_EQ(vm.deletionTargets().size(), 1);

    // An unmeasured package counts 0 and shows "…" until measured.
    vm.setFileCategory(C::all);
    vm.setSortKey(SortKey::size);
    ASSERT_TRUE(waitFor([&] { return vm.visibleItems().size() == 3; }));
    EXPECT_EQ(vm.visibleItems().last().name, QStringLiteral("Big.app"));
    EXPECT_EQ(vm.sizeText(app), QStringLiteral("\u2026"));
    const qint64 otherApps = vm.totalSizeForNode(N::all());
    vm.ensureSize(app);
    vm.ensureSize(app);  // once
    EXPECT_EQ(vm.sizingSet().size(), 1);
    ASSERT_TRUE(waitFor([&] { return vm.sizeCache().contains(app.id); }));
    EXPECT_EQ(vm.sizeText(app), QStringLiteral("8.0 KB"));
    EXPECT_EQ(vm.totalSizeForNode(N::all()), otherApps + 8192);
    EXPECT_EQ(vm.visibleItems().last().name, QStringLiteral("Big.app"));  // not re-sorted by itself
    vm.recomputeVisible();
    ASSERT_TRUE(waitFor([&] { return vm.visibleItems().front().name == QStringLiteral("Big.app"); }));
    EXPECT_EQ(vm.focusedID(), app.id);

    // The preview opens on the scan's facts: a file gone since is not read
    // again here (the preview itself says it is gone).
    vm.setPreviewURL(std::nullopt);
    ASSERT_TRUE(QFile::remove(png));
    vm.showPreview(a);
    EXPECT_EQ(vm.previewURL(), a.url);
}

TEST(DownloadsVM, AFileEditedAfterTheScanIsNotRemovedByTheSheet) {
    Home h;
    tw::test::ScopedRoots roots(h.tree.root());
    tw::test::HistoryEnvironment history;
    const QString edited = h.tree.file(QStringLiteral("Downloads/contract.docx"), "draft");
    const QString other = h.tree.file(QStringLiteral("Downloads/setup.dmg"), "image");
    for (const QString& p : {edited, other})
        setModified(p, 1900000000);
    DownloadsVM vm(h.services());
    vm.startScan();
    ASSERT_TRUE(settled(vm));
    for (const DownloadItem& i : vm.visibleItems())
        vm.setSelected(i.id, true);
    const QList<DownloadDeletionTarget> targets = vm.deletionTargets();
    ASSERT_EQ(targets.size(), 2);
    // The person signs the contract before deleting the rest.
    {
        QFile f(edited);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(" signed");
    }
    auto sheet = DeletionSheetViewModel::create(BarModule::downloads, deletion::deletionItemInits(targets), true);
    sheet->startDeletion();
    ASSERT_TRUE(waitFor([&] { return sheet->phase() == DeletionSheetViewModel::Phase::finished; }));
    EXPECT_TRUE(QFile::exists(edited));
    EXPECT_FALSE(QFile::exists(other));
}

// Between the scan and the sheet, the folder that holds the listed items (a
// package, a link and a file) is swapped for a link to the person's
// documents, which hold items of the same names and kinds: the sheet removes
// none of them.
TEST(DownloadsVM, AFolderSwappedForALinkAfterTheScanLeadsTheSheetNowhere) {
    Home h;
    tw::test::ScopedRoots roots(h.tree.root());
    tw::test::HistoryEnvironment history;
    h.tree.file(QStringLiteral("Downloads/Projekt \u00e4/Werkzeug.app/Contents/Info.plist"), "plist");
    h.tree.symlink(QStringLiteral("Downloads/Projekt \u00e4/Verkn\u00fcpfung"), h.tree.path(QStringLiteral("Downloads")));
    h.tree.file(QStringLiteral("Downloads/Projekt \u00e4/Bericht \u00fc.pdf"), "pdf");
    const QString docs = h.tree.folder(QStringLiteral("Dokumente"));
    h.tree.file(QStringLiteral("Dokumente/Werkzeug.app/Contents/Diplomarbeit.tex"), "precious");
    h.tree.symlink(QStringLiteral("Dokumente/Verkn\u00fcpfung"), h.tree.path(QStringLiteral("Dokumente")));
    h.tree.file(QStringLiteral("Dokumente/Bericht \u00fc.pdf"), "precious");
    DownloadsVM vm(h.services());
    vm.startScan();
    ASSERT_TRUE(settled(vm));
    for (const DownloadItem& i : vm.visibleItems())
        vm.setSelected(i.id, true);
    const QList<DownloadDeletionTarget> targets = vm.deletionTargets();
    ASSERT_EQ(targets.size(), 3);

    tw::test::swapForLink(h.tree.path(QStringLiteral("Downloads/Projekt \u00e4")), docs);
    const QByteArray root = QFile::encodeName(h.tree.root());
    const auto before = tw::test::snapshot(root);
    const auto sheet = tw::test::removeThroughSheet(BarModule::downloads, deletion::deletionItemInits(targets));
    tw::test::expectEachRefusedAsNotListed(*sheet);
    EXPECT_EQ(tw::test::removedEntries(before, tw::test::snapshot(root)), std::set<QByteArray>());
}

TEST(DownloadsVM, DeletionDropsOnlyWhatWasRemoved) {
    Home h;
    const QString a = h.tree.file(QStringLiteral("Downloads/a.png"), "x");
    const QString b = h.tree.file(QStringLiteral("Downloads/Sub/b.png"), "y");
    h.tree.file(QStringLiteral("Downloads/c.png"), "z");
    h.tree.file(QStringLiteral("Downloads/Sub/a.png"), "w");
    DownloadsVM vm(h.services());
    vm.startScan();
    ASSERT_TRUE(settled(vm));
    const DownloadItem ia = *std::find_if(vm.items().begin(), vm.items().end(),
                                          [&](const DownloadItem& i) { return i.url == QFile::encodeName(a); });
    const DownloadItem ic = *byName(vm.items(), "c.png");
    vm.showPreview(ia);
    vm.setSelected(ia.id, true);
    vm.setSelected(ic.id, true);
    vm.handleDeletionFinished({});
    EXPECT_EQ(vm.items().size(), 4);

    // Removed files no longer exist. Since the scan "Sub" has become a link
    // to the Downloads folder: resolved now, "Sub/a.png" would read as the
    // removed "a.png". The paths stored by the scan decide.
    QFile::remove(a);
    QFile::remove(b);
    ASSERT_TRUE(QDir(h.downloads()).rename(QStringLiteral("Sub"), QStringLiteral("Sub-old")));
    h.tree.symlink(QStringLiteral("Downloads/Sub"), h.downloads());
    vm.handleDeletionFinished({QFile::encodeName(a), QFile::encodeName(b)});
    QStringList left;
    for (const DownloadItem& i : vm.items())
        left << QFile::decodeName(i.url).mid(h.downloads().size() + 1);
    left.sort();
    EXPECT_EQ(left, (QStringList{"Sub/a.png", "c.png"}));
    EXPECT_EQ(vm.previewURL(), std::nullopt);
    EXPECT_EQ(vm.selectedIDs(), QSet<QUuid>{ic.id});
    EXPECT_EQ(vm.stage(), Stage::results);
    ASSERT_TRUE(waitFor([&] { return vm.visibleItems().size() == 2; }));

    QList<QByteArray> rest;
    for (const DownloadItem& i : vm.items())
        rest << i.url;
    vm.handleDeletionFinished(rest);
    EXPECT_EQ(vm.stage(), Stage::empty);
    EXPECT_TRUE(vm.visibleItems().isEmpty());
    EXPECT_TRUE(vm.selectedIDs().isEmpty());
}

TEST(DownloadsVM, WorkersAreJoinedBeforeTheModelGoes) {
    Home h;
    for (int i = 0; i < 2000; ++i)
        h.tree.file(QStringLiteral("Downloads/f%1.txt").arg(i));
    auto active = std::make_shared<std::atomic<int>>(0);
    auto calls = std::make_shared<std::atomic<int>>(0);
    DownloadsServices s = h.services();
    s.detect = [active, calls](const QByteArray&, ChromeDownloadProfiler*) {
        ++*active;
        ++*calls;
        for (int i = 0; i < 2000; ++i)
            std::this_thread::yield();
        --*active;
        return DetectedSource{DownloadSource::unknown(), QStringLiteral("Unknown")};
    };
    auto* vm = new DownloadsVM(s);
    vm->startScan();
    ASSERT_TRUE(waitFor([&] { return calls->load() > 0; }));
    delete vm;
    EXPECT_EQ(active->load(), 0);
    const int after = calls->load();
    QCoreApplication::processEvents();
    EXPECT_EQ(calls->load(), after);
}

}  // namespace
