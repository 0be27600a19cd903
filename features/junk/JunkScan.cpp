#include "features/junk/JunkScan.h"

#include "features/junk/JunkOrdering.h"
#include "platform/Roots.h"
#include "scan/DirectoryAccessManager.h"

#include <QFile>

using namespace junk;

namespace {

struct DeveloperGroup {
    JunkRootKey key;
    const char* name;
    JunkSafety safety;
    bool checked;
};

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

class Scanner {
public:
    Scanner(const JunkScanEnvironment& env, const AtomicBool& cancel, const JunkScanReport& report)
        : env_(env), cancel_(cancel), report_(report),
          systemRoot_(QFile::encodeName(platform::Roots::systemRoot())) {}

    JunkScanResult run() {
        developerGroupItems();
        simulatorGroup();
        userCaches();
        plainFolderItems(JunkRootKey::userLogs, JunkCategory::userLogs, JunkSafety::safe, true, false);
        plainFolderItems(JunkRootKey::systemCaches, JunkCategory::systemCache, JunkSafety::rebuildable, false, true);
        plainFolderItems(JunkRootKey::systemLogsLibrary, JunkCategory::systemLogs, JunkSafety::rebuildable, false,
                         false, true);
        plainFolderItems(JunkRootKey::systemLogsVar, JunkCategory::systemLogs, JunkSafety::rebuildable, false, false,
                         true);
        browserGroups();
        deviceBackups();
        languages();
        return std::move(result_);
    }

private:
    void report(const QByteArray& path) {
        if (report_)
            report_(path);
    }

    QByteArray root(JunkRootKey key) const { return junkRootURL(key, env_.home); }

    // A root counts only as a real folder reached through real folders: a
    // link anywhere below the home (or the system root) is never followed.
    bool rootIsFolder(JunkRootKey key, const QByteArray& path) const {
        const QByteArray base = junkRootIsAbsolute(key) ? systemRoot_ : env_.home;
        return directoryExistsBelow(base.isEmpty() ? QByteArrayLiteral("/") : base, path);
    }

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

    JunkItem childItem(JunkCategory category, const ListedChild& child, const QByteArray& rootPath, JunkItemKind kind,
                       JunkSafety safety, bool checked) const {
        JunkItem item;
        item.id = QUuid::createUuid();
        item.category = category;
        item.kind = kind;
        item.url = child.path;
        item.targets = {child.path};
        item.displayName = displayText(child.name);
        item.modified = child.modified();
        item.detailPath = displayText(rootPath);
        item.safety = safety;
        item.defaultChecked = checked;
        return item;
    }

    void append(JunkItem item) { appendScannedItem(std::move(item), env_.ignores, result_); }

    void developerGroupItems() {
        for (const DeveloperGroup& g : developerGroups) {
            const QByteArray r = root(g.key);
            if (!rootIsFolder(g.key, r))
                continue;
            report(r);
            std::vector<JunkDetailEntry> entries = listChildrenBounded(r, kDetailListingLimit, true, cancel_);
            QList<QByteArray> urls;
            for (const JunkDetailEntry& e : entries)
                urls << e.url;
            JunkItem item = groupItem(JunkCategory::xcodeJunk, r, QString::fromLatin1(g.name), g.safety, g.checked,
                                      JunkPayload::oneLevel(r));
            result_.details.insert(item.id, std::move(entries));
            result_.targets.insert(item.id, urls);
            append(std::move(item));
        }
    }

    void simulatorGroup() {
        const QByteArray r = root(JunkRootKey::xcodeCoreSimulatorRoot);
        if (!rootIsFolder(JunkRootKey::xcodeCoreSimulatorRoot, r))
            return;
        report(r);
        std::vector<SimDeviceEntry> devices = listSimulatorDevices(r, cancel_);
        QList<QByteArray> urls;
        for (const SimDeviceEntry& d : devices)
            urls << d.deviceDir;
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
            if (cancel_.value())
                break;
            if (isExcludedUserCache(child.path) || child.isPackage())
                continue;
            report(child.path);
            JunkItem item = childItem(JunkCategory::userCache, child, r,
                                      child.isDirectory() ? JunkItemKind::folder : JunkItemKind::file,
                                      JunkSafety::safe, true);
            item.iconURL = applicationURLForBundleID(displayText(child.name), env_.applications);
            append(std::move(item));
        }
    }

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
            if (!rootIsFolder(b.key, r))
                continue;
            report(r);
            std::vector<JunkDetailEntry> entries = listChildrenBounded(r, kDetailListingLimit, true, cancel_);
            if (entries.empty())
                continue;
            QList<QByteArray> urls;
            for (const JunkDetailEntry& e : entries)
                urls << e.url;
            JunkItem item = groupItem(JunkCategory::browserCache, r, QString::fromLatin1(b.name), JunkSafety::safe,
                                      false, JunkPayload::oneLevel(r));
            result_.details.insert(item.id, std::move(entries));
            result_.targets.insert(item.id, urls);
            append(std::move(item));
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
            if (!child.isDirectory())
                continue;
            report(child.path);
            JunkItem item = childItem(JunkCategory::iosBackups, child, r, JunkItemKind::folder, JunkSafety::sensitive,
                                      false);
            item.displayName = iosBackupTitle(child.path);
            append(std::move(item));
        }
    }

    void languages() {
        report(QByteArrayLiteral("/Applications (Languages)"));
        result_.langApps = listLanguageApps(cancel_, env_.preferredLanguage, env_.applicationsFolder);
        QStringList codes = result_.langApps.keys();
        const QCollator collator = junkCollator();
        std::stable_sort(codes.begin(), codes.end(),
                         [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
        for (const QString& code : codes) {
            if (cancel_.value())
                break;
            const std::vector<LangAppEntry>& entries = result_.langApps[code];
            if (entries.empty())
                continue;
            JunkItem item;
            item.id = QUuid::createUuid();
            item.category = JunkCategory::languages;
            item.kind = JunkItemKind::virtualGroup;
            for (const LangAppEntry& e : entries) {
                item.targets << e.lprojURL;
                const std::optional<QDateTime> d = modificationDateOf(e.lprojURL);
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

    const JunkScanEnvironment& env_;
    const AtomicBool& cancel_;
    const JunkScanReport& report_;
    const QByteArray systemRoot_;
    JunkScanResult result_;
};

}  // namespace

JunkScanEnvironment JunkScanEnvironment::current(const QByteArray& home) {
    JunkScanEnvironment env;
    env.home = home;
    env.applicationsFolder = QFile::encodeName(platform::Roots::system(QStringLiteral("/Applications")));
    while (env.applicationsFolder.size() > 1 && env.applicationsFolder.endsWith('/'))
        env.applicationsFolder.chop(1);
    env.preferredLanguage = junk::preferredLanguage();
    env.locale = QLocale();
    env.applications = ApplicationIndex::build(home).lookup();
    env.ignores = loadJunkIgnoreLists();
    return env;
}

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

void appendScannedItem(JunkItem item, const JunkIgnoreSets& ignores, JunkScanResult& result) {
    if (ignores.value(item.category).contains(junkIgnoreKey(item)))
        return;
    if (!item.iconFacts && (item.iconURL || item.url))
        item.iconFacts = ui::workspaceIconFacts(displayText(item.iconURL ? *item.iconURL : *item.url));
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
        if (!result.granted || !result.url)
            continue;
        out << QFile::encodeName(*result.url);
    }
    return out;
}
