/*
 * Turns the raw groups of a scan into the duplicate groups to show, and derives new lists from
 * those for search, sorting, ignoring and deletion. buildDuplicateGroups filters out ignored
 * files, buckets the rest by size and full hash, drops repeated paths and groups of one, and
 * orders what is left by total bytes. Along the way it can fill tables keyed by path (comparable
 * paths, folded names) that later functions take as caches, computing an entry themselves where a
 * table lacks it. Building a group list and looking up paths both poll a cancel flag and return
 * nullopt once it is set, so a partial result is never handed out.
 */
#include "features/duplicates/DuplicateGroups.h"

#include "modules/IgnoreLists.h"
#include "platform/PathResolver.h"
#include "platform/SafeFile.h"
#include "ui/Helpers.h"
#include "ui/results/GroupOrder.h"

#include <QFile>

#include <algorithm>

namespace {

// A null flag means the work cannot be cancelled. Relaxed order is enough because only the flag
// itself is read: a set flag just ends the work at the next check.
bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(std::memory_order_relaxed); }

QString nameOf(const DupNode& file) { return QFile::decodeName(file.name()); }

}  // namespace

// The text is the size, "-F:" and the hash in Base64: size 2048 with hash bytes 01 02 03 gives
// "2048-F:AQID". A missing or empty hash gives nullopt, so a caller must either check or know that
// the file has a hash.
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

// Files are ordered inside each group first, because the second sort compares groups by their
// first path. Groups {b, d} and {c, a} end as {a, c}, {b, d}.
void putRawGroupsInPathOrder(std::vector<TWScanService::Group>& raw) {
    const auto byPath = [](const TWScanService::Node& a, const TWScanService::Node& b) { return a.path < b.path; };
    for (TWScanService::Group& group : raw)
        std::stable_sort(group.begin(), group.end(), byPath);
    std::stable_sort(raw.begin(), raw.end(), [](const TWScanService::Group& a, const TWScanService::Group& b) {
        // An empty group has no front to read. It goes after the others, and two empty groups
        // count as equal, which keeps the ordering valid for the sort.
        if (a.empty() || b.empty())
            return !a.empty() && b.empty();
        return a.front().path < b.front().path;
    });
}

// Stable, so groups with equal totals keep the order they came in; after a build that is the order
// in which their contents were first met.
void sortGroupsByTotalDescending(std::vector<DupGroup>& groups) {
    std::stable_sort(groups.begin(), groups.end(),
                     [](const DupGroup& a, const DupGroup& b) { return a.totalBytes > b.totalBytes; });
}

// A nested path is longer than the folder that holds it, so "/a/b/c" comes before "/a/b".
void sortPathsLongestFirst(QStringList& paths) {
    std::stable_sort(paths.begin(), paths.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

namespace {

// What makes two files copies: their size and full hash. Compared as bytes,
// so no key text is made for each file, only one for each group.
struct ContentKey {
    qint64 size = 0;
    QByteArray fullHash;
    bool operator==(const ContentKey&) const = default;
};

// QHash finds this by argument-dependent lookup. It must mix no field that operator== leaves out,
// or equal keys could land in different buckets.
size_t qHash(const ContentKey& k, size_t seed = 0) { return qHashMulti(seed, k.size, k.fullHash); }

// Uses the same hash test as duplicateGroupKey; the two must stay in step, because the build
// dereferences that function's result for files that got a key here.
std::optional<ContentKey> contentKeyOf(const DupNode& file) {
    if (!file.fullHash || file.fullHash->isEmpty())
        return std::nullopt;
    return ContentKey{file.size, *file.fullHash};
}

// Keeps the first file of each path, in order. Groups are small: a linear
// look back is cheaper than a set until they are not.
void dropRepeatedPaths(std::vector<DupNode>& files) {
    constexpr size_t linearUpTo = 16;
    if (files.size() <= linearUpTo) {
        // Both the count of files kept and the next slot to write: the slots before it hold
        // distinct paths. For a, b, a, c it goes 1, 2, 2, 3, c moves to slot 2 and the tail is
        // erased.
        size_t kept = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            const bool seen = std::any_of(files.begin(), files.begin() + qsizetype(kept),
                                          [&](const DupNode& f) { return f.path == files[i].path; });
            if (seen)
                continue;
            // Skips moving a file onto itself, which could leave its members empty.
            if (kept != i)
                files[kept] = std::move(files[i]);
            ++kept;
        }
        files.erase(files.begin() + qsizetype(kept), files.end());
        return;
    }
    QSet<QByteArray> seen;
    seen.reserve(qsizetype(files.size()));
    // The set is captured by reference so that any copies the algorithm makes of the predicate
    // share it.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&seen](const DupNode& f) {
                                   if (seen.contains(f.path))
                                       return true;
                                   seen.insert(f.path);
                                   return false;
                               }),
                files.end());
}

}  // namespace

// Runs on finished groups and records only files with some use, so a path absent from inUse had
// none found. The device and inode are passed on only when both are known.
void markFilesInUse(BuiltGroups& built, const platform::FilesInUse& reading) {
    for (const DupGroup& g : built.groups)
        for (const DupNode& f : g.files) {
            std::optional<std::pair<quint64, quint64>> identity;
            if (f.dev && f.inode)
                identity.emplace(static_cast<quint64>(*f.dev), static_cast<quint64>(*f.inode));
            if (const auto use = reading.useOfListed(f.path, f.size, identity); use != platform::FilesInUse::Use::none)
                built.inUse.insert(f.path, use);
        }
}

std::optional<BuiltGroups> buildDuplicateGroups(const std::vector<TWScanService::Group>& raw,
                                                const QStringList& ignoreList, const std::atomic<bool>* cancel,
                                                bool withLookups) {
    // The explicit copy selects the rvalue overload, which empties its argument; passing raw
    // itself would call this function again without end.
    return buildDuplicateGroups(std::vector<TWScanService::Group>(raw), ignoreList, cancel, withLookups);
}

// Consumes raw: its files are moved into the result, and after a cancelled run it may be partly
// emptied. withLookups decides whether the comparable and folded tables are filled for the files
// shown.
std::optional<BuiltGroups> buildDuplicateGroups(std::vector<TWScanService::Group>&& raw,
                                                const QStringList& ignoreList, const std::atomic<bool>* cancel,
                                                bool withLookups) {
    if (cancelled(cancel))
        return std::nullopt;
    QStringList sortedEntries;
    for (const QString& e : ignoreList) {
        // Entries that are not absolute paths are skipped. The others are normalized as file paths
        // are, so that both sides of the later comparison have the same form.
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
    // Computes each path once and keeps it in out.comparable. The reference points into that hash,
    // so it must be used before the next insert.
    auto comparableOf = [&out, &resolver](const QByteArray& path) -> const QByteArray& {
        auto it = out.comparable.find(path);
        if (it == out.comparable.end())
            it = out.comparable.insert(path, path.isEmpty() ? path : resolver.normalized(path));
        return *it;
    };

    // Files of every kept raw group, bucketed by their contents in the order
    // the contents are first met. The nodes are moved, never copied: on a
    // worker's fresh heap every new page costs a fault. A raw group that is
    // one new bucket whole (the usual case) becomes it as it is.
    QHash<ContentKey, size_t> indexOfKey;
    indexOfKey.reserve(qsizetype(raw.size()));
    std::vector<DupGroup>& groups = out.groups;
    groups.reserve(raw.size());
    // Runs parallel to the current group: keys[i] belongs to group[i], and is nullopt for a file
    // that is left out or has no hash.
    std::vector<std::optional<ContentKey>> keys;
    for (TWScanService::Group& group : raw) {
        if (cancelled(cancel))
            return std::nullopt;
        keys.clear();
        size_t kept = 0;
        for (const DupNode& f : group) {
            // With no ignore entry nothing needs the file's comparable path yet.
            const bool keep = !f.isDir && (entries.isEmpty() || !ignorelists::coversPath(entries, comparableOf(f.path)));
            keys.push_back(keep ? contentKeyOf(f) : std::nullopt);
            kept += keep ? 1 : 0;
        }
        // Counts files without a hash too; those fall out in the loop below. A raw group left with
        // one file is dropped here, before its contents can join a bucket.
        if (kept < 2)
            continue;
        // At this point kept is at least 2, so keys has a front. If the contents already have a
        // bucket, the group can't be taken whole and its files must be appended to that bucket
        // instead.
        const bool whole = kept == group.size() && keys.front() && !indexOfKey.contains(*keys.front()) &&
                           std::all_of(keys.begin(), keys.end(), [&](const auto& k) { return k == keys.front(); });
        if (whole) {
            // The index is taken before the push, so it names the new group. Indexes stay right if
            // the vector reallocates, but not after the erase and sort below, where the map is no
            // longer used.
            indexOfKey.insert(*keys.front(), groups.size());
            groups.push_back({QString(), 0, std::move(group)});
            continue;
        }
        // Unconfirmed content (no key) is never offered as a copy.
        for (size_t i = 0; i < group.size(); ++i) {
            if (!keys[i])
                continue;
            auto it = indexOfKey.constFind(*keys[i]);
            if (it == indexOfKey.cend()) {
                it = indexOfKey.insert(*keys[i], groups.size());
                groups.emplace_back();
            }
            groups[*it].files.push_back(std::move(group[i]));
        }
    }
    raw.clear();
    if (cancelled(cancel))
        return std::nullopt;

    for (DupGroup& g : groups) {
        // Must come before the sum, or a path listed twice would count twice: /a, /a, /b of 100
        // bytes each make two files and 200 bytes.
        dropRepeatedPaths(g.files);
        for (const DupNode& f : g.files)
            g.totalBytes += f.size;
        if (g.files.size() >= 2)
            g.key = *duplicateGroupKey(g.files.front());
    }
    // Repeated paths are gone by now, so a bucket that held one path twice is dropped as well.
    groups.erase(std::remove_if(groups.begin(), groups.end(), [](const DupGroup& g) { return g.files.size() < 2; }),
                 groups.end());
    sortGroupsByTotalDescending(groups);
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
    // Replaces the working table, which may also hold ignored files and files of dropped groups.
    // Without lookups and without ignore entries it ends up empty.
    out.comparable = std::move(shown);
    return out;
}

// Makes the same tables as a build with lookups, but from paths alone; a repeated path is worked
// out once.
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
            // A node with just a path will do, since foldedFile reads nothing but the name and the
            // path.
            DupNode node;
            node.path = path;
            out.folded.insert(path, foldedFile(node));
        }
    }
    return out;
}

bool groupSortsBefore(const DupGroup& a, const DupGroup& b, SortKey key, bool ascending) {
    return grouprows::groupSortsBefore(
        a, b, key, ascending, [](const DupGroup& g) -> const std::vector<DupNode>& { return g.files; },
        [](const DupGroup& g) { return g.totalBytes; });
}

bool fileSortsBefore(const DupNode& a, const DupNode& b, SortKey key, bool ascending) {
    return grouprows::fileSortsBefore(a, b, key, ascending);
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

// The stored groups are already in descending order of total bytes, so this asks for exactly that
// sort and no query. A query of spaces trims to nothing and counts as none.
bool showsGroupsAsStored(const QString& query, SortKey key, bool ascending) {
    return key == SortKey::size && !ascending && searchFolded(query.trimmed()).isEmpty();
}

// One matching file keeps its whole group: the query " img " is trimmed and finds /p/img1.jpg, and
// its copy /q/other.jpg stays listed with it.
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
                // cache is tested first because without one the iterator is default-constructed
                // and must not be compared.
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

// A QSet has no fixed order, so the items are sorted by path to make the list repeatable. The
// pointers refer into nodes and save copying them for the sort.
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

// Looks up comparable paths only, so deleted must hold paths in that form.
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
            // The path as listed is tried first, which spares a normalization when it already
            // matches.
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
    // Removing files changes totals and so the order: three files of 100 bytes lead two of 120,
    // but with one removed it is 200 against 240.
    sortGroupsByTotalDescending(next);
    return next;
}

// Each removed path is entered both as given and in comparable form, so a file matches under
// either. Marks and groups go through the same two tests, so no mark is left on a file that was
// taken out as removed.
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
