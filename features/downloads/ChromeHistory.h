#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <atomic>
#include <functional>

// Reading the download targets of a browser's "History" database.
//
// The database belongs to the browser, which may hold it open and locked, may
// be writing it, and may have left a hot journal. It is never opened where it
// lies: the file and its journals ("-journal", "-wal") are copied into a fresh
// folder inside a private folder of this user (mode 0700), the copy is opened
// read-write (so a journal recovery rewrites only the copy), read with a cap
// on rows and time, and removed. Copies that a crash left behind are removed
// by removeHistoryCopyLeftovers at the next start. Nothing here logs a path.

struct HistoryReadOptions {
    // The private folder that holds the copies; empty: defaultHistoryCopyFolder().
    QByteArray copyFolder;
    qint64 maxRows = 500000;
    // Measured on platform::Clock; the query is interrupted after it.
    double maxSeconds = 10;
    // A history file (or journal) larger than this is not copied.
    qint64 maxFileBytes = qint64(1) << 30;
    // Raised by the caller to stop the copy and the query.
    const std::atomic<bool>* cancel = nullptr;
};

// "<runtime folder>/com.quelvo.Tarnwick.history" when XDG_RUNTIME_DIR names an
// absolute folder, else "History Copies" in our own cache folder.
QByteArray defaultHistoryCopyFolder();

// Makes the folder with mode 0700 (its missing parents too) and checks that it
// is a real folder (not a link) owned by this user, tightening its mode to
// 0700. False when it cannot be made or is not ours.
bool preparePrivateFolder(const QByteArray& folder);

// Removes what earlier runs left in the private folder: the entries whose
// names start with "copy-" (a link of that name is unlinked, never followed).
// Nothing else in the folder, and nothing outside it, is touched. Returns the
// number of entries removed.
int removeHistoryCopyLeftovers(const QByteArray& folder);

struct HistoryReadStatus {
    bool read = false;        // the copy was made and opened
    bool truncated = false;   // the row cap, the time cap or a cancel ended the query
};

// The "target_path" of every row of the "downloads" table, as stored (bytes),
// in table order, up to the caps, handed to `take` one at a time (the bytes
// last until it returns). Nothing when the file is missing, not a regular
// file, too large, or not a readable database.
HistoryReadStatus forEachDownloadTarget(const QByteArray& historyFile, const HistoryReadOptions& options,
                                        const std::function<void(QByteArrayView target)>& take);

struct HistoryReadResult {
    bool read = false;        // the copy was made and opened
    bool truncated = false;   // the row cap, the time cap or a cancel ended the query
    QList<QByteArray> targets;
};

// The same targets gathered in a list.
HistoryReadResult readDownloadTargets(const QByteArray& historyFile, const HistoryReadOptions& options = {});
