// The scan of the startup-items view model: the five places where things
// that start at login or at boot live, read anew on every scan.

#include "features/startup/StartupItemsVM.h"

#include "helper/contract/PrivilegedHelperXPC.h"
#include "platform/BundleFacts.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/PropertyList.h"
#include "platform/Roots.h"
#include "platform/SessionLoginItems.h"
#include "platform/SystemSettings.h"
#include "platform/WorkPool.h"
#include "platform/Workspace.h"
#include "scan/DirectoryAccessManager.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// Uses lstat, so a symbolic link counts as present even when its target is gone. An empty path,
// and a path that lstat cannot reach for whatever reason, reads as absent.
bool existsAt(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Where an absolute macOS path named inside a property list lies here: the
// path itself when something is there, else the same path under the system
// root (the sample system, tests); empty when neither exists.
QString located(const QString& path) {
    if (existsAt(path))
        return path;
    const QString mapped = platform::Roots::system(path);
    // When the mapping leaves the path unchanged, the first test has already answered, so the disk
    // is not asked again.
    if (mapped != path && existsAt(mapped))
        return mapped;
    return {};
}

// One level of a folder, hidden names included, in listing order; nothing
// when it cannot be listed.
std::optional<QStringList> listFolder(const QString& folder) {
    // The optional keeps "cannot be opened" apart from "open but empty", which gives an empty
    // list. Names come in the file system's own order, so callers sort the entries they build from
    // them.
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return std::nullopt;
    QStringList names;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        names.append(QFile::decodeName(name));
    }
    ::closedir(dir);
    return names;
}

// Trailing slashes go first, since the piece after a final slash is empty:
// "/Applications/Foo.app/" gives "Foo.app". The loop stops at one character, so "/" itself gives
// an empty string, and callers need a fallback for that.
QString lastComponent(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p.section(QLatin1Char('/'), -1);
}

// A dot in first place is not taken for an extension: ".hidden" stays whole, while
// "org.foo.desktop" becomes "org.foo". Just the last extension is cut.
QString withoutExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// Takes the text out wherever it occurs, not just at the end, and with case respected.
QString withoutEveryApp(QString name) { return name.remove(QStringLiteral(".app")); }

// Strict about type: a number or a date is not turned into text. A missing key gives an invalid
// variant and so also nullopt, but an empty string that is present comes back as an empty string,
// and callers must handle that separately.
std::optional<QString> stringValue(const QVariantMap& map, const QString& key) {
    const QVariant v = map.value(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

// The first element of "ProgramArguments" when it is an array of strings
// with at least one element.
std::optional<QString> firstArgument(const QVariantMap& map) {
    const QVariant v = map.value(QStringLiteral("ProgramArguments"));
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = v.toList();
    if (list.isEmpty())
        return std::nullopt;
    // One element of another type rejects the whole array, even when the first element is a usable
    // string.
    for (const QVariant& item : list)
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
    return list.first().toString();
}

// "Program" wins over the first of "ProgramArguments", the reverse of the order in fallbackLabel.
// An empty "Program" string still wins, because just a missing or non-string value falls through.
std::optional<QString> programOf(const std::optional<QVariantMap>& map) {
    if (!map)
        return std::nullopt;
    if (auto program = stringValue(*map, QStringLiteral("Program")))
        return program;
    return firstArgument(*map);
}

// Works on the text alone: doubled slashes, "." and ".." are folded without looking at the disk,
// and symbolic links are not followed. Two spellings of one path can then be compared as strings.
QString standardized(const QString& path) { return QDir::cleanPath(path); }

// The name a job's application bundle shows, when the job's program lies in
// one that says: a row reads "Foo Updater", not "com.foo.updater.agent".
std::optional<QString> bundleDisplayName(const std::optional<QString>& owner) {
    // The owner comes from owningApplicationPath, which gives the program itself when no bundle
    // encloses it, so the suffix has to be tested before the path is read as a bundle.
    if (!owner || !owner->endsWith(QStringLiteral(".app")))
        return std::nullopt;
    const auto info = StartupItemsVM::bundleInfo(*owner);
    // bundleInfo can hand back a blank name when the property list holds one; treating it as no
    // name lets the row fall back to the job's label.
    if (!info || info->name.trimmed().isEmpty())
        return std::nullopt;
    return info->name;
}

// What differs between the launchd folders: the scope is matched against the manifest's records,
// and the control is copied into each entry.
struct FolderRules {
    QString scope;
    ControlType control;
};

// Shared by the personal and the system-wide launchd folders. A first pass lists the property
// lists lying in the folder as on; a second adds the manifest's archived records whose original
// file is gone as off. "On" therefore means that the file is in its place: launchd is not asked
// whether the job runs. Both lists are then sorted as one.
QList<StartupEntry> scanLaunchdFolder(const QString& folder, const FolderRules& rules, bool includeArchived,
                                      const QString& archiveFolder, const DisabledManifestMap& manifest) {
    QList<StartupEntry> present;
    if (existsAt(folder)) {
        // A folder that is missing or cannot be listed just leaves this pass empty. The archived
        // pass below still runs, so switched-off items stay listed without the folder.
        const QStringList names = listFolder(folder).value_or(QStringList());
        for (const QString& name : names) {
            if (!name.endsWith(QStringLiteral(".plist")))
                continue;
            const QString path = folder + QLatin1Char('/') + name;
            const auto plist = StartupItemsVM::readPropertyList(path);
            if (!plist)
                continue;
            QString fallback = name;
            fallback.remove(QStringLiteral(".plist"));
            // Without a "Label", fallbackLabel decides: "com.foo.agent.plist" whose arguments
            // start with "/opt/foo/run" gets the label "/opt/foo/run", and with no program at all
            // it gets "com.foo.agent".
            const QString label = stringValue(*plist, QStringLiteral("Label"))
                                      .value_or(StartupItemsVM::fallbackLabel(*plist, fallback));
            const std::optional<QString> program = programOf(plist);
            QString entryName = label;
            // A label can be present and still empty; the program's file name then stands in. That
            // may be empty too, as for a program of "/", so the next test falls back to the full
            // file name, which ends in ".plist" and cannot be empty.
            if (entryName.isEmpty())
                entryName = program ? lastComponent(*program) : name;
            if (entryName.isEmpty())
                entryName = name;
            const std::optional<QString> owner = StartupItemsVM::owningApplicationPath(program);
            // When nothing is found on disk, the program is kept as the property list writes it,
            // so the path may name something that does not exist here. With no program it stays
            // unset.
            const std::optional<QString> app = owner ? owner : program;

            StartupEntry e;
            e.id = QUuid::createUuid();
            e.name = bundleDisplayName(owner).value_or(entryName);
            e.bundleID = label;
            e.path = path;
            e.details = program;
            e.isLoaded = true;
            e.iconPath = app;
            e.control = rules.control;
            e.parentAppPath = app;
            present.append(e);
        }
    }

    QList<StartupEntry> archived;
    if (includeArchived) {
        // The closing slash keeps a sibling folder out: "/Library/LaunchAgentsOld/a.plist" must
        // not match "/Library/LaunchAgents".
        const QString prefix = folder + QLatin1Char('/');
        for (const DisabledRecord& record : manifest) {
            // One manifest serves the personal and the global folders, so each scan picks out its
            // own records by scope and by original place.
            if (record.scope != rules.scope || !record.originalPath.startsWith(prefix))
                continue;
            if (existsAt(record.originalPath))
                continue;  // restored, or replaced by another file
            // The stored name must be a single path component, as it is appended to the archive
            // folder. An empty one would name the archive folder itself, which could pass the
            // existence test below.
            if (record.storedName.isEmpty() || record.storedName.contains(QLatin1Char('/')))
                continue;
            const QString stored = archiveFolder + QLatin1Char('/') + record.storedName;
            if (!existsAt(stored))
                continue;
            // Unlike in the first pass, a property list that cannot be read does not drop the row:
            // the label comes from the record, the details from a fixed text, and icon and parent
            // stay unset. The archived item thus remains visible.
            const auto plist = StartupItemsVM::readPropertyList(stored);
            std::optional<QString> label = plist ? stringValue(*plist, QStringLiteral("Label")) : std::nullopt;
            if (!label)
                label = record.label;
            const std::optional<QString> program = programOf(plist);
            const QString entryName =
                label && !label->isEmpty() ? *label : withoutExtension(lastComponent(record.storedName));
            const std::optional<QString> owner = StartupItemsVM::owningApplicationPath(program);
            const std::optional<QString> app = owner ? owner : program;

            StartupEntry e;
            e.id = QUuid::createUuid();
            e.name = bundleDisplayName(owner).value_or(entryName);
            e.bundleID = label;
            e.path = record.originalPath;
            e.details = program ? *program : QStringLiteral("Archived in app storage");
            e.isLoaded = false;
            e.iconPath = app;
            e.control = rules.control;
            e.parentAppPath = app;
            archived.append(e);
        }
    }
    QList<StartupEntry> all = present + archived;
    StartupItemsVM::sortByName(all);
    return all;
}

}  // namespace

// The prefix keeps the identity of a section apart from the "all" used when no section is chosen:
// the login items give "sec:loginItems".
QString StartupFilter::identity() const {
    return section ? QStringLiteral("sec:") + rawValue(*section) : QStringLiteral("all");
}

// --- the places --------------------------------------------------------------

QStringList StartupItemsVM::readSessionLoginItems() { return platform::SessionLoginItems::items(); }

QList<platform::SessionLoginItems::Entry> StartupItemsVM::readSessionLoginEntries() {
    return platform::SessionLoginItems::entries();
}

std::optional<QVariantMap> StartupItemsVM::readPropertyList(const QString& path) {
    // Only a regular file, up to the codec's size and depth caps: these are
    // other programs' files.
    const auto value = platform::PropertyList::readFile(path);
    // A launchd job and an Info.plist both have a dictionary at the root. Another root type is
    // reported like an unreadable file, and the folder scan then skips it.
    if (!value || value->type() != platform::PlistValue::Type::Dictionary)
        return std::nullopt;
    const QVariant v = platform::PropertyList::toVariant(*value);
    if (v.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return v.toMap();
}

// Tries "Label", then the first argument, then "Program", then the caller's text. With "Program"
// "/opt/a" and arguments starting with "b", the label is "b" while programOf answers "/opt/a". An
// empty string that is present ends the search.
QString StartupItemsVM::fallbackLabel(const QVariantMap& plist, const QString& fallback) {
    if (auto label = stringValue(plist, QStringLiteral("Label")))
        return *label;
    if (auto argument = firstArgument(plist))
        return *argument;
    if (auto program = stringValue(plist, QStringLiteral("Program")))
        return *program;
    return fallback;
}

// Climbs from the program towards the root and returns the first existing folder ending in ".app",
// so the innermost bundle wins. For
// "/Applications/Foo.app/Contents/Library/LoginItems/Bar.app/Contents/MacOS/Bar" that is Bar.app,
// or Foo.app if Bar.app is not there. Without such a bundle the answer is the program itself when
// it exists, else nullopt.
std::optional<QString> StartupItemsVM::owningApplicationPath(const std::optional<QString>& program) {
    if (!program || program->isEmpty())
        return std::nullopt;
    // launchd starts a job in "/", so a relative program is taken from there;
    // the walk then always ends at "/".
    const QString start = standardized(program->startsWith(QLatin1Char('/')) ? *program : QStringLiteral("/") + *program);
    QString path = start;
    for (;;) {
        if (path == QStringLiteral("/"))
            break;
        if (path.endsWith(QStringLiteral(".app"))) {
            // A bundle name that is not on disk does not end the walk, as an outer bundle may
            // still exist.
            const QString found = located(path);
            if (!found.isEmpty())
                return found;
        }
        const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
        // A slash at index 0 means the parent is the root: "/usr" would otherwise be cut to an
        // empty string, which the test at the top of the loop does not recognise.
        const QString parent = slash <= 0 ? QStringLiteral("/") : path.left(slash);
        if (parent == path)
            break;
        path = parent;
    }
    const QString itself = located(start);
    if (itself.isEmpty())
        return std::nullopt;
    // A program found at its own place is returned as the property list spells it, not in cleaned
    // form; one found under the system root is returned with the mapped path, which is where it
    // can be opened.
    return itself == start ? *program : itself;
}

QList<StartupEntry> StartupItemsVM::scanUserAgents(const QString& folder, bool includeArchived,
                                                   const QString& archiveFolder, const DisabledManifestMap& manifest) {
    return scanLaunchdFolder(folder, {QStringLiteral("userAgents"), ControlType::userAgentFileToggle}, includeArchived,
                             archiveFolder, manifest);
}

QList<StartupEntry> StartupItemsVM::scanGlobalFolder(const QString& folder, const QString& scope,
                                                     const QString& archiveFolder, const DisabledManifestMap& manifest) {
    // Archived items are always included here, while for the personal agents the caller chooses.
    return scanLaunchdFolder(folder, {scope, ControlType::globalFileToggle}, true, archiveFolder, manifest);
}

// Gives nullopt for a bundle without an Info.plist. The name is the display name, else the bundle
// name, else the folder name without ".app". An empty display name counts as present and does not
// fall through, which is why bundleDisplayName tests for blanks.
std::optional<StartupItemsVM::BundleInfo> StartupItemsVM::bundleInfo(const QString& bundlePath) {
    const auto facts = platform::BundleFacts::read(bundlePath, {QStringLiteral("en")});
    if (!facts || !facts->hasInfoPlist())
        return std::nullopt;
    const QVariantMap& info = facts->infoDictionary();
    BundleInfo result;
    result.name = stringValue(info, QStringLiteral("CFBundleDisplayName"))
                      .value_or(stringValue(info, QStringLiteral("CFBundleName"))
                                    .value_or(withoutEveryApp(lastComponent(bundlePath))));
    result.bundleID = stringValue(info, QStringLiteral("CFBundleIdentifier"));
    return result;
}

// The order matters: scanEmbeddedHelpers keeps the first of two helpers with the same identifier,
// so a system-wide application wins over a copy in the person's own folder.
QStringList StartupItemsVM::applicationFolders() {
    return {platform::Roots::system(QStringLiteral("/Applications")),
            platform::Roots::system(QStringLiteral("/Applications/Utilities")),
            platform::Roots::homePath(QStringLiteral("Applications"))};
}

// Looks one level deep in each application folder for bundles, and in each bundle for login-item
// helpers. The entries leave isLoaded unset, because the parent application manages them:
// shownPosition then answers on, and disabledCount passes them over.
QList<StartupEntry> StartupItemsVM::scanEmbeddedHelpers() {
    QList<StartupEntry> found;
    for (const QString& folder : applicationFolders()) {
        const auto apps = listFolder(folder);
        if (!apps)
            continue;
        for (const QString& appName : *apps) {
            if (!appName.endsWith(QStringLiteral(".app")))
                continue;
            const QString app = folder + QLatin1Char('/') + appName;
            // An application without this folder has no embedded helpers and is skipped;
            // listFolder answers nullopt for it.
            const auto helpers = listFolder(app + QStringLiteral("/Contents/Library/LoginItems"));
            if (!helpers)
                continue;
            for (const QString& helperName : *helpers) {
                if (!helperName.endsWith(QStringLiteral(".app")))
                    continue;
                const QString helper = app + QStringLiteral("/Contents/Library/LoginItems/") + helperName;
                const auto info = bundleInfo(helper);
                if (!info)
                    continue;
                StartupEntry e;
                e.id = QUuid::createUuid();
                e.name = info->name;
                e.bundleID = info->bundleID;
                e.path = helper;
                e.details = withoutEveryApp(appName);
                e.iconPath = app;
                e.control = ControlType::openParentOnly;
                e.parentAppPath = app;
                found.append(e);
            }
        }
    }
    QSet<QString> seen;
    QList<StartupEntry> unique;
    for (const StartupEntry& e : found) {
        // The identifier decides first, so the same helper inside two copies of an application
        // shows once. The prefixes stop an identifier of one helper from matching the path of
        // another.
        const QString key = e.bundleID ? QStringLiteral("id:") + *e.bundleID
                            : e.path   ? QStringLiteral("path:") + *e.path
                                       : QStringLiteral("name:") + e.name;
        if (seen.contains(key))
            continue;
        seen.insert(key);
        unique.append(e);
    }
    sortByName(unique);
    return unique;
}

// Names that differ just in case compare as equal, and the stable sort leaves them in the order
// they were added. In a launchd folder that puts a present item before an archived one of the same
// name.
void StartupItemsVM::sortByName(QList<StartupEntry>& entries) {
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const StartupEntry& a, const StartupEntry& b) { return collator.compare(a.name, b.name) < 0; });
}

// --- the login cache -----------------------------------------------------------

QStringList StartupItemsVM::loadLoginCache() {
    const auto array = platform::Defaults::standard().arrayValue(loginCacheKey());
    if (!array)
        return {};
    QStringList paths;
    for (const QVariant& item : *array) {
        // One element that is not a string discards the whole stored list, and the caller sees the
        // same empty list as when nothing was ever saved.
        if (item.typeId() != QMetaType::QString)
            return {};
        paths.append(item.toString());
    }
    return paths;
}

void StartupItemsVM::saveLoginCache() const {
    QVariantList list;
    for (const QString& path : loginCache_)
        list.append(path);
    platform::Defaults::standard().set(loginCacheKey(), list);
}

// Adds the given paths to those known from earlier scans and writes the list back. Nothing is
// taken out here, which is what lets finishScan still list an item after its file has gone.
void StartupItemsVM::rememberLoginItems(const QStringList& paths) {
    // The stored list is read just while the one in memory is empty, before merging, so that
    // saving does not overwrite earlier paths with the current ones alone.
    if (loginCache_.isEmpty())
        loginCache_ = loadLoginCache();
    QSet<QString> known;
    for (const QString& cached : loginCache_)
        known.insert(standardized(cached));
    for (const QString& path : paths) {
        // Comparison uses the cleaned form but the path is stored as given: "/a//b" is not added
        // when "/a/b" is already known.
        const QString key = standardized(path);
        if (known.contains(key))
            continue;
        known.insert(key);
        loginCache_.append(path);
    }
    saveLoginCache();
}

// --- counts and links ---------------------------------------------------------

int StartupItemsVM::disabledCount() const {
    // Counts just entries known to be off. An entry with no known state, such as an embedded
    // helper, is left out.
    int count = 0;
    for (const QList<StartupEntry>& list : entries_)
        for (const StartupEntry& e : list)
            if (e.isLoaded && !*e.isLoaded)
                ++count;
    return count;
}

StartupItemsVM::LoginItemsLink StartupItemsVM::loginItemsLink() {
    if (platform::SystemSettings::shared().hasPanel(platform::SettingsPanel::startupApplications))
        return {true, QStringLiteral("Manage in System Settings"),
                QStringLiteral("Open System Settings \u2192 Autostart"), QStringLiteral("gearshape")};
    QString folder = platform::SessionLoginItems::folder();
    const QString home = platform::Roots::home();
    // The person's home is shortened for display: with home "/home/me",
    // "/home/me/.config/autostart" shows as "~/.config/autostart". Testing with the slash keeps
    // "/home/melon" from matching.
    if (!home.isEmpty() && folder.startsWith(home + QLatin1Char('/')))
        folder = QStringLiteral("~") + folder.mid(home.size());
    return {false, QStringLiteral("Open Autostart Folder"),
            QStringLiteral("Show %1 in the file manager: each entry there starts when you log in.").arg(folder),
            QStringLiteral("folder")};
}

// Asks loginItemsLink for the route, so the action agrees with the label the page shows. An empty
// string means it worked; otherwise the text is the error to display.
QString StartupItemsVM::openLoginItemsSettings() {
    if (loginItemsLink().opensSettings) {
        const platform::SettingsOpenResult result =
            platform::SystemSettings::shared().open(platform::SettingsPanel::startupApplications);
        return result.started ? QString() : result.error;
    }
    // Elsewhere the desktop keeps the person's login items as entries in the
    // autostart folder: the file manager shows them there, where they can be
    // added, edited and removed.
    const QString folder = platform::SessionLoginItems::folder();
    // The folder may not exist before a first entry is added, and the file manager needs something
    // to open.
    QDir().mkpath(folder);
    if (!platform::Workspace::shared().openURL(QUrl::fromLocalFile(folder)))
        return QStringLiteral("The autostart folder could not be opened.");
    return {};
}

// --- the scan -----------------------------------------------------------------

void StartupItemsVM::setStep(double progress, const QString& current) {
    // Both values change before the single signal, so a listener does not see the new progress
    // with the old text.
    progress_ = progress;
    current_ = current;
    emit scanStateChanged();
}

// Only starts the scan: the home folder is asked for asynchronously, and finishScan does the rest
// from the callback. The flag is set before setStep because that call emits the signal on which
// listeners read it.
void StartupItemsVM::scan() {
    isScanning_ = true;
    setStep(0, QStringLiteral("Starting…"));
    QPointer<StartupItemsVM> self(this);
    DirectoryAccessManager::shared().ensureHomeAccessAsync(this, [self](DirectoryAccessManager::AccessResult access) {
        // The view model may have been destroyed before the answer arrives; the guarded pointer is
        // then null and the scan ends here.
        if (!self)
            return;
        self->userHomeGranted_ = access.granted;
        // Without a folder in the answer the previous home is kept, and the scan goes on even when
        // access was not granted.
        if (access.url && !access.url->isEmpty())
            self->baseHome_ = *access.url;
        self->finishScan(self->baseHome_);
    });
}

// The first text that applies wins: a reason for not starting, then a start condition, then a
// trigger, then the plain wording. A switched-off entry with a start condition shows its off note
// instead of the condition.
QString StartupItemsVM::loginItemDetails(const platform::SessionLoginItems::Entry& a) {
    if (!a.notStarting.isEmpty())
        return a.notStarting;
    if (!a.startsOn.isEmpty())
        return a.switchedOn ? a.startsOn : a.offNote;
    if (!a.trigger.isEmpty())
        return (a.switchedOn ? QStringLiteral("Starts at login in this session; ")
                             : QStringLiteral("Switched off in this session; ")) +
               a.trigger;
    return QStringLiteral("Open at Login");
}

// Runs all five scans in turn and gathers them in a local table, handing them over with setEntries
// at the end, so the page does not see a half-filled result. The order inside matters: live login
// items are remembered before the cache is walked, and the manifest is read before the folders
// that need it.
void StartupItemsVM::finishScan(const QString& home) {
    QHash<StartupSection, QList<StartupEntry>> result;

    setStep(0.2, QStringLiteral("Login Items…"));
    // Every autostart entry as the desktop sees it: switched off ones too
    // (the desktop's own tools switch them off in place), under its name,
    // and one the session will not start here says why, without a switch.
    const QList<platform::SessionLoginItems::Entry> autostart = readSessionLoginEntries();
    QStringList live;
    // Only entries that are switched on go into the cache, so one that has been off in every scan
    // is not listed any more once its file disappears.
    for (const auto& a : autostart)
        if (a.switchedOn)
            live << a.path;
    rememberLoginItems(live);
    QList<StartupEntry> logins;
    QSet<QString> listedNames;  // file names: the person's copy and the system's entry are one item
    for (const auto& a : autostart) {
        listedNames.insert(a.fileName);
        StartupEntry e;
        e.id = QUuid::createUuid();
        e.name = a.name;
        e.path = a.path;
        e.details = loginItemDetails(a);
        // Only an entry whose starter's own flags decide has a switch; one
        // that starts on a condition, or whose starter is not known, shows
        // neither on nor off.
        if (!a.cannotTell && a.startsOn.isEmpty())
            e.isLoaded = a.startsAtLogin();
        e.iconPath = a.path;
        e.control = a.switchable() ? ControlType::sflToggle : ControlType::none;
        e.parentAppPath = a.path;
        logins.append(e);
    }
    QStringList autostartFolders = platform::SessionLoginItems::systemFolders();
    autostartFolders << platform::SessionLoginItems::folder();
    // Cleaned here because the loop below compares folders as plain strings.
    for (QString& folder : autostartFolders)
        folder = standardized(folder);
    for (const QString& path : loginCache_) {
        // Seen before and gone since: still listed, off.
        const QString clean = standardized(path);
        // The cache also holds the live paths just remembered, so this test stops them from being
        // listed twice. It covers the other copy as well: a cached
        // "/home/me/.config/autostart/foo.desktop" is skipped while
        // "/etc/xdg/autostart/foo.desktop" is listed. The same file name in an unrelated folder
        // does not count as a match.
        const QString folder = clean.left(clean.lastIndexOf(QLatin1Char('/')));
        if (autostartFolders.contains(folder) && listedNames.contains(lastComponent(clean)))
            continue;
        StartupEntry e;
        e.id = QUuid::createUuid();
        e.name = withoutExtension(lastComponent(path));
        e.path = path;
        e.details = QStringLiteral("Open at Login");
        e.isLoaded = false;
        e.iconPath = path;
        e.control = ControlType::sflToggle;
        e.parentAppPath = path;
        logins.append(e);
    }
    sortByName(logins);
    result.insert(StartupSection::loginItems, logins);
    // Read once and passed to the three launchd scans, so they all work from the same records.
    const DisabledManifestMap manifest = readManifest(manifestURL(home));

    setStep(0.55, QStringLiteral("User LaunchAgents…"));
    result.insert(StartupSection::userLaunchAgents,
                  scanUserAgents(home + QStringLiteral("/Library/LaunchAgents"), true, userArchiveFolder(home), manifest));

    setStep(0.8, QStringLiteral("Global Items…"));
    result.insert(StartupSection::globalLaunchAgents,
                  scanGlobalFolder(platform::Roots::system(QStringLiteral("/Library/LaunchAgents")),
                                   QStringLiteral("globalAgents"),
                                   baseDir() + QStringLiteral("/DisabledGlobalLaunchAgents"), manifest));
    result.insert(StartupSection::globalLaunchDaemons,
                  scanGlobalFolder(platform::Roots::system(QStringLiteral("/Library/LaunchDaemons")),
                                   QStringLiteral("globalDaemons"),
                                   baseDir() + QStringLiteral("/DisabledGlobalLaunchDaemons"), manifest));

    setStep(0.92, QStringLiteral("Managed by Apps…"));
    result.insert(StartupSection::embeddedHelpers, scanEmbeddedHelpers());

    // The entries are in place before the final signals, so a handler of scanFinished reads the
    // new result.
    setEntries(std::move(result));
    // The fields are set directly instead of through setStep, so the one signal that follows
    // already shows the scan as no longer running.
    progress_ = 1.0;
    current_.clear();
    isScanning_ = false;
    emit scanStateChanged();
    emit scanFinished();
}

// --- switching from the page ----------------------------------------------------

std::optional<bool> StartupItemsVM::pendingSwitch(const QUuid& id) const {
    // Holds a value from the moment applySwitch accepts a request until finishSwitch removes it;
    // nullopt means no switch is under way for this entry.
    const auto it = pending_.constFind(id);
    if (it == pending_.constEnd())
        return std::nullopt;
    return *it;
}

// A requested position wins over the scanned one, so the switch stays where the person put it
// while work is going on. An unknown state shows as on.
bool StartupItemsVM::shownPosition(const StartupEntry& e) const {
    if (const auto pending = pendingSwitch(e.id))
        return *pending;
    return e.isLoaded.value_or(true);
}

std::optional<StartupEntry> StartupItemsVM::entry(StartupSection section, const QUuid& id) const {
    // Ids are made anew by each scan, so an id kept from an earlier one finds nothing.
    for (const StartupEntry& e : entries_.value(section))
        if (e.id == id)
            return e;
    return std::nullopt;
}

// Accepts a request, marks the entry busy and sends the work one of two ways: global items through
// the helper, the rest to a worker thread. Both end in the same finish function. An unknown id, a
// busy entry or one without a switch returns at once, and then `done` is not called.
void StartupItemsVM::applySwitch(StartupSection section, const QUuid& id, bool on, const EnsureReady& ensureReady,
                                 ResultHandler done) {
    const auto found = entry(section, id);
    if (!found || isBusy(id) || found->control == ControlType::openParentOnly || found->control == ControlType::none)
        return;
    const StartupEntry e = *found;
    // Must be read before the request is recorded, since shownPosition would otherwise return the
    // requested value and a failure would have nothing to go back to.
    const bool previous = shownPosition(e);
    pending_.insert(id, on);
    emit busyChanged();
    QPointer<StartupItemsVM> self(this);
    // The common end of both ways: it clears the busy state and settles the entry first, then
    // tells the caller. If the view model is gone, neither happens.
    auto finish = [self, section, id, on, previous, done](const StartupToggleResult& result) {
        if (!self)
            return;
        self->finishSwitch(section, id, on, previous, result);
        if (done)
            done(result);
    };
    if (e.control == ControlType::globalFileToggle && isGlobal(section)) {
        ensureReady([self, e, on, finish](const StartupToggleResult& ready) {
            if (!self)
                return;
            // A helper that is not ready ends the request through finish, so the entry does not
            // stay busy and its switch returns to the earlier position.
            if (!ready.ok) {
                finish(ready);
                return;
            }
            if (on)
                self->restoreGlobalItem(e, finish);
            else
                self->archiveGlobalItem(e, finish);
        });
        return;
    }
    // Copied here so that the worker does not read the member from another thread. The result is
    // posted back to the main thread because finish changes members and emits signals.
    const QString home = baseHome_;
    platform::workPool()->start([self, e, on, section, home, finish] {
        const StartupToggleResult result = setEnabled(on, e, section, home);
        platform::MainThread::post(self, [finish, result] { finish(result); });
    });
}

void StartupItemsVM::finishSwitch(StartupSection section, const QUuid& id, bool requested, bool previous,
                                  const StartupToggleResult& result) {
    pending_.remove(id);
    // Only the error for a missing authentication agent becomes a notice. Any other outcome,
    // success included, clears an earlier one, and the signal is sent just when the text changes.
    const QString notice = !result.ok && result.error == PrivilegedHelperXPC::noAuthenticationAgent() ? *result.error
                                                                                                      : QString();
    if (notice != switchNotice_) {
        switchNotice_ = notice;
        emit switchNoticeChanged();
    }
    emit busyChanged();
    updateEntryState(section, id, result.ok ? requested : previous);
}

// If a new scan has replaced the entries meanwhile, the id no longer matches and nothing is
// changed or signalled; the fresh scan already holds the state it found.
void StartupItemsVM::updateEntryState(StartupSection section, const QUuid& id, bool isLoaded) {
    auto it = entries_.find(section);
    if (it == entries_.end())
        return;
    for (StartupEntry& listed : *it) {
        if (listed.id == id) {
            listed.isLoaded = isLoaded;
            emit entriesChanged();
            return;
        }
    }
}
