#include "features/leftovers/engine/LeftoversVM.h"
#include "modules/IgnoreLists.h"
#include "catalog/PendingUninstallStore.h"
#include "platform/Defaults.h"
#include "platform/Notifications.h"
#include "tests/features/leftovers/BlockingMeasure.h"
#include "tests/catalog/CatalogFixture.h"
#include "tests/deletion/SwappedAfterListing.h"
#include "tests/deletion/TreeSnapshot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTest>
#include <QUuid>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using platform::DistributedNotificationCenter;
using tw::test::UninstallerFixture;
using Stage = LeftoversVM::Stage;

namespace {

PendingUninstallItem pending(const char* bundleID, const char* name, const QString& reference, const QString& trash = {}) {
    PendingUninstallItem i;
    if (bundleID)
        i.bundleID = QString::fromUtf8(bundleID);
    i.name = QString::fromUtf8(name);
    i.referencePath = reference;
    if (!trash.isNull())
        i.trashPath = trash;
    return i;
}

QString channelName() { return QStringLiteral("t") + QUuid::createUuid().toString(QUuid::Id128).left(16); }

// The hand-over's receiver: a second centre on the same test channel of the
// session bus, standing in for the menu-bar application.
struct MenubarSide {
    QString channel = channelName();
    std::unique_ptr<DistributedNotificationCenter> poster =
        DistributedNotificationCenter::createOnConnection(channelName(), {}, channel);
    std::unique_ptr<DistributedNotificationCenter> listener =
        DistributedNotificationCenter::createOnConnection(channelName(), {}, channel);
    QObject context;
    QList<QStringList> received;
    MenubarSide() {
        listener->addObserver(QString::fromLatin1(LeftoversVM::stateChangedNotification), &context,
                              [this](const QString&, const QVariantMap& info) {
                                  QStringList ids = info.value(QString::fromLatin1(LeftoversVM::remainingGroupIDsKey)).toStringList();
                                  ids.sort();
                                  received << ids;
                              });
    }
    bool waitFor(int count) { return QTest::qWaitFor([&] { return received.size() >= count; }, 15000); }
};

// A removed application "Editor" and what it left behind.
struct EditorFixture : UninstallerFixture {
    EditorFixture() {
        tree.sizedFile("home/Library/Preferences/com.vendor.Editor.plist", 3000);
        tree.sizedFile("home/Library/Caches/com.vendor.Editor/blob", 40000);
        tree.file("home/Library/Application Support/Editor/state", "s");
        tree.file("sys/Library/Application Support/Editor/shared", "s");
        tree.folder("home/Library/Caches/Unrelated");
    }
    void waitUntilDone(LeftoversVM& vm) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm.stage() != Stage::scanning; }, 20000));
    }
    QString rel(const FileURL& url) const { return url.displayPath().mid(tree.root().size() + 1); }
};

}  // namespace

TEST(LeftoversTargetedScan, FindsEachApplicationsFilesOnceGroupedAndSelected) {
    EditorFixture fx;
    LeftoversVM::Services services;
    services.installedApplications = [](const QString&) { return std::vector<InstalledApplication>{}; };
    LeftoversVM vm(services, nullptr);
    QStringList shownNames;
    std::vector<double> progress;
    QObject::connect(&vm, &LeftoversVM::progressChanged, &vm, [&] {
        if (!vm.currentPath().isEmpty()) {
            shownNames << QStringLiteral("%1#%2").arg(vm.currentPath()).arg(vm.scannedCount());
            progress.push_back(vm.progress());
        }
    });
    // The same application twice (a second copy removed too): their shared
    // files are listed once.
    const QList<PendingUninstallItem> targets{
        pending(" com.vendor.Editor ", "Editor.APP", "/Applications/Editor.app", QString()),
        pending("com.vendor.Editor", "Editor", fx.sys("Applications/Editor.app")),
    };
    vm.setUninstallTargets(targets);
    EXPECT_FALSE(vm.scanMode().targeted) << "only a scan that starts makes the mode targeted";
    EXPECT_TRUE(vm.isServingTargets());
    vm.startTargetedScan(targets);
    EXPECT_TRUE(vm.scanMode().targeted);
    EXPECT_EQ(vm.scanMode().items, targets);
    fx.waitUntilDone(vm);

    EXPECT_EQ(shownNames, (QStringList{"Editor#1", "Editor#2"}));
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_DOUBLE_EQ(progress[0], 0.225);
    EXPECT_DOUBLE_EQ(progress[1], 0.39375);
    ASSERT_EQ(vm.stage(), Stage::results);

    QMap<QString, QStringList> byKey;
    QSet<QString> seen;
    for (const LeftoverGroup& g : vm.groups()) {
        for (const LeftoverItem& i : g.items) {
            EXPECT_FALSE(seen.contains(fx.rel(i.url))) << "listed twice: " << fx.rel(i.url).toStdString();
            seen.insert(fx.rel(i.url));
            byKey[g.key] << fx.rel(i.url) + QLatin1Char('@') + i.domain;
            EXPECT_TRUE(vm.selectedURLs().contains(i.url));
        }
    }
    EXPECT_EQ(byKey.value("com.vendor.editor"),
              (QStringList{"home/Library/Preferences/com.vendor.Editor.plist@user",
                           "home/Library/Caches/com.vendor.Editor@user"}));
    QStringList editor = byKey.value("editor");
    editor.sort();
    EXPECT_EQ(editor, (QStringList{"home/Library/Application Support/Editor@user",
                                   "sys/Library/Application Support/Editor@system"}));
    EXPECT_EQ(vm.selectedCount(), 4);
    // Focus: the first group in name order; both are named "Editor", so the list's first.
    ASSERT_TRUE(vm.focusedGroupID());
    EXPECT_EQ(vm.focusedGroupID(), vm.visibleGroups().first().id);
}

// Between a scan and the sheet, the folders that hold what it listed are
// swapped for links to a folder holding items of the same names: the sheet
// removes none of them, whichever scan listed them.
TEST(LeftoversVM, FoldersSwappedForLinksAfterAScanLeadTheSheetNowhere) {
    for (const bool targeted : {false, true}) {
        SCOPED_TRACE(targeted);
        UninstallerFixture fx;
        fx.tree.file("home/Library/Preferences/com.gone.Zaehler.plist", "p");
        fx.tree.file("home/Library/Caches/com.gone.Zaehler/Z\u00e4hlerst\u00e4nde", "c");
        const QString docs = fx.tree.folder("home/Dokumente");
        fx.tree.file("home/Dokumente/com.gone.Zaehler.plist", "precious");
        fx.tree.file("home/Dokumente/com.gone.Zaehler/Diplomarbeit \u00fc.tex", "precious");
        LeftoversVM::Services services;
        services.installedApplications = [](const QString&) { return std::vector<InstalledApplication>{}; };
        LeftoversVM vm(services, nullptr);
        if (targeted)
            vm.startTargetedScan({pending("com.gone.Zaehler", "Z\u00e4hler", "/Applications/Z\u00e4hler.app")});
        else
            vm.startGlobalScan();
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm.stage() != Stage::scanning; }, 20000));
        vm.selectAll();
        const LeftoverDeletionTargets targets = vm.deletionTargets();
        ASSERT_EQ(targets.size(), 2);

        tw::test::swapForLink(fx.home("Library/Preferences"), docs);
        tw::test::swapForLink(fx.home("Library/Caches"), docs);
        const auto before = tw::test::snapshot(fx.bytes(fx.tree.root()));
        const auto sheet = tw::test::removeThroughSheet(BarModule::leftovers, deletionItemInits(targets));
        tw::test::expectEachRefusedAsNotListed(*sheet);
        EXPECT_EQ(tw::test::removedEntries(before, tw::test::snapshot(fx.bytes(fx.tree.root()))),
                  std::set<QByteArray>());
    }
}

TEST(LeftoversTargetedScan, AnApplicationStillInstalledOrOurOwnHasNoLeftovers) {
    EditorFixture fx;
    fx.tree.folder("home/Library/Containers/com.quelvo.Tarnwick");
    fx.tree.folder("home/Library/Caches/com.vendor.Notes");
    fx.tree.folder("home/Library/Application Support/Sketch");
    LeftoversVM::Services services;
    // Another copy of the Editor is still installed, and an application named Sketch.
    services.installedApplications = [](const QString&) {
        return std::vector<InstalledApplication>{{"COM.vendor.editor", "Editor"}, {"", "Sketch"}};
    };
    LeftoversVM vm(services, nullptr);
    vm.startTargetedScan({pending("com.vendor.Editor", "Editor", "/Applications/Editor.app"),
                          pending("com.quelvo.Tarnwick", "Tarnwick", "/Applications/Tarnwick.app"),
                          pending(nullptr, "sketch.app", "/Applications/Sketch.app"),
                          pending("com.vendor.Notes", "Notes", "/Applications/Notes.app")});
    fx.waitUntilDone(vm);
    QStringList listed;
    for (const LeftoverGroup& g : vm.groups()) {
        for (const LeftoverItem& i : g.items)
            listed << fx.rel(i.url);
    }
    EXPECT_EQ(listed, QStringList{"home/Library/Caches/com.vendor.Notes"});
}

// An uninstalled Flatpak application (handed over with its identifier and
// its former exported entry) leaves its data folder: offered as such, and
// nothing of another application whose identifier starts the same.
TEST(LeftoversTargetedScan, AnUninstalledFlatpakApplicationsDataFolderIsOffered) {
    UninstallerFixture fx;
    fx.tree.file("home/.var/app/org.example.Notes/config/notizen ü.conf", "x");
    fx.tree.folder("home/.var/app/org.example.NotesHelper/data");
    LeftoversVM::Services services;
    services.installedApplications = [](const QString&) { return std::vector<InstalledApplication>{}; };
    LeftoversVM vm(services, nullptr);
    vm.startTargetedScan({pending("org.example.Notes", "Notizen",
                                  fx.home(".local/share/flatpak/exports/share/applications/org.example.Notes.desktop"))});
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.stage() != Stage::scanning; }, 20000));
    QStringList listed;
    for (const LeftoverGroup& g : vm.groups())
        for (const LeftoverItem& i : g.items)
            listed << i.url.displayPath().mid(fx.tree.root().size() + 1) + QLatin1Char('@') + i.reason;
    EXPECT_EQ(listed, QStringList{"home/.var/app/org.example.Notes@Flatpak Data"});
}

TEST(LeftoversTargetedScan, ZeroTargetsEndEmptyWithoutProgress) {
    UninstallerFixture fx;
    LeftoversVM vm;
    int progressPosts = 0;
    QObject::connect(&vm, &LeftoversVM::progressChanged, &vm, [&] { progressPosts += vm.scannedCount() > 0; });
    bool ended = false;
    QObject ctx;
    vm.startTargetedScan({});
    vm.whenScanEnds(&ctx, [&] { ended = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.stage() == Stage::empty; }, 20000));
    EXPECT_TRUE(ended);
    EXPECT_EQ(progressPosts, 0);
    EXPECT_TRUE(vm.groups().isEmpty());
}

TEST(LeftoversVM, SelectionSearchAndIgnoreFollowTheGroups) {
    EditorFixture fx;
    LeftoversVM vm;
    const QList<PendingUninstallItem> targets{pending("com.vendor.Editor", "Editor", "/Applications/Editor.app")};
    vm.startTargetedScan(targets);
    fx.waitUntilDone(vm);
    ASSERT_EQ(vm.groups().size(), 2);
    const LeftoverGroup byID = *std::find_if(vm.groups().begin(), vm.groups().end(),
                                             [](const LeftoverGroup& g) { return g.bundleID.has_value(); });

    // Selection: mixed after one toggle; the group toggle selects all, then none.
    vm.toggleItem(byID.items[0].url);
    auto state = vm.groupSelectionState(byID);
    EXPECT_TRUE(state.any && state.mixed);
    vm.toggleGroup(byID);
    state = vm.groupSelectionState(byID);
    EXPECT_TRUE(state.any && !state.mixed);
    vm.toggleGroup(byID);
    EXPECT_FALSE(vm.groupSelectionState(byID).any);

    // Search: case and diacritics ignored, the bundle identifier counts.
    for (const char* q : {"edi", "EDITOR", "édi", "   ", "vendor"}) {
        vm.setQuery(QString::fromUtf8(q));
        EXPECT_FALSE(vm.visibleGroups().isEmpty()) << q;
    }
    vm.setQuery(QStringLiteral("vendor"));
    ASSERT_EQ(vm.visibleGroups().size(), 1);
    EXPECT_EQ(vm.visibleGroups().first().id, byID.id);
    vm.setQuery(QStringLiteral("nothing"));
    EXPECT_TRUE(vm.visibleGroups().isEmpty());
    // Selection counts every group, hidden ones too.
    EXPECT_EQ(vm.selectedCount(), 2);
    vm.setQuery(QString());

    // Ignoring one file keeps the focused group while it has files.
    vm.setFocusedGroupID(byID.id);
    vm.ignoreItem(byID.items[0].url);
    EXPECT_EQ(vm.focusedGroupID(), byID.id);
    EXPECT_EQ(vm.group(byID.id)->items.size(), 1);
    EXPECT_TRUE(ignorelists::loadIgnoreList(QString::fromLatin1(LeftoversVM::ignoreKey)).contains(byID.items[0].url.displayPath()));
    // Its last file: the focus moves to the first visible group.
    vm.ignoreItem(byID.items[1].url);
    ASSERT_EQ(vm.groups().size(), 1);
    EXPECT_EQ(vm.focusedGroupID(), vm.groups().first().id);
    // The whole last group: empty, no focus, every path in the ignore list.
    const LeftoverGroup last = vm.groups().first();
    vm.ignoreGroup(last);
    EXPECT_EQ(vm.stage(), Stage::empty);
    EXPECT_FALSE(vm.focusedGroupID());
    const QStringList ignored = ignorelists::loadIgnoreList(QString::fromLatin1(LeftoversVM::ignoreKey));
    for (const LeftoverItem& i : last.items)
        EXPECT_TRUE(ignored.contains(i.url.displayPath()));
    // An ignored file is found again by a targeted scan (it does not consult the list).
    vm.startTargetedScan(targets);
    fx.waitUntilDone(vm);
    EXPECT_EQ(vm.allItems().size(), 4);
}

TEST(LeftoversVM, CleaningPrunesTheHandOverAndTellsTheMenubarWhatRemains) {
    EditorFixture fx;
    MenubarSide menubar;
    LeftoversVM::Services services;
    services.notifications = menubar.poster.get();
    LeftoversVM vm(services, nullptr);
    const PendingUninstallItem editor = pending("com.vendor.Editor", "Editor", "/Applications/Editor.app");
    const PendingUninstallItem ghost = pending(nullptr, "Ghost.app", "/Applications/Ghost.app");
    vm.startTargetedScan({editor, ghost});
    fx.waitUntilDone(vm);
    ASSERT_EQ(vm.groups().size(), 2);

    // Meanwhile the menu-bar application hands over a newer batch that this
    // scan never saw.
    const PendingUninstallItem later = pending(nullptr, "Later.APP", "/Applications/Later.app");
    PendingUninstallStore::save({editor, ghost, later}, 7);

    // Part of the id-keyed group goes (the sheet removed it).
    const LeftoverGroup byID = *std::find_if(vm.groups().begin(), vm.groups().end(),
                                             [](const LeftoverGroup& g) { return g.bundleID.has_value(); });
    vm.setFocusedGroupID(byID.id);
    const QString plist = fx.home("Library/Preferences/com.vendor.Editor.plist");
    ASSERT_TRUE(QFile::remove(plist));
    vm.applyDeletion({FileURL::fromLocalFile(plist)});
    EXPECT_EQ(vm.focusedGroupID(), byID.id);
    EXPECT_EQ(vm.group(byID.id)->items.size(), 1);
    EXPECT_EQ(vm.selectedCount(), 3);
    // Ghost found nothing: it leaves the file; Later was never scanned: it stays.
    auto file = PendingUninstallStore::read();
    ASSERT_TRUE(file);
    EXPECT_EQ(file->items, (QList<PendingUninstallItem>{editor, later}));
    EXPECT_EQ(file->ts, 7);
    ASSERT_TRUE(menubar.waitFor(1));
    EXPECT_EQ(menubar.received[0], (QStringList{"com.vendor.editor", "editor", "later"}));

    // Repeating the same hand-over changes nothing more but says the same.
    vm.applyDeletion({FileURL::fromLocalFile(plist)});
    ASSERT_TRUE(menubar.waitFor(2));
    EXPECT_EQ(menubar.received[1], menubar.received[0]);

    // Everything else goes: the list is empty and only the unscanned batch remains.
    QList<FileURL> rest;
    for (const LeftoverItem& i : vm.allItems())
        rest << i.url;
    vm.applyDeletion(rest);
    EXPECT_EQ(vm.stage(), Stage::empty);
    EXPECT_FALSE(vm.focusedGroupID());
    ASSERT_TRUE(menubar.waitFor(3));
    EXPECT_EQ(menubar.received[2], QStringList{"later"});
    EXPECT_EQ(PendingUninstallStore::read()->items, QList<PendingUninstallItem>{later});
}

TEST(LeftoversVM, RemovedItemsAreMatchedByThePathsTheScanResolvedNotByTheDiskNow) {
    EditorFixture fx;
    fx.tree.folder("home/Library/Caches/com.gone.Tool");
    fx.tree.folder("home/Library/Application Support/com.gone.Tool");
    LeftoversVM vm;
    vm.startGlobalScan();
    fx.waitUntilDone(vm);
    auto listed = [&] {
        QStringList out;
        for (const LeftoverItem& i : vm.allItems())
            if (i.url.displayPath().endsWith(QStringLiteral("/com.gone.Tool")))
                out << fx.rel(i.url);
        out.sort();
        return out;
    };
    ASSERT_EQ(listed(), (QStringList{"home/Library/Application Support/com.gone.Tool", "home/Library/Caches/com.gone.Tool"}));
    for (const LeftoverItem& i : vm.allItems())
        vm.toggleItem(i.url);
    const qsizetype selected = vm.selectedCount();
    // Since the scan "Caches" has become a link to "Application Support":
    // resolved now, the cache folder would read as the removed one.
    const QString removed = fx.home("Library/Application Support/com.gone.Tool");
    ASSERT_TRUE(QDir(removed).removeRecursively());
    ASSERT_TRUE(QDir(fx.home("Library")).rename(QStringLiteral("Caches"), QStringLiteral("Caches-old")));
    fx.tree.symlink("home/Library/Caches", fx.home("Library/Application Support"));
    vm.applyDeletion({FileURL::fromLocalFile(removed)});
    EXPECT_EQ(listed(), QStringList{"home/Library/Caches/com.gone.Tool"});
    EXPECT_EQ(vm.selectedCount(), selected - 1);
    // Ignoring one goes by the stored path as well.
    vm.ignoreItem(FileURL::fromLocalFile(fx.home("Library/Caches/com.gone.Tool")));
    EXPECT_TRUE(listed().isEmpty());
}

namespace {

// Services whose size measurement is the given stand-in.
LeftoversVM::Services measuredBy(BlockingMeasure& measure) {
    LeftoversVM::Services services;
    services.measureSize = measure.fn();
    return services;
}

}  // namespace

TEST(LeftoversVM, ARescanKillsTheMeasurementsUnderWayAndNeverWaitsBehindThem) {
    EditorFixture fx;
    fx.tree.folder("home/Library/Caches/com.gone.A");
    fx.tree.folder("home/Library/Caches/com.gone.B");
    BlockingMeasure measure;
    LeftoversVM vm(measuredBy(measure), nullptr);
    vm.startGlobalScan();
    fx.waitUntilDone(vm);
    ASSERT_GE(vm.allItems().size(), 3);
    // Both sizing threads are stuck on an item.
    ASSERT_TRUE(QTest::qWaitFor([&] { return measure.started.load() == 2; }, 20000));
    measure.block = false;
    vm.startGlobalScan();
    fx.waitUntilDone(vm);
    // The new list is measured whole: the stuck measurements were cancelled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.sizingURLs().isEmpty(); }, 20000));
    // A cancelled thread may wake after the new list is measured.
    EXPECT_TRUE(QTest::qWaitFor([&] { return measure.cancelled.load() == 2; }, 20000)) << measure.cancelled.load();
    EXPECT_EQ(vm.sizeCache().size(), vm.allItems().size());
    for (const qint64 size : vm.sizeCache())
        EXPECT_EQ(size, 7);
}

TEST(LeftoversVM, StoppedSizingDropsWhatWasUnderWayAndMeasuresAgainOnDemand) {
    EditorFixture fx;
    BlockingMeasure measure;
    LeftoversVM vm(measuredBy(measure), nullptr);
    vm.startGlobalScan();
    fx.waitUntilDone(vm);
    ASSERT_FALSE(vm.allItems().isEmpty());
    ASSERT_TRUE(QTest::qWaitFor([&] { return measure.started.load() >= 1; }, 20000));
    int sizesChanged = 0;
    QObject::connect(&vm, &LeftoversVM::sizesChanged, &vm, [&] { ++sizesChanged; });
    vm.stopSizing();
    EXPECT_TRUE(vm.sizingURLs().isEmpty());
    EXPECT_EQ(sizesChanged, 1);
    const int stuck = measure.started.load();
    ASSERT_TRUE(QTest::qWaitFor([&] { return measure.cancelled.load() >= stuck; }, 20000));
    // A late answer of the stopped run would have been posted by now.
    QCoreApplication::processEvents();
    EXPECT_TRUE(vm.sizeCache().isEmpty());
    // Shown again, an item is measured anew.
    measure.block = false;
    const FileURL url = vm.allItems().first().url;
    vm.ensureSize(url);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.sizeCache().contains(url); }, 20000));
    EXPECT_EQ(vm.sizeCache().value(url), 7);
}

TEST(LeftoversVM, GlobalCleaningPostsNothingAndLeavesTheHandOverAlone) {
    EditorFixture fx;
    fx.tree.folder("home/Library/Caches/com.gone.Tool");
    MenubarSide menubar;
    LeftoversVM::Services services;
    services.notifications = menubar.poster.get();
    LeftoversVM vm(services, nullptr);
    vm.startGlobalScan();
    fx.waitUntilDone(vm);
    const QList<PendingUninstallItem> batch{pending(nullptr, "Tool", "/Applications/Tool.app")};
    PendingUninstallStore::save(batch, 1);
    QList<FileURL> all;
    for (const LeftoverItem& i : vm.allItems())
        all << i.url;
    ASSERT_FALSE(all.isEmpty());
    vm.applyDeletion(all);
    vm.applyDeletion({});
    EXPECT_EQ(vm.stage(), Stage::empty);
    EXPECT_EQ(PendingUninstallStore::read()->items, batch);
    // Posts of one centre arrive in order: had the view model posted, its
    // notification would be here before this marker.
    bool marker = false;
    menubar.listener->addObserver(QStringLiteral("tw.test.end"), &menubar.context,
                                  [&](const QString&, const QVariantMap&) { marker = true; });
    menubar.poster->post(QStringLiteral("tw.test.end"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return marker; }, 15000));
    EXPECT_TRUE(menubar.received.isEmpty());
}

TEST(LeftoversVM, ALongListIsOrderedOnAWorkerAsAShortOneIsAtOnceAndSelectAllTicksEveryItem) {
    UninstallerFixture fx;
    // Leftovers of removed applications with odd names: Hangul, accents, a
    // newline, a name that is not UTF-8, a folder and a link.
    fx.tree.sizedFile(QStringLiteral("home/Library/Preferences/com.zeta.tool.plist"), 5000);
    fx.tree.sizedFile(QStringLiteral("home/Library/Caches/com.zeta.tool/blob"), 9000);
    fx.tree.file(QStringLiteral("home/Library/Application Support/한글 도구/state"), "s");
    fx.tree.file(QStringLiteral("home/Library/Application Support/Émile Studio"), "e");
    fx.tree.file(QStringLiteral("home/Library/Caches/new\nline"), "n");
    fx.tree.file(QStringLiteral("home/Library/Preferences/com.alpha.editor.plist"), "a");
    const QByteArray odd = fx.bytes(fx.home(QStringLiteral("Library/Caches"))) + "/com.odd.\xff\xfe";
    QFile(QFile::decodeName(odd)).open(QIODevice::WriteOnly);
    QFile::link(fx.home(QStringLiteral("Library/Caches/com.zeta.tool")),
                fx.home(QStringLiteral("Library/Caches/com.beta.link")));

    LeftoversVM::Services services;
    services.installedApplications = [](const QString&) { return std::vector<InstalledApplication>{}; };
    // Sizes are held until the first list is checked: the sizing pass ends
    // in a switch to the size order, which keeps the focused group.
    auto sizesHeld = std::make_shared<std::atomic<bool>>(true);
    services.measureSize = [sizesHeld](const FileURL& url, const platform::CancelToken& cancel) {
        while (sizesHeld->load() && !cancel.isCancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return LeftoversVM::measureSize(url, cancel);
    };
    LeftoversVM vm(services, nullptr);
    vm.setWorkerListThresholdForTesting(0);  // every list goes to the worker
    vm.startGlobalScan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.stage() == Stage::results && vm.isListSettled(); }, 20000));
    ASSERT_GE(vm.groups().size(), 3);
    EXPECT_EQ(vm.shownGroups(), vm.visibleGroups());
    EXPECT_EQ(vm.focusedGroupID(), vm.shownGroups().first().id);
    sizesHeld->store(false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.sizingURLs().isEmpty() && vm.isListSettled(); }, 20000));
    for (const auto& [key, ascending, query] : {std::tuple{SortKey::name, true, QString()},
                                                {SortKey::name, false, QStringLiteral("  EMILE ")},
                                                {SortKey::size, false, QString()},
                                                {SortKey::size, true, QStringLiteral("한글")}}) {
        vm.setSortKey(key);
        vm.setAscending(ascending);
        vm.setQuery(query);
        EXPECT_FALSE(vm.isListSettled());
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm.isListSettled(); }, 20000));
        EXPECT_EQ(vm.shownGroups(), vm.visibleGroups()) << query.toStdString();
    }
    // Select all: every item of every group, hidden ones too; the totals
    // follow the measured sizes.
    vm.selectAll();
    qint64 bytes = 0;
    for (const LeftoverItem& item : vm.allItems())
        bytes += vm.itemSize(item);
    EXPECT_EQ(vm.selectedCount(), vm.allItems().size());
    EXPECT_EQ(vm.selectedBytes(), bytes);
    EXPECT_GE(bytes, 14000);
    vm.toggleItem(vm.allItems().first().url);
    EXPECT_EQ(vm.selectedCount(), vm.allItems().size() - 1);
}

// A long list's deletion is compared on a worker: the same items leave as on
// the direct route, nothing else does, and the focus stays on a listed group.
TEST(LeftoversVM, ALongListIsPrunedOnAWorkerAsAShortOneIsAtOnce) {
    UninstallerFixture fx;
    fx.tree.sizedFile(QStringLiteral("home/Library/Preferences/com.zeta.tool.plist"), 5000);
    fx.tree.file(QStringLiteral("home/Library/Caches/com.zeta.tool/blob"), "b");
    fx.tree.file(QStringLiteral("home/Library/Application Support/한글 도구/state"), "s");
    fx.tree.file(QStringLiteral("home/Library/Caches/new\nline"), "n");
    fx.tree.file(QStringLiteral("home/Library/Preferences/com.alpha.editor.plist"), "a");
    fx.tree.file(QStringLiteral("home/Library/Preferences/com.beta.editor.plist"), "b");

    LeftoversVM::Services services;
    services.installedApplications = [](const QString&) { return std::vector<InstalledApplication>{}; };
    auto scanned = [&](qsizetype threshold) {
        auto vm = std::make_unique<LeftoversVM>(services, nullptr);
        vm->setWorkerListThresholdForTesting(threshold);
        vm->startGlobalScan();
        EXPECT_TRUE(QTest::qWaitFor([&] { return vm->stage() == Stage::results && vm->isListSettled(); }, 20000));
        vm->selectAll();
        return vm;
    };
    auto urls = [](const LeftoversVM& vm) {
        QStringList out;
        for (const LeftoverItem& item : vm.allItems())
            out << item.url.displayPath();
        out.sort();
        return out;
    };
    const auto direct = scanned(LeftoversVM::kWorkerListThreshold);
    const auto worker = scanned(0);
    ASSERT_EQ(urls(*direct), urls(*worker));
    ASSERT_GE(worker->allItems().size(), 4);
    // Two listed items and a path that was never listed.
    const QList<FileURL> done{worker->allItems().at(0).url, worker->allItems().at(2).url,
                              FileURL::fromLocalFile(fx.home(QStringLiteral("Library/Caches/not-listed")))};
    const qsizetype before = worker->allItems().size();
    direct->applyDeletion(done);
    worker->applyDeletion(done);
    EXPECT_FALSE(worker->isListSettled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return worker->isListSettled(); }, 20000));
    EXPECT_EQ(urls(*worker), urls(*direct));
    EXPECT_EQ(worker->allItems().size(), before - 2);
    EXPECT_EQ(worker->selectedCount(), direct->selectedCount());
    EXPECT_EQ(worker->selectedBytes(), direct->selectedBytes());
    EXPECT_EQ(worker->shownGroups(), worker->visibleGroups());
    ASSERT_TRUE(worker->focusedGroupID());
    EXPECT_NE(worker->group(*worker->focusedGroupID()), nullptr);
    // Everything goes: the page empties.
    QList<FileURL> rest;
    for (const LeftoverItem& item : worker->allItems())
        rest << item.url;
    worker->applyDeletion(rest);
    ASSERT_TRUE(QTest::qWaitFor([&] { return worker->isListSettled(); }, 20000));
    EXPECT_TRUE(worker->allItems().isEmpty());
    EXPECT_EQ(worker->stage(), Stage::empty);
    EXPECT_EQ(worker->selectedCount(), 0);
}

// The selection's count and bytes move with each change by the items it
// touched: after every step they are what a recount of the list gives, on a
// short list and on a long one (pruned on a worker), and the review's targets
// are the selected items of the shown groups.
TEST(LeftoversVM, TotalsFollowEveryChangeAsARecountGivesThem) {
    for (const qsizetype threshold : {LeftoversVM::kWorkerListThreshold, qsizetype(0)}) {
        SCOPED_TRACE(threshold);
        // A fresh tree and ignore list for each pass.
        UninstallerFixture fx;
        fx.tree.sizedFile(QStringLiteral("home/Library/Preferences/com.zeta.tool.plist"), 5000);
        fx.tree.sizedFile(QStringLiteral("home/Library/Caches/com.zeta.tool/blob"), 9000);
        fx.tree.file(QStringLiteral("home/Library/Application Support/한글 도구/state"), "s");
        fx.tree.sizedFile(QStringLiteral("home/Library/Preferences/com.alpha.editor.plist"), 3000);
        fx.tree.file(QStringLiteral("home/Library/Caches/com.alpha.editor"), "a");
        fx.tree.file(QStringLiteral("home/Library/Preferences/com.beta.editor.plist"), "b");
        const QByteArray odd = fx.bytes(fx.home(QStringLiteral("Library/Caches"))) + "/com.odd.\xff\xfe";
        QFile(QFile::decodeName(odd)).open(QIODevice::WriteOnly);
        // Sizes come from a stand-in, so a measurement differs from the scan's.
        LeftoversVM::Services services;
        services.installedApplications = [](const QString&) { return std::vector<InstalledApplication>{}; };
        services.measureSize = [](const FileURL& url, const platform::CancelToken&) {
            return qint64(url.path().size()) * 1000;
        };
        LeftoversVM vm(services, nullptr);
        vm.setWorkerListThresholdForTesting(threshold);
        if (threshold == 0)
            vm.setSizesPerTurnForTesting(1);  // every batch of sizes is taken in over several turns
        auto recounted = [&] {
            LeftoversVM::Totals t;
            for (const LeftoverItem& item : vm.allItems())
                if (vm.selectedURLs().contains(item.url)) {
                    ++t.count;
                    t.bytes += vm.itemSize(item);
                }
            return t;
        };
        auto expectRecount = [&](const char* step) {
            EXPECT_EQ(vm.selectedCount(), recounted().count) << step;
            EXPECT_EQ(vm.selectedBytes(), recounted().bytes) << step;
        };
        vm.startGlobalScan();
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm.stage() == Stage::results && vm.isListSettled(); }, 20000));
        ASSERT_GE(vm.groups().size(), 3);
        const QList<LeftoverItem> items = vm.allItems();
        ASSERT_GE(items.size(), 5);
        // Selected while the sizes arrive, then after.
        vm.toggleItem(items.at(0).url);
        vm.toggleGroup(vm.groups().at(1));
        expectRecount("toggled while measuring");
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm.sizingURLs().isEmpty() && vm.isListSettled(); }, 20000));
        expectRecount("measured");
        EXPECT_GT(vm.selectedBytes(), 0);
        for (const LeftoverItem& item : items)
            EXPECT_EQ(vm.sizeCache().value(item.url, -1), qint64(item.url.path().size()) * 1000)
                << item.url.displayPath().toStdString();
        vm.toggleGroup(vm.groups().at(1));
        vm.toggleItem(FileURL::fromLocalFile(fx.home(QStringLiteral("Library/Caches/not-listed"))));
        expectRecount("group untoggled, an unlisted url ticked");
        vm.selectAll();
        expectRecount("all selected");
        vm.toggleItem(items.at(1).url);
        expectRecount("one untoggled");
        // The review gets the selected items of the shown groups only.
        vm.setQuery(QStringLiteral("zeta"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm.isListSettled(); }, 20000));
        QStringList expected;
        for (const LeftoverGroup& g : vm.shownGroups())
            for (const LeftoverItem& item : g.items)
                if (vm.selectedURLs().contains(item.url))
                    expected << item.url.displayPath() + u' ' + QString::number(vm.itemSize(item));
        QStringList targets;
        for (const auto& init : deletionItemInits(vm.deletionTargets()))
            targets << init.url.displayPath() + u' ' + QString::number(init.size);
        EXPECT_EQ(targets, expected);
        EXPECT_FALSE(targets.isEmpty());
        vm.setQuery(QString());
        vm.ignoreGroup(vm.groups().at(0));
        expectRecount("group ignored");
        vm.applyDeletion({vm.allItems().at(0).url, FileURL::fromLocalFile(fx.home(QStringLiteral("Library/Caches/not-listed")))});
        ASSERT_TRUE(QTest::qWaitFor([&] { return vm.isListSettled(); }, 20000));
        expectRecount("pruned");
        EXPECT_FALSE(vm.selectedURLs().contains(FileURL::fromLocalFile(fx.home(QStringLiteral("Library/Caches/not-listed")))));
        vm.selectAll();
        expectRecount("all selected after pruning");
    }
}
