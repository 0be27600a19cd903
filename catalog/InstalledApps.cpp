/*
 * Finds application bundles under the application folders and turns each into a filled-in list
 * item. enumerateInstalledApps walks the roots, drops ignored and already seen bundles, and calls
 * makeAppItem for the rest; that reads the bundle's facts and derives name, vendor, dates, store
 * and icon through the smaller functions here. The set of seen bundles is shared by all roots of
 * one call, so the order of the roots decides which path a bundle is listed under. Cancelling ends
 * the walk early and still returns the items made so far, sorted.
 */
#include "catalog/InstalledApps.h"
#include "modules/IgnoreLists.h"

#include "platform/DirectoryWalk.h"
#include "platform/FileFacts.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "scan/DirectoryAccessManager.h"
#include "ui/SortKey.h"

#include <QFile>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <sys/stat.h>

QString rawValue(UninstallStoreKind kind) {
    return kind == UninstallStoreKind::appStore ? QStringLiteral("appStore") : QStringLiteral("other");
}

// Reads back what rawValue writes. The match is exact, case included; other text gives no value,
// so the caller decides on a default.
std::optional<UninstallStoreKind> uninstallStoreKindFromRawValue(const QString& raw) {
    if (raw == QLatin1String("appStore"))
        return UninstallStoreKind::appStore;
    if (raw == QLatin1String("other"))
        return UninstallStoreKind::other;
    return std::nullopt;
}

QString UninstallAppItem::path() const {
    return QFile::decodeName(url);
}

std::optional<QDateTime> UninstallAppItem::activityDate() const {
    if (lastOpenedAt)
        return lastOpenedAt;
    if (modifiedAt)
        return modifiedAt;
    return createdAt;
}

QString title(UninstallLeftNode node) {
    switch (node) {
    case UninstallLeftNode::all: return QStringLiteral("All Applications");
    case UninstallLeftNode::allUnused: return QStringLiteral("Rarely Used");
    case UninstallLeftNode::allUnsupported: return QStringLiteral("Unsupported");
    case UninstallLeftNode::allSelected: return QStringLiteral("Selected");
    case UninstallLeftNode::stores: return QStringLiteral("By store");
    case UninstallLeftNode::storesAppStore: return QStringLiteral("App Store");
    case UninstallLeftNode::storesOther: return QStringLiteral("Other");
    case UninstallLeftNode::vendors: return QStringLiteral("By vendor");
    case UninstallLeftNode::vendorApple: return QStringLiteral("Apple");
    case UninstallLeftNode::vendorAdobe: return QStringLiteral("Adobe");
    case UninstallLeftNode::vendorGoogle: return QStringLiteral("Google");
    case UninstallLeftNode::vendorMicrosoft: return QStringLiteral("Microsoft");
    case UninstallLeftNode::vendorQuelvo: return QStringLiteral("Quelvo");
    case UninstallLeftNode::vendorOther: return QStringLiteral("Other");
    }
    return {};
}

std::optional<QDateTime> UninstallerCore::lastUsedDate(const QByteArray& bundlePath,
                                                      const std::optional<platform::BundleFacts>& facts) {
    if (facts) {
        if (const auto exec = facts->executablePath()) {
            struct stat st {};
            // lstat does not follow a link, so an executable that is a symbolic link fails the
            // regular file test and the bundle's own dates are used. Seconds and nanoseconds are
            // joined into milliseconds: 12 s and 345678901 ns give 12345.
            if (::lstat(exec->constData(), &st) == 0 && S_ISREG(st.st_mode))
                return QDateTime::fromMSecsSinceEpoch(
                    static_cast<qint64>(st.st_atim.tv_sec) * 1000 + st.st_atim.tv_nsec / 1000000, Qt::UTC);
        }
    }
    const auto bundle = platform::FileFacts::read(bundlePath, /*followLinks=*/true);
    if (!bundle)
        return std::nullopt;
    const auto modified = platform::dateFromMs(bundle->modifiedMs);
    const auto born = platform::dateFromMs(bundle->birthMs);
    if (modified && born)
        return std::max(*modified, *born);
    // At most one of the two dates is present here; with neither, the result is empty.
    return modified ? modified : born;
}

bool UninstallerCore::isUnused(const std::optional<QDateTime>& activity, const QDateTime& now) {
    if (!activity)
        return true;
    // 7776000 seconds are 90 days of 86400. Activity exactly that old still counts as used.
    return *activity < now.addSecs(-kUnusedSeconds);
}

QString appDisplayName(const std::optional<platform::BundleFacts>& bundle, const QByteArray& url) {
    if (bundle) {
        // The key is the outer loop, so an unlocalized display name wins over a localized
        // CFBundleName.
        for (const QString& key : {QStringLiteral("CFBundleDisplayName"), QStringLiteral("CFBundleName")}) {
            for (const QVariantMap* dict : {&bundle->localizedInfoDictionary(), &bundle->infoDictionary()}) {
                const QVariant v = dict->value(key);
                if (v.typeId() == QMetaType::QString && !v.toString().isEmpty())
                    return v.toString();
            }
        }
    }
    QByteArray base = url;
    // Trailing slashes go first, or the last component would be empty: "/Applications/Foo.app/"
    // gives "Foo.app", then "Foo". The size test leaves a lone "/" alone.
    while (base.size() > 1 && base.endsWith('/'))
        base.chop(1);
    QByteArray name = base.mid(base.lastIndexOf('/') + 1);
    const qsizetype dot = name.lastIndexOf('.');
    // A dot in first place starts a hidden name, not an extension, so it is kept. Only the last
    // extension goes: "A.b.app" becomes "A.b".
    if (dot > 0)
        name.truncate(dot);
    return QFile::decodeName(name);
}

namespace {
// The words of `text` (runs of letters and digits) that, run together, read
// `part` without regard to case: the text from the first to the last of them.
QString writtenAs(const QString& part, const QString& text) {
    struct Word {
        qsizetype start, end;
    };
    // Words are kept as positions rather than text, so that a match can be cut from the original
    // with its spaces and punctuation.
    QList<Word> words;
    for (qsizetype i = 0; i < text.size();) {
        if (!text.at(i).isLetterOrNumber()) {
            ++i;
            continue;
        }
        const qsizetype start = i;
        while (i < text.size() && text.at(i).isLetterOrNumber())
            ++i;
        words.append({start, i});
    }
    for (qsizetype first = 0; first < words.size(); ++first) {
        QString joined;
        // Tries runs of up to four words from each start and gives up once the joined text is
        // longer than the part. For "acmetools" in "Acme-Tools Inc.", "Acme" is too short,
        // "AcmeTools" matches, and "Acme-Tools" is returned, hyphen included.
        for (qsizetype last = first; last < words.size() && last < first + 4; ++last) {
            joined += text.mid(words[last].start, words[last].end - words[last].start);
            if (joined.size() > part.size())
                break;
            if (joined.compare(part, Qt::CaseInsensitive) == 0)
                return text.mid(words[first].start, words[last].end - words[first].start);
        }
    }
    return QString();
}
}  // namespace

QString vendorForBundleID(const QString& bundleID, const QStringList& writings) {
    static const std::pair<const char*, const char*> prefixes[] = {
        {"com.apple.", "Apple"}, {"com.adobe.", "Adobe"}, {"com.google.", "Google"}, {"com.microsoft.", "Microsoft"}};
    // These prefixes are matched with case, unlike in vendorKeyForBundleID, and end in a dot so
    // that "com.applepie.x" is not taken for Apple.
    for (const auto& [prefix, vendor] : prefixes) {
        if (bundleID.startsWith(QLatin1String(prefix)))
            return QString::fromLatin1(vendor);
    }
    if (bundleID.contains(QLatin1String("quelvo")))
        return QStringLiteral("Quelvo");
    // Dropping empty parts guarantees that the part chosen below has a first character. An empty
    // identifier, as an unreadable bundle has, leaves no parts and gives "Other".
    const QStringList parts = bundleID.split(QLatin1Char('.'), Qt::SkipEmptyParts);
    if (parts.size() < 2)
        return QStringLiteral("Other");
    const QString part = parts.at(parts.size() - 2);
    // The first text with a match wins, so the order of the writings is their priority.
    for (const QString& text : writings)
        if (const QString written = writtenAs(part, text); !written.isEmpty())
            return written;
    // "com.acme.tool" gives "acme", shown as "Acme"; a part with capitals of its own, such as
    // "AcmeSoft", stays as it is.
    if (part == part.toLower() && part.at(0).isLetter())
        return part.at(0).toUpper() + part.mid(1);
    return part;
}

QString vendorKeyForBundleID(const QString& bundleID) {
    // Lower-casing first makes the key independent of the identifier's case. The result comes from
    // a fixed set of names, whereas the display text can be any vendor.
    const QString id = bundleID.toLower();
    static const std::pair<const char*, const char*> prefixes[] = {{"com.apple.", "Apple"},
                                                                   {"com.adobe.", "Adobe"},
                                                                   {"com.google.", "Google"},
                                                                   {"com.microsoft.", "Microsoft"},
                                                                   {"com.quelvo.", "Quelvo"}};
    for (const auto& [prefix, vendor] : prefixes) {
        if (id.startsWith(QLatin1String(prefix)))
            return QString::fromLatin1(vendor);
    }
    return id.contains(QLatin1String("quelvo")) ? QStringLiteral("Quelvo") : QStringLiteral("Other");
}

UninstallAppItem makeAppItem(const QByteArray& bundlePath, const InstalledAppsOptions& options) {
    // Facts may be missing. The item is made all the same, with the file name as its name, an
    // empty identifier and "Other" as vendor, so an unreadable bundle still appears in the list.
    const auto facts = platform::BundleFacts::read(bundlePath);
    UninstallAppItem item;
    item.id = QUuid::createUuid();
    item.url = bundlePath;
    item.name = appDisplayName(facts, bundlePath);
    item.bundleID = facts ? facts->bundleIdentifier() : QString();
    item.version = QStringLiteral("—");
    if (facts) {
        const QVariant version = facts->object(QStringLiteral("CFBundleShortVersionString"));
        if (version.typeId() == QMetaType::QString)
            item.version = version.toString();
    }
    QStringList writings{item.name};
    if (facts) {
        for (const char* key : {"CFBundleName", "NSHumanReadableCopyright"}) {
            const QVariant v = facts->object(QString::fromLatin1(key));
            if (v.typeId() == QMetaType::QString)
                writings << v.toString();
        }
    }
    item.vendor = vendorForBundleID(item.bundleID, writings);
    if (const auto dates = platform::FileFacts::read(bundlePath, /*followLinks=*/true)) {
        item.createdAt = platform::dateFromMs(dates->birthMs);
        item.modifiedAt = platform::dateFromMs(dates->modifiedMs);
    }
    // Must be set before isUnused is worked out below, since activityDate looks at this field
    // first and then at the two dates above.
    item.lastOpenedAt = UninstallerCore::lastUsedDate(bundlePath, facts);
    struct stat st {};
    // Only the presence of the entry counts; its content is not read.
    item.store = ::lstat((bundlePath + "/Contents/_MASReceipt").constData(), &st) == 0 ? UninstallStoreKind::appStore
                                                                                       : UninstallStoreKind::other;
    // The moment comes from the options, so all items of one enumeration are measured against the
    // same instant.
    item.isUnused = UninstallerCore::isUnused(item.activityDate(), options.now);
    if (facts) {
        if (const auto icon = facts->iconFilePath())
            item.icon = platform::BundleFacts::decodeIcon(*icon, options.iconEdge);
    }
    item.resolvedPath = platform::Paths::normalized(bundlePath);
    return item;
}

void sortAppsByName(std::vector<UninstallAppItem>& apps, bool ascending) {
    const QCollator collator = sortNameCollator();
    std::stable_sort(apps.begin(), apps.end(), [&](const UninstallAppItem& a, const UninstallAppItem& b) {
        const int order = collator.compare(a.name, b.name);
        return ascending ? order < 0 : order > 0;
    });
}

std::vector<UninstallAppItem> enumerateInstalledApps(const InstalledAppsOptions& options) {
    std::vector<UninstallAppItem> apps;
    QStringList roots{platform::Roots::system(QStringLiteral("/Applications")),
                      platform::Roots::system(QStringLiteral("/System/Applications")),
                      platform::Roots::system(QStringLiteral("/Applications/Utilities"))};
    const auto home = DirectoryAccessManager::shared().ensureAccess(platform::Roots::home());
    if (home.granted && home.url && !home.url->isEmpty())
        roots << *home.url + QStringLiteral("/Applications");
    // The closing slash keeps the prefix test to entries inside the folder; a sibling such as
    // "/System/Applications Old" does not match.
    const QByteArray systemApps =
        QFile::encodeName(platform::Roots::system(QStringLiteral("/System/Applications"))) + '/';

    QSet<QPair<quint64, quint64>> seen;  // (device, inode): one item per bundle
    platform::DirectoryWalk::Options walkOptions;
    walkOptions.cancel = options.cancel;
    for (const QString& root : roots) {
        if (options.cancel.isCancelled())
            break;
        platform::DirectoryWalk::walk(QFile::encodeName(root), walkOptions, [&](const platform::DirectoryWalk::Entry& entry) {
            // Anything without the extension is descended into, which is how bundles in suite
            // folders are found. The branches below skip or stop, so a bundle's inside is not
            // walked.
            if (platform::FileFacts::lowerExtension(entry.name) != "app")
                return platform::DirectoryWalk::Step::descend;
            if (options.ignoreSystemApps && options.ignoreSystemApps() && entry.path.startsWith(systemApps))
                return platform::DirectoryWalk::Step::skip;
            // Ignored entries leave before they are recorded as seen, so a bundle ignored under
            // one path can still be listed through another.
            if (ignorelists::isPathIgnored(options.ignoredPaths, QFile::decodeName(entry.path)))
                return platform::DirectoryWalk::Step::skip;
            struct stat st {};
            // stat follows links, so a link and its target share one key. If it fails, as for a
            // dangling link, the entry's own numbers serve. The Utilities folder shows the need:
            // the first root already reaches it, and its own walk then finds the same keys and
            // skips them.
            const bool known = ::stat(entry.path.constData(), &st) == 0;
            const QPair<quint64, quint64> key(known ? st.st_dev : entry.facts.device,
                                              known ? st.st_ino : entry.facts.inode);
            if (seen.contains(key))
                return platform::DirectoryWalk::Step::skip;
            seen.insert(key);
            if (options.progress)
                options.progress(entry.path);
            apps.push_back(makeAppItem(entry.path, options));
            // Taken from the entry, not from the stat result above: for a link the two differ, and
            // the identity has to name the object at this path.
            apps.back().identity = platform::FileIdentity(entry.facts.device, entry.facts.inode);
            // Stopping ends only this root's walk; the test at the top of the loop keeps the next
            // one from starting.
            return options.cancel.isCancelled() ? platform::DirectoryWalk::Step::stop : platform::DirectoryWalk::Step::skip;
        });
    }
    sortAppsByName(apps);
    return apps;
}
