#pragma once

// Where the system update cache scan looks, and the one bounded way it reads
// a folder. None of these keep state or report errors: a folder that cannot
// be opened lists as empty, a missing root is left out. They block on the
// file system, so the scan calls them on its worker, never on the GUI thread.

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <optional>

// The clock and the pause of a listing; tests replace both.
struct ListingHooks {
    std::function<double()> now;              // monotonic seconds
    std::function<void(int microseconds)> sleep;
};

// Lists the names in one folder, in the order the file system gives them,
// as the folder's path with each name appended. Stops after an entry has
// been read and before it is used once `limit` names are held, or once more
// than `budgetSeconds` have passed since the start (the pauses count); skips
// "." and "..", with `skipHidden` every name starting with ".", and every
// name that does not survive the trip to text and back. Pauses 1 ms after
// every 200th name kept. The folder itself is opened without following a
// link at its end: a link lists as nothing.
QList<QByteArray> listChildren(const QByteArray& folder, bool skipHidden, int limit, double budgetSeconds,
                               const ListingHooks& hooks = {});

// Whether the folder can be opened for reading, without following a link at
// its end (opened and closed at once).
bool canOpenFolder(const QByteArray& folder);

// The folder to scan as the home: the folder access manager's answer for the
// home when granted, else the home itself. `ensureAccess` answers a folder
// path with the folder to use, or none when access is refused.
QByteArray scanHomeDirectory(const std::function<std::optional<QString>(const QString& folder)>& ensureAccess);

// The update roots that exist (as the system sees them: a link counts) under
// the system root and the home, per kind in kind order: "/Library/Updates"
// and "<home>/Library/Caches/com.apple.SoftwareUpdate"; "<home>/Library/
// Caches/com.apple.appstore"; "/macOS Install Data"; "/Library/Logs/
// SoftwareUpdate".
std::array<QList<QByteArray>, 4> systemUpdateRoots(const QByteArray& home);

// The two levels of the per-user temporary area that hold the temporary
// folder: for ".../folders/<a>/<b>/T" it is "/private/var/folders/<a>/<b>"
// under the system root; none for a temporary folder of another shape.
std::optional<QByteArray> perUserTemporaryRoot(const QString& temporaryDirectory);

// "/var/log" under the system root.
QByteArray systemLogFolder();
