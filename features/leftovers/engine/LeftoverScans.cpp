/*
 * Finds what removed applications left on disk, in two ways. The global scan lists the entries of
 * given root folders and reports those whose names point to an application missing from an
 * InstalledIndex. The targeted scan starts from known uninstalled applications, lets
 * ResidueCollector look for their files and drops duplicates. collectInstalledApplications finds
 * the bundles on disk, and InstalledIndex::build prepares identifiers for lookup, so the index
 * must be complete before a global scan uses it. Loose name matches count as installed, which
 * leaves a doubtful entry unreported. Cancelling ends either scan with the items found so far.
 */
#include "features/leftovers/engine/LeftoverScans.h"
#include "platform/ConsoleLog.h"

#include "features/leftovers/engine/LeftoverCandidate.h"
#include "features/leftovers/engine/LeftoverRules.h"
#include "catalog/InstalledApps.h"
#include "catalog/PendingUninstallStore.h"
#include "modules/OwnFiles.h"
#include "platform/BundleFacts.h"
#include "platform/DirectoryWalk.h"
#include "platform/FileFacts.h"
#include "platform/PathResolver.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"

#include <QDebug>
#include <QFile>

#include <sys/stat.h>

namespace {

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

}  // namespace

// --- installed applications -----------------------------------------------------

std::vector<InstalledApplication> collectInstalledApplications(const QString& home, const platform::CancelToken& cancel) {
    // A cancelled run returns a partial list. The caller has to look at the token before taking an
    // application's absence from it as proof that it is gone.
    std::vector<InstalledApplication> apps;
    QStringList roots{platform::Roots::system(QStringLiteral("/Applications")),
                      platform::Roots::system(QStringLiteral("/System/Applications"))};
    // With an empty home the path would come out as "/Applications", which is no folder of the
    // user's.
    if (!home.isEmpty())
        roots << home + QStringLiteral("/Applications");
    // Device and inode of each bundle met so far, shared by the roots, so a bundle reachable by
    // two paths is listed once.
    QSet<QPair<quint64, quint64>> seen;
    platform::DirectoryWalk::Options options;
    options.cancel = cancel;
    for (const QString& root : roots) {
        if (cancel.isCancelled())
            break;
        platform::DirectoryWalk::walk(encoded(root), options, [&](const platform::DirectoryWalk::Entry& entry) {
            using Step = platform::DirectoryWalk::Step;
            // Other entries are descended into, so a bundle in a subfolder such as
            // "Applications/Tools/X.app" is found too.
            if (platform::FileFacts::lowerExtension(entry.name) != "app")
                return Step::descend;
            // A bundle is opened, never walked into, whether or not it opens.
            struct stat st {};
            // stat follows links, so a link to a bundle gets the bundle's own identity and the two
            // count as one. When it fails, as for a link to nothing, the entry's listed device and
            // inode stand in.
            const bool known = ::stat(entry.path.constData(), &st) == 0;
            const QPair<quint64, quint64> id(known ? st.st_dev : entry.facts.device, known ? st.st_ino : entry.facts.inode);
            if (seen.contains(id))
                return Step::skip;
            // Recorded before the bundle is read, so one that can't be read isn't tried again
            // through another path.
            seen.insert(id);
            const auto facts = platform::BundleFacts::read(entry.path);
            if (facts)
                apps.push_back({facts->bundleIdentifier(), appDisplayName(facts, entry.path), entry.path});
            return cancel.isCancelled() ? Step::stop : Step::skip;
        });
    }
    return apps;
}

InstalledIndex InstalledIndex::build(const QSet<QString>& declared) {
    InstalledIndex index;
    for (const QString& id : declared) {
        if (!id.isEmpty())
            index.identifiers.insert(id);
    }
    // The order matters: name tokens are taken before our own identifiers join the set. Otherwise
    // words from our identifiers would make unrelated names look installed. The lower-cased copy
    // comes last and so includes ours.
    index.nameTokens = installedNameTokens(index.identifiers);
    for (const QString& own : ownfiles::ownBundleIdentifiers())
        index.identifiers.insert(own);
    for (const QString& id : std::as_const(index.identifiers))
        index.lowerIdentifiers.insert(id.toLower());
    return index;
}

// Breaks identifiers into lower-case words for loose matching. "com.acme.tool" gives "acme",
// "tool" and "acmetool"; the joined pair catches names written without a separator.
QSet<QString> installedNameTokens(const QSet<QString>& identifiers) {
    QSet<QString> tokens;
    for (const QString& id : identifiers) {
        QStringList parts = id.toLower().split(QLatin1Char('.'), Qt::SkipEmptyParts);
        // Nearly every token holds "com", so keeping it would make almost anything match.
        parts.removeAll(QStringLiteral("com"));
        for (qsizetype i = 0; i < parts.size(); ++i) {
            // Short pieces would match by chance. From "io.ab.x" no single part is long enough,
            // the pair "ioab" with its 4 characters is kept, and "abx" with 3 is dropped.
            if (parts.at(i).size() > 2)
                tokens.insert(parts.at(i));
            if (i + 1 < parts.size()) {
                const QString pair = parts.at(i) + parts.at(i + 1);
                if (pair.size() > 3)
                    tokens.insert(pair);
            }
        }
    }
    return tokens;
}

// A token anywhere inside the name is enough: with "acme" in the index, "Acme Helper" counts as
// installed. An index without tokens matches no name.
bool isInstalledName(const QString& name, const InstalledIndex& index) {
    const QString lower = name.toLower();
    for (const QString& token : index.nameTokens) {
        if (lower.contains(token))
            return true;
    }
    return false;
}

// Tries the cheapest and strictest test first: the whole identifier, then its vendor and product
// words, then a shared beginning. The first hit answers true, and false means that the three tests
// found nothing.
bool isInstalledBundleToken(const QString& token, const InstalledIndex& index) {
    const QString lower = token.toLower();
    if (lower.contains(QLatin1String("kingsoft"))) {
        // This block writes trace output and has no effect on the answer. The list is sorted
        // because a set has no stable order.
        qCDebug(twTrace).noquote() << QStringLiteral("⚠️ [Leftovers Debug] Kingsoft-related bundleID detected = ") + token;
        QStringList all = index.identifiers.values();
        all.sort();
        qCDebug(twTrace).noquote() << QStringLiteral("   Installed bundle list = ") + all.join(QStringLiteral(", "));
    }
    if (index.lowerIdentifiers.contains(lower))
        return true;

    const QStringList parts = lower.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    qsizetype com = -1;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts.at(i).startsWith(QLatin1String("com"))) {
            com = i;
            break;
        }
    }
    if (com >= 0) {
        // The two parts after the first "com" part are compared, so "com.acme.tool" is judged by
        // "acme" and "tool". One matching part is enough: another product of an installed vendor
        // hides the entry.
        for (const QString& part : parts.mid(com + 1, 2)) {
            if (index.nameTokens.contains(part))
                return true;
            // Containment counts in both directions: with the token "acme" installed, the parts
            // "acmecorp" and "acm" both match. The exact lookup above spares this loop in the
            // common case.
            for (const QString& t : index.nameTokens) {
                if (t.contains(part) || part.contains(t))
                    return true;
            }
        }
    }
    // A plain text comparison that takes no notice of full stops, so "com.acme.tool" also matches
    // "com.acme.toolbox". It matters for our own identifiers, which have no name tokens and would
    // otherwise match as a whole alone.
    for (const QString& id : index.lowerIdentifiers) {
        if (lower.startsWith(id) || id.startsWith(lower))
            return true;
    }
    return false;
}

// --- global scan ------------------------------------------------------------------

QList<LeftoverScanRoot> leftoverScanRoots(const QString& home) {
    // The table's order is the order of the scan's results and of the folders named by
    // leftoverPlacesText. Each row holds the folder, the reason shown for its items and the
    // domain; the last row's kind makes the scan judge names as Flatpak identifiers.
    const QString lib = home + QStringLiteral("/Library/");
    auto sys = [](const char* path) { return platform::Roots::system(QString::fromLatin1(path)); };
    return {
        {lib + QStringLiteral("Containers"), QStringLiteral("Container"), QStringLiteral("user")},
        {lib + QStringLiteral("Group Containers"), QStringLiteral("App Group"), QStringLiteral("user")},
        {lib + QStringLiteral("Application Support"), QStringLiteral("App Support"), QStringLiteral("user")},
        {lib + QStringLiteral("Preferences"), QStringLiteral("Preferences"), QStringLiteral("user")},
        {lib + QStringLiteral("Saved Application State"), QStringLiteral("Saved State"), QStringLiteral("user")},
        {lib + QStringLiteral("Caches"), QStringLiteral("Cache"), QStringLiteral("user")},
        {lib + QStringLiteral("LaunchAgents"), QStringLiteral("LaunchAgent"), QStringLiteral("user")},
        {sys("/Library/Application Support"), QStringLiteral("System App Support"), QStringLiteral("system")},
        {sys("/Library/LaunchAgents"), QStringLiteral("LaunchAgent"), QStringLiteral("system")},
        {sys("/Library/LaunchDaemons"), QStringLiteral("LaunchDaemon"), QStringLiteral("system")},
        {sys("/Library/Logs"), QStringLiteral("Logs"), QStringLiteral("system")},
        {home + QStringLiteral("/.var/app"), QStringLiteral("Flatpak Data"), QStringLiteral("user"),
         LeftoverScanRoot::Kind::flatpakData},
    };
}

QList<LeftoverScanRoot> leftoverScanRoots(const QString& home, const FlatpakInstallations& flatpak) {
    QList<LeftoverScanRoot> roots = leftoverScanRoots(home);
    // An installation that is away can't be asked what it holds, so data of an application still
    // installed there could pass for a leftover. The whole data folder is left out then.
    if (!flatpak.away.isEmpty())
        roots.removeIf([](const LeftoverScanRoot& r) { return r.kind == LeftoverScanRoot::Kind::flatpakData; });
    return roots;
}

// Builds the text from the same table the scan uses, so a folder added there shows up here too. A
// home root that isn't Flatpak data has to lie below "~/Library/", because that prefix is cut off
// by length.
QString leftoverPlacesText(const QString& home) {
    QStringList homeLibrary, systemLibrary, flatpak;
    const QString ownLibrary = home + QStringLiteral("/Library/");
    for (const LeftoverScanRoot& root : leftoverScanRoots(home)) {
        if (root.kind == LeftoverScanRoot::Kind::flatpakData)
            flatpak << QStringLiteral("~") + root.path.mid(home.size());
        else if (root.domain == QStringLiteral("system"))
            systemLibrary << root.path.mid(root.path.lastIndexOf(QStringLiteral("/Library/")) + 9);
        else
            homeLibrary << root.path.mid(ownLibrary.size());
    }
    // Joins names as "A, B and C"; a single name stays as it is and an empty list gives an empty
    // text.
    const auto list = [](const QStringList& names) {
        if (names.size() < 2)
            return names.join(QString());
        return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
    };
    // A word joiner after each "/" keeps a folder's name on one line.
    return QStringLiteral("This page looks for what removed applications left in ~/\u2060Library (%1), in "
                          "/\u2060Library (%2) "
                          "and, for removed Flatpak apps, in %3. Settings and data that programs keep in ~/\u2060.config, "
                          "~/\u2060.local/\u2060share and ~/\u2060.cache are not read: nothing there says which program wrote them, "
                          "or whether it is still installed.")
        .arg(list(homeLibrary), list(systemLibrary), list(flatpak));
}

namespace {

// An ignored path hides itself and everything below it.
bool isIgnored(const QByteArray& path, const QList<QByteArray>& ignored) {
    for (const QByteArray& p : ignored) {
        // Once equality is ruled out, a path that starts with p is longer than p, which keeps the
        // index below in range.
        if (path == p)
            return true;
        // The match must end at a component: "/a/b" hides "/a/b/c" but not "/a/bc". An ignored
        // path that ends in a slash, such as "/", already ends at one.
        if (path.startsWith(p) && (p.endsWith('/') || path.at(p.size()) == '/'))
            return true;
    }
    return false;
}

}  // namespace

QList<LeftoverItem> scanLeftoverRoots(const QList<LeftoverScanRoot>& roots, const InstalledIndex& installed,
                                      const QStringList& ignoreList, const GlobalScanHooks& hooks) {
    QList<QByteArray> ignored;
    for (const QString& entry : ignoreList) {
        // Entries that aren't absolute paths are dropped. The rest are normalized because they are
        // compared with normalized entry paths.
        if (entry.startsWith(QLatin1Char('/')))
            ignored << platform::Paths::normalized(encoded(entry));
    }
    const LeftoverRuleManager& rules = LeftoverRuleManager::shared();
    const QString home = platform::Roots::home();
    const QString systemRoot = platform::Roots::systemRoot();
    QList<LeftoverItem> items;
    qint64 count = 0;
    // Entries of one folder share its resolved path: each folder is resolved
    // once per scan, each entry by its listed type.
    platform::PathResolver resolver;
    for (const LeftoverScanRoot& root : roots) {
        if (hooks.cancel.isCancelled())
            break;
        const QString domain = root.domain.toLower();
        for (const platform::DirectoryWalk::Entry& entry : platform::DirectoryWalk::list(encoded(root.path), true)) {
            if (hooks.cancel.isCancelled())
                break;
            // Counts entries as they are listed, before the filters and across the roots, so
            // progress moves on even when nothing is reported.
            ++count;
            if (hooks.entryListed)
                hooks.entryListed(QFile::decodeName(entry.path), count);
            QByteArray resolved;
            // Resolving is put off when there is nothing to ignore, so entries rejected further
            // down cost no lookup. A path resolved here is used again for the item.
            if (!ignored.isEmpty()) {
                resolved = resolver.normalized(entry.path, entry.facts.isSymlink());
                if (isIgnored(resolved, ignored))
                    continue;
            }
            const FileURL url = FileURL::fromPath(entry.path);
            // The allow list and the check for our own files come before the name is judged, so
            // neither kind of entry is reported even if its name looks like that of a removed
            // application.
            if (anyLeftoverRuleMatches(rules.whitelist(), url, domain))
                continue;
            if (ownfiles::isOwnFile(entry.path, home, systemRoot))
                continue;
            const bool flatpak = root.kind == LeftoverScanRoot::Kind::flatpakData;
            const LeftoverCandidate candidate = leftoverCandidate(QFile::decodeName(entry.name));
            bool report = false;
            if (flatpak) {
                const QString id = QFile::decodeName(entry.name);
                // The identifier is compared whole, apart from letter case. An installed
                // "com.acme.Other" therefore doesn't hide the data of "com.acme.Tool", as the
                // looser token test would.
                report = platform::Paths::survivesText(entry.name) && isFlatpakIdentifier(id) &&
                         !installed.lowerIdentifiers.contains(id.toLower()) && !ownfiles::isOwnIdentifier(id);
            } else if (candidate.token && candidate.token->startsWith(QLatin1String("com.apple.")))
                report = anyLeftoverRuleMatches(rules.blacklist(), url, domain);
            else if (candidate.token)
                report = !isInstalledBundleToken(*candidate.token, installed);
            else if (!rules.blacklist().isEmpty())  // an empty block list reports no name alone
                report = !isInstalledName(candidate.name, installed) &&
                         anyLeftoverRuleMatches(rules.blacklist(), url, domain);
            if (!report)
                continue;
            // Gone meanwhile, or a link to nothing: nothing to clean.
            struct stat st {};
            // stat follows a link and so tests its target, while the read below describes the
            // entry itself. Both have to succeed.
            if (::stat(entry.path.constData(), &st) != 0)
                continue;
            // Sizes are read without following links: a link is sized as a link.
            const auto facts = platform::FileFacts::read(entry.path);
            if (!facts)
                continue;
            LeftoverItem item;
            item.id = QUuid::createUuid();
            item.url = url;
            if (flatpak && facts->isSymlink())
                // The link is the item: its path never turns into its target's.
                item.resolvedPath = platform::Paths::appending(resolver.normalized(encoded(root.path)), entry.name);
            else
                item.resolvedPath = resolved.isEmpty() ? resolver.normalized(entry.path, facts->isSymlink()) : resolved;
            // A folder gets 0 here as a placeholder for a size measured later, and a file without
            // a known allocated size gets 0 as well.
            item.size = facts->isDirectory() ? 0 : facts->allocatedSize.value_or(0);
            // Comes from the same read as the size, so for a link it identifies the link and not
            // its target.
            item.identity = platform::FileIdentity(facts->device, facts->inode);
            item.reason = root.reason;
            item.domain = root.domain;
            items.append(item);
        }
    }
    return items;
}

// --- targeted scan ----------------------------------------------------------------

QString targetApplicationName(const QString& name) {
    // "Tool.app" and "Tool.APP" both become "Tool"; the 4 characters chopped are the length of
    // ".app".
    if (name.endsWith(QLatin1String(".app"), Qt::CaseInsensitive))
        return name.chopped(4);
    return name;
}

QList<LeftoverItem> runTargetedLeftoverScan(const QList<PendingUninstallItem>& targets, const ResidueRules& rules,
                                            const std::vector<ResidueSibling>& installed,
                                            const TargetedScanHooks& hooks, const FlatpakInstallations& flatpak) {
    QList<LeftoverItem> items;
    items.reserve(512);
    // Shared by the targets: when two of them lead to the same path, the earlier one keeps it and
    // the later adds nothing.
    QSet<QByteArray> seen;  // normalized paths already listed
    platform::PathResolver resolver;  // each folder resolved once per scan
    // The slash at the end keeps a sibling such as "/Library2" from counting as part of the system
    // Library.
    const QByteArray systemLibrary = encoded(platform::Roots::system(QStringLiteral("/Library"))) + '/';
    ResidueCollectOptions options;
    options.installed = installed;
    options.cancel = hooks.cancel;
    // An application that is still installed (another copy, a reinstall, or
    // one of ours) has no leftovers: what its rules find is its live data.
    QSet<QString> installedIDs;
    // Names go through normalizeNameKey here and again at the lookup below; both sides must use
    // the same form or an installed application would be missed.
    QSet<QString> installedNames;
    for (const ResidueSibling& app : installed) {
        if (!app.bundleID.trimmed().isEmpty())
            installedIDs.insert(app.bundleID.trimmed().toLower());
        if (!app.name.trimmed().isEmpty())
            installedNames.insert(normalizeNameKey(app.name));
    }
    for (const QString& own : ownfiles::ownBundleIdentifiers())
        installedIDs.insert(own.toLower());
    QSet<QString> installedFlatpaks;
    for (const QString& id : flatpak.identifiers)
        installedFlatpaks.insert(id.toLower());
    int counter = 0;
    for (const PendingUninstallItem& target : targets) {
        if (hooks.cancel.isCancelled())
            break;
        // Starts at 1 and includes targets skipped below as still installed, as the hook runs
        // before that check.
        ++counter;
        const QString name = targetApplicationName(target.name);
        if (hooks.applicationBegun)
            hooks.applicationBegun(name, counter);
        // A recorded, non-empty trash path takes precedence over the reference path.
        const QString appPath = target.trashPath && !target.trashPath->isEmpty() ? *target.trashPath : target.referencePath;
        const QString bundleID = target.bundleID.value_or(QString()).trimmed();
        // The name decides just for a target without an identifier. A removed "com.acme.tool"
        // called "Tool" is thus still searched for when a different application named "Tool" is
        // installed.
        if (bundleID.isEmpty() ? installedNames.contains(normalizeNameKey(name))
                               : installedIDs.contains(bundleID.toLower()) || ownfiles::isOwnIdentifier(bundleID))
            continue;
        std::vector<UninstallRelatedFile> files =
            ResidueCollector::collect(bundleID, name, encoded(appPath), rules, ResidueScanMode::deep, options);
        // A Flatpak application keeps everything it wrote in "~/.var/app/<id>",
        // which uninstalling it leaves behind; another installation may still
        // hold it, and one that is away may.
        if (isFlatpakIdentifier(bundleID) && flatpak.away.isEmpty() &&
            !installedFlatpaks.contains(bundleID.toLower())) {
            const QByteArray data = encoded(platform::Roots::home() + QStringLiteral("/.var/app/") + bundleID);
            // A plain file at this place is passed over: the data is expected as a folder or as a
            // link.
            if (const auto facts = platform::FileFacts::read(data); facts && (facts->isDirectory() || facts->isSymlink())) {
                UninstallRelatedFile file;
                file.id = QUuid::createUuid();
                file.url = data;
                file.size = facts->isDirectory() ? 0 : facts->allocatedSize.value_or(0);  // a folder is measured later
                file.reason = QStringLiteral("Flatpak Data");
                file.identity = platform::FileIdentity(facts->device, facts->inode);
                // The link is the item: its path never turns into its target's.
                file.resolvedPath = facts->isSymlink()
                                        ? platform::Paths::appending(resolver.normalized(encoded(platform::Roots::home() +
                                                                                                QStringLiteral("/.var/app"))),
                                                                     encoded(bundleID))
                                        : resolver.normalized(data);
                // Joins the collector's files, so the duplicate check below covers it if the
                // collector found the same folder.
                files.push_back(file);
            }
        }
        for (const UninstallRelatedFile& file : files) {
            // The collector's resolved path is used when it has one. The comparison needs resolved
            // paths, since one file can be reached under two spellings.
            const QByteArray normalized =
                file.resolvedPath.isEmpty() ? resolver.normalized(file.url) : file.resolvedPath;
            if (seen.contains(normalized))
                continue;
            seen.insert(normalized);
            LeftoverItem item;
            item.id = QUuid::createUuid();
            item.url = FileURL::fromPath(file.url);
            item.resolvedPath = normalized;
            item.size = file.size;
            item.identity = file.identity;
            item.reason = file.reason;
            // Judged by the path as found, not the resolved one: "/Library/Logs/x" is "system",
            // while a path in the home Library is "user" even if a link there leads elsewhere.
            item.domain = file.url.startsWith(systemLibrary) ? QStringLiteral("system") : QStringLiteral("user");
            items.append(item);
        }
    }
    return items;
}
