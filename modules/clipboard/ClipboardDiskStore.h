#pragma once

#include "modules/clipboard/ClipboardRecord.h"

#include <QSet>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

namespace platform {
class Defaults;
}

namespace clipboard {

// The app-group suite both applications share, and the favourite records.
class GroupDefaults final {
public:
    static GroupDefaults& shared();

    // The suite "group.com.quelvo.Tarnwick", else the standard defaults;
    // looked up on each call, so a test's replacement suite is seen.
    platform::Defaults& ud() const;

    // "clipboard.favorites.ids": the texts that parse as UUIDs; others dropped.
    QSet<QUuid> loadFavoriteIDs() const;
    // Writes the whole set as canonical (upper-case) texts.
    void saveFavoriteIDs(const QSet<QUuid>& ids) const;

    static QString favoritesKey() { return QStringLiteral("clipboard.favorites.ids"); }
    static QString recordingKey() { return QStringLiteral("clipboard.recording.enabled"); }
    static QString retentionKey() { return QStringLiteral("clipboard.retention.option"); }

private:
    GroupDefaults() = default;
};

// The clipboard history folder: one binary property list per record, named
// by its id, and "index.plist" with every record's summary, newest first.
// The record files are the truth; the index is rebuilt from them whenever it
// cannot be read. Nothing is cached: every operation reads the index afresh,
// so both applications see the files as they are.
//
// Every read-modify-write holds an exclusive lock on ".lock" in the folder
// (a file that is never replaced, so both applications lock the same inode).
// The folder is readable by its owner only; files are written 0600.
//
// No operation reports an error: unwritable files leave the previous state.
class ClipboardDiskStore final {
public:
    explicit ClipboardDiskStore(const QString& folderName = QStringLiteral("ClipboardHistory"));
    ClipboardDiskStore(const ClipboardDiskStore&) = delete;
    ClipboardDiskStore& operator=(const ClipboardDiskStore&) = delete;

    // The largest record file the store reads back; capture keeps no more.
    static qint64 maxRecordBytes();
    // How long an operation waits for the other application's lock before
    // it gives up (and does nothing). Tests on a loaded machine wait longer.
    static inline std::atomic<int> lockWaitMs{2000};

    // "<group container>/<name>", or "<data home>/<name>" when the container
    // cannot be made.
    QString dirPath() const { return dir_; }
    QString indexPath() const { return dir_ + QStringLiteral("/index.plist"); }
    QString recordPath(const QUuid& id) const { return dir_ + u'/' + recordFileName(id); }
    QString lockPath() const { return dir_ + QStringLiteral("/.lock"); }

    std::vector<ClipboardRecordMeta> loadIndex();
    std::vector<ClipboardRecordMeta> rebuildIndex();
    void saveIndex(std::vector<ClipboardRecordMeta> metas);

    // Writes the record and puts its meta first in the index. Entries with
    // the same id go; entries with the same fingerprint go with their files,
    // unless they are favourites. True when no other entry had the fingerprint.
    bool save(const ClipboardRecordFile& record);
    std::optional<ClipboardRecordFile> loadRecord(const QUuid& id);

    void removeRecord(const QUuid& id);
    void removeRecords(const std::function<bool(const ClipboardRecordMeta&)>& matches);
    // Removes the records whose ids `choose` picks from the index (newest
    // first), with one index rewrite, all under one lock.
    void prune(const std::function<std::vector<QUuid>(const std::vector<ClipboardRecordMeta>&)>& choose);
    // Removes every record that is not among `keep`, and then the record
    // files the index does not list (undecodable ones too) and leftover
    // temporary files of our writes. Nothing else in the folder is touched.
    void clearExcept(const QSet<QUuid>& keep);

    // Sorts newest first (the order of equal dates is kept).
    static void sortNewestFirst(std::vector<ClipboardRecordMeta>& metas);

private:
    class Lock;
    std::vector<ClipboardRecordMeta> loadIndexLocked();
    std::vector<ClipboardRecordMeta> rebuildIndexLocked();
    void saveIndexLocked(std::vector<ClipboardRecordMeta> metas);
    void removeFileLocked(const QUuid& id);
    void sweepLocked(const std::vector<ClipboardRecordMeta>& indexed, const QSet<QUuid>& keep);
    void ensureFolder();

    QString dir_;
};

}  // namespace clipboard
