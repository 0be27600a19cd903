/*
 * Walks a fixed set of cache, log, developer, backup and language folders and turns what it finds
 * into a JunkScanResult. One Scanner serves one scan: its steps run in a fixed order, note the
 * identity of each target as they list it, and pass every item through appendScannedItem, which
 * drops ignored ones and seeds the size maps. Groups keep their rows and targets in side maps
 * keyed by the item's id, so an id has to be set before anything is stored. markJunkInUse works on
 * a finished result, since it reads the targets, sizes and identities gathered here. The remaining
 * functions tell which places exist, can be read, or are shown to the person.
 */
#include "features/junk/JunkScan.h"

#include "features/junk/JunkOrdering.h"
#include "platform/DesktopApplications.h"
#include "platform/Mounts.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "scan/DirectoryAccessManager.h"

#include <QFile>

#include <unistd.h>

using namespace junk;

namespace {

// One developer folder offered as a single group; the checked field becomes the item's
// defaultChecked.
struct DeveloperGroup {
    JunkRootKey key;
    const char* name;
    JunkSafety safety;
    bool checked;
};

// The order here is the order of the groups in the result. The array size is written out, so a new
// row needs the count raised with it.
constexpr std::array<DeveloperGroup, 6> developerGroups{{
    {JunkRootKey::xcodeDerivedData, "Derived Data", JunkSafety::safe, true},
    {JunkRootKey::xcodeDeviceSupportIOS, "iOS Device Support", JunkSafety::rebuildable, false},
    {JunkRootKey::xcodeArchives, "Archives", JunkSafety::sensitive, false},
    {JunkRootKey::xcodeCaches, "Xcode Cache", JunkSafety::safe, true},
    {JunkRootKey::xcodeLogs, "Xcode Logs", JunkSafety::safe, true},
    {JunkRootKey::xcodeDocumentationCache, "Documentation Cache", JunkSafety::rebuildable, false},
}};

struct Browser {
    const char* name;
    JunkRootKey key;
};

constexpr std::array<Browser, 5> browsers{{
    {"Safari", JunkRootKey::safariCache},
    {"Chrome", JunkRootKey::chromeCache},
    {"Firefox", JunkRootKey::firefoxCache},
    {"Microsoft Edge", JunkRootKey::edgeCache},
    {"Opera", JunkRootKey::operaCache},
}};

// Each entry is matched anywhere in the full path, with case respected. "microsoft" therefore
// leaves out "com.microsoft.Word" but does not match "Microsoft Edge", which has its own entry.
// Entries without a leading folder also match text higher up in the path.
constexpr std::array<const char*, 17> excludedUserCaches{
    "/Library/Caches/Metadata",
    "/Library/Caches/com.apple.appstoreagent",
    "/Library/Caches/com.tencent.xinWeChat",
    "/Library/Caches/com.tencent.qq",
    "/Library/Caches/WeChat",
    "microsoft",
    "1Password",
    "/Library/Caches/com.apple.Spotlight",
    "/Library/Caches/com.apple.SpotlightNetHelper",
    "/Library/Caches/com.apple.QuickLook",
    "/Library/Caches/com.apple.helpd",
    "/Library/Caches/com.apple.dt.Xcode",
    "/Library/Caches/com.apple.Safari",
    "/Library/Caches/Google/Chrome",
    "/Library/Caches/Firefox",
    "/Library/Caches/Microsoft Edge",
    "/Library/Caches/com.operasoftware.Opera",
};

// The browsers' folders in the desktop's cache folder: offered as browser
// groups, never as user caches.
struct DesktopBrowser {
    // Compared with the whole entry name, and also appended to the cache folder to build the path.
    // The value "mozilla" is tested for by name in desktopBrowserGroups, so the two must change
    // together.
    const char* folder;
    const char* name;
};

constexpr std::array<DesktopBrowser, 3> desktopBrowsers{{
    {"chromium", "Chromium"},
    {"google-chrome", "Chrome"},
    {"mozilla", "Firefox"},
}};

// Holds the working set of one scan. The result grows in result_ through every step and is moved
// out at the end.
class Scanner {
public:
    Scanner(const JunkScanEnvironment& env, const AtomicBool& cancel, const JunkScanReport& report)
        : env_(env), cancel_(cancel), report_(report),
          systemRoot_(QFile::encodeName(platform::Roots::systemRoot())) {}

    // Call once per object, because the result is moved out. The order of the steps is the order
    // of the items. Cancelling does not skip steps here: each looks at the flag in its own way, so
    // a step may still report its root after the flag is set.
    JunkScanResult run() {
        developerGroupItems();
        simulatorGroup();
        userCaches();
        desktopCaches();
        plainFolderItems(JunkRootKey::userLogs, JunkCategory::userLogs, JunkSafety::safe, true, false);
        plainFolderItems(JunkRootKey::systemCaches, JunkCategory::systemCache, JunkSafety::rebuildable, false, true);
        // The last three arguments are checked, withIcon and stopWhenCancelled: system logs start
        // unticked, get no application icon, and are not even reported once the scan is cancelled.
        plainFolderItems(JunkRootKey::systemLogsLibrary, JunkCategory::systemLogs, JunkSafety::rebuildable, false,
                         false, true);
        plainFolderItems(JunkRootKey::systemLogsVar, JunkCategory::systemLogs, JunkSafety::rebuildable, false, false,
                         true);
        browserGroups();
        desktopBrowserGroups();
        deviceBackups();
        languages();
        return std::move(result_);
    }

private:
    // The callback may be empty; calling an empty std::function would throw.
    void report(const QByteArray& path) {
        if (report_)
            report_(path);
    }

    QByteArray root(JunkRootKey key) const { return junkRootURL(key, env_.home); }

    // A root counts only as a real folder reached through real folders: a
    // link anywhere below the home (or the system root) is never followed.
    bool rootIsFolder(JunkRootKey key, const QByteArray& path) const {
        const QByteArray base = junkRootIsAbsolute(key) ? systemRoot_ : env_.home;
        // An empty base stands for the file system's root, so the walk down to the path still has
        // a starting point.
        return directoryExistsBelow(base.isEmpty() ? QByteArrayLiteral("/") : base, path);
    }

    // Builds the common part of a group that sits on one folder. The item's own targets stay
    // empty: callers store the children in result_.targets under the new id, which is where
    // markJunkInUse looks first.
    JunkItem groupItem(JunkCategory category, const QByteArray& rootPath, const QString& name, JunkSafety safety,
                       bool checked, JunkPayload payload) const {
        JunkItem item;
        item.id = QUuid::createUuid();
        item.category = category;
        item.kind = JunkItemKind::virtualGroup;
        item.url = rootPath;
        item.displayName = name;
        item.modified = modificationDateOf(rootPath);
        item.detailPath = displayText(deletingLastPathComponent(rootPath));
        item.safety = safety;
        item.defaultChecked = checked;
        item.payload = std::move(payload);
        return item;
    }

    // Builds an item that stands for one listed child and has that child as its only target. The
    // identity is stored from the same listing that gave the path, so that both describe the same
    // object.
    JunkItem childItem(JunkCategory category, const ListedChild& child, const QByteArray& rootPath, JunkItemKind kind,
                       JunkSafety safety, bool checked) {
        JunkItem item;
        item.id = QUuid::createUuid();
        item.category = category;
        item.kind = kind;
        item.url = child.path;
        item.targets = {child.path};
        noteIdentity(child.path, child.identity());
        item.displayName = displayText(child.name);
        item.modified = child.modified();
        item.detailPath = displayText(rootPath);
        item.safety = safety;
        item.defaultChecked = checked;
        return item;
    }

    void append(JunkItem item) { appendScannedItem(std::move(item), env_.ignores, result_); }

    // A path whose identity could not be had gets no entry, and markJunkInUse then checks it
    // without one. Noting the same path again replaces the earlier identity.
    void noteIdentity(const QByteArray& path, const std::optional<platform::FileIdentity>& identity) {
        if (identity)
            result_.identitiesByPath.insert(path, *identity);
    }

    // An existing folder becomes a group even when its listing is empty, unlike browserGroup. The
    // flag is not tested between groups, only handed to the listing.
    void developerGroupItems() {
        for (const DeveloperGroup& g : developerGroups) {
            const QByteArray r = root(g.key);
            if (!rootIsFolder(g.key, r))
                continue;
            report(r);
            // Rows and targets come from this one listing, so the group covers exactly the entries
            // that were listed here.
            std::vector<JunkDetailEntry> entries = listChildrenBounded(r, kDetailListingLimit, true, cancel_);
            QList<QByteArray> urls;
            for (const JunkDetailEntry& e : entries) {
                urls << e.url;
                noteIdentity(e.url, e.identity);
            }
            JunkItem item = groupItem(JunkCategory::xcodeJunk, r, QString::fromLatin1(g.name), g.safety, g.checked,
                                      JunkPayload::oneLevel(r));
            // Both maps are filled before append, which moves the item away along with its id. If
            // the ignore list drops the group, its rows stay here without an item, so readers
            // should start from result_.items.
            result_.details.insert(item.id, std::move(entries));
            result_.targets.insert(item.id, urls);
            append(std::move(item));
        }
    }

    // Works like a developer group, but the rows are devices and go to result_.simulators instead
    // of result_.details. Each device folder is one target.
    void simulatorGroup() {
        const QByteArray r = root(JunkRootKey::xcodeCoreSimulatorRoot);
        if (!rootIsFolder(JunkRootKey::xcodeCoreSimulatorRoot, r))
            return;
        report(r);
        std::vector<SimDeviceEntry> devices = listSimulatorDevices(r, cancel_);
        QList<QByteArray> urls;
        for (const SimDeviceEntry& d : devices) {
            urls << d.deviceDir;
            noteIdentity(d.deviceDir, d.identity);
        }
        JunkItem item = groupItem(JunkCategory::xcodeJunk, r, QStringLiteral("Simulators (by device)"),
                                  JunkSafety::rebuildable, false, JunkPayload::xcodeSimulators(r));
        result_.simulators.insert(item.id, std::move(devices));
        result_.targets.insert(item.id, urls);
        append(std::move(item));
    }

    void userCaches() {
        const QByteArray r = root(JunkRootKey::userCaches);
        if (!rootIsFolder(JunkRootKey::userCaches, r))
            return;
        report(r);
        for (const ListedChild& child : listFolder(r)) {
            // Stopping leaves the items found so far in the result.
            if (cancel_.value())
                break;
            // Packages are left out here, whereas plainFolderItems offers them as files. This is
            // also why the kind below needs no package test.
            if (isExcludedUserCache(child.path) || child.isPackage())
                continue;
            report(child.path);
            JunkItem item = childItem(JunkCategory::userCache, child, r,
                                      child.isDirectory() ? JunkItemKind::folder : JunkItemKind::file,
                                      JunkSafety::safe, true);
            // Cache entries are often named after a bundle identifier, so the entry's name serves
            // as the key for the application's icon.
            item.iconURL = applicationURLForBundleID(displayText(child.name), env_.applications);
            append(std::move(item));
        }
    }

    // Offers each direct child of a root as its own item. With stopWhenCancelled the flag is
    // tested before the root is reported; without it a cancelled scan still reports and lists the
    // root, then stops at the first child.
    void plainFolderItems(JunkRootKey key, JunkCategory category, JunkSafety safety, bool checked, bool withIcon,
                          bool stopWhenCancelled = false) {
        if (stopWhenCancelled && cancel_.value())
            return;
        const QByteArray r = root(key);
        if (!rootIsFolder(key, r))
            return;
        report(r);
        for (const ListedChild& child : listFolder(r)) {
            if (cancel_.value())
                break;
            report(child.path);
            // A package is a directory on disk but is offered as one file, so markJunkInUse asks
            // about it as a listed file and not as a folder.
            const JunkItemKind kind =
                child.isDirectory() && !child.isPackage() ? JunkItemKind::folder : JunkItemKind::file;
            JunkItem item = childItem(category, child, r, kind, safety, checked);
            if (withIcon)
                item.iconURL = applicationURLForBundleID(displayText(child.name), env_.applications);
            append(std::move(item));
        }
    }

    void browserGroups() {
        for (const Browser& b : browsers) {
            if (cancel_.value())
                break;
            const QByteArray r = root(b.key);
            if (rootIsFolder(b.key, r))
                browserGroup(r, QString::fromLatin1(b.name));
        }
    }

    // Used for both the fixed browser roots and the desktop's cache folder. A folder with nothing
    // listed gives no group, and the group starts unticked although its safety is safe.
    void browserGroup(const QByteArray& r, const QString& name) {
        if (cancel_.value())
            return;
        report(r);
        std::vector<JunkDetailEntry> entries = listChildrenBounded(r, kDetailListingLimit, true, cancel_);
        if (entries.empty())
            return;
        QList<QByteArray> urls;
        for (const JunkDetailEntry& e : entries) {
            urls << e.url;
            noteIdentity(e.url, e.identity);
        }
        JunkItem item = groupItem(JunkCategory::browserCache, r, name, JunkSafety::safe, false, JunkPayload::oneLevel(r));
        result_.details.insert(item.id, std::move(entries));
        result_.targets.insert(item.id, urls);
        append(std::move(item));
    }

    // The desktop's cache folder when it is a real folder (not a link).
    bool cacheHomeIsFolder() const {
        // An empty path means there is no desktop cache folder, which turns off both steps that
        // depend on it.
        if (env_.cacheHome.isEmpty())
            return false;
        const std::optional<platform::FileFacts> facts = platform::FileFacts::read(env_.cacheHome);
        return facts && facts->isDirectory();
    }

    // Something else is mounted there: removing inside it would reach
    // another file system (a portal, a network share, a bind of a folder).
    bool isMountPoint(const ListedChild& child, std::uint64_t parentDevice) {
        // A device number that differs from the parent's settles the question without reading the
        // mount table.
        if (child.facts && child.facts->device != parentDevice)
            return true;
        // A folder bound from the same file system has the same device number, so only the mount
        // table can reveal it. The table is read at first need and kept for the rest of the scan.
        if (!mounts_)
            mounts_ = platform::MountTable::read();
        return mounts_->at(child.path) != nullptr;
    }

    // Takes the whole name, not a prefix. All of "mozilla" is kept out of the user caches, even
    // though desktopBrowserGroups offers only the "cache2" folders within it.
    static bool isDesktopBrowserFolder(const QByteArray& name) {
        for (const DesktopBrowser& b : desktopBrowsers)
            if (name == b.folder)
                return true;
        return false;
    }

    // Each entry directly in the desktop's cache folder is a user cache,
    // attributed to the application it is named after.
    void desktopCaches() {
        if (!cacheHomeIsFolder())
            return;
        const QByteArray r = env_.cacheHome;
        const std::uint64_t device = platform::FileFacts::read(r)->device;
        report(r);
        for (const ListedChild& child : listFolder(r)) {
            if (cancel_.value())
                break;
            // The order matters: a child without facts is dropped first, and the name tests come
            // before isMountPoint, which may have to read the mount table.
            if (!child.facts || isLiveDesktopCache(child.name) || isDesktopBrowserFolder(child.name) ||
                isMountPoint(child, device))
                continue;
            report(child.path);
            JunkItem item = childItem(JunkCategory::userCache, child, r,
                                      child.isDirectory() ? JunkItemKind::folder : JunkItemKind::file,
                                      JunkSafety::safe, true);
            // The lookup is optional; without it the item simply has no application icon.
            if (env_.desktopApplications)
                item.iconURL = env_.desktopApplications(displayText(child.name));
            append(std::move(item));
        }
    }

    // The browsers' caches in the desktop's cache folder: Chromium's and
    // Chrome's folders whole, and the "cache2" folder of each Firefox
    // profile. Links are never followed.
    void desktopBrowserGroups() {
        if (cancel_.value() || !cacheHomeIsFolder())
            return;
        for (const DesktopBrowser& b : desktopBrowsers) {
            const QByteArray folder = platform::Paths::appending(env_.cacheHome, b.folder);
            if (!directoryExistsBelow(env_.cacheHome, folder))
                continue;
            // Only "mozilla" needs a deeper look; the other folders are caches as a whole and
            // become one group each.
            if (qstrcmp(b.folder, "mozilla") != 0) {
                browserGroup(folder, QString::fromLatin1(b.name));
                continue;
            }
            const QByteArray profiles = platform::Paths::appending(folder, "firefox");
            if (!directoryExistsBelow(env_.cacheHome, profiles))
                continue;
            // Each profile with a "cache2" folder gets its own group, all named "Firefox". With
            // two profiles there are two such groups, told apart by detailPath, which shows the
            // profile folder above "cache2".
            for (const ListedChild& profile : listFolder(profiles)) {
                const QByteArray cache = platform::Paths::appending(profile.path, "cache2");
                if (profile.isDirectory() && directoryExistsBelow(env_.cacheHome, cache))
                    browserGroup(cache, QString::fromLatin1(b.name));
            }
        }
    }

    void deviceBackups() {
        const QByteArray r = root(JunkRootKey::iosBackup);
        if (!rootIsFolder(JunkRootKey::iosBackup, r))
            return;
        report(r);
        for (const ListedChild& child : listFolder(r)) {
            if (cancel_.value())
                break;
            // A backup is a folder, so loose files beside the backups are not offered.
            if (!child.isDirectory())
                continue;
            report(child.path);
            JunkItem item = childItem(JunkCategory::iosBackups, child, r, JunkItemKind::folder, JunkSafety::sensitive,
                                      false);
            // Replaces the folder name that childItem set with a title read for this backup.
            item.displayName = iosBackupTitle(child.path);
            append(std::move(item));
        }
    }

    // Makes one group per language code, gathering that language's folders from all listed
    // applications. The reported text is a label for the progress display, not a path that can be
    // opened.
    void languages() {
        report(QByteArrayLiteral("/Applications (Languages)"));
        result_.langApps = listLanguageApps(cancel_, env_.preferredLanguage, env_.applicationsFolder);
        QStringList codes = result_.langApps.keys();
        const QCollator collator = junkCollator();
        // The keys of a hash come in no dependable order, so they are sorted by the collator to
        // give the items a steady one.
        std::stable_sort(codes.begin(), codes.end(),
                         [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
        for (const QString& code : codes) {
            if (cancel_.value())
                break;
            const std::vector<LangAppEntry>& entries = result_.langApps[code];
            if (entries.empty())
                continue;
            // This group has no single folder, so url stays unset and its targets are kept in the
            // item itself. markJunkInUse falls back to them because result_.targets has no entry
            // for this id.
            JunkItem item;
            item.id = QUuid::createUuid();
            item.category = JunkCategory::languages;
            item.kind = JunkItemKind::virtualGroup;
            for (const LangAppEntry& e : entries) {
                item.targets << e.lprojURL;
                noteIdentity(e.lprojURL, e.identity);
                const std::optional<QDateTime> d = modificationDateOf(e.lprojURL);
                // Keeps the newest date among the targets; one whose date cannot be read is passed
                // over. Dates of 2 May, none and 9 May give 9 May.
                if (d && (!item.modified || *d > *item.modified))
                    item.modified = d;
            }
            item.displayName = languageDisplayName(code, env_.locale);
            item.detailPath = QStringLiteral("Applications");
            item.payload = JunkPayload::languages(code);
            item.safety = JunkSafety::sensitive;
            item.defaultChecked = false;
            append(std::move(item));
        }
    }

    // The environment, flag and callback are held by reference, so the caller's objects must
    // outlive the scanner.
    const JunkScanEnvironment& env_;
    const AtomicBool& cancel_;
    const JunkScanReport& report_;
    const QByteArray systemRoot_;
    std::optional<platform::MountTable> mounts_;
    JunkScanResult result_;
};

}  // namespace

JunkScanEnvironment JunkScanEnvironment::current(const QByteArray& home) {
    JunkScanEnvironment env;
    env.home = home;
    env.applicationsFolder = QFile::encodeName(platform::Roots::system(QStringLiteral("/Applications")));
    // Strips every trailing slash but keeps a lone "/": "/Applications//" becomes "/Applications",
    // while "/" stays as it is.
    while (env.applicationsFolder.size() > 1 && env.applicationsFolder.endsWith('/'))
        env.applicationsFolder.chop(1);
    env.preferredLanguage = junk::preferredLanguage();
    env.locale = QLocale();
    env.applications = ApplicationIndex::build(home).lookup();
    env.ignores = loadJunkIgnoreLists();
    env.cacheHome = QFile::encodeName(platform::Roots::cacheHome());
    // The index is built once and owned by the closure, so it lives as long as the lookup does and
    // is not rebuilt for each name.
    env.desktopApplications = [index = platform::DesktopApplicationIndex::build()](const QString& name) {
        return index.find(name);
    };
    return env;
}

// Every call starts with a fresh scanner. A cancelled scan returns what it had gathered, with no
// mark of it in the result, so the caller has to look at the flag itself.
JunkScanResult runJunkScan(const JunkScanEnvironment& environment, const AtomicBool& cancel,
                           const JunkScanReport& report) {
    return Scanner(environment, cancel, report).run();
}

bool isExcludedUserCache(const QByteArray& path) {
    for (const char* entry : excludedUserCaches)
        if (path.contains(entry))
            return true;
    return false;
}

bool isLiveDesktopCache(const QByteArray& name) {
    // These must match the whole name, so "doc" does not catch "documents". The tests below match
    // by prefix or suffix because such names vary, as in "mesa_shader_cache_db" or
    // "plasma-svgelements.kcache".
    static constexpr std::array<const char*, 5> exact{"doc", "ibus", "kwin", "plasmashell", "wallpaper"};
    for (const char* e : exact)
        if (name == e)
            return true;
    return name.startsWith("mesa_shader_cache") || name.startsWith("qtshadercache-") || name.endsWith(".kcache");
}

void appendScannedItem(JunkItem item, const JunkIgnoreSets& ignores, JunkScanResult& result) {
    // Tested before anything is stored, so an ignored item leaves no sizes behind and costs no
    // icon lookup or file reading.
    if (ignores.value(item.category).contains(junkIgnoreKey(item)))
        return;
    // Facts already set are kept. Otherwise the application's path is preferred over the item's
    // own, and an item with neither, such as a language group, gets none.
    if (!item.iconFacts && (item.iconURL || item.url))
        item.iconFacts = ui::workspaceIconFacts(displayText(item.iconURL ? *item.iconURL : *item.url));
    // Every item gets an entry, so even an item without a url has a size of 0; a file's real size
    // replaces it just below.
    result.sizes.insert(item.id, 0);
    if (item.url) {
        if (isDirectoryURL(*item.url)) {
            result.sizesByPath.insert(*item.url, 0);
        } else {
            const qint64 size = platform::allocatedFileSize(*item.url);
            result.sizes.insert(item.id, size);
            result.sizesByPath.insert(*item.url, size);
        }
    }
    // For a child item this is the same path as its url and changes little. It matters for an item
    // without a url, such as a language with a single folder. A directory's known size is kept,
    // not reset to 0. Several targets get no entry here.
    if (item.targets.size() == 1) {
        const QByteArray& t = item.targets.first();
        if (isDirectoryURL(t)) {
            if (!result.sizesByPath.contains(t))
                result.sizesByPath.insert(t, 0);
        } else {
            result.sizesByPath.insert(t, platform::allocatedFileSize(t));
        }
    }
    result.items.push_back(std::move(item));
}

void markJunkInUse(JunkScanResult& result, const platform::FilesInUse& inUse) {
    using Use = platform::FilesInUse::Use;
    // Gives no identity for a path that was never noted, without adding an entry to the map.
    auto identityOf = [&](const QByteArray& path) -> std::optional<platform::FileIdentity> {
        if (const auto it = result.identitiesByPath.constFind(path); it != result.identitiesByPath.cend())
            return *it;
        return std::nullopt;
    };
    for (JunkItem& item : result.items) {
        // Files are looked up with their size and identity, folders by path alone. An item without
        // a url is left unmarked in both cases.
        if (item.kind == JunkItemKind::file) {
            if (item.url)
                item.inUse = inUse.useOfListed(*item.url, result.sizesByPath.value(*item.url, 0), identityOf(*item.url));
            continue;
        }
        if (item.kind == JunkItemKind::folder) {
            if (item.url)
                item.inUse = inUse.useOfFolder(*item.url);
            continue;
        }
        // A group removes its targets: one that is in use (being written,
        // a running program's file, a running machine's disk) or holds such
        // a file is a file in use inside the group.
        const QList<QByteArray> targets = result.targets.value(item.id, item.targets);
        for (const QByteArray& target : targets) {
            const std::optional<platform::FileIdentity> identity = identityOf(target);
            // Any use at all inside the target counts, but use of the target itself counts only
            // when refusesChoice says so, and only if its identity is known. The first hit is
            // enough, and the group gets the same mark whichever kind of use was found.
            if (inUse.useOfFolder(target) != Use::none ||
                (identity && platform::FilesInUse::refusesChoice(inUse.useOfListed(
                                 target, result.sizesByPath.value(target, 0), identity)))) {
                item.inUse = Use::writingInside;
                break;
            }
        }
    }
}

bool anyJunkRootExists(const QByteArray& home) {
    for (JunkRootKey key : allJunkRootKeys())
        if (junk::isDirectoryURL(junkRootURL(key, home)))
            return true;
    // The desktop's cache folder comes from the platform's roots and does not depend on the home
    // passed in.
    return junk::isDirectoryURL(QFile::encodeName(platform::Roots::cacheHome()));
}

// Builds the sentence from fixed places without checking whether they exist. The developer folders
// are summed up as one entry.
QString junkPlacesLookedAt(const QByteArray& home) {
    const QString homeText = displayText(home);
    // Shortens a path at or below the home to "~". The slash in the test keeps neighbours apart:
    // with home "/home/ann", "/home/ann/.cache" becomes "~/.cache", but "/home/anna/.cache" stays
    // whole. An empty home or "/" shortens nothing.
    auto shown = [&](const QString& path) {
        if (!homeText.isEmpty() && homeText != QLatin1String("/") &&
            (path == homeText || path.startsWith(homeText + QLatin1Char('/'))))
            return QStringLiteral("~") + path.mid(homeText.size());
        return path;
    };
    QStringList places;
    for (JunkRootKey key : {JunkRootKey::userCaches, JunkRootKey::userLogs, JunkRootKey::systemCaches,
                            JunkRootKey::systemLogsLibrary, JunkRootKey::systemLogsVar}) {
        const QString path = junkRootPath(key);
        places << (junkRootIsAbsolute(key) ? path : QStringLiteral("~/") + path);
    }
    places << QStringLiteral("~/Library/Developer") << shown(platform::Roots::cacheHome());
    // The last place is taken off so that it can follow " and " instead of a comma. The list is
    // never empty, since seven places are always added.
    const QString last = places.takeLast();
    return places.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

QList<QByteArray> accessibleJunkRoots(const QByteArray& home) {
    QList<QByteArray> out;
    DirectoryAccessManager& access = DirectoryAccessManager::shared();
    for (JunkRootKey key : allJunkRootKeys()) {
        const QByteArray root = junkRootURL(key, home);
        // A folder that does not exist is never asked for, nor a link (the
        // scan does not follow one) nor anything that is no folder.
        if (!junk::isDirectoryURL(root))
            continue;
        const DirectoryAccessManager::AccessResult result = access.ensureAccess(QFile::decodeName(root));
        // A root that was refused is left out without ending the loop, so the others are still
        // asked for.
        if (!result.granted || !result.url)
            continue;
        // The path returned by the access manager is used, not the one asked for, as the two may
        // differ.
        out << QFile::encodeName(*result.url);
    }
    // The desktop's cache folder is the person's own: nothing to ask for.
    const QByteArray cacheHome = QFile::encodeName(platform::Roots::cacheHome());
    // Listing a folder needs read permission and reaching its entries needs search permission, so
    // both are required.
    if (junk::isDirectoryURL(cacheHome) && ::access(cacheHome.constData(), R_OK | X_OK) == 0)
        out << cacheHome;
    return out;
}
