#pragma once

// What a finished deletion removed, for taking the removed items out of a
// page's lists on the GUI thread without touching the disk.
//
// The review sheet gives back the paths it removed exactly as the page handed
// them over: each item's path as its scan listed it (links not resolved). A
// page keeps, beside each listed path, the same location with links resolved,
// worked out on the worker that found the item (platform::Paths::normalized
// reads the disk and can hang on a dead mount). Teach the set every listed
// item (learn) before asking about any: a removed item's resolved path then
// counts as removed too, so another item listed under a second spelling of
// the same location leaves the list as well.
//
//   ui::DeletedPaths gone(removedPaths);
//   for (const Item& i : items) gone.learn(i.path, i.resolvedPath);
//   items.removeIf([&](const Item& i) { return gone.contains(i.path, i.resolvedPath); });

#include <QByteArray>
#include <QList>
#include <QSet>

namespace ui {

class DeletedPaths final {
public:
    explicit DeletedPaths(const QList<QByteArray>& removed);

    void learn(const QByteArray& path, const QByteArray& resolved);
    // Whether the item under either spelling was removed. An empty resolved
    // path (not worked out) compares the listed path alone.
    bool contains(const QByteArray& path, const QByteArray& resolved = {}) const;
    // The same, or the item lay inside a removed folder.
    bool containsOrInside(const QByteArray& path, const QByteArray& resolved = {}) const;
    bool isEmpty() const { return removed_.isEmpty(); }

private:
    bool hasSelfOrAncestor(const QByteArray& path) const;
    QSet<QByteArray> removed_;
};

}  // namespace ui
