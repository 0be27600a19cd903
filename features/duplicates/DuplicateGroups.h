#pragma once

// The duplicate finder's groups: what the scan engine's candidate groups
// become before they are shown, and the orders and searches over them. Plain
// functions without widgets; buildGroups may run on a worker.

#include "deletion/DeletionSheetViewModel.h"
#include "platform/FilesInUse.h"
#include "scan/TWScanService.h"
#include "ui/SortKey.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <optional>
#include <vector>

using DupNode = TWScanService::Node;

// One set of files with identical contents: at least two files of one size,
// each path once. Its identity is its key.
struct DupGroup {
    QString key;
    qint64 totalBytes = 0;  // every copy counted
    std::vector<DupNode> files;

    bool operator==(const DupGroup& other) const = default;
};

// "<size>-F:<base64 of the full SHA-256>"; nothing for a file without a
// full hash (such a file never belongs to a group).
std::optional<QString> duplicateGroupKey(const DupNode& file);

// The path of a file as the ignore list and deletions compare it: made
// absolute, standardized, links resolved (a missing tail is kept).
QByteArray comparablePath(const QByteArray& path);

// The folded name and path of a file, as the search compares them.
struct FoldedFile {
    QString name;
    QString path;
};
using FoldCache = QHash<QByteArray, FoldedFile>;  // by file path
FoldedFile foldedFile(const DupNode& file);

// A built group list with what later look-ups need of every file in it,
// computed with the groups so that they touch no file system and fold no
// text again.
struct BuiltGroups {
    std::vector<DupGroup> groups;
    QHash<QByteArray, QByteArray> comparable;  // file path -> comparablePath
    FoldCache folded;
    // The files a person is still using, by path (markFilesInUse).
    QHash<QByteArray, platform::FilesInUse::Use> inUse;
};

// Notes the files of the groups that are a download in progress or that
// another process writes to, from one reading of /proc. For a worker.
void markFilesInUse(BuiltGroups& built, const platform::FilesInUse& reading);

// Turns the engine's candidate groups into shown groups: files matched by an
// ignore entry (the path itself or anything below it) leave their group; a
// group left with fewer than two files is dropped; every remaining file is
// grouped by its own size and full hash, so raw groups of equal contents
// merge and a file whose contents differ from its group's never joins it;
// files without a full hash are left out; a path listed twice counts once;
// groups of fewer than two files are dropped. Largest total first. Nothing
// when cancel is raised (read between groups).
// Without lookups, the comparable paths and folds are left out (comparable
// paths are still made when the ignore list needs them): a page publishes
// the groups first and adds them with duplicateFileLookups.
std::optional<BuiltGroups> buildDuplicateGroups(const std::vector<TWScanService::Group>& raw,
                                                const QStringList& ignoreList,
                                                const std::atomic<bool>* cancel = nullptr, bool withLookups = true);
// The same, moving the files out of raw (left empty).
std::optional<BuiltGroups> buildDuplicateGroups(std::vector<TWScanService::Group>&& raw,
                                                const QStringList& ignoreList,
                                                const std::atomic<bool>* cancel = nullptr, bool withLookups = true);

// Puts the files of each of the engine's groups in path order, and the groups
// in the order of their first paths. The engine hands both over in whatever
// order its threads and tables gave them; the shown groups follow it (a
// group's first file names it, equal totals keep their order), so without a
// fixed order one folder would show its copies otherwise at each scan.
void putRawGroupsInPathOrder(std::vector<TWScanService::Group>& raw);

// The comparable paths and folds of the files at these paths, as
// buildDuplicateGroups makes them; comparable paths only when asked.
// Nothing when cancel is raised.
struct DuplicateFileLookups {
    QHash<QByteArray, QByteArray> comparable;  // file path -> comparablePath
    FoldCache folded;
};
std::optional<DuplicateFileLookups> duplicateFileLookups(const std::vector<QByteArray>& paths, bool withComparable,
                                                         const std::atomic<bool>* cancel = nullptr);

// Stable, largest total first.
void sortGroupsByTotalDescending(std::vector<DupGroup>& groups);
// By character count, longest first (stable).
void sortPathsLongestFirst(QStringList& paths);

// The orders of the two panes.
bool groupSortsBefore(const DupGroup& a, const DupGroup& b, SortKey key, bool ascending);
bool fileSortsBefore(const DupNode& a, const DupNode& b, SortKey key, bool ascending);
std::vector<DupNode> sortedFiles(const std::vector<DupNode>& files, SortKey key, bool ascending);

// The groups a search shows, in the pane's order: the query is trimmed and
// folded (case and accents); a group shows when one of its files has the
// folded query in its name or its path. A query that is blank or folds to
// nothing shows every group.
// Folded texts come from the cache where it has them.
std::vector<DupGroup> visibleDuplicateGroups(const std::vector<DupGroup>& groups, const QString& query,
                                             SortKey key, bool ascending, const FoldCache* cache = nullptr);
// Whether a search and order show the groups as they are stored (largest
// total first, as every list of groups is kept): then the stored list is
// the shown one, and nothing need be made.
bool showsGroupsAsStored(const QString& query, SortKey key, bool ascending);

// The deletion sheet's items for the marked files, by path, each with what the
// scan saw of it: a copy changed since is not removed.
QList<DeletionSheetViewModel::DeletionItemInit> deletionItemsFromNodes(const QSet<DupNode>& nodes);
// The groups without the files at these paths (a file's own path or its
// comparable path, from comparable where it is there), each total
// recounted; a group left with fewer than two files goes. Largest total
// first.
std::vector<DupGroup> groupsWithoutFiles(const std::vector<DupGroup>& groups, const QSet<QByteArray>& paths,
                                         const QHash<QByteArray, QByteArray>& comparable);

// What a deletion leaves of the groups and the marks: files removed by the
// sheet (by the paths it reports, or by their comparable paths, which are
// made for paths the groups do not hold) leave both. Reads the file system:
// for a worker.
struct AfterDeletion {
    std::vector<DupGroup> groups;
    QSet<DupNode> marks;
};
AfterDeletion withoutRemovedFiles(const std::vector<DupGroup>& groups, const QSet<DupNode>& marks,
                                  const QHash<QByteArray, QByteArray>& comparable, const QList<QByteArray>& removed);

// The nodes whose comparable path is not among the deleted ones.
QSet<DupNode> excludeDeletedNodes(const QSet<DupNode>& nodes, const QSet<QByteArray>& deletedComparablePaths,
                                  const QHash<QByteArray, QByteArray>& comparable = {});
