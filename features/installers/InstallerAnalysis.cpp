/*
 * Turns scanned files into installer items, marks those that may not be needed with their reasons,
 * and returns them sorted by name. analyzeInstallers first filters and parses the files, then
 * looks for installed apps, older versions and duplicate copies. The later steps refer to items by
 * index, so the vector must neither grow nor change order until the final step moves the items
 * out. seriesOrder and duplicateOrder put the item to keep first, and everything after it is
 * marked. A cancelled run returns an empty list, just as a run without candidates does.
 */
#include "features/installers/InstallerAnalysis.h"

#include "features/installers/InstallerProbes.h"
#include "modules/VersionCompare.h"
#include "platform/FileFacts.h"
#include "platform/PathResolver.h"
#include "platform/SafeFile.h"
#include "ui/SortKey.h"

#include <QCollator>
#include <QHash>

#include <algorithm>

namespace installers {

namespace {

// The reference belongs to the calling thread and must not be handed to another. Each thread takes
// the default locale at its first call and keeps it.
const QCollator& threadCollator() {
    // A collator is not shared between threads; each keeps its own.
    thread_local const QCollator collator = sortNameCollator(QLocale());
    return collator;
}

// The distant past for missing dates.
qint64 dateKey(const InstallerItem& item) {
    // The smallest number makes an undated file older than any dated one, and two undated files
    // equal.
    const std::optional<QDateTime> d = item.effectiveDate();
    return d && d->isValid() ? d->toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
}

QByteArray lastComponent(const QByteArray& path) {
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.mid(slash + 1);
}

}  // namespace

qint64 duplicateKeySize(const QByteArray& path) {
    const std::optional<platform::FileFacts> facts = platform::FileFacts::read(path);
    // A file whose facts or size cannot be read counts as 0.
    return facts ? facts->logicalSize.value_or(0) : 0;
}

// Gives exactly -1, 0 or 1. Names are case-folded first, as in nameSortKey, so that both ways of
// comparing agree.
int compareNames(const QString& a, const QString& b) {
    const int c = threadCollator().compare(a.toCaseFolded(), b.toCaseFolded());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

QCollatorSortKey nameSortKey(const QString& name) { return threadCollator().sortKey(name.toCaseFolded()); }

bool seriesOrder(const InstallerItem& a, const InstallerItem& b) {
    if (a.parsedVersion && b.parsedVersion) {
        const int c = compareVersions(*a.parsedVersion, *b.parsedVersion);
        if (c != 0)
            return c > 0;
        return compareNames(a.name, b.name) > 0;
    }
    if (a.parsedVersion || b.parsedVersion)
        return bool(a.parsedVersion);
    const qint64 da = dateKey(a), db = dateKey(b);
    if (da == db)
        return compareNames(a.name, b.name) > 0;
    return da > db;
}

// Newest first. Equal dates count as equal, so the stable sort leaves such copies in scan order
// and the first one scanned is kept.
bool duplicateOrder(const InstallerItem& a, const InstallerItem& b) { return dateKey(a) > dateKey(b); }

std::vector<InstallerItem> analyzeInstallers(const InstallerAnalysisInput& input, const std::function<bool()>& cancelled) {
    auto stop = [&] { return cancelled && cancelled(); };
    // An empty function in the input selects the default one.
    const auto sizeOf = input.fileSize ? input.fileSize : &duplicateKeySize;
    const auto contentMatches = input.contentMatches ? input.contentMatches : &installerContentMatches;
    // One resolver for the pass: each folder's real path is read once, where
    // resolving every path on its own reads each of its components again.
    platform::PathResolver resolver;
    const std::function<QByteArray(const QByteArray&)> resolve =
        input.resolvePath ? input.resolvePath : [&resolver](const QByteArray& p) { return resolver.normalized(p); };

    // 1-3. Candidates and their items, in scan order.
    std::vector<InstallerItem> items;
    // The tests on the name come before the content check and the path resolution, so most of the
    // work is spent only on files that may be installers.
    for (const InstallerScanNode& node : input.nodes) {
        if (node.isDir)
            continue;
        const QByteArray nameBytes = lastComponent(node.path);
        const QString name = QFile::decodeName(nameBytes);
        const QString ext = lowerExtensionOf(name);
        if (!isInstallerExtension(ext))
            continue;
        const InstallerKind kind = installerKindForExtension(ext);
        if (kind == InstallerKind::archive && !looksLikeInstallerName(name))
            continue;
        // A name that text cannot hold would reach the deletion as another path.
        if (QFile::encodeName(QFile::decodeName(node.path)) != node.path)
            continue;
        if (!contentMatches(node.path, ext))
            continue;
        // attachedImagePaths must hold paths in the form resolve returns, or an attached image
        // would not be recognised here.
        const QByteArray resolved = resolve(node.path);
        if (kind == InstallerKind::diskImage && input.attachedImagePaths.contains(resolved))
            continue;
        InstallerItem item;
        item.id = QUuid::createUuid();
        item.url = node.path;
        item.resolvedPath = resolved;
        item.name = name;
        item.kind = kind;
        item.ext = ext;
        // Every negative size becomes -1. The duplicate step does not use this field; it asks
        // sizeOf.
        item.size = node.size < 0 ? -1 : node.size;
        item.modifiedAt = node.mtime;
        item.identity = node.identity;
        item.normName = normalizeInstallerName(name);
        item.parsedVersion = firstVersionIn(name);
        items.push_back(std::move(item));
    }
    if (stop())
        return {};

    // 4. Already installed. An empty key stands for no product at all.
    if (!input.installedAppNames.isEmpty())
        for (InstallerItem& item : items)
            if (!item.normName.isEmpty() && input.installedAppNames.contains(item.normName))
                item.reasons.insert(NotNeededReason::installedAppPresent);

    // 5. Older versions: every member of a series but its newest.
    QHash<QPair<QString, int>, std::vector<int>> series;
    // The kind is part of the key, so a disk image and an archive of one product do not count as
    // versions of each other.
    for (int i = 0; i < int(items.size()); ++i)
        if (!items[i].normName.isEmpty())
            series[{items[i].normName, int(items[i].kind)}].push_back(i);
    std::vector<int> older;
    for (auto it = series.begin(); it != series.end(); ++it) {
        std::vector<int>& group = it.value();
        if (group.size() < 2)
            continue;
        std::stable_sort(group.begin(), group.end(),
                         [&](int a, int b) { return seriesOrder(items[a], items[b]); });
        // The sort has put the newest first: of versions 1.0, 3.0 and 2.0, only 3.0 escapes the
        // list. The hash's own order does not matter, as the result only adds reasons.
        older.insert(older.end(), group.begin() + 1, group.end());
    }
    if (stop())
        return {};

    // 6. Duplicate copies: same name (letter case ignored) and size in one
    // folder. Only names that occur twice in a folder need a size.
    QHash<QByteArray, std::vector<int>> folders;
    for (int i = 0; i < int(items.size()); ++i)
        folders[items[i].parentPath()].push_back(i);
    std::vector<int> duplicates;
    for (auto it = folders.cbegin(); it != folders.cend(); ++it) {
        const std::vector<int>& folder = it.value();
        if (folder.size() < 2)
            continue;
        QHash<QString, std::vector<int>> byName;
        // Setup.deb and setup.deb can lie in one folder on a case-sensitive file system; they meet
        // here under one key.
        for (int i : folder)
            byName[items[i].name.toLower()].push_back(i);
        for (auto nameIt = byName.cbegin(); nameIt != byName.cend(); ++nameIt) {
            if (nameIt.value().size() < 2)
                continue;
            QHash<qint64, std::vector<int>> bySize;
            // Keeps the sizes in the order they were first seen, which a QHash does not. Sizes 10,
            // 20, 10 give the order 10, 20, and only the group of 10 has two members to compare.
            std::vector<qint64> order;
            for (int i : nameIt.value()) {
                const qint64 size = sizeOf(items[i].url);
                if (!bySize.contains(size))
                    order.push_back(size);
                bySize[size].push_back(i);
            }
            for (qint64 size : order) {
                std::vector<int>& group = bySize[size];
                if (group.size() < 2)
                    continue;
                std::stable_sort(group.begin(), group.end(),
                                 [&](int a, int b) { return duplicateOrder(items[a], items[b]); });
                duplicates.insert(duplicates.end(), group.begin() + 1, group.end());
            }
        }
        if (stop())
            return {};
    }

    // 7. Reasons.
    for (int i : older)
        items[i].reasons.insert(NotNeededReason::olderDuplicate);
    // An item may be in both lists and then carries both reasons.
    for (int i : duplicates)
        items[i].reasons.insert(NotNeededReason::exactDuplicate);

    // 8. By name, stable.
    std::vector<QCollatorSortKey> keys;
    // Each sort key is made once per item, so the sort compares ready keys instead of collating
    // the names at every step.
    keys.reserve(items.size());
    for (const InstallerItem& item : items)
        keys.push_back(nameSortKey(item.name));
    std::vector<int> order(items.size());
    for (int i = 0; i < int(order.size()); ++i)
        order[i] = i;
    // Sorting indices leaves keys and items in place, so keys[a] still belongs to items[a]. Equal
    // names keep their scan order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return keys[a].compare(keys[b]) < 0; });
    std::vector<InstallerItem> sorted;
    sorted.reserve(items.size());
    // Each index occurs once, so no item is moved twice; items holds only moved-from values
    // afterwards.
    for (int i : order)
        sorted.push_back(std::move(items[i]));
    return sorted;
}

}  // namespace installers
