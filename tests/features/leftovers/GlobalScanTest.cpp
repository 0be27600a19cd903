#include "features/leftovers/engine/LeftoverScans.h"
#include "features/leftovers/engine/LeftoversVM.h"
#include "modules/IgnoreLists.h"
#include "platform/Notifications.h"
#include "tests/features/uninstaller/UninstallerFixture.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QTest>

#include <sys/stat.h>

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
