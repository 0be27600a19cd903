#pragma once

#include <QByteArray>

#include <optional>

namespace platform {

// Folders that only this user can change. A folder we mount in or keep our
// work in must be ours, and so must every folder above it, up to folders of
// root's that nobody else may write in (or, like /tmp, may write in only
// with the sticky bit, so that no one takes another's names away). Any other
// folder on the way lets its owner (or every user) put their own folder in
// place of ours once we let go of it: what is saved there later goes to them.
// Paths are absolute; links in them are resolved first, and the folders of
// the resolved path are judged.

// The first folder on the path that another user can change: one above it
// that belongs to someone other than this user or root, or that others may
// write in without the sticky bit (root's own); or the folder itself when it
// exists and is not this user's own with no write right for anyone else.
// Nothing when the path is safe; parts that do not exist yet are not judged
// (openOwnFolder makes them private). A path that cannot be looked at (no
// right to search a folder) names the folder that refused.
std::optional<QByteArray> folderOthersCanChange(const QByteArray& path);

// Opens the folder at the path, making what is missing (mode 0700), walking
// from "/" one folder at a time without following links, each judged as
// above as it is opened. The descriptor, or -1: errno says why, and where a
// folder on the way is not safe, errno is EPERM and *unsafe names it.
int openOwnFolder(const QByteArray& path, QByteArray* unsafe = nullptr);

}  // namespace platform
