/*
 * Runs the junk scan over made-up homes and checks what it offers, what it leaves out and what it
 * records about each row. runJunkScan takes an environment, a cancel flag and a callback for
 * progress, and returns the items along with maps for what belongs to them, some keyed by item id
 * (targets, sizes, simulators) and some by path. Other tests cover the request for folder access,
 * the handing over of paths to deletion and the marking of files in use. Much of the checking
 * concerns links, mount points and odd names, where a wrong path would lead to a person's own
 * files.
 */
#include "features/junk/JunkScan.h"
#include "tests/features/junk/JunkFixture.h"

#include "platform/DesktopApplications.h"
#include "tests/common/HeldOpen.h"
#include "tests/common/RunningCopy.h"
#include "scan/DirectoryAccessManager.h"

#include <QDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <iostream>
#include <unistd.h>

using namespace junk;

using namespace junktest;

namespace {

// One expected row; checked is compared with the item's defaultChecked.
struct Found {
    JunkCategory category;
    QString name;
    JunkItemKind kind;
    JunkSafety safety;
    bool checked;
};

// Looks by category as well as name because a name can occur twice: com.example.Editor is both a
// user and a system cache. The pointer leads into the result and is valid as long as its items are
// not changed or replaced.
const JunkItem* find(const JunkScanResult& r, JunkCategory c, const QString& name) {
    for (const JunkItem& i : r.items)
        if (i.category == c && i.displayName == name)
            return &i;
    return nullptr;
}

}  // namespace

TEST(JunkScan, FindsEveryCategoryWithItsKindSafetyAndDefault) {
    JunkHome fx;
    fx.fillEveryCategory();
    AtomicBool cancel;
    QList<QByteArray> reported;
    const JunkScanResult r = runJunkScan(fx.environment(), cancel, [&](const QByteArray& p) { reported << p; });

    using C = JunkCategory;
    using K = JunkItemKind;
    using S = JunkSafety;
    // Safety and the tick set by default are separate: the browser groups are safe and still start
    // unticked. A link and a package among the logs are single file items, whatever they lead to
    // or contain.
    const Found expected[] = {
        {C::xcodeJunk, "Derived Data", K::virtualGroup, S::safe, true},
        {C::xcodeJunk, "iOS Device Support", K::virtualGroup, S::rebuildable, false},
        {C::xcodeJunk, "Archives", K::virtualGroup, S::sensitive, false},
        {C::xcodeJunk, "Xcode Cache", K::virtualGroup, S::safe, true},
        {C::xcodeJunk, "Xcode Logs", K::virtualGroup, S::safe, true},
        {C::xcodeJunk, "Documentation Cache", K::virtualGroup, S::rebuildable, false},
        {C::xcodeJunk, "Simulators (by device)", K::virtualGroup, S::rebuildable, false},
        {C::userCache, "com.example.Editor", K::folder, S::safe, true},
        {C::userCache, "Café Files", K::folder, S::safe, true},
        {C::userCache, "note.cache", K::file, S::safe, true},
        {C::userCache, "Docs", K::file, S::safe, true},  // the link, as a file item
        {C::userCache, "Google", K::folder, S::safe, true},
        {C::userCache, "com.example.Other", K::folder, S::safe, true},
        {C::userLogs, "app.log", K::file, S::safe, true},
        {C::userLogs, "DiagnosticReports", K::folder, S::safe, true},
        {C::userLogs, "Thing.bundle", K::file, S::safe, true},  // a package is a file item here
        {C::userLogs, "Xcode", K::folder, S::safe, true},
        {C::systemCache, "com.example.Editor", K::folder, S::rebuildable, false},
        {C::systemCache, "sys.cache", K::file, S::rebuildable, false},
        {C::systemLogs, "install.log", K::file, S::rebuildable, false},
        {C::systemLogs, "DiagnosticReports", K::folder, S::rebuildable, false},
        {C::systemLogs, "system.log", K::file, S::rebuildable, false},
        {C::systemLogs, "asl", K::folder, S::rebuildable, false},
        {C::browserCache, "Safari", K::virtualGroup, S::safe, false},
        {C::browserCache, "Chrome", K::virtualGroup, S::safe, false},
        {C::browserCache, "Firefox", K::virtualGroup, S::safe, false},
        {C::iosBackups, "Ann’s iPhone - iPhone 15 - 17.2", K::folder, S::sensitive, false},
        {C::iosBackups, "11112222", K::folder, S::sensitive, false},
        {C::languages, "French (fr)", K::virtualGroup, S::sensitive, false},
        {C::languages, "German (de)", K::virtualGroup, S::sensitive, false},
        {C::languages, "Japanese (ja)", K::virtualGroup, S::sensitive, false},
        {C::languages, "Portuguese (pt-br)", K::virtualGroup, S::sensitive, false},
    };
    // The loop below finds a row that is missing; this count finds one too many.
    EXPECT_EQ(r.items.size(), std::size(expected));
    for (const Found& f : expected) {
        const JunkItem* i = find(r, f.category, f.name);
        // Stops the test on a missing row, since the lines after it use the pointer.
        ASSERT_TRUE(i) << qPrintable(f.name);
        EXPECT_EQ(i->kind, f.kind) << qPrintable(f.name);
        EXPECT_EQ(i->safety, f.safety) << qPrintable(f.name);
        EXPECT_EQ(i->defaultChecked, f.checked) << qPrintable(f.name);
    }
    // Never offered: the excluded names, packages, hidden files, the browsers'
    // own folders, the empty Edge/Opera roots, plain files among backups.
    for (const char* name : {"Metadata", "com.microsoft.teams", "Bundle.app", ".hidden", "com.apple.Safari",
                             "com.apple.SafariBookmarksSyncAgent", "Firefox", "stray.txt"})
        EXPECT_FALSE(find(r, JunkCategory::userCache, QString::fromUtf8(name))) << name;

    // Scan order: groups, user caches, logs, system, browsers, backups, languages.
    EXPECT_EQ(r.items.front().displayName, QStringLiteral("Derived Data"));
    EXPECT_EQ(r.items.back().displayName, QStringLiteral("Portuguese (pt-br)"));
    // The last report is a label for the language step and not a path on disk, so a receiver must
    // not open what it is given.
    EXPECT_EQ(reported.last(), QByteArray("/Applications (Languages)"));

    // Groups: their rows, no targets of their own; the empty documentation
    // cache is a group without rows; simulators list their device folders.
    const JunkItem* derived = find(r, JunkCategory::xcodeJunk, QStringLiteral("Derived Data"));
    EXPECT_TRUE(derived->targets.isEmpty());
    // ProjA-abc and ProjB-def. The rows of a group are kept in the result under the item's id,
    // while the item's own list stays empty.
    EXPECT_EQ(r.targets.value(derived->id).size(), 2);
    EXPECT_EQ(derived->payload, JunkPayload::oneLevel(bytes(fx.h("Library/Developer/Xcode/DerivedData"))));
    // The path shown is the folder that holds the root, whereas the payload above names the root
    // itself.
    EXPECT_EQ(derived->detailPath, fx.h("Library/Developer/Xcode"));
    const JunkItem* docs = find(r, JunkCategory::xcodeJunk, QStringLiteral("Documentation Cache"));
    // Asked separately because value() returns an empty list for an unknown id too; this line
    // tells a group without rows from one that was not recorded.
    EXPECT_TRUE(r.targets.contains(docs->id));
    EXPECT_TRUE(r.targets.value(docs->id).isEmpty());
    const JunkItem* sims = find(r, JunkCategory::xcodeJunk, QStringLiteral("Simulators (by device)"));
    // The two device folders; stray.txt beside them is not counted. Their rows are in simulators,
    // so details has no entry for this group.
    EXPECT_EQ(r.simulators.value(sims->id).size(), 2u);
    EXPECT_FALSE(r.details.contains(sims->id));

    // A cache folder named after an installed application shows its icon.
    EXPECT_EQ(find(r, JunkCategory::userCache, QStringLiteral("com.example.Editor"))->iconURL,
              bytes(fx.s("Applications/Editor.app")));
    // No installed application has this identifier, so the field stays unset.
    EXPECT_FALSE(find(r, JunkCategory::userCache, QStringLiteral("com.example.Other"))->iconURL);

    // Languages: no URL, their folders as targets, "Applications" as path.
    const JunkItem* german = find(r, JunkCategory::languages, QStringLiteral("German (de)"));
    EXPECT_FALSE(german->url);
    // One de.lproj in Editor.app and one in Other.app. Languages are an exception among the
    // groups: their targets are on the item itself.
    EXPECT_EQ(german->targets.size(), 2);
    EXPECT_EQ(german->detailPath, QStringLiteral("Applications"));

    // Sizes: files at once (the link as a link), folders and groups 0.
    const JunkItem* note = find(r, JunkCategory::userCache, QStringLiteral("note.cache"));
    EXPECT_EQ(r.sizes.value(note->id), 12288);
    const JunkItem* link = find(r, JunkCategory::userCache, QStringLiteral("Docs"));
    // The link leads to Documents, which holds two files of 4096 bytes, so a size below that shows
    // that the link was measured and not what it points to.
    EXPECT_LT(r.sizes.value(link->id), 4096);
    EXPECT_EQ(r.sizes.value(find(r, JunkCategory::userCache, QStringLiteral("Google"))->id), 0);

    // The row icons' facts are read by the scan, so rows paint without
    // touching the disk: the application's bundle for its cache, the file's
    // type, nothing for a row without a path.
    using Kind = ui::WorkspaceIconFacts::Kind;
    const JunkItem* editor = find(r, JunkCategory::userCache, QStringLiteral("com.example.Editor"));
    ASSERT_TRUE(editor->iconFacts);
    EXPECT_EQ(editor->iconFacts->kind, Kind::folder);
    ASSERT_TRUE(note->iconFacts);
    EXPECT_EQ(note->iconFacts->kind, Kind::file);
    EXPECT_FALSE(note->iconFacts->mimeName.isEmpty());
    EXPECT_FALSE(german->iconFacts);
}

TEST(JunkScan, IgnoredItemsAreLeftOutUntilTheirKeyIsRemoved) {
    JunkHome fx;
    fx.fillEveryCategory();
    addJunkIgnoredPath(fx.h("Library/Caches/note.cache"), JunkCategory::userCache);
    // Ignoring the root leaves out the whole group, not single rows of it.
    addJunkIgnoredPath(fx.h("Library/Developer/Xcode/DerivedData"), JunkCategory::xcodeJunk);
    // Groups have their root as URL, so the root's path is their key.
    addJunkIgnoredPath(fx.h("Library/Developer/CoreSimulator"), JunkCategory::xcodeJunk);
    // Languages are ignored by their lower-case code, not by the name shown, "German (de)".
    addJunkIgnoredPath(QStringLiteral("de"), JunkCategory::languages);
    // A key in another category's list ignores nothing.
    addJunkIgnoredPath(fx.h("Library/Logs/app.log"), JunkCategory::userCache);
    AtomicBool cancel;
    JunkScanResult r = runJunkScan(fx.environment(), cancel, {});
    EXPECT_FALSE(find(r, JunkCategory::userCache, QStringLiteral("note.cache")));
    EXPECT_FALSE(find(r, JunkCategory::xcodeJunk, QStringLiteral("Derived Data")));
    EXPECT_FALSE(find(r, JunkCategory::xcodeJunk, QStringLiteral("Simulators (by device)")));
    EXPECT_FALSE(find(r, JunkCategory::languages, QStringLiteral("German (de)")));
    // Its path was put in the list for user caches, so the log is still offered.
    EXPECT_TRUE(find(r, JunkCategory::userLogs, QStringLiteral("app.log")));
    // An ignored item leaves no size behind either, so the maps do not mention paths that have no
    // row.
    EXPECT_FALSE(r.sizesByPath.contains(bytes(fx.h("Library/Caches/note.cache"))));
    EXPECT_TRUE(r.langApps.contains(QStringLiteral("de")));  // the map keeps ignored codes

    // Removing the stored list is enough: the next scan runs with a new environment and offers the
    // file again.
    fx.group.remove(QStringLiteral("settings.ignore.junk.userCache"));
    r = runJunkScan(fx.environment(), cancel, {});
    EXPECT_TRUE(find(r, JunkCategory::userCache, QStringLiteral("note.cache")));
}

// Both links lead into Documents. Followed, the first would make
// Documents/Keep/Chrome/Default/Cache look like a Chrome cache, and the second would offer
// documents as logs.
TEST(JunkScan, RootsReachedThroughALinkAreNotScanned) {
    JunkHome fx;
    fx.hf(QStringLiteral("Documents/Keep/Chrome/Default/Cache/precious"));
    fx.hd(QStringLiteral("Library/Caches"));
    fx.tree.symlink(QStringLiteral("home/Library/Caches/Google"), fx.h("Documents/Keep"));
    fx.tree.symlink(QStringLiteral("home/Library/Logs"), fx.h("Documents"));
    AtomicBool cancel;
    const JunkScanResult r = runJunkScan(fx.environment(), cancel, {});
    EXPECT_FALSE(find(r, JunkCategory::browserCache, QStringLiteral("Chrome")));
    for (const JunkItem& i : r.items)
        EXPECT_NE(i.category, JunkCategory::userLogs) << qPrintable(i.displayName);
    // The link itself is a user-cache item of its own.
    EXPECT_EQ(find(r, JunkCategory::userCache, QStringLiteral("Google"))->kind, JunkItemKind::file);
}

TEST(JunkScan, CancelledScanStopsEarly) {
    JunkHome fx;
    fx.fillEveryCategory();
    AtomicBool cancel;
    int reports = 0;
    // The callback runs within the scan, so the flag is set while work is under way. The developer
    // groups come first in scan order and there are seven of them in this tree, so fewer than
    // eight items means that the scan did not get beyond them.
    const JunkScanResult r = runJunkScan(fx.environment(), cancel, [&](const QByteArray&) {
        if (++reports == 3)
            cancel.set(true);
    });
    EXPECT_LT(r.items.size(), 8u);
}

TEST(JunkScan, AccessIsAskedOnlyForRootsThatExistAndCannotBeRead) {
    JunkHome fx;
    fx.hd(QStringLiteral("Library/Caches"));
    fx.hd(QStringLiteral("Library/Logs"));
    fx.sd(QStringLiteral("Library/Caches"));
    // A link that leads nowhere. The check below calls it unreadable as well, and still no
    // question is asked, because the root does not exist.
    fx.tree.symlink(QStringLiteral("home/Library/Developer/Xcode/DerivedData"), fx.h("nowhere"));
    struct Prompter final : FolderPrompter {
        QStringList asked;
        // Notes where the question would open and then declines, as a person who closes the dialog
        // would.
        std::optional<QString> chooseFolder(const FolderPrompt& p) override {
            asked << p.startIn;
            return std::nullopt;
        }
    };
    // Shared, so the test can still read the recorded questions after the manager has let go of
    // the prompter.
    auto prompter = std::make_shared<Prompter>();
    DirectoryAccessManager& access = DirectoryAccessManager::shared();
    access.setPrompter(prompter);
    const QString unreadable = fx.h("Library/Logs");
    access.setReadableCheckForTesting([&](const QString& p) { return p != unreadable && !p.contains(QLatin1String("DerivedData")); });
    const QList<QByteArray> roots = accessibleJunkRoots(bytes(fx.home));
    // The manager is shared by the whole process, and the check refers to a local variable, so
    // both are taken back before the results are compared.
    access.setPrompter(nullptr);
    access.setReadableCheckForTesting({});
    // The logs folder was refused and is left out; the roots that could be read are returned
    // without a question.
    EXPECT_EQ(roots, (QList<QByteArray>{bytes(fx.h("Library/Caches")), bytes(fx.s("Library/Caches"))}));
    EXPECT_EQ(prompter->asked, QStringList{unreadable});
}

// A Linux file name is a row of bytes and need not be valid UTF-8. Passing it through a QString
// would replace the odd bytes, and the path would then no longer name the file, so the name is
// followed from the scan to the deletion list.
TEST(JunkScan, NamesThatAreNotUtf8TravelAsBytes) {
    JunkHome fx;
    fx.hd(QStringLiteral("Library/Caches"));
    const QByteArray caches = bytes(fx.h("Library/Caches"));
    const QByteArray odd = caches + "/caf\xe9-\xff.cache";  // Latin-1 bytes, not UTF-8
    // Uses the system call because QFile takes its path as a QString, which cannot carry these
    // bytes.
    const int fd = ::open(odd.constData(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "xxxx", 4), 4);
    ::close(fd);
    JunkCleanupVM vm;
    // The sizer answers 0 to whatever it is asked, so the size above zero checked at the end does
    // not come from it.
    fx.setUp(vm, [](const QByteArray&, const platform::CancelToken&) { return std::optional<qint64>(0); });
    ASSERT_TRUE(scanAndSettle(vm, bytes(fx.home)));
    ASSERT_EQ(vm.items().size(), 1u);
    EXPECT_EQ(vm.items().front().url, odd);
    // Nothing is ticked by hand: a user cache is ticked by default, so the file is already in the
    // list.
    const QList<JunkDeletionTarget> handed = vm.deletionItems();
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed.first().path, odd);  // the very bytes found on disk
    ASSERT_TRUE(handed.first().size.has_value());
    EXPECT_GT(*handed.first().size, 0);
}

// The desktop's cache folder: every folder in it is a user cache, named after
// the application it belongs to where one is installed; the browsers' caches
// are browser groups; the portal's "doc", the desktop's live caches and a
// mount point are never offered, and a link is offered as the link.
TEST(JunkScan, DesktopCacheFolderIsOfferedWithoutWhatTheDesktopKeepsLive) {
    JunkHome fx;
    fx.hf(QStringLiteral(".cache/thunderbird/startupCache/x.bin"));
    fx.hf(QStringLiteral(".cache/org.gnome.Maps/tiles/1.png"));
    fx.hf(QStringLiteral(".cache/résumé-tool/blob"));
    // The cache folder is called thunderbird, like the program in Exec; neither the shown name
    // Mail nor the file name mail.desktop would match it.
    fx.tree.file(QStringLiteral("home/.local/share/applications/mail.desktop"),
                 "[Desktop Entry]\nName=Mail\nExec=/usr/bin/thunderbird %u\n");
    // A Flatpak application is matched by its folder, which has the same name as the cache folder
    // org.gnome.Maps.
    fx.hd(QStringLiteral(".local/share/flatpak/app/org.gnome.Maps"));
    for (const char* live : {".cache/doc/by-app/x", ".cache/mesa_shader_cache_db/index", ".cache/qtshadercache-x86_64/a",
                             ".cache/ibus/bus/1", ".cache/kwin/x", ".cache/plasmashell/y", ".cache/wallpaper/z"})
        fx.hf(QString::fromLatin1(live));
    fx.hf(QStringLiteral(".cache/icon-cache.kcache"));
    fx.hf(QStringLiteral(".cache/chromium/Default/Cache/Cache_Data/f_0001"));
    fx.hf(QStringLiteral(".cache/google-chrome/Default/Cache/Cache_Data/f_0002"));
    fx.hf(QStringLiteral(".cache/mozilla/firefox/ab12.default-release/cache2/entries/E1"));
    // Sits next to cache2 in the same profile and is not offered; the browser roots below contain
    // cache2 alone.
    fx.hf(QStringLiteral(".cache/mozilla/firefox/ab12.default-release/startupCache/s"));
    fx.hf(QStringLiteral("Documents/Keep/precious.txt"));
    fx.tree.symlink(QStringLiteral("home/.cache/Docs"), fx.h("Documents"));
    fx.hd(QStringLiteral(".cache/mounted"));

    JunkScanEnvironment env = fx.environment();
    env.cacheHome = bytes(fx.h(".cache"));
    // The index is built once, when this function is made, and is stored inside it. The desktop
    // entry and the Flatpak folder must therefore exist before this line.
    env.desktopApplications = [index = platform::DesktopApplicationIndex::build()](const QString& n) {
        return index.find(n);
    };
    QString skip;
    std::vector<JunkItem> items;
    // The scan has to run inside the call, while the mount is in place, so its items are carried
    // out through a variable. A false result means that the mount could not be made, and skip then
    // holds the reason.
    const bool mounted = tw::test::withMountOn(fx.h(".cache/mounted"), [&] {
        AtomicBool cancel;
        items = runJunkScan(env, cancel, {}).items;
    }, &skip);
    // Without the mount the scan is run again with an ordinary folder in its place, so the rest of
    // the test still counts.
    if (!mounted) {
        std::cerr << "mount point case skipped: " << qPrintable(skip) << '\n';
        AtomicBool cancel;
        items = runJunkScan(env, cancel, {}).items;
    }
    JunkScanResult r;
    r.items = std::move(items);

    QStringList userCaches;
    for (const JunkItem& i : r.items)
        if (i.category == JunkCategory::userCache)
            userCaches << i.displayName;
    userCaches.sort();
    QStringList expected{QStringLiteral("Docs"), QStringLiteral("org.gnome.Maps"), QStringLiteral("résumé-tool"),
                         QStringLiteral("thunderbird")};
    // An ordinary folder called mounted is a user cache like the others, so it is expected exactly
    // when the mount failed.
    if (!mounted)
        expected << QStringLiteral("mounted");
    expected.sort();
    EXPECT_EQ(userCaches, expected);

    const JunkItem* mail = find(r, JunkCategory::userCache, QStringLiteral("thunderbird"));
    ASSERT_TRUE(mail);
    EXPECT_EQ(mail->iconURL, bytes(fx.h(".local/share/applications/mail.desktop")));
    EXPECT_EQ(mail->safety, JunkSafety::safe);
    EXPECT_TRUE(mail->defaultChecked);
    EXPECT_EQ(find(r, JunkCategory::userCache, QStringLiteral("org.gnome.Maps"))->iconURL,
              bytes(fx.h(".local/share/flatpak/app/org.gnome.Maps")));
    EXPECT_FALSE(find(r, JunkCategory::userCache, QStringLiteral("résumé-tool"))->iconURL);
    const JunkItem* link = find(r, JunkCategory::userCache, QStringLiteral("Docs"));
    EXPECT_EQ(link->kind, JunkItemKind::file);
    // The target is the link's own path, so removing the item takes away the link and leaves
    // Documents as it was.
    EXPECT_EQ(link->targets, QList<QByteArray>{bytes(fx.h(".cache/Docs"))});

    QList<QByteArray> browserRoots;
    for (const JunkItem& i : r.items)
        if (i.category == JunkCategory::browserCache)
            browserRoots << *i.url;
    EXPECT_EQ(browserRoots, (QList<QByteArray>{bytes(fx.h(".cache/chromium")), bytes(fx.h(".cache/google-chrome")),
                                               bytes(fx.h(".cache/mozilla/firefox/ab12.default-release/cache2"))}));
    // Covers all categories: whatever the scan offers here, its targets lie in the cache folder,
    // which rules out Documents.
    for (const JunkItem& i : r.items)
        for (const QByteArray& t : i.targets)
            EXPECT_TRUE(t.startsWith(bytes(fx.h(".cache/")))) << t.constData();
}

// Here the cache folder itself is the link. Followed, it would offer Documents/Keep as a cache;
// instead the scan finds nothing.
TEST(JunkScan, ADesktopCacheFolderThatIsALinkIsNotScanned) {
    JunkHome fx;
    fx.hf(QStringLiteral("Documents/Keep/precious.txt"));
    fx.tree.symlink(QStringLiteral("home/.cache"), fx.h("Documents"));
    JunkScanEnvironment env = fx.environment();
    env.cacheHome = bytes(fx.h(".cache"));
    AtomicBool cancel;
    EXPECT_TRUE(runJunkScan(env, cancel, {}).items.empty());
}

// A group removes its targets: one that a running program is started from,
// or that a running machine reads as its disk, marks the group as holding a
// file in use, as one being written does; a target only read does not.
TEST(JunkScan, AGroupWhoseTargetARunningProgramOrMachineUsesIsMarked) {
    tw::test::FixtureTree tree;
    // The length is given because the header contains zero bytes, at which a plain C string would
    // end: three letters, \xfb, three zeros and \3 make eight.
    QByteArray qcow("QFI\xfb\0\0\0\3", 8);
    qcow.append(QByteArray(4096, '\0'));
    const QByteArray program = bytes(tree.path(QStringLiteral("Zwischenspeicher ä/Werkzeug")));
    // The folder has to be there before the running copy is placed in it. The space and the accent
    // in its name check that such paths are matched too.
    ASSERT_TRUE(QDir().mkpath(tree.path(QStringLiteral("Zwischenspeicher ä"))));
    const QByteArray disk = bytes(tree.file(QStringLiteral("Zwischenspeicher ä/basis.qcow2"), qcow));
    const QByteArray read = bytes(tree.file(QStringLiteral("Zwischenspeicher ä/notiz.txt"), "gelesen"));
    const tw::test::RunningCopy running(program);
    // The disk and the note are both held open just for reading, so the different marks further
    // down come from what the files are and not from how they were opened.
    const tw::test::HeldOpen machine(disk, O_RDONLY);
    const tw::test::HeldOpen reader(read, O_RDONLY);
    // Without all three in place the marks would prove nothing. The objects live until the end of
    // the test, so the files are still in use when the marks are set.
    ASSERT_TRUE(running.running() && machine.holding() && reader.holding());

    JunkScanResult result;
    // Builds by hand what a scan would return: a group for each target, with the target's size and
    // its identity, which is made of device and inode number. The order program, disk, note is the
    // order of the checks below.
    for (const QByteArray& target : {program, disk, read}) {
        JunkItem group;
        group.id = QUuid::createUuid();
        group.kind = JunkItemKind::virtualGroup;
        group.targets = {target};
        result.items.push_back(group);
        struct stat st {};
        ASSERT_EQ(::stat(target.constData(), &st), 0);
        result.sizesByPath.insert(target, st.st_size);
        result.identitiesByPath.insert(target, platform::FileIdentity(st.st_dev, st.st_ino));
    }
    // The list of files in use is read at this moment, so the program and both holders must have
    // been started before.
    markJunkInUse(result, platform::FilesInUse::read());
    EXPECT_EQ(result.items[0].inUse, platform::FilesInUse::Use::writingInside);
    EXPECT_EQ(result.items[1].inUse, platform::FilesInUse::Use::writingInside);
    EXPECT_EQ(result.items[2].inUse, platform::FilesInUse::Use::none);
    // Shows that the program was still running when its target was marked, and that marking did
    // not end it.
    EXPECT_TRUE(running.alive());
}
