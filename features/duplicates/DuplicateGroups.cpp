#include "features/duplicates/DuplicateGroups.h"

#include "platform/PathResolver.h"
#include "platform/SafeFile.h"
#include "ui/Helpers.h"

#include <QFile>

#include <algorithm>

namespace {

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

// The distant past of a file or group without a date.
const QDateTime& distantPast() {
    static const QDateTime past = QDateTime::fromSecsSinceEpoch(-62135596800LL, Qt::UTC);
    return past;
}

QDateTime dateOf(const DupNode& file) { return file.mtime ? *file.mtime : distantPast(); }

QDateTime newestDate(const DupGroup& g) {
    std::optional<QDateTime> newest;
    for (const DupNode& f : g.files)
        if (f.mtime && (!newest || *f.mtime > *newest))
            newest = *f.mtime;
    return newest.value_or(distantPast());
}

QString nameOf(const DupNode& file) { return QFile::decodeName(file.name()); }

QString firstName(const DupGroup& g) { return g.files.empty() ? QString() : nameOf(g.files.front()); }

const QCollator& collator() {
    thread_local const QCollator c = sortNameCollator();
    return c;
}

}  // namespace

std::optional<QString> duplicateGroupKey(const DupNode& file) {
    if (!file.fullHash || file.fullHash->isEmpty())
        return std::nullopt;
    return QString::number(file.size) + QStringLiteral("-F:") + QString::fromLatin1(file.fullHash->toBase64());
}

QByteArray comparablePath(const QByteArray& path) {
    if (path.isEmpty())
        return path;
    return platform::Paths::normalized(path);
}

void sortGroupsByTotalDescending(std::vector<DupGroup>& groups) {
    std::stable_sort(groups.begin(), groups.end(),
                     [](const DupGroup& a, const DupGroup& b) { return a.totalBytes > b.totalBytes; });
}

void sortPathsLongestFirst(QStringList& paths) {
    std::stable_sort(paths.begin(), paths.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

bool isIgnoredPath(const QByteArray& path, const QList<QByteArray>& entries) {
    for (const QByteArray& entry : entries) {
        if (entry.isEmpty())
            continue;
        if (path == entry)
            return true;
        // "/" and "/a/" already end in the separator: no second one.
        if (entry.endsWith('/') ? path.startsWith(entry)
                                : (path.size() > entry.size() && path.startsWith(entry) && path[entry.size()] == '/'))
            return true;
    }
    return false;
}

std::optional<BuiltGroups> buildDuplicateGroups(const std::vector<TWScanService::Group>& raw,
                                                const QStringList& ignoreList, const std::atomic<bool>* cancel,
                                                bool withLookups) {
    if (cancelled(cancel))
        return std::nullopt;
    QStringList sortedEntries;
    for (const QString& e : ignoreList) {
        if (e.startsWith(QLatin1Char('/')))
            sortedEntries << QFile::decodeName(comparablePath(QFile::encodeName(e)));
    }
    sortPathsLongestFirst(sortedEntries);
    QList<QByteArray> entries;
    for (const QString& e : sortedEntries)
        entries << QFile::encodeName(e);

    BuiltGroups out;
    // Copies share their folders: each folder is resolved once for the pass.
    platform::PathResolver resolver;
    auto comparableOf = [&out, &resolver](const QByteArray& path) -> const QByteArray& {
        auto it = out.comparable.find(path);
        if (it == out.comparable.end())
            it = out.comparable.insert(path, path.isEmpty() ? path : resolver.normalized(path));
        return *it;
    };

    // Files of every kept raw group, bucketed by their own key in the order
    // keys are first met.
    QHash<QString, qsizetype> indexOfKey;
    std::vector<std::vector<DupNode>> lists;
    std::vector<QString> keys;
    for (const TWScanService::Group& group : raw) {
        if (cancelled(cancel))
            return std::nullopt;
        std::vector<const DupNode*> kept;
        for (const DupNode& f : group) {
            // With no ignore entry nothing needs the file's comparable path yet.
            if (!f.isDir && (entries.isEmpty() || !isIgnoredPath(comparableOf(f.path), entries)))
                kept.push_back(&f);
        }
        if (kept.size() < 2)
            continue;
        for (const DupNode* f : kept) {
            const std::optional<QString> key = duplicateGroupKey(*f);
            if (!key)
                continue;  // unconfirmed content is never offered as a copy
            auto it = indexOfKey.constFind(*key);
            if (it == indexOfKey.cend()) {
                it = indexOfKey.insert(*key, qsizetype(lists.size()));
                lists.emplace_back();
                keys.push_back(*key);
            }
            lists[size_t(*it)].push_back(*f);
        }
    }
    if (cancelled(cancel))
        return std::nullopt;

    for (size_t i = 0; i < lists.size(); ++i) {
        if (cancelled(cancel))
            return std::nullopt;
        DupGroup g;
        g.key = keys[i];
        QSet<QByteArray> seen;
        for (DupNode& f : lists[i]) {
            if (seen.contains(f.path))
                continue;
            seen.insert(f.path);
            g.totalBytes += f.size;
            g.files.push_back(std::move(f));
        }
        if (g.files.size() >= 2)
            out.groups.push_back(std::move(g));
    }
    sortGroupsByTotalDescending(out.groups);
    if (cancelled(cancel))
        return std::nullopt;
    // Only the files that are shown need their comparable path and folds.
    QHash<QByteArray, QByteArray> shown;
    for (const DupGroup& g : out.groups)
        for (const DupNode& f : g.files) {
            if (withLookups)
                shown.insert(f.path, comparableOf(f.path));
            else if (!entries.isEmpty())
                shown.insert(f.path, out.comparable.value(f.path));
            if (withLookups)
                out.folded.insert(f.path, foldedFile(f));
        }
    out.comparable = std::move(shown);
    return out;
}

std::optional<DuplicateFileLookups> duplicateFileLookups(const std::vector<QByteArray>& paths, bool withComparable,
                                                         const std::atomic<bool>* cancel) {
    DuplicateFileLookups out;
    platform::PathResolver resolver;
    out.folded.reserve(qsizetype(paths.size()));
    if (withComparable)
        out.comparable.reserve(qsizetype(paths.size()));
    for (const QByteArray& path : paths) {
        if (cancelled(cancel))
            return std::nullopt;
        if (withComparable && !out.comparable.contains(path))
            out.comparable.insert(path, path.isEmpty() ? path : resolver.normalized(path));
        if (!out.folded.contains(path)) {
            DupNode node;
            node.path = path;
            out.folded.insert(path, foldedFile(node));
        }
    }
    return out;
}

bool groupSortsBefore(const DupGroup& a, const DupGroup& b, SortKey key, bool ascending) {
    switch (key) {
    case SortKey::name: {
        const int order = collator().compare(firstName(a), firstName(b));
        return ascending ? order < 0 : order > 0;
    }
    case SortKey::size: return ascending ? a.totalBytes < b.totalBytes : a.totalBytes > b.totalBytes;
    case SortKey::date: {
        const QDateTime da = newestDate(a), db = newestDate(b);
        return ascending ? da < db : da > db;
    }
    }
    return false;
}

bool fileSortsBefore(const DupNode& a, const DupNode& b, SortKey key, bool ascending) {
    switch (key) {
    case SortKey::name: {
        const int order = collator().compare(nameOf(a), nameOf(b));
        return ascending ? order < 0 : order > 0;
    }
    case SortKey::size: return ascending ? a.size < b.size : a.size > b.size;
    case SortKey::date: {
        const QDateTime da = dateOf(a), db = dateOf(b);
        return ascending ? da < db : da > db;
    }
    }
    return false;
}

std::vector<DupNode> sortedFiles(const std::vector<DupNode>& files, SortKey key, bool ascending) {
    std::vector<DupNode> out = files;
    std::stable_sort(out.begin(), out.end(),
                     [&](const DupNode& a, const DupNode& b) { return fileSortsBefore(a, b, key, ascending); });
    return out;
}

FoldedFile foldedFile(const DupNode& file) {
    return {searchFolded(nameOf(file)), searchFolded(QFile::decodeName(file.path))};
}

std::vector<DupGroup> visibleDuplicateGroups(const std::vector<DupGroup>& groups, const QString& query,
                                             SortKey key, bool ascending, const FoldCache* cache) {
    const QString folded = searchFolded(query.trimmed());
    std::vector<DupGroup> out;
    if (folded.isEmpty()) {
        out = groups;
    } else {
        for (const DupGroup& g : groups) {
            const bool hit = std::any_of(g.files.begin(), g.files.end(), [&](const DupNode& f) {
                const auto it = cache ? cache->constFind(f.path) : FoldCache::const_iterator();
                const FoldedFile ff = cache && it != cache->cend() ? *it : foldedFile(f);
                return ff.name.contains(folded) || ff.path.contains(folded);
            });
            if (hit)
                out.push_back(g);
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [&](const DupGroup& a, const DupGroup& b) { return groupSortsBefore(a, b, key, ascending); });
    return out;
}

QList<DeletionSheetViewModel::DeletionItemInit> deletionItemsFromNodes(const QSet<DupNode>& nodes) {
    std::vector<const DupNode*> ordered;
    ordered.reserve(size_t(nodes.size()));
    for (const DupNode& n : nodes)
        ordered.push_back(&n);
    std::sort(ordered.begin(), ordered.end(), [](const DupNode* a, const DupNode* b) { return a->path < b->path; });
    QList<DeletionSheetViewModel::DeletionItemInit> items;
    items.reserve(qsizetype(ordered.size()));
    for (const DupNode* n : ordered) {
        // A copy is removed only while it is still the file whose contents
        // matched: one edited or saved anew since holds data of its own.
        ItemRemoval::Seen seen;
        if (n->dev && n->inode)
            seen.identity = std::pair<quint64, quint64>(static_cast<quint64>(*n->dev), static_cast<quint64>(*n->inode));
        seen.size = n->size;
        if (n->mtime)
            seen.mtimeSeconds = n->mtime->toSecsSinceEpoch();
        items.append({FileURL::fromPath(n->path), nameOf(*n), QFile::decodeName(n->path), n->size, seen});
    }
    return items;
}

QSet<DupNode> excludeDeletedNodes(const QSet<DupNode>& nodes, const QSet<QByteArray>& deleted,
                                  const QHash<QByteArray, QByteArray>& comparable) {
    QSet<DupNode> out;
    for (const DupNode& n : nodes) {
        const auto it = comparable.constFind(n.path);
        const QByteArray p = it != comparable.cend() ? *it : comparablePath(n.path);
        if (!deleted.contains(p))
            out.insert(n);
    }
    return out;
}

std::vector<DupGroup> groupsWithoutFiles(const std::vector<DupGroup>& groups, const QSet<QByteArray>& paths,
                                         const QHash<QByteArray, QByteArray>& comparable) {
    std::vector<DupGroup> next;
    next.reserve(groups.size());
    for (const DupGroup& g : groups) {
        DupGroup kept{g.key, 0, {}};
        for (const DupNode& f : g.files) {
            if (paths.contains(f.path))
                continue;
            const auto it = comparable.constFind(f.path);
            if (paths.contains(it != comparable.cend() ? *it : comparablePath(f.path)))
                continue;
            kept.totalBytes += f.size;
            kept.files.push_back(f);
        }
        if (kept.files.size() >= 2)
            next.push_back(std::move(kept));
    }
    sortGroupsByTotalDescending(next);
    return next;
}

AfterDeletion withoutRemovedFiles(const std::vector<DupGroup>& groups, const QSet<DupNode>& marks,
                                  const QHash<QByteArray, QByteArray>& comparable, const QList<QByteArray>& removed) {
    QSet<QByteArray> deleted;
    for (const QByteArray& u : removed) {
        deleted.insert(u);
        // A path the groups hold was resolved when they were built.
        const auto known = comparable.constFind(u);
        deleted.insert(known != comparable.cend() ? *known : comparablePath(u));
    }
    AfterDeletion out;
    for (const DupNode& n : marks)
        if (!deleted.contains(n.path))
            out.marks.insert(n);
    out.marks = excludeDeletedNodes(out.marks, deleted, comparable);
    out.groups = groupsWithoutFiles(groups, deleted, comparable);
    return out;
}
