/*
 * Runs the startup item scanner on a made-up home and system folder and checks the entries, login
 * cache, switches and links that come out. Some tests call the static scan functions directly and
 * get a list back; others run a whole scan on a StartupItemsVM, wait for it to finish and then
 * read its entries. The fixture swaps the roots, the defaults and the desktop name for test values
 * before a test's body runs and undoes this afterwards. Tests that also change environment
 * variables or shared services put those back themselves in their last lines.
 */
#include "features/startup/StartupItemsVM.h"
#include "features/startup/StartupItemsView.h"
#include "platform/CurrentDesktop.h"
#include "platform/Defaults.h"
#include "platform/SafeFile.h"
#include "platform/PropertyList.h"
#include "platform/SessionLoginItems.h"
#include "platform/Roots.h"
#include "platform/SystemSettings.h"
#include "platform/Workspace.h"
#include "scan/DirectoryAccessManager.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

QByteArray plist(const QVariantMap& map) { return platform::PropertyList::toXml(map); }

// A home and a system root in fixture folders, fresh defaults.
class Scan : public ::testing::Test {
protected:
    // The folder names hold non-ASCII letters and a space, so each path built from them also tests
    // encoding. The folders must be made before ScopedRoots, which is given their paths.
    Scan() {
        home = tree.folder(QStringLiteral("Zuhause ü"));
        system = tree.folder(QStringLiteral("système"));
        roots = std::make_unique<tw::test::ScopedRoots>(home, system);
        platform::Defaults::setStandardForTesting(&defaults);
        // A session whose starter is known: where none is, no login item
        // has a switch.
        platform::CurrentDesktop::setNamesForTesting(QStringList{QStringLiteral("GNOME")});
    }
    // The body runs before the members are destroyed, so the defaults are reset while the object
    // registered by address is still alive.
    ~Scan() override {
        platform::CurrentDesktop::setNamesForTesting(std::nullopt);
        platform::Defaults::resetForTesting();
    }

    QString agents() const { return home + QStringLiteral("/Library/LaunchAgents"); }
    // Callers pass the absolute path they will later look for, while the tree wants one relative
    // to its root: home + "/bin/tool" becomes "Zuhause ü/bin/tool".
    QString write(const QString& absolute, const QByteArray& bytes) {
        return tree.file(QDir(tree.root()).relativeFilePath(absolute), bytes);
    }
    // Makes only the folders of a bundle, with no Info.plist and no program in it. A test that
    // needs the bundle to have a name writes the Info.plist itself.
    QString app(const QString& absolute) {
        tree.folder(QDir(tree.root()).relativeFilePath(absolute + QStringLiteral("/Contents/MacOS")));
        return absolute;
    }
    // Points into the list passed in, so that list's storage must outlive the pointer. With two
    // entries of one name the first is returned, hence the separate size checks in the tests.
    static const StartupEntry* named(const QList<StartupEntry>& list, const QString& name) {
        for (const StartupEntry& e : list)
            if (e.name == name)
                return &e;
        return nullptr;
    }
    // Goes straight to the static scan, with no view model and no waiting. Left out, the manifest
    // is empty and only the agents folder can supply entries.
    QList<StartupEntry> userAgents(const DisabledManifestMap& manifest = {}) {
        return StartupItemsVM::scanUserAgents(agents(), true, StartupItemsVM::userArchiveFolder(home), manifest);
    }
    // Runs a whole scan and waits for it.
    void runScan(StartupItemsVM& vm) {
        vm.scan();
        // An ASSERT leaves only the function it stands in: if the wait runs out, the failure is
        // recorded here and the calling test carries on.
        ASSERT_TRUE(tw::test::pumpUntil([&] { return !vm.isScanning(); }));
    }

    // Members are destroyed from the last to the first, so the roots object goes before the folder
    // tree it refers to.
    tw::test::FixtureTree tree;
    QString home, system;
    std::unique_ptr<tw::test::ScopedRoots> roots;
    platform::MemoryDefaults defaults;
};

}  // namespace

// Nine files go in and five entries come out. Skipped are the text file, the one with an
// upper-case suffix, the one whose top level is an array, and the one that does not parse; none of
// them stops the rest from being read.
TEST_F(Scan, LaunchdFolderReadsEachPropertyListByItsOwnRules) {
    const QString fooApp = app(system + QStringLiteral("/Applications/Foo.app"));
    write(agents() + QStringLiteral("/notes.txt"), "not a plist");
    write(agents() + QStringLiteral("/agent.PLIST"), plist({{"Label", "upper.case"}}));
    write(agents() + QStringLiteral("/array.plist"), platform::PropertyList::toXml(QVariantList{1, 2}));
    write(agents() + QStringLiteral("/broken.plist"), "<plist><dict><key>x</key></plist>");
    // With neither a label nor a program, the file name without ".plist" serves as both the name
    // and the bundleID.
    write(agents() + QStringLiteral("/com.example.agent.plist"), plist({{"RunAtLoad", true}}));
    write(agents() + QStringLiteral("/args.plist"),
          plist({{"ProgramArguments", QVariantList{"/usr/local/bin/tool", "--daemon"}}, {"Program", "/opt/other"}}));
    // An empty label is not treated like a missing one: the name becomes the last part of the
    // program path, "tool", where args.plist, with no label at all, shows its whole first
    // argument. The two names must differ for the lookups below to tell the entries apart.
    write(agents() + QStringLiteral("/empty-label.plist"), plist({{"Label", ""}, {"Program", "/usr/local/bin/tool"}}));
    // The program is written as launchd would see it, "/Applications/...", while the bundle lies
    // under the fixture's system root. The owner is found there and reported with its full fixture
    // path.
    write(agents() + QStringLiteral("/foo.plist"),
          plist({{"Label", "com.foo.helper"}, {"Program", "/Applications/Foo.app/Contents/MacOS/foo"}}));
    write(agents() + QStringLiteral("/gone.plist"),
          plist({{"Label", "com.gone"}, {"Program", "/Applications/Gone.app/Contents/MacOS/gone"}}));

    const QList<StartupEntry> list = userAgents();
    ASSERT_EQ(list.size(), 5);

    const StartupEntry* bare = named(list, QStringLiteral("com.example.agent"));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->bundleID, QStringLiteral("com.example.agent"));
    // The details carry the program path, so a list without any program leaves them unset rather
    // than empty.
    EXPECT_EQ(bare->details, std::nullopt);
    EXPECT_EQ(bare->parentAppPath, std::nullopt);
    EXPECT_EQ(bare->isLoaded, true);
    EXPECT_EQ(bare->control, ControlType::userAgentFileToggle);
    EXPECT_EQ(bare->path, agents() + QStringLiteral("/com.example.agent.plist"));

    // The label falls back to the first argument, the program prefers "Program".
    const StartupEntry* args = named(list, QStringLiteral("/usr/local/bin/tool"));
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(args->details, QStringLiteral("/opt/other"));

    const StartupEntry* emptyLabel = named(list, QStringLiteral("tool"));
    ASSERT_NE(emptyLabel, nullptr);
    // Present but empty: the label is kept as it was read, and only the displayed name is
    // replaced.
    EXPECT_EQ(emptyLabel->bundleID, QString());

    const StartupEntry* foo = named(list, QStringLiteral("com.foo.helper"));
    ASSERT_NE(foo, nullptr);
    EXPECT_EQ(foo->iconPath, fooApp);
    EXPECT_EQ(foo->parentAppPath, fooApp);

    // Its application deleted, the program itself stands in.
    const StartupEntry* gone = named(list, QStringLiteral("com.gone"));
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->parentAppPath, QStringLiteral("/Applications/Gone.app/Contents/MacOS/gone"));

    // Sorted by name, case-insensitive.
    for (int i = 1; i < list.size(); ++i)
        EXPECT_LE(list[i - 1].name.compare(list[i].name, Qt::CaseInsensitive), 0);
}

// A job whose program lies in an application that names itself is listed
// under that name, not its identifier; the identifier stays the bundleID.
TEST_F(Scan, AgentsOfAKnownBundleShowTheBundlesName) {
    // The updater is a bundle inside another bundle. The name is read from the inner one, where
    // the program lies; the outer Föö.app is given no Info.plist here.
    const QString updater = app(system + QStringLiteral("/Applications/Föö.app/Contents/Library/Updater.app"));
    write(updater + QStringLiteral("/Contents/Info.plist"),
          plist({{"CFBundleIdentifier", "com.foo.updater"}, {"CFBundleDisplayName", "Föö Updater"}}));
    write(agents() + QStringLiteral("/com.foo.updater.agent.plist"),
          plist({{"Label", "com.foo.updater.agent"},
                 {"Program", "/Applications/Föö.app/Contents/Library/Updater.app/Contents/MacOS/updater"}}));
    // The counterpart: the program lies in no bundle, so there is no Info.plist to take a name
    // from.
    write(agents() + QStringLiteral("/com.plain.plist"), plist({{"Label", "com.plain"}, {"Program", "/bin/true"}}));
    const QList<StartupEntry> list = userAgents();
    ASSERT_EQ(list.size(), 2);
    const StartupEntry* foo = named(list, QStringLiteral("Föö Updater"));
    ASSERT_NE(foo, nullptr);
    EXPECT_EQ(foo->bundleID, QStringLiteral("com.foo.updater.agent"));
    EXPECT_EQ(foo->parentAppPath, updater);
    // Nothing names it otherwise: the label stands.
    EXPECT_NE(named(list, QStringLiteral("com.plain")), nullptr);
}

// The walk climbs from the program towards "/" looking for an application. A plain program that
// exists owns itself, and one that does not exist and has no application above it has no owner. An
// empty string counts as no program.
TEST_F(Scan, OwningApplicationWalkEndsForEveryKindOfProgram) {
    const QString foo = app(system + QStringLiteral("/Applications/Foo.app"));
    // This file has to exist: the same kind of path with nothing behind it, "/nowhere/bin/tool",
    // gives no owner.
    const QString tool = write(home + QStringLiteral("/bin/tool"), "#!/bin/sh\n");
    const QString nested = app(home + QStringLiteral("/Apps/Outer.app/Contents/Helpers/Inner.app"));
    struct Case {
        std::optional<QString> program;
        std::optional<QString> owner;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("/Applications/Foo.app/Contents/MacOS/foo"), foo},
        {QStringLiteral("/Applications/Foo.app/Contents/MacOS/../MacOS/foo"), foo},
        {tool, tool},
        {QStringLiteral("/nowhere/bin/tool"), std::nullopt},
        // Relative programs start from "/", and the walk still ends there.
        {QStringLiteral("relative/tool"), std::nullopt},
        {QStringLiteral("tool"), std::nullopt},
        {QStringLiteral("/"), QStringLiteral("/")},
        // The innermost application wins.
        {nested + QStringLiteral("/Contents/MacOS/inner"), nested},
    };
    // EXPECT rather than ASSERT, so one wrong case does not hide those after it; the message names
    // the program that failed.
    for (const Case& c : cases)
        EXPECT_EQ(StartupItemsVM::owningApplicationPath(c.program), c.owner) << c.program.value_or("<none>").toStdString();
}

// An archived agent is listed from its record in the manifest together with the file in the
// archive. It shows up only if the record has the right scope, its original place lies in the
// scanned folder and is empty, and the stored file exists within the archive. Seven records are
// given; two pass, and the third name in the result comes from the agents folder.
TEST_F(Scan, ArchivedAgentsAreListedOffWhileTheirPlaceIsEmpty) {
    const QString archive = StartupItemsVM::userArchiveFolder(home);
    // The stored name has " (1)" while the original does not. The entry is named after the stored
    // file, but its path is the original place, where the agent would go back to.
    write(archive + QStringLiteral("/com.example.agent (1).plist"), plist({{"RunAtLoad", true}}));
    write(archive + QStringLiteral("/labelled.plist"), plist({{"Label", "com.labelled"}, {"Program", "/bin/true"}}));
    write(archive + QStringLiteral("/restored.plist"), plist({{"Label", "com.restored"}}));
    write(archive + QStringLiteral("/elsewhere.plist"), plist({{"Label", "com.elsewhere"}}));
    write(archive + QStringLiteral("/global.plist"), plist({{"Label", "com.global"}}));
    // Fills the original place of an archived file, so its record is passed over and the live file
    // is listed instead.
    write(agents() + QStringLiteral("/restored.plist"), plist({{"Label", "com.restored"}}));

    auto record = [](const QString& original, const QString& stored, const QString& scope,
                     std::optional<QString> label = std::nullopt) {
        DisabledRecord r;
        r.originalPath = original;
        r.storedName = stored;
        r.scope = scope;
        r.label = label;
        return r;
    };
    const QString u = QStringLiteral("userAgents");
    DisabledManifestMap manifest;
    // Five records drop out, each for its own reason: restored has its place taken, missing has no
    // stored file, elsewhere belongs to another folder, global has another scope, and escape has a
    // stored name that leads out of the archive. A label in the record, as with com.missing, does
    // not make up for the lack of a file.
    for (const DisabledRecord& r :
         {record(agents() + "/com.example.agent.plist", "com.example.agent (1).plist", u),
          record(agents() + "/labelled.plist", "labelled.plist", u, QStringLiteral("from.record")),
          record(agents() + "/restored.plist", "restored.plist", u),
          record(agents() + "/missing.plist", "missing.plist", u, QStringLiteral("com.missing")),
          record(home + "/Elsewhere/elsewhere.plist", "elsewhere.plist", u),
          record(agents() + "/global.plist", "global.plist", QStringLiteral("globalAgents")),
          record(agents() + "/escape.plist", "../escape.plist", u, QStringLiteral("com.escape"))})
        manifest.insert(r.originalPath, r);
    // Puts a real file where the escaping name leads. Without it the record would drop out merely
    // because nothing is there, and the check on the name would go untested.
    write(StartupItemsVM::userArchiveFolder(home) + QStringLiteral("/../escape.plist"), plist({}));

    const QList<StartupEntry> list = userAgents(manifest);
    QStringList names;
    for (const StartupEntry& e : list)
        names << e.name;
    // The restored one is listed once, from its own place, and on.
    EXPECT_EQ(names, (QStringList{"com.example.agent (1)", "com.labelled", "com.restored"}));

    const StartupEntry* bare = named(list, QStringLiteral("com.example.agent (1)"));
    EXPECT_EQ(bare->isLoaded, false);
    EXPECT_EQ(bare->path, agents() + QStringLiteral("/com.example.agent.plist"));
    EXPECT_EQ(bare->details, QStringLiteral("Archived in app storage"));
    // Without a label in the file the bundleID stays unset, unlike for a live agent, which takes
    // its file name.
    EXPECT_EQ(bare->bundleID, std::nullopt);
    // The file's own label goes before the record's.
    EXPECT_EQ(named(list, QStringLiteral("com.labelled"))->details, QStringLiteral("/bin/true"));
    EXPECT_EQ(named(list, QStringLiteral("com.restored"))->isLoaded, true);

    // A record of the agents' scope is never listed among the daemons.
    const QString daemons = system + QStringLiteral("/Library/LaunchDaemons");
    DisabledManifestMap global;
    global.insert(daemons + "/a.plist", record(daemons + "/a.plist", "global.plist", QStringLiteral("globalAgents")));
    // Both calls get the same folder, archive and manifest; only the scope differs, so it alone
    // decides between no entry and one. The test puts no file in the daemons folder, so that entry
    // comes from the archive.
    EXPECT_TRUE(StartupItemsVM::scanGlobalFolder(daemons, QStringLiteral("globalDaemons"), archive, global).isEmpty());
    const auto listed = StartupItemsVM::scanGlobalFolder(daemons, QStringLiteral("globalAgents"), archive, global);
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].control, ControlType::globalFileToggle);
}

// Five helper bundles and a stray text file lead to two entries. The second Launcher.app repeats
// the identifier of the first, NoInfo.app has no Info.plist, and Deep.app sits one folder too far
// down.
TEST_F(Scan, LoginHelpersAreFoundOnceInTheApplicationFolders) {
    auto helper = [&](const QString& appPath, const QString& helperName, const QVariantMap& info) {
        const QString bundle = appPath + QStringLiteral("/Contents/Library/LoginItems/") + helperName;
        tree.folder(QDir(tree.root()).relativeFilePath(bundle));
        // An empty map writes no file at all, which is a different case from an Info.plist without
        // keys.
        if (!info.isEmpty())
            write(bundle + QStringLiteral("/Contents/Info.plist"), plist(info));
        return bundle;
    };
    const QString first = system + QStringLiteral("/Applications/Älpha.app");
    const QString second = home + QStringLiteral("/Applications/Beta.app");
    helper(first, QStringLiteral("Launcher.app"), {{"CFBundleIdentifier", "com.x.launcher"}, {"CFBundleName", "Launcher"}});
    // Same identifier, other name: were this one kept, the list would also hold "Other". The
    // helper under the system root wins over the one in the home.
    helper(second, QStringLiteral("Launcher.app"), {{"CFBundleIdentifier", "com.x.launcher"}, {"CFBundleName", "Other"}});
    // No identifier, only a display name. That is enough to be listed, and the bundleID stays
    // unset.
    helper(second, QStringLiteral("Bare.app"), {{"CFBundleDisplayName", "Shown Name"}});
    helper(second, QStringLiteral("NoInfo.app"), {});
    write(system + QStringLiteral("/Applications/Utilities/Tool.app/Contents/Library/LoginItems/notes.txt"), "x");
    // Only applications directly in the folders count.
    helper(system + QStringLiteral("/Applications/Sub/Deep.app"), QStringLiteral("Deep.app"),
           {{"CFBundleIdentifier", "com.deep"}});

    const QList<StartupEntry> list = StartupItemsVM::scanEmbeddedHelpers();
    ASSERT_EQ(list.size(), 2);
    const StartupEntry* launcher = named(list, QStringLiteral("Launcher"));
    ASSERT_NE(launcher, nullptr);
    EXPECT_EQ(launcher->parentAppPath, first);
    EXPECT_EQ(launcher->iconPath, first);
    EXPECT_EQ(launcher->details, QStringLiteral("Älpha"));
    // Whether a helper is on is not known, which is neither on nor off; the entry offers only its
    // parent application to open.
    EXPECT_EQ(launcher->isLoaded, std::nullopt);
    EXPECT_EQ(launcher->control, ControlType::openParentOnly);
    const StartupEntry* bare = named(list, QStringLiteral("Shown Name"));
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->bundleID, std::nullopt);
}

// Paths are cleaned for comparing but stored as they came. "/opt/a/../b/x.desktop" and
// "/opt/b/x.desktop" are the same file, so the first spelling stays and the second is dropped,
// while "/opt/b/./y.desktop" keeps its dot.
TEST_F(Scan, LoginCacheOnlyGrowsAndDropsAStoredListWithAStrayMember) {
    StartupItemsVM vm;
    vm.rememberLoginItems({QStringLiteral("/opt/a/../b/x.desktop"), QStringLiteral("/opt/b/x.desktop"),
                           QStringLiteral("/opt/b/./y.desktop")});
    EXPECT_EQ(vm.loginCache(), (QStringList{"/opt/a/../b/x.desktop", "/opt/b/./y.desktop"}));
    // The list is written to the defaults by rememberLoginItems itself; no scan or separate save
    // is needed.
    EXPECT_EQ(defaults.stringArray(StartupItemsVM::loginCacheKey()), vm.loginCache());

    // A single number among the strings voids the whole list; the two good paths are not rescued
    // from it.
    defaults.set(StartupItemsVM::loginCacheKey(), QVariantList{QStringLiteral("/a"), 7, QStringLiteral("/b")});
    EXPECT_TRUE(StartupItemsVM::loadLoginCache().isEmpty());
    defaults.set(StartupItemsVM::loginCacheKey(), QVariantList{QStringLiteral("/a"), QStringLiteral("/b")});
    EXPECT_EQ(StartupItemsVM::loadLoginCache(), (QStringList{"/a", "/b"}));
}

// Login items come from two sources, the autostart folder and the cache of paths seen before.
// Nextcloud is in both and is listed once; Foo is known only from the cache and is listed as off,
// named after its path without ".app".
TEST_F(Scan, AWholeScanFillsEverySectionAndKeepsSwitchedOffLoginItems) {
    const QString autostart = platform::SessionLoginItems::folder();
    // Exec goes through env, which is found on an ordinary PATH. An entry whose program is not
    // installed would be reported as not started, and the state checked below would be wrong.
    const QString live = write(autostart + QStringLiteral("/syncthing.desktop"),
                               "[Desktop Entry]\nType=Application\nName=Syncthing\nExec=env syncthing\n");
    const QString off = write(autostart + QStringLiteral("/nextcloud.desktop"),
                              "[Desktop Entry]\nHidden=true\nType=Application\nName=Nextcloud\nExec=env nextcloud\n");
    // Seen earlier, since switched off; and one whose file has gone.
    defaults.set(StartupItemsVM::loginCacheKey(), QVariantList{off, QStringLiteral("/Applications/Foo.app")});
    write(agents() + QStringLiteral("/mine.plist"), plist({{"Label", "com.mine"}}));
    write(system + QStringLiteral("/Library/LaunchDaemons/d.plist"), plist({{"Label", "com.daemon"}}));

    StartupItemsVM vm;
    // A wrong home on purpose: the scan has to replace it, or the agent in the fixture's home
    // would not be found.
    vm.setBaseHome(QStringLiteral("/nonexistent"));
    QList<double> steps;
    // Connected before the scan starts, as the first value recorded, 0, belongs to its beginning.
    // The list is compared in full, so an extra or a missing signal fails the test too.
    QObject::connect(&vm, &StartupItemsVM::scanStateChanged, [&] { steps << vm.progress(); });
    runScan(vm);

    EXPECT_EQ(vm.baseHome(), home);  // taken from the home-folder access answer
    EXPECT_TRUE(vm.userHomeGranted());
    EXPECT_EQ(steps, (QList<double>{0, 0.2, 0.55, 0.8, 0.92, 1.0}));
    EXPECT_EQ(vm.current(), QString());
    // A section without entries still has its key, here for instance the embedded helpers.
    for (StartupSection s : allStartupSections)
        EXPECT_TRUE(vm.entries().contains(s)) << rawValue(s).toStdString();

    const QList<StartupEntry> logins = vm.entries().value(StartupSection::loginItems);
    ASSERT_EQ(logins.size(), 3);
    EXPECT_EQ(named(logins, QStringLiteral("Foo"))->isLoaded, false);
    EXPECT_EQ(named(logins, QStringLiteral("Nextcloud"))->isLoaded, false);
    const StartupEntry* on = named(logins, QStringLiteral("Syncthing"));
    EXPECT_EQ(on->isLoaded, true);
    EXPECT_EQ(on->path, live);
    EXPECT_EQ(on->details, QStringLiteral("Open at Login"));
    EXPECT_EQ(on->control, ControlType::sflToggle);
    // The two stored paths plus Syncthing, which this scan saw for the first time. Foo stays
    // although its file is gone.
    EXPECT_EQ(vm.loginCache().size(), 3);
    EXPECT_EQ(vm.entries().value(StartupSection::globalLaunchDaemons).size(), 1);
    // Nextcloud and Foo.
    EXPECT_EQ(vm.disabledCount(), 2);

    // Every scan gives new ids.
    const QUuid before = vm.entries().value(StartupSection::userLaunchAgents).first().id;
    runScan(vm);
    EXPECT_NE(vm.entries().value(StartupSection::userLaunchAgents).first().id, before);
}

// The login items are the autostart entries as the desktop shows them: by
// their names, switched-off ones included, and one this desktop will not
// start says why and has no switch.
TEST_F(Scan, LoginItemsAreTheAutostartEntriesAsTheDesktopSeesThem) {
    const QByteArray oldDirs = qgetenv("XDG_CONFIG_DIRS");
    const QByteArray oldLocale = qgetenv("LC_ALL");
    // With the variable unset the standard's default, /etc/xdg, applies, which the roots place
    // under the fixture's system folder. A value from the machine running the test would lead
    // elsewhere.
    qunsetenv("XDG_CONFIG_DIRS");
    // Selects the Name[de] line, so the entry is looked up by its German name below.
    qputenv("LC_ALL", "de_DE.UTF-8");
    platform::CurrentDesktop::setNamesForTesting(QStringList{QStringLiteral("GNOME")});
    const QString etc = system + QStringLiteral("/etc/xdg/autostart/");
    // The two entries are off for different reasons. This one suits GNOME and is merely disabled
    // by its last key, so it keeps a switch; the other is meant for KDE alone, which no switch
    // could change.
    const QByteArray keyringText = "[Desktop Entry]\nName=SSH Key Agent\nName[de]=SSH-Schl\xc3\xbcsselagent\n"
                                   "Exec=/usr/bin/gnome-keyring-daemon\nOnlyShowIn=GNOME;\n"
                                   "X-GNOME-Autostart-enabled=false\n";
    const QString keyring = write(etc + QStringLiteral("gnome-keyring-ssh.desktop"), keyringText);
    write(etc + QStringLiteral("kde-only.desktop"), "[Desktop Entry]\nName=Plasma Thing\nOnlyShowIn=KDE;\n");

    StartupItemsVM vm;
    runScan(vm);
    // A copy of the list, so the agent pointer taken from it stays good through the second scan.
    const QList<StartupEntry> logins = vm.entries().value(StartupSection::loginItems);
    ASSERT_EQ(logins.size(), 2);
    const StartupEntry* agent = named(logins, QStringLiteral("SSH-Schlüsselagent"));
    ASSERT_NE(agent, nullptr);
    EXPECT_EQ(agent->isLoaded, false);
    EXPECT_EQ(agent->control, ControlType::sflToggle);
    const StartupEntry* plasma = named(logins, QStringLiteral("Plasma Thing"));
    ASSERT_NE(plasma, nullptr);
    EXPECT_EQ(plasma->isLoaded, false);
    EXPECT_EQ(plasma->control, ControlType::none);
    EXPECT_EQ(plasma->details, QStringLiteral("Not started on this desktop: only on KDE"));

    // Switched on: the person's copy starts it; the system's file stays.
    ASSERT_TRUE(StartupItemsVM::setEnabled(true, *agent, StartupSection::loginItems, home).ok);
    // Compared byte for byte: switching on must leave the system's file untouched.
    EXPECT_EQ(*platform::SafeFile::read(keyring), keyringText);
    runScan(vm);
    const StartupEntry* on = named(vm.entries().value(StartupSection::loginItems), QStringLiteral("SSH-Schlüsselagent"));
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(on->isLoaded, true);
    // The copy has the same file name as the system's entry and lies in the person's own folder,
    // which goes first. It therefore takes the entry's place instead of adding a third row.
    EXPECT_EQ(on->path, platform::SessionLoginItems::folder() + QStringLiteral("/gnome-keyring-ssh.desktop"));
    EXPECT_EQ(vm.entries().value(StartupSection::loginItems).size(), 2);

    platform::CurrentDesktop::setNamesForTesting(std::nullopt);
    // This variable was removed above, so it needs setting only if it had a value. LC_ALL was
    // overwritten and has to be either set back or removed.
    if (!oldDirs.isNull())
        qputenv("XDG_CONFIG_DIRS", oldDirs);
    if (oldLocale.isNull())
        qunsetenv("LC_ALL");
    else
        qputenv("LC_ALL", oldLocale);
}

// Finding nothing is a complete result: all five sections are there, progress reaches the end, and
// the cache is stored even though it is empty.
TEST_F(Scan, EmptyPlacesStillGiveEverySectionAndTheCacheKey) {
    StartupItemsVM vm;
    runScan(vm);
    EXPECT_EQ(vm.entries().size(), 5);
    EXPECT_TRUE(vm.entries().value(StartupSection::loginItems).isEmpty());
    EXPECT_TRUE(defaults.hasStoredValue(StartupItemsVM::loginCacheKey()));
    EXPECT_EQ(vm.progress(), 1.0);
}

// The entries are set directly, with no scan. The third has no state at all, and an unknown state
// does not count as off: three entries give a count of one.
TEST(StartupCounts, DisabledCountTakesOnlyEntriesThatAreOff) {
    StartupItemsVM vm;
    StartupEntry on, off, unknown;
    on.isLoaded = true;
    off.isLoaded = false;
    vm.setEntries({{StartupSection::loginItems, {on, off}}, {StartupSection::embeddedHelpers, {unknown}}});
    EXPECT_EQ(vm.disabledCount(), 1);
}

// The identity is "sec:" plus the section's raw value, so renaming a raw value changes it as well.
TEST(StartupFilterTest, IdentitiesAndEquality) {
    EXPECT_EQ(StartupFilter::all().identity(), QStringLiteral("all"));
    EXPECT_EQ(StartupFilter::of(StartupSection::userLaunchAgents).identity(), QStringLiteral("sec:userLaunchAgents"));
    EXPECT_EQ(StartupFilter::of(StartupSection::loginItems), StartupFilter::of(StartupSection::loginItems));
    EXPECT_NE(StartupFilter::all(), StartupFilter::of(StartupSection::loginItems));
    EXPECT_NE(qHash(StartupFilter::all()), qHash(StartupFilter::of(StartupSection::loginItems)));
}

// Where the desktop's settings have no page for login items, they are
// managed where they live, the autostart folder, and the button says so;
// where they have one, the button opens it and names the settings.
TEST_F(Scan, ManagingLoginItemsOpensTheDesktopsPageElseTheAutostartFolder) {
    // Both fakes are locals registered by address, so they must be unregistered at the end, before
    // they go out of scope.
    platform::FakeWorkspace workspace;
    platform::Workspace::setSharedForTesting(&workspace);
    platform::FakeSystemSettings settings;
    platform::SystemSettings::setSharedForTesting(&settings);

    // The fake settings have no panel yet, which is the case of a desktop without a page for login
    // items.
    const StartupItemsVM::LoginItemsLink toFolder = StartupItemsVM::loginItemsLink();
    EXPECT_FALSE(toFolder.opensSettings);
    EXPECT_EQ(toFolder.label, QStringLiteral("Open Autostart Folder"));
    EXPECT_TRUE(toFolder.toolTip.contains(QStringLiteral("~/.config/autostart"))) << toFolder.toolTip.toStdString();
    StartupItemsVM::openLoginItemsSettings();
    const QString folder = platform::Roots::configHome() + QStringLiteral("/autostart");
    ASSERT_EQ(workspace.openedURLs.size(), 1);
    EXPECT_EQ(workspace.openedURLs.first(), QUrl::fromLocalFile(folder));
    EXPECT_TRUE(folder.startsWith(home));
    // The folder must exist by the time it is opened; the test itself puts nothing there.
    EXPECT_TRUE(QFileInfo(folder).isDir());

    // Adding the panel is all that changes between the two halves. The link is worked out anew on
    // each call, so the same function now gives the other answer.
    settings.panels[platform::SettingsPanel::startupApplications] = {QStringLiteral("/usr/bin/systemsettings"),
                                                                     QStringLiteral("kcm_autostart")};
    const StartupItemsVM::LoginItemsLink toSettings = StartupItemsVM::loginItemsLink();
    EXPECT_TRUE(toSettings.opensSettings);
    EXPECT_EQ(toSettings.label, QStringLiteral("Manage in System Settings"));
    StartupItemsVM::openLoginItemsSettings();
    EXPECT_EQ(settings.opened, QList<platform::SettingsPanel>{platform::SettingsPanel::startupApplications});
    EXPECT_EQ(workspace.openedURLs.size(), 1) << "the folder is not opened as well";

    platform::SystemSettings::setSharedForTesting(nullptr);
    platform::Workspace::setSharedForTesting(nullptr);
}

// An entry that starts on a condition its session honours (Debian's orca
// entry under GNOME), an Xfce trigger and a removed program's entry are
// listed with what they start on, or why they do not start, and none of them
// has a switch to turn it off: the screen reader's row has no switch at all.
TEST_F(Scan, AConditionATriggerAndAGoneProgramAreListedWithoutASwitch) {
    const QByteArray oldDirs = qgetenv("XDG_CONFIG_DIRS"), oldPath = qgetenv("PATH");
    qunsetenv("XDG_CONFIG_DIRS");
    // The screen reader is installed: a stand-in of its name.
    const QString orca = write(tree.path(QStringLiteral("bin/orca")), "#!/bin/sh\n");
    ::chmod(QFile::encodeName(orca).constData(), 0755);
    qputenv("PATH", QFile::encodeName(tree.path(QStringLiteral("bin"))) + ':' + oldPath);
    const QString etc = system + QStringLiteral("/etc/xdg/autostart/");
    // OnlyShowIn includes GNOME, so the desktop does not rule the entry out. What remains is the
    // condition: it starts or not depending on a setting, hence no known state.
    write(etc + QStringLiteral("orca-autostart.desktop"),
          "[Desktop Entry]\nType=Application\nName=Orca Screen Reader\nExec=orca\nNoDisplay=true\n"
          "AutostartCondition=GSettings org.gnome.desktop.a11y.applications screen-reader-enabled\n"
          "X-GNOME-AutoRestart=true\nOnlyShowIn=GNOME;MATE;Unity;Cinnamon;\n");
    const QString autostart = platform::SessionLoginItems::folder();
    write(autostart + QStringLiteral("/backup.desktop"),
          "[Desktop Entry]\nType=Application\nName=Backup on log-out\nExec=env backup\nRunHook=1\n");
    // An absolute program that is not there. The message below quotes only the program, without
    // its "--tray" argument.
    write(autostart + QStringLiteral("/gone.desktop"),
          "[Desktop Entry]\nType=Application\nName=Gone App\nExec=/opt/gone-app/bin/gone --tray\n");

    StartupItemsVM vm;
    runScan(vm);
    const QList<StartupEntry> logins = vm.entries().value(StartupSection::loginItems);
    ASSERT_EQ(logins.size(), 3);
    const StartupEntry* reader = named(logins, QStringLiteral("Orca Screen Reader"));
    const StartupEntry* backup = named(logins, QStringLiteral("Backup on log-out"));
    const StartupEntry* gone = named(logins, QStringLiteral("Gone App"));
    // Checked before any of the three is dereferenced.
    ASSERT_TRUE(reader && backup && gone);
    EXPECT_EQ(reader->details, QStringLiteral("Starts when the Screen Reader setting is on"));
    EXPECT_EQ(reader->isLoaded, std::nullopt);
    EXPECT_EQ(backup->details, QStringLiteral("Starts at login in this session; Xfce runs it when you log out"));
    EXPECT_EQ(backup->isLoaded, true);
    EXPECT_EQ(gone->details, QStringLiteral("Not started: \u201c/opt/gone-app/bin/gone\u201d is not installed"));
    EXPECT_EQ(gone->isLoaded, false);
    for (const StartupEntry* e : {reader, backup, gone}) {
        EXPECT_EQ(e->control, ControlType::none) << e->name.toStdString();
        // Asks each entry for the opposite of its present state, an unknown one counting as off:
        // reader and gone are to be turned on, backup off. The refusal comes from setEnabled
        // itself and does not rest on the page greying out a switch.
        EXPECT_FALSE(StartupItemsVM::setEnabled(!e->isLoaded.value_or(false), *e, StartupSection::loginItems, home).ok)
            << e->name.toStdString();
    }
    // A successful switch puts a copy into this folder, as with the keyring entry above; a refused
    // one must leave none behind.
    EXPECT_TRUE(QDir(autostart).entryList({QStringLiteral("orca*")}, QDir::Files).isEmpty());

    // The page is looked up by the ids of the last scan, so no other scan may run between reading
    // the entries and these checks. An entry of unknown state gets no switch; one with a known
    // state but no control gets a disabled switch that can still show it.
    StartupItemsView page(&vm, {});
    EXPECT_EQ(page.switchFor(reader->id), nullptr);
    ASSERT_NE(page.switchFor(gone->id), nullptr);
    EXPECT_FALSE(page.switchFor(gone->id)->isEnabled());
    EXPECT_FALSE(page.switchFor(backup->id)->isEnabled());

    qputenv("PATH", oldPath);
    if (!oldDirs.isNull())
        qputenv("XDG_CONFIG_DIRS", oldDirs);
}
