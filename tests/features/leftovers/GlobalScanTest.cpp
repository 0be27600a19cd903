#include "deletion/ItemRemoval.h"
#include "features/leftovers/engine/LeftoverScans.h"
#include "features/leftovers/engine/LeftoversVM.h"
#include "features/leftovers/LeftoversView.h"
#include "modules/IgnoreLists.h"
#include "platform/Notifications.h"
#include "platform/SafeFile.h"
#include "platform/Roots.h"
#include "tests/catalog/CatalogFixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QMap>
#include <QTest>

#include <functional>
#include <optional>

#include <sys/stat.h>

using tw::test::ScopedEnv;
using tw::test::UninstallerFixture;

namespace {

// Reported entries as "path relative to the fixture root" -> "reason/domain".
QMap<QString, QString> reported(const UninstallerFixture& fx, const QList<LeftoverItem>& items) {
    QMap<QString, QString> out;
    const QString root = fx.tree.root() + QLatin1Char('/');
    for (const LeftoverItem& i : items)
        out.insert(i.url.displayPath().mid(root.size()), i.reason + QLatin1Char('/') + i.domain);
    return out;
}

QList<LeftoverItem> scan(const UninstallerFixture& fx, const QSet<QString>& installed, const QStringList& ignore = {}) {
    return scanLeftoverRoots(leftoverScanRoots(fx.home()), InstalledIndex::build(installed), ignore);
}

}  // namespace

TEST(GlobalLeftoverScan, ReportsEntriesWhoseTokensNameNoInstalledApplication) {
    UninstallerFixture fx;
    auto& t = fx.tree;
    t.sizedFile("home/Library/Preferences/com.vendor.Editor.plist", 10000);
    t.folder("home/Library/Group Containers/A1B2C3D4E5.com.vendor.Editor/data");
    t.folder("home/Library/Saved Application State/com.apple.Preview.savedState");
    t.folder("home/Library/Application Support/Vendor Editor");
    t.folder("home/Library/Caches/com.my_editor.app");
    t.folder("home/Library/Caches/com.crashlytics.data.Tool");  // allow-listed
    t.folder("home/Library/Caches/.com.hidden.thing");
    t.file("home/Library/LaunchAgents/com.gone.agent.plist", "<plist/>");
    t.file("sys/Library/LaunchAgents/com.gone.agent.plist", "<plist/>");
    t.file("sys/Library/LaunchDaemons/com.gone.daemon.plist", "<plist/>");
    t.folder("sys/Library/Application Support/com.gone.Support");
    t.folder("home/Library/Containers/com.zq9.Editor");  // zq9 is installed under another domain
    // Our own identifiers are installed, as identifiers only: their words
    // ("helper", "group", "menubar") hide nothing of other vendors.
    t.folder("home/Library/Containers/com.quelvo.Tarnwick");
    t.folder("home/Library/Group Containers/group.com.quelvo.Tarnwick");
    t.file("home/Library/Preferences/com.quelvo.Tarnwick.Menubar.plist");
    t.folder("home/Library/Caches/com.quelvo.Tarnwick.helper");
    t.folder("home/Library/Caches/com.vendor.updatehelper");
    t.folder("home/Library/Caches/com.grouper.sync");
    t.folder("home/Library/Caches/com.acme.menubar");
    // Links are entries of their own: sized as links, and a dangling one is skipped.
    t.sizedFile("elsewhere/big", 200000);
    t.symlink("home/Library/Caches/com.linked.cache", t.path("elsewhere"));
    t.symlink("home/Library/Caches/com.dangling.cache", t.path("nowhere"));
    t.fifo("home/Library/Preferences/com.fifo.pipe.plist");  // listed, never opened

    const auto items = scan(fx, {QStringLiteral("net.zq9.kit")});
    const QMap<QString, QString> expected{
        {"home/Library/Preferences/com.vendor.Editor.plist", "Preferences/user"},
        {"home/Library/Group Containers/A1B2C3D4E5.com.vendor.Editor", "App Group/user"},
        {"home/Library/LaunchAgents/com.gone.agent.plist", "LaunchAgent/user"},
        {"sys/Library/LaunchAgents/com.gone.agent.plist", "LaunchAgent/system"},
        {"sys/Library/LaunchDaemons/com.gone.daemon.plist", "LaunchDaemon/system"},
        {"sys/Library/Application Support/com.gone.Support", "System App Support/system"},
        {"home/Library/Caches/com.vendor.updatehelper", "Cache/user"},
        {"home/Library/Caches/com.grouper.sync", "Cache/user"},
        {"home/Library/Caches/com.acme.menubar", "Cache/user"},
        {"home/Library/Caches/com.linked.cache", "Cache/user"},
        {"home/Library/Preferences/com.fifo.pipe.plist", "Preferences/user"},
    };
    EXPECT_EQ(reported(fx, items), expected);
    for (const LeftoverItem& i : items) {
        const QString p = i.url.displayPath();
        if (p.endsWith("com.vendor.Editor.plist"))
            EXPECT_GE(i.size, 10000);
        if (p.endsWith("A1B2C3D4E5.com.vendor.Editor"))
            EXPECT_EQ(i.size, 0);  // folders are measured later
        if (p.endsWith("com.linked.cache"))
            EXPECT_LT(i.size, 200000);  // the link, not what it points to
    }

    // An installed application whose identifier shares the vendor part hides the file.
    EXPECT_FALSE(reported(fx, scan(fx, {QStringLiteral("org.vendor.tool")}))
                     .contains("home/Library/Preferences/com.vendor.Editor.plist"));
}

TEST(GlobalLeftoverScan, IgnoredPathsHideThemselvesAndWhatIsBelowOnly) {
    UninstallerFixture fx;
    fx.tree.folder("home/Library/Caches/com.vendor.Editor/sub");
    fx.tree.folder("home/Library/Caches/com.vendor.EditorPro");
    fx.tree.symlink("home/cachelink", fx.home("Library/Caches"));
    const QStringList ignore{fx.home("cachelink/com.vendor.Editor")};  // resolved before comparing
    const auto map = reported(fx, scan(fx, {}, ignore));
    EXPECT_FALSE(map.contains("home/Library/Caches/com.vendor.Editor"));
    EXPECT_TRUE(map.contains("home/Library/Caches/com.vendor.EditorPro"));
}

TEST(GlobalLeftoverScan, MissingAndUnreadableRootsGiveNothingAndTheRestIsScanned) {
    UninstallerFixture fx;
    fx.tree.folder("home/Library/Caches/com.gone.one");
    fx.tree.folder("home/Library/Containers/com.gone.two");
    ::chmod(QFile::encodeName(fx.home("Library/Containers")).constData(), 0);
    const auto map = reported(fx, scan(fx, {}));
    ::chmod(QFile::encodeName(fx.home("Library/Containers")).constData(), 0755);
    EXPECT_TRUE(map.contains("home/Library/Caches/com.gone.one"));
    if (::geteuid() != 0)  // root reads it anyway
        EXPECT_FALSE(map.contains("home/Library/Containers/com.gone.two"));
}

TEST(InstalledIndex, ChecksTokensAndNamesLooselyAgainstDeclaredIdentifiers) {
    EXPECT_EQ(installedNameTokens({QStringLiteral("com.vendor.PhotoEditor")}),
              (QSet<QString>{"vendor", "photoeditor", "vendorphotoeditor"}));
    EXPECT_EQ(installedNameTokens({QStringLiteral("org.vendor.app")}),
              (QSet<QString>{"org", "vendor", "app", "orgvendor", "vendorapp"}));
    const InstalledIndex index = InstalledIndex::build({QStringLiteral("com.vendor.PhotoEditor"), QString()});
    EXPECT_TRUE(index.identifiers.contains(QStringLiteral("com.quelvo.Tarnwick.helper")));
    EXPECT_FALSE(index.nameTokens.contains(QStringLiteral("helper")));
    EXPECT_TRUE(isInstalledBundleToken(QStringLiteral("com.Vendor.PhotoEditor"), index));  // the same identifier
    EXPECT_TRUE(isInstalledBundleToken(QStringLiteral("com.other.photo"), index));  // "photo" lies in a name token
    EXPECT_TRUE(isInstalledBundleToken(QStringLiteral("com.quelvo"), index));  // a prefix of ours
    EXPECT_FALSE(isInstalledBundleToken(QStringLiteral("com.other.tool"), index));
    EXPECT_TRUE(isInstalledName(QStringLiteral("My PhotoEditor Data"), index));
    EXPECT_FALSE(isInstalledName(QStringLiteral("Tarnwick helper"), index));
}

TEST(InstalledApplications, AreFoundInTheApplicationFoldersWithoutEnteringBundles) {
    UninstallerFixture fx;
    fx.app("sys/Applications/Outer.app", "com.outer.app", "Outer");
    fx.app("sys/Applications/Outer.app/Contents/Library/Inner.app", "com.nested.inner", "Inner");
    fx.app("sys/Applications/Tools/Deep.APP", "com.deep.tool", "Deep");
    fx.app("sys/System/Applications/Sys.app", "com.sys.app", "Sys");
    fx.app("home/Applications/Mine.app", "com.mine.app", "Mine");
    fx.tree.symlink("sys/Applications/Again.app", fx.sys("Applications/Outer.app"));
    QSet<QString> ids;
    for (const InstalledApplication& a : collectInstalledApplications(fx.home()))
        ids.insert(a.bundleID);
    EXPECT_EQ(ids, (QSet<QString>{"com.outer.app", "com.deep.tool", "com.sys.app", "com.mine.app"}));
}

TEST(LeftoversVMGlobalScan, ReportsProgressEveryFiftyEntriesAndHandsOverUnselected) {
    UninstallerFixture fx;
    for (int i = 0; i < 118; ++i)
        fx.tree.file(QStringLiteral("home/Library/Preferences/org.x.p%1.plist").arg(i));
    fx.tree.sizedFile("home/Library/Caches/com.gone.Alpha/blob", 50000);
    fx.tree.file("home/Library/Preferences/com.gone.Beta.plist", "b");
    ignorelists::addToIgnoreList(QString::fromLatin1(LeftoversVM::ignoreKey), fx.home("Library/Preferences/org.x.p0.plist"));

    LeftoversVM vm;
    std::vector<double> progress;
    QObject::connect(&vm, &LeftoversVM::progressChanged, &vm, [&] { progress.push_back(vm.progress()); });
    vm.startGlobalScan();
    EXPECT_EQ(vm.stage(), LeftoversVM::Stage::scanning);
    vm.startTargetedScan({});  // refused while a scan runs: the mode stays global
    EXPECT_FALSE(vm.scanMode().targeted);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.stage() != LeftoversVM::Stage::scanning; }, 20000));
    // 120 entries: posts at 50 and 100, after the reset to 0 at the start.
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_DOUBLE_EQ(progress[1], 0.18);
    EXPECT_NEAR(progress[2], 0.324, 1e-12);
    EXPECT_EQ(vm.scannedCount(), 100);
    EXPECT_EQ(vm.stage(), LeftoversVM::Stage::results);
    ASSERT_EQ(vm.groups().size(), 2);
    EXPECT_TRUE(vm.selectedURLs().isEmpty());
    ASSERT_TRUE(vm.focusedGroupID());
    EXPECT_EQ(vm.group(*vm.focusedGroupID())->appName, QStringLiteral("Alpha"));  // first by name
    // Once every item is measured the list turns to size order, largest first.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.sortKey() == SortKey::size; }, 20000));
    EXPECT_FALSE(vm.isAscending());
    EXPECT_TRUE(vm.sizingURLs().isEmpty());
    EXPECT_EQ(vm.sizeCache().size(), 2);
    EXPECT_GE(vm.groupSize(*vm.group(*vm.focusedGroupID())), 50000);
    EXPECT_EQ(vm.visibleGroups().first().appName, QStringLiteral("Alpha"));
}

namespace {

// One Flatpak installed system-wide and one for the person, the data of
// both, of two removed ones, and names that only look alike.
void makeFlatpakHome(UninstallerFixture& fx) {
    auto& t = fx.tree;
    t.folder("sys/var/lib/flatpak/app/org.Example.Viewer/current");
    t.folder("home/.local/share/flatpak/app/com.user.Notes/x86_64");
    t.folder("home/.local/share/flatpak/app/org.x.AppHelper");
    t.file("home/.var/app/org.Example.Viewer/config/réglages.ini", "live");
    t.file("home/.var/app/com.user.Notes/data/notes.db", "live");
    t.file("home/.var/app/com.user.Notes/cache/données", "live");
    t.sizedFile("home/.var/app/org.gone.Éditeur-old/data/brouillon.txt", 30000);  // not an identifier
    t.sizedFile("home/.var/app/org.gone.Editor/data/brouillon.txt", 30000);
    t.folder("home/.var/app/org.Example.ViewerHelper/cache");  // a prefix sibling of an installed one
    t.folder("home/.var/app/org.x.App/config");               // installed is its prefix sibling
    t.folder("home/.var/app/com.quelvo.Tarnwick/config");     // ours
    t.folder("home/.var/app/nodots/config");
    t.sizedFile("home/Documents/rapport été.pdf", 40000);
    t.symlink("home/.var/app/io.gone.Linked", fx.home("Documents"));
    t.folder("home/Library/Caches/com.user.Notes");  // the installed Flatpak's, in the Library
    t.folder("home/Library/Caches/com.gone.Tool");
    t.folder("home/.var/app/com.gone.Tool/cache");
}

}  // namespace

TEST(FlatpakLeftovers, InstalledIdentifiersComeFromTheSystemAndThePersonsInstallations) {
    UninstallerFixture fx;
    makeFlatpakHome(fx);
    fx.tree.file("sys/var/lib/flatpak/app/.removed", "");
    fx.tree.folder("sys/var/lib/flatpak/app/not-an-id");
    EXPECT_EQ(collectFlatpakIdentifiers(fx.sys(), platform::Roots::dataHome()),
              (QSet<QString>{"org.Example.Viewer", "com.user.Notes", "org.x.AppHelper"}));
    EXPECT_TRUE(collectFlatpakIdentifiers(fx.tree.path("nowhere"), fx.tree.path("nowhere")).isEmpty());

    struct Case { const char* name; bool id; };
    for (const Case& c : {Case{"org.gnome.Builder", true}, Case{"io.github.my_app.Tool-2", true},
                          Case{"nodots", false}, Case{"org..x", false}, Case{"org.3d.x", false},
                          Case{".org.x", false}, Case{"org.été.x", false}, Case{"org.x y.z", false}})
        EXPECT_EQ(isFlatpakIdentifier(QString::fromUtf8(c.name)), c.id) << c.name;
}

// Installations kept elsewhere (a second disk) that the system names in
// "/etc/flatpak/installations.d/*.conf": each "[Installation ...]" group's
// Path holds applications as installed as the default ones. Other groups,
// relative paths and other files name none.
TEST(FlatpakLeftovers, AppsOfEveryInstallationTheSystemNamesCountAsInstalled) {
    UninstallerFixture fx;
    makeFlatpakHome(fx);
    auto& t = fx.tree;
    t.file("sys/etc/flatpak/installations.d/zweite-platte.conf",
           "# apps on the second disk\n"
           "[Installation \"zweite\"]\n"
           "Path=/mnt/zweite Platte/flatpak\n"
           "DisplayName=Zweite Platte\n"
           "StorageType=harddisk\n"
           "\n"
           "[Remote \"nicht\"]\n"
           "Path=/srv/remote\n"
           "[Installation \"karte\"]\n"
           "  Path = /media/karte/flatpak/  \n");
    t.file("sys/etc/flatpak/installations.d/relativ.conf", "[Installation \"rel\"]\nPath=srv/relativ\n");
    t.file("sys/etc/flatpak/installations.d/notiz.txt", "[Installation \"txt\"]\nPath=/srv/txt\n");
    for (const char* app : {"mnt/zweite Platte/flatpak/app/org.Second.Drive", "media/karte/flatpak/app/io.karte.Player",
                            "srv/remote/app/org.remote.Gone", "srv/relativ/app/org.rel.Gone", "srv/txt/app/org.txt.Gone"})
        t.folder(QStringLiteral("sys/") + QString::fromUtf8(app) + QStringLiteral("/current"));
    for (const char* repo : {"mnt/zweite Platte/flatpak/repo", "media/karte/flatpak/repo"})
        t.folder(QStringLiteral("sys/") + QString::fromUtf8(repo));
    for (const char* id : {"org.Second.Drive", "io.karte.Player", "org.remote.Gone"})
        t.file(QStringLiteral("home/.var/app/") + QString::fromUtf8(id) + QStringLiteral("/config/x.ini"), "live");

    const QSet<QString> installed = collectFlatpakIdentifiers(fx.sys(), platform::Roots::dataHome());
    EXPECT_EQ(installed, (QSet<QString>{"org.Example.Viewer", "com.user.Notes", "org.x.AppHelper", "org.Second.Drive",
                                        "io.karte.Player"}));
    const QMap<QString, QString> offered =
        reported(fx, scanLeftoverRoots(leftoverScanRoots(fx.home()), InstalledIndex::build(installed), {}));
    EXPECT_FALSE(offered.contains("home/.var/app/org.Second.Drive"));
    EXPECT_FALSE(offered.contains("home/.var/app/io.karte.Player"));
    EXPECT_TRUE(offered.contains("home/.var/app/org.remote.Gone"));
}

TEST(FlatpakLeftovers, DataOfRemovedApplicationsIsOfferedAndOfInstalledOnesNever) {
    UninstallerFixture fx;
    makeFlatpakHome(fx);
    const InstalledIndex index = InstalledIndex::build(collectFlatpakIdentifiers(fx.sys(), platform::Roots::dataHome()));
    const QList<LeftoverItem> items = scanLeftoverRoots(leftoverScanRoots(fx.home()), index, {});
    const QMap<QString, QString> expected{
        {"home/.var/app/org.gone.Editor", "Flatpak Data/user"},
        {"home/.var/app/org.Example.ViewerHelper", "Flatpak Data/user"},
        {"home/.var/app/org.x.App", "Flatpak Data/user"},
        {"home/.var/app/io.gone.Linked", "Flatpak Data/user"},
        {"home/.var/app/com.gone.Tool", "Flatpak Data/user"},
        {"home/Library/Caches/com.gone.Tool", "Cache/user"},
    };
    EXPECT_EQ(reported(fx, items), expected);

    for (const LeftoverItem& i : items) {
        if (i.url.displayPath().endsWith("io.gone.Linked")) {
            // The link itself, never what it points to.
            EXPECT_EQ(i.resolvedPath, QFile::encodeName(fx.home(".var/app/io.gone.Linked")));
            EXPECT_LT(i.size, 40000);
        }
    }

    // Grouped by identifier: the removed Flatpak's data joins its Library files.
    const QList<LeftoverGroup> groups = groupLeftoverItems(items);
    QMap<QString, int> sizes;
    for (const LeftoverGroup& g : groups)
        sizes.insert(g.key, g.items.size());
    EXPECT_EQ(sizes.value("com.gone.tool"), 2);
    EXPECT_EQ(sizes.value("org.gone.editor"), 1);
    EXPECT_EQ(groups.size(), 5);

    // Removing everything offered takes the link as itself and leaves the
    // installed applications' data, the non-identifier folder and the link's
    // target in place.
    for (const LeftoverItem& i : items) {
        const QByteArray path = i.url.path();
        EXPECT_TRUE(ItemRemoval::remove(path, ItemRemoval::review(path), true).done) << path.constData();
    }
    for (const char* kept : {"home/.var/app/org.Example.Viewer/config/réglages.ini", "home/.var/app/com.user.Notes/data/notes.db",
                             "home/.var/app/com.user.Notes/cache/données", "home/.var/app/org.gone.Éditeur-old/data/brouillon.txt",
                             "home/.var/app/com.quelvo.Tarnwick/config", "home/.var/app/nodots/config",
                             "home/Documents/rapport été.pdf", "home/Library/Caches/com.user.Notes"})
        EXPECT_TRUE(QFileInfo::exists(fx.tree.path(QString::fromUtf8(kept)))) << kept;
    for (const char* gone : {"home/.var/app/org.gone.Editor", "home/.var/app/com.gone.Tool", "home/.var/app/org.x.App"}) {
        struct stat st {};
        EXPECT_NE(::lstat(QFile::encodeName(fx.tree.path(QString::fromUtf8(gone))).constData(), &st), 0) << gone;
    }
    struct stat st {};
    EXPECT_NE(::lstat(QFile::encodeName(fx.home(".var/app/io.gone.Linked")).constData(), &st), 0);
}

TEST(LeftoversVMGlobalScan, CountsInstalledFlatpaksAndOffersOnlyRemovedOnesData) {
    UninstallerFixture fx;
    makeFlatpakHome(fx);
    LeftoversVM::Services services;
    services.installedApplications = [](const QString&) { return std::vector<InstalledApplication>{}; };
    LeftoversVM vm(services, nullptr);
    vm.startGlobalScan();
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm.stage() != LeftoversVM::Stage::scanning; }, 20000));
    QStringList paths;
    for (const LeftoverGroup& g : vm.groups())
        for (const LeftoverItem& i : g.items)
            paths << i.url.displayPath().mid(fx.tree.root().size() + 1);
    paths.sort();
    EXPECT_EQ(paths, (QStringList{"home/.var/app/com.gone.Tool", "home/.var/app/io.gone.Linked",
                                  "home/.var/app/org.Example.ViewerHelper", "home/.var/app/org.gone.Editor",
                                  "home/.var/app/org.x.App", "home/Library/Caches/com.gone.Tool"}));
}

// The scan resolves each folder once and each entry by its listed type; the
// paths it stores must equal each entry resolved on its own, with or without
// an ignore list, through a linked home and for odd names.
TEST(GlobalLeftoverScan, ResolvedPathsEqualEachPathResolvedAlone) {
    UninstallerFixture fx;
    auto& t = fx.tree;
    t.folder("home/Library/Caches/com.gone.한글");
    t.folder("home/Library/Caches/com.vendor.updatehelper");
    t.folder("home/Library/Caches/com.gone.new\nline");
    t.file("home/Library/Preferences/com.gone.Ünïcode.plist", "<plist/>");
    const QByteArray odd = QFile::encodeName(fx.home("Library/Caches")) + "/com.gone.caf\xe9";
    ASSERT_EQ(::mkdir(odd.constData(), 0755), 0);
    t.folder("elsewhere/deep");
    t.symlink("home/Library/Caches/com.linked.cache", t.path("elsewhere/deep"));
    t.symlink("home/Library/Caches/com.dangling.cache", t.path("nowhere"));
    t.symlink("homelink", fx.home());
    for (const QString& home : {fx.home(), t.path("homelink")}) {
        for (const QStringList& ignore : {QStringList(), QStringList{t.path("homelink/Library/Caches/com.vendor.updatehelper")}}) {
            const QList<LeftoverItem> items =
                scanLeftoverRoots(leftoverScanRoots(home), InstalledIndex::build({}), ignore);
            QSet<QByteArray> paths;
            for (const LeftoverItem& i : items) {
                EXPECT_EQ(i.resolvedPath, platform::Paths::normalized(i.url.path())) << i.url.path().constData();
                paths.insert(i.url.path().mid(home.size()));
            }
            EXPECT_EQ(paths.contains("/Library/Caches/com.vendor.updatehelper"), ignore.isEmpty());
            EXPECT_TRUE(paths.contains("/Library/Caches/com.linked.cache"));
            EXPECT_FALSE(paths.contains("/Library/Caches/com.dangling.cache"));
        }
    }
}

namespace {

// What a scan of the view model offers, as paths relative to the fixture root.
QStringList offeredBy(const UninstallerFixture& fx, const LeftoversVM& vm) {
    QStringList paths;
    for (const LeftoverGroup& g : vm.groups())
        for (const LeftoverItem& i : g.items)
            paths << i.url.displayPath().mid(fx.tree.root().size() + 1);
    paths.sort();
    return paths;
}

// The global scan and the scan of a removed application's hand-over, as the
// page runs them.
struct FlatpakScans {
    QStringList global;
    QStringList targeted;
    QStringList away;
};

FlatpakScans runFlatpakScans(const UninstallerFixture& fx, const char* removedId) {
    LeftoversVM::Services services;
    services.installedApplications = [](const QString&) { return std::vector<InstalledApplication>{}; };
    FlatpakScans out;
    {
        LeftoversVM vm(services, nullptr);
        vm.startGlobalScan();
        EXPECT_TRUE(QTest::qWaitFor([&] { return vm.stage() != LeftoversVM::Stage::scanning; }, 20000));
        out.global = offeredBy(fx, vm);
        out.away = vm.flatpakInstallationsAway();
    }
    {
        LeftoversVM vm(services, nullptr);
        PendingUninstallItem item;
        item.bundleID = QString::fromUtf8(removedId);
        item.name = QStringLiteral("Weg");
        item.referencePath =
            fx.home(".local/share/flatpak/exports/share/applications/") + item.bundleID.value() + ".desktop";
        vm.startTargetedScan({item});
        EXPECT_TRUE(QTest::qWaitFor([&] { return vm.stage() != LeftoversVM::Stage::scanning; }, 20000));
        out.targeted = offeredBy(fx, vm);
        EXPECT_EQ(vm.flatpakInstallationsAway(), out.away);
    }
    return out;
}

}  // namespace

// An installation the system names on removable storage: while the card is
// out, none of the Flatpak data is offered (its apps' data cannot be told
// from a removed app's), by either scan, and the page learns which
// installation is away; the Library's leftovers stay offered. With the card
// back, its apps count as installed and the others' data is offered again.
TEST(FlatpakLeftovers, NoDataIsOfferedWhileAnInstallationTheSystemNamesIsAway) {
    UninstallerFixture fx;
    makeFlatpakHome(fx);
    auto& t = fx.tree;
    t.file("sys/etc/flatpak/installations.d/sd.conf",
           "[Installation \"sdcard\"]\nPath=/media/sdcard/flatpak\nDisplayName=SD-Karte\nStorageType=sdcard\n");
    t.file("home/.var/app/org.example.OnSdCard/data/spielstand ü.sav", "live");
    t.folder("sys/media");  // the mount point's parent, without the card

    const FlatpakScans out = runFlatpakScans(fx, "org.example.OnSdCard");
    EXPECT_EQ(out.global, QStringList{"home/Library/Caches/com.gone.Tool"}) << out.global.join(' ').toStdString();
    EXPECT_EQ(out.away, QStringList{"/media/sdcard/flatpak"});
    EXPECT_TRUE(out.targeted.isEmpty()) << out.targeted.join(' ').toStdString();
    const QString note = LeftoversView::flatpakAwayNote(out.away);
    EXPECT_TRUE(note.contains(QStringLiteral("\u201c/media/sdcard/flatpak\u201d"))) << note.toStdString();
    EXPECT_TRUE(LeftoversView::flatpakAwayNote({}).isEmpty());

    // The card is in, and holds the app.
    t.folder("sys/media/sdcard/flatpak/repo/objects");
    t.folder("sys/media/sdcard/flatpak/app/org.example.OnSdCard/current");
    const FlatpakScans back = runFlatpakScans(fx, "org.example.OnSdCard");
    EXPECT_TRUE(back.away.isEmpty());
    EXPECT_FALSE(back.global.contains("home/.var/app/org.example.OnSdCard"));
    EXPECT_TRUE(back.global.contains("home/.var/app/org.gone.Editor"));
    EXPECT_TRUE(back.targeted.isEmpty()) << back.targeted.join(' ').toStdString();

    // A card without apps yet has its repository and no "app" folder:
    // nothing is away, and the data of an app it does not hold is a leftover.
    ASSERT_TRUE(QDir(fx.sys("media/sdcard/flatpak/app")).removeRecursively());
    const FlatpakScans empty = runFlatpakScans(fx, "org.example.OnSdCard");
    EXPECT_TRUE(empty.away.isEmpty());
    EXPECT_TRUE(empty.global.contains("home/.var/app/org.example.OnSdCard"));
    EXPECT_EQ(empty.targeted, QStringList{"home/.var/app/org.example.OnSdCard"});
    EXPECT_TRUE(QFileInfo::exists(fx.home(".var/app/org.example.OnSdCard/data/spielstand ü.sav")));

    // The card's folder is a mount point left empty while the card is out:
    // that is no installation without apps, it is away.
    ASSERT_TRUE(QDir(fx.sys("media/sdcard/flatpak/repo")).removeRecursively());
    const FlatpakScans unmounted = runFlatpakScans(fx, "org.example.OnSdCard");
    EXPECT_EQ(unmounted.away, QStringList{"/media/sdcard/flatpak"});
    EXPECT_EQ(unmounted.global, QStringList{"home/Library/Caches/com.gone.Tool"}) << unmounted.global.join(' ').toStdString();
    EXPECT_TRUE(unmounted.targeted.isEmpty()) << unmounted.targeted.join(' ').toStdString();
}

// FLATPAK_USER_DIR moves the person's installation, as Flatpak reads it (a
// value that is set and not empty): the apps installed there are installed,
// and where it names a folder that is missing, no Flatpak data is offered.
// The default folder's apps stay installed too (a session without the
// variable still has them).
// However an installation is named, while it cannot be known no Flatpak data
// is offered by either scan, and the page names what is away: an
// installation file's entry whose folder is an empty mount point, an
// installation file that cannot be read (a link to storage that is not
// attached), the system installation that $FLATPAK_SYSTEM_DIR moves, and an
// entry of the configuration $FLATPAK_CONFIG_DIR moves, on storage that is
// not attached. Attached, its apps count as installed and the data of
// removed ones is offered again.
TEST(FlatpakLeftovers, NoDataIsOfferedWhileAnInstallationIsAwayHoweverItIsNamed) {
    using Make = std::function<void(UninstallerFixture&)>;
    const auto installation = [](const char* folder) {
        return [folder](UninstallerFixture& fx) {
            fx.tree.folder(QStringLiteral("sys%1/repo/objects").arg(QString::fromUtf8(folder)));
            fx.tree.folder(QStringLiteral("sys%1/app/org.example.Away/current").arg(QString::fromUtf8(folder)));
        };
    };
    struct Case {
        const char* what;
        const char* variable;  // set to `value` for the case, when given
        QByteArray value;
        Make away;
        QString named;
        Make attach;
    };
    const QList<Case> cases{
        {"an installation file's entry on an empty mount point", nullptr, {},
         [](UninstallerFixture& fx) {
             fx.tree.file("sys/etc/flatpak/installations.d/platte.conf", "[Installation \"platte\"]\nPath=/mnt/platte ä\n");
             fx.tree.folder("sys/mnt/platte ä");
         },
         QStringLiteral("/mnt/platte ä"), installation("/mnt/platte ä")},
        {"an installation file that cannot be read", nullptr, {},
         [](UninstallerFixture& fx) {
             fx.tree.folder("sys/etc/flatpak/installations.d");
             fx.tree.symlink("sys/etc/flatpak/installations.d/extern.conf", "/nowhere-tw/extern/flatpak.conf");
         },
         QStringLiteral("/etc/flatpak/installations.d/extern.conf"),
         [&](UninstallerFixture& fx) {
             ASSERT_TRUE(QFile::remove(fx.sys("etc/flatpak/installations.d/extern.conf")));
             fx.tree.file("sys/etc/flatpak/installations.d/extern.conf", "[Installation \"extern\"]\nPath=/srv/extern\n");
             installation("/srv/extern")(fx);
         }},
        {"$FLATPAK_SYSTEM_DIR on storage that is not attached", "FLATPAK_SYSTEM_DIR", "/srv/flatpak-system/",
         [](UninstallerFixture&) {}, QStringLiteral("/srv/flatpak-system"), installation("/srv/flatpak-system")},
        {"an entry of $FLATPAK_CONFIG_DIR's configuration", "FLATPAK_CONFIG_DIR", "/opt/flatpak-etc",
         [](UninstallerFixture& fx) {
             fx.tree.file("sys/opt/flatpak-etc/installations.d/zweite.conf", "[Installation \"zweite\"]\nPath=/mnt/zweite\n");
         },
         QStringLiteral("/mnt/zweite"), installation("/mnt/zweite")},
    };
    for (const Case& c : cases) {
        UninstallerFixture fx;
        makeFlatpakHome(fx);
        fx.tree.file("home/.var/app/org.example.Away/data/spielstand ü.sav", "live");
        std::optional<ScopedEnv> env;
        if (c.variable)
            env.emplace(c.variable, c.value);
        c.away(fx);
        const FlatpakScans out = runFlatpakScans(fx, "org.example.Away");
        EXPECT_EQ(out.global, QStringList{"home/Library/Caches/com.gone.Tool"}) << c.what;
        EXPECT_TRUE(out.targeted.isEmpty()) << c.what << ": " << out.targeted.join(' ').toStdString();
        EXPECT_EQ(out.away, QStringList{c.named}) << c.what;
        EXPECT_TRUE(LeftoversView::flatpakAwayNote(out.away).contains(QStringLiteral("\u201c%1\u201d").arg(c.named)))
            << c.what;

        c.attach(fx);
        const FlatpakScans back = runFlatpakScans(fx, "org.example.Away");
        EXPECT_TRUE(back.away.isEmpty()) << c.what << ": " << back.away.join(' ').toStdString();
        EXPECT_FALSE(back.global.contains("home/.var/app/org.example.Away")) << c.what;
        EXPECT_TRUE(back.global.contains("home/.var/app/org.gone.Editor")) << c.what;
        EXPECT_TRUE(back.targeted.isEmpty()) << c.what << ": " << back.targeted.join(' ').toStdString();
        EXPECT_TRUE(QFileInfo::exists(fx.home(".var/app/org.example.Away/data/spielstand ü.sav"))) << c.what;
    }
}

TEST(FlatpakLeftovers, FlatpakUserDirNamesThePersonsInstallation) {
    UninstallerFixture fx;
    makeFlatpakHome(fx);
    auto& t = fx.tree;
    t.folder("anderswo/flatpak-nutzer/repo");
    t.folder("anderswo/flatpak-nutzer/app/org.user.Moved/current");
    t.file("home/.var/app/org.user.Moved/config/einstellungen ü.ini", "live");

    {
        ScopedEnv env("FLATPAK_USER_DIR", QFile::encodeName(t.path("anderswo/flatpak-nutzer/")));
        EXPECT_TRUE(collectFlatpakIdentifiers(fx.sys(), platform::Roots::dataHome()).contains("org.user.Moved"));
        const FlatpakScans out = runFlatpakScans(fx, "org.user.Moved");
        EXPECT_FALSE(out.global.contains("home/.var/app/org.user.Moved"));
        EXPECT_FALSE(out.global.contains("home/.var/app/com.user.Notes"));
        EXPECT_TRUE(out.global.contains("home/.var/app/org.gone.Editor"));
        EXPECT_TRUE(out.targeted.isEmpty()) << out.targeted.join(' ').toStdString();
        EXPECT_TRUE(out.away.isEmpty());
    }
    {
        const QString missing = t.path("ausgesteckt/flatpak");
        ScopedEnv env("FLATPAK_USER_DIR", QFile::encodeName(missing));
        const FlatpakScans out = runFlatpakScans(fx, "org.gone.Editor");
        EXPECT_EQ(out.global, QStringList{"home/Library/Caches/com.gone.Tool"}) << out.global.join(' ').toStdString();
        EXPECT_TRUE(out.targeted.isEmpty()) << out.targeted.join(' ').toStdString();
        EXPECT_EQ(out.away, QStringList{missing});
    }
    {  // Set but empty: Flatpak's default.
        ScopedEnv env("FLATPAK_USER_DIR", QByteArray());
        const FlatpakScans out = runFlatpakScans(fx, "org.user.Moved");
        EXPECT_TRUE(out.away.isEmpty());
        EXPECT_TRUE(out.global.contains("home/.var/app/org.user.Moved"));
        EXPECT_FALSE(out.global.contains("home/.var/app/com.user.Notes"));
    }
}
