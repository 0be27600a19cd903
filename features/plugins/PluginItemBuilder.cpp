/*
 * Turns one candidate path into a PluginItem with its kind, host application and system, user and
 * orphan marks. buildPluginItem drops keys already seen and passes the rest to makePluginItem,
 * which asks for the host first, because the system and orphan marks depend on it. Two paths
 * travel together: the listed url gives name, kind and host, while the resolved pathKey decides
 * duplicates, the user domain and the system prefix. Nothing here locks, so the caller must guard
 * the set and the list it passes in.
 */
#include "features/plugins/PluginItemBuilder.h"

#include "platform/BundleFacts.h"
#include "platform/FileFacts.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"

#include <QFile>
#include <QTimeZone>

namespace {

using platform::BundleFacts;
using platform::FileFacts;

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives an empty path. The root is
// its own parent, so a loop that climbs with this must test for "/" itself.
QByteArray parentOf(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {};
    if (slash == 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

QByteArray lastComponent(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

QList<QByteArray> components(const QByteArray& path) {
    QList<QByteArray> out;
    for (const QByteArray& c : path.split('/'))
        if (!c.isEmpty())
            out.append(c);
    return out;
}

bool isFolder(const QByteArray& path) {
    // Links are followed so that an application reached through a link still counts as installed.
    const auto facts = FileFacts::read(path, /*followLinks=*/true);
    return facts && facts->isDirectory();
}

// "CFBundleDisplayName", then "CFBundleName", texts only.
std::optional<QString> bundleName(const std::optional<BundleFacts>& bundle) {
    if (!bundle)
        return std::nullopt;
    for (const QString& key : {QStringLiteral("CFBundleDisplayName"), QStringLiteral("CFBundleName")}) {
        const QVariant v = bundle->object(key);
        // A missing key or a value of another type moves on to the next key; callers supply a file
        // or folder name when neither key fits.
        if (v.typeId() == QMetaType::QString)
            return v.toString();
    }
    return std::nullopt;
}

std::optional<QString> bundleIdentifier(const std::optional<BundleFacts>& bundle) {
    // An empty identifier is turned into no identifier, so callers have one case to test.
    if (!bundle || bundle->bundleIdentifier().isEmpty())
        return std::nullopt;
    return bundle->bundleIdentifier();
}

QString withoutExtension(const QByteArray& name) {
    const qsizetype dot = name.lastIndexOf('.');
    // A leading dot does not start an extension: ".plugin" stays whole, while "Foo.1.plugin"
    // becomes "Foo.1".
    return QFile::decodeName(dot > 0 ? name.left(dot) : name);
}

// Climbs from the parent, so the candidate is never its own host, and stops at the nearest .app.
// For /Applications/Foo.app/Contents/PlugIns/Bar.plugin it passes PlugIns and Contents and stops
// at Foo.app.
std::optional<HostResolution> enclosingBundle(const QByteArray& url) {
    QByteArray folder = parentOf(url);
    if (folder == "/")
        return std::nullopt;
    for (;;) {
        if (folder.isEmpty())
            return std::nullopt;
        if (FileFacts::lowerExtension(lastComponent(folder)) == "app")
            break;
        folder = parentOf(folder);
        if (folder == "/")
            return std::nullopt;
    }
    const auto facts = FileFacts::read(folder, /*followLinks=*/true);
    const auto bundle = BundleFacts::read(folder);
    HostResolution r;
    r.hostAppName = bundleName(bundle).value_or(withoutExtension(lastComponent(folder)));
    r.hostBundleID = bundleIdentifier(bundle);
    // If something exists under the name, hostURL is set even when it is not a folder;
    // makePluginItem tests that path again to decide on an orphan.
    if (facts) {
        r.hostURL = folder;
        r.hostMissing = !facts->isDirectory();
    } else {
        r.hostMissing = true;
    }
    return r;
}

std::optional<HostResolution> applicationSupportOwner(const QList<QByteArray>& parts, const PluginBuildEnv& env) {
    // The part must match exactly and have another part after it, which is taken as the owner's
    // name.
    const qsizetype at = parts.indexOf(QByteArrayLiteral("Application Support"));
    if (at < 0 || at + 1 >= parts.size())
        return std::nullopt;
    const QByteArray owner = parts.at(at + 1);
    QByteArray compact = owner;
    compact.replace(' ', QByteArray());
    for (const QByteArray& folder : env.applicationFolders) {
        // Both spellings are tried in one folder before the next folder. Owner "Foo Bar" looks for
        // "Foo Bar.app" and then "FooBar.app" in the first application folder, and only then in
        // the second.
        for (const QByteArray& variant : {owner, compact}) {
            const QByteArray candidate = folder + '/' + variant + ".app";
            if (!isFolder(candidate))
                continue;
            const auto bundle = BundleFacts::read(candidate);
            HostResolution r;
            r.hostURL = candidate;
            r.hostAppName = bundleName(bundle).value_or(QFile::decodeName(owner));
            r.hostBundleID = bundleIdentifier(bundle);
            return r;
        }
    }
    HostResolution r;
    r.hostAppName = QFile::decodeName(owner);
    // Missing is only a claim at this point; makePluginItem turns it into an orphan for items in
    // the user's domain alone.
    r.hostMissing = true;
    return r;
}

std::optional<HostResolution> sandboxContainer(const QList<QByteArray>& parts, const PluginBuildEnv& env) {
    const qsizetype at = parts.indexOf(QByteArrayLiteral("Containers"));
    if (at < 0 || at + 1 >= parts.size())
        return std::nullopt;
    const QString container = QFile::decodeName(parts.at(at + 1));
    const QStringList pieces = container.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    HostResolution r;
    r.hostBundleID = container;
    if (pieces.isEmpty())
        return r;
    // The last piece of the container name serves as the application name: "com.example.Viewer"
    // leads to "Viewer.app".
    const QString shortName = pieces.last();
    for (const QByteArray& folder : env.applicationFolders) {
        const QByteArray candidate = folder + '/' + QFile::encodeName(shortName) + ".app";
        if (!isFolder(candidate))
            continue;
        const auto bundle = BundleFacts::read(candidate);
        r.hostURL = candidate;
        r.hostAppName = bundleName(bundle).value_or(shortName);
        r.hostBundleID = bundleIdentifier(bundle);
        return r;
    }
    // Unlike applicationSupportOwner, this does not set hostMissing when no application is found,
    // and the container name stays as the host identifier.
    r.hostAppName = shortName;
    return r;
}

}  // namespace

PluginBuildEnv PluginBuildEnv::make(const QByteArray& home, std::function<bool()> isCancelled) {
    PluginBuildEnv env;
    env.home = home;
    // The home is resolved because it is compared with path keys that have their links resolved; a
    // raw home behind a link would not match them.
    env.resolvedHome = platform::Paths::normalized(home);
    env.isCancelled = std::move(isCancelled);
    env.applicationFolders = {QFile::encodeName(platform::Roots::system(QStringLiteral("/Applications"))),
                              QFile::encodeName(platform::Roots::system(QStringLiteral("/Applications/Utilities"))),
                              home + "/Applications"};
    env.systemPrefix = platform::Paths::normalized(QFile::encodeName(platform::Roots::system(QStringLiteral("/System"))));
    // The closing slash keeps the match at a folder border, so "/Systematic/x" does not count as
    // lying under "/System".
    if (!env.systemPrefix.endsWith('/'))
        env.systemPrefix += '/';
    return env;
}

bool isInUserDomain(const QByteArray& pathKey, const QByteArray& resolvedHome) {
    // An empty home would otherwise give the prefix "/" and claim every absolute path.
    if (resolvedHome.isEmpty())
        return false;
    if (pathKey == resolvedHome)
        return true;
    // The root as home holds everything.
    const QByteArray prefix = resolvedHome.endsWith('/') ? resolvedHome : resolvedHome + '/';
    return pathKey.startsWith(prefix);
}

// The order of the tests matters. A hint beats everything, an extension beats the path, and the
// container test precedes the one for Application Support because containers can hold a folder of
// that name.
PluginKind inferPluginKind(const QByteArray& url, std::optional<PluginKind> hint) {
    if (hint)
        return *hint;
    const QByteArray ext = FileFacts::lowerExtension(lastComponent(url));
    if (ext == "qlgenerator")
        return PluginKind::quickLook;
    if (ext == "mdimporter")
        return PluginKind::spotlight;
    if (ext == "prefpane")
        return PluginKind::preferencePane;
    if (url.contains("/Library/Containers/"))
        return PluginKind::sandboxPlugin;
    if (url.contains("Application Support"))
        return PluginKind::appSupport;
    if (url.contains("Audio/Plug-Ins"))
        return PluginKind::appSupport;
    return PluginKind::appPlugin;
}

HostResolution resolveHostApplication(const QByteArray& url, const PluginBuildEnv& env) {
    // An item built after a cancel simply has no host details; collectPlugins discards the list of
    // a cancelled scan.
    if (env.cancelled())
        return {};
    // An enclosing application is the closest evidence and wins. The container lookup is reached
    // only when applicationSupportOwner finds no owner part, as it answers even if no application
    // matches.
    if (auto r = enclosingBundle(url))
        return *r;
    const QList<QByteArray> parts = components(url);
    if (auto r = applicationSupportOwner(parts, env))
        return *r;
    if (auto r = sandboxContainer(parts, env))
        return *r;
    return {};
}

bool isSystemPlugin(const QByteArray& url, const std::optional<QString>& hostBundleID, const QByteArray& pathKey,
                    const PluginBuildEnv& env) {
    const QString apple = QStringLiteral("com.apple.");
    if (const auto own = bundleIdentifier(BundleFacts::read(url)); own && own->startsWith(apple))
        return true;
    // For a container without a found application this identifier is the container's name, so a
    // "com.apple." container marks its plug-ins as system too.
    if (hostBundleID && hostBundleID->startsWith(apple))
        return true;
    // The key has its links resolved, so a link placed elsewhere that leads into the system folder
    // counts as system.
    return pathKey.startsWith(env.systemPrefix);
}

PluginItem makePluginItem(const QByteArray& pathKey, const QByteArray& url, std::optional<PluginKind> hint,
                          const PluginBuildEnv& env) {
    PluginItem item;
    item.id = QUuid::createUuid();
    item.url = url;
    item.resolvedPath = pathKey;
    item.name = withoutExtension(lastComponent(url));
    const PluginKind kind = inferPluginKind(url, hint);
    item.isUserDomain = isInUserDomain(pathKey, env.resolvedHome);
    const HostResolution host = resolveHostApplication(url, env);
    item.hostAppName = host.hostAppName;
    item.hostBundleID = host.hostBundleID;
    item.isSystem = isSystemPlugin(url, host.hostBundleID, pathKey, env);
    // System items are never orphans. A known host path is tested on disk whatever the domain;
    // without one, a missing host counts only in the user's domain. So a bundle in Application
    // Support/Foo with no Foo.app is an orphan under the home but not under the system's Library.
    if (item.isSystem)
        item.isOrphan = false;
    else if (host.hostURL)
        item.isOrphan = !isFolder(*host.hostURL);
    else
        item.isOrphan = host.hostMissing && item.isUserDomain;
    // Orphan replaces the inferred kind, so the original kind is not kept in the item.
    item.kind = item.isOrphan ? PluginKind::orphan : kind;
    // If the facts cannot be read, the item is still returned, with date, identity and folder mark
    // left at their defaults.
    if (const auto facts = FileFacts::read(url)) {
        if (facts->modifiedMs)
            item.modifiedAt = QDateTime::fromMSecsSinceEpoch(*facts->modifiedMs, Qt::UTC);
        item.identity = platform::FileIdentity(facts->device, facts->inode);
        item.isFolder = facts->isDirectory();
    }
    item.size = -1;
    return item;
}

void buildPluginItem(QSet<QByteArray>& seenPaths, const QByteArray& pathKey, const QByteArray& url,
                     std::optional<PluginKind> hint, const PluginBuildEnv& env, std::optional<PluginItem>& built,
                     std::vector<PluginItem>& results) {
    // A duplicate leaves built untouched, so the caller must pass it in empty to tell a new item
    // from a repeated one. The first offer of a key wins, along with its url and hint.
    if (seenPaths.contains(pathKey))
        return;
    seenPaths.insert(pathKey);
    built = makePluginItem(pathKey, url, hint, env);
    results.push_back(*built);
}
