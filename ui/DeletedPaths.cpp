/*
 * Matches items by exact bytes against one set of removed paths, which learn widens with resolved
 * spellings before the queries read it.
 */
#include "ui/DeletedPaths.h"

namespace ui {

DeletedPaths::DeletedPaths(const QList<QByteArray>& removed) : removed_(removed.cbegin(), removed.cend()) {
    // An empty entry would make contains report an empty listed path as removed.
    removed_.remove(QByteArray());
}

void DeletedPaths::learn(const QByteArray& path, const QByteArray& resolved) {
    if (!resolved.isEmpty() && removed_.contains(path))
        removed_.insert(resolved);
}

bool DeletedPaths::contains(const QByteArray& path, const QByteArray& resolved) const {
    return removed_.contains(path) || (!resolved.isEmpty() && removed_.contains(resolved));
}

bool DeletedPaths::containsOrInside(const QByteArray& path, const QByteArray& resolved) const {
    return hasSelfOrAncestor(path) || (!resolved.isEmpty() && hasSelfOrAncestor(resolved));
}

bool DeletedPaths::hasSelfOrAncestor(const QByteArray& path) const {
    if (path.isEmpty())
        return false;
    if (removed_.contains(path))
        return true;
    // For "/a/b/c" this tries "/a/b", then "/a", but not "/"; cutting at slashes keeps "/a/bc"
    // outside a removed "/a/b".
    for (qsizetype slash = path.lastIndexOf('/'); slash > 0; slash = path.lastIndexOf('/', slash - 1)) {
        if (removed_.contains(path.left(slash)))
            return true;
    }
    return false;
}

}  // namespace ui
