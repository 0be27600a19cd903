#pragma once

#include "modules/clipboard/ClipboardRecord.h"

#include <QSet>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace platform {
class Defaults;
}

namespace clipboard {

enum class ClipboardRetentionOption;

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

    // The one retention choice of both applications: the title the Settings
    // page shows under "settings.menu.retentionOption". A choice stored by an
    // older menu-bar application under "clipboard.retention.option" is taken
    // over (and stored under the shared key) while the shared key holds none;
    // a stored value that is no title reads as "Keep 100 items", as the page
    // shows it. Read afresh from the file on every call.
    ClipboardRetentionOption loadRetentionOption() const;
    // Stores the title under the shared key and tells both applications.
    void saveRetentionOption(ClipboardRetentionOption option) const;

    static QString favoritesKey() { return QStringLiteral("clipboard.favorites.ids"); }
    static QString recordingKey() { return QStringLiteral("clipboard.recording.enabled"); }
    static QString retentionKey() { return QStringLiteral("settings.menu.retentionOption"); }
    static QString legacyRetentionKey() { return QStringLiteral("clipboard.retention.option"); }

private:
    GroupDefaults() = default;
};

// The clipboard history folder: one binary property list per record, named
// by its id, and "index.plist" with every record's summary, newest first.
// The record files are the truth; the index is rebuilt from them whenever it
// cannot be read.
//
// A save or a prune does not rewrite the index: it appends its changes to
// "index.journal" (length-prefixed binary property lists, each adding a
// summary or removing an id), and the index is read as the snapshot with
// the journal replayed over it. An entry whose length is whole but whose
// content does not decode is passed over; an index or journal that cannot be
// read whole (damaged, cut short, over the read cap, not a regular file) is
// rebuilt from the record files before anything is written over it.
// compactIfNeeded() folds a grown journal into the snapshot (a worker's job).
//
// The journal always follows the index it lies beside: an index is only
// replaced by one that already holds the journal's changes (replaying them
// again over it changes nothing), and the journal goes after it. Removals are
// appended before their files go, so no crash at any step lists a record
// that was removed, or one without its file; the journal goes only after the
// files it removes, and a rebuild lists none of them, so a removal cut short
// stays removed even when the index is damaged before the next start. When
// the journal cannot take the removals (a full disk), each removed record's
// file is first given a second name "<id>.plist.removing" (a link needs no
// room) that no rebuild lists and a start removes, the smaller index goes
// first, the removals are journalled in the room it freed where they fit, and
// the files go after; when not even that index fits, the files go
// first to make room, and the next start (warmUp) drops the rows a crash
// left without their files. For its saves the store keeps
// the id, date and a hash of the fingerprint of each record, checked against
// the files' identity under the lock, so both applications still see each
// other's changes; every other operation reads the files afresh.
//
// Every read-modify-write holds an exclusive lock on ".lock" in the folder
// (a file that is never replaced, so both applications lock the same inode).
// The folder is opened once, without following a link; it must belong to the
// person and is made readable by its owner only. Every file operation is
// relative to that open folder; files are written 0600. A folder that fails
// these checks is not used at all (see folderProblem).
//
// A save says whether it was kept and why not; other operations leave the
// previous state when their files cannot be written.
class ClipboardDiskStore final {
public:
    explicit ClipboardDiskStore(const QString& folderName = QStringLiteral("ClipboardHistory"));
    ~ClipboardDiskStore();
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

    // Why the folder is not used (a link, another user's folder, unopenable),
    // as the person reads it; empty when it is usable.
    QString folderProblem() const { return folderProblem_; }
    bool isUsable() const { return dirFd_ >= 0; }

    std::vector<ClipboardRecordMeta> loadIndex();
    std::vector<ClipboardRecordMeta> rebuildIndex();
    // Writes the whole index (and empties the journal).
    void saveIndex(std::vector<ClipboardRecordMeta> metas);

    // Reads what the next save needs, so that save stays short; drops the
    // listed rows whose record file is gone (logged) and removes the
    // temporary files of writes that were killed and the record files an
    // index read whole does not list (a worker's job, at the start of the
    // application). True when rows were dropped.
    bool warmUp();
    // Folds the journal into the index once it holds this many changes.
    static constexpr int compactAfterEntries = 256;
    void compactIfNeeded();
    void compact();
    QString journalPath() const { return dir_ + QStringLiteral("/index.journal"); }

    struct SaveResult {
        bool saved = false;  // the record's file is written and listed
        bool fresh = false;  // no other entry had the fingerprint
        QString problem;     // why it was not saved, as the person reads it
    };
    // Writes the record and puts its meta first in the index. Entries with
    // the same id go; entries with the same fingerprint go with their files,
    // unless they are favourites. A record that could not be listed leaves
    // no file behind.
    SaveResult save(const ClipboardRecordFile& record);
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

    // For tests: called before each step that changes the folder, with the
    // file's name. 0 lets the step run; an errno fails it as the system
    // would; crashNow stops the store there, as if its process were killed:
    // it changes nothing in the folder any more.
    enum class Step { writeRecord, appendJournal, writeIndex, removeJournal, removeRecord, removeTemporary, markRemoval };
    static constexpr int crashNow = -1;
    static inline std::function<int(Step, const QByteArray& name)> faultHook;

private:
    class Lock;
    struct Summary {
        QUuid id;
        double createdAt = 0;
        quint64 fingerprint = 0;
    };
    struct FileStamp {
        quint64 dev = 0, ino = 0;
        qint64 size = -1, mtimeNs = 0;
        friend bool operator==(const FileStamp&, const FileStamp&) = default;
    };
    // The summaries as the files hold them now (reloaded or caught up with
    // the journal's tail); false when the index cannot be read at all.
    bool refreshSummariesLocked();
    // Appends changes to the journal at its valid end; false when it failed.
    bool appendLocked(const QByteArray& entries);
    struct IndexFiles {
        // The index or its journal could not be read whole: only the record
        // files tell what the history holds.
        bool needsRebuild = false;
        int journalError = 0;
        std::vector<ClipboardRecordMeta> metas;  // newest first
        FileStamp indexStamp, journalStamp;
        qint64 journalEnd = 0;
        int journalEntries = 0;
    };
    IndexFiles readIndexFiles();
    void takeSummaries(const IndexFiles& files);
    std::vector<ClipboardRecordMeta> loadIndexLocked();
    // `order` lists records whose place among equal dates is kept.
    std::vector<ClipboardRecordMeta> rebuildIndexLocked(const std::vector<ClipboardRecordMeta>* order);
    void saveIndexLocked(std::vector<ClipboardRecordMeta> metas);
    bool writeIndexLocked(const QByteArray& bytes);
    // Removes the files the journal removes, and then the journal; false
    // when either stays.
    bool dropJournalLocked();
    QSet<QUuid> journalRemovalsLocked();
    // Unlinks the record files of these ids that exist; false when one stays.
    bool removeFilesLocked(const QSet<QUuid>& ids);
    void removeFileLocked(const QUuid& id);
    // Removes the matching records; with sweepKeeping, also the record files
    // the index does not list unless kept, and temporary files.
    void removeLocked(const std::function<bool(const ClipboardRecordMeta&)>& matches, const QSet<QUuid>* sweepKeeping);
    void removeMatchingLocked(const std::function<bool(const ClipboardRecordMeta&)>& matches,
                              const QSet<QUuid>* sweepKeeping);
    // With sweepKeeping, removes the record files `kept` does not list
    // unless kept, and temporary files.
    void sweepUnlistedLocked(const std::vector<ClipboardRecordMeta>& kept, const QSet<QUuid>* sweepKeeping);
    void removeEntriesLocked(const std::function<bool(const QString&)>& doomed);
    static bool isTemporaryName(const QString& name);
    // The id of a record file's name; nothing for any other name.
    static std::optional<QUuid> recordIdOfName(const QString& name);
    QString cannotUse(const char* name, int err) const;
    void openFolder(const QString& parent, const QString& folderName);
    // 0 when the step may run, else the errno it fails with.
    int stepError(Step step, const QByteArray& name);

    QString dir_;
    int dirFd_ = -1;
    QString folderProblem_;
    bool halted_ = false;  // a test's crash
    QString problem_;      // why the last step of an operation failed

    std::mutex summariesMutex_;
    bool summariesValid_ = false;
    bool summariesRebuilt_ = false;  // the last full read rebuilt the index
    FileStamp indexStamp_;
    FileStamp journalStamp_;
    qint64 journalEnd_ = 0;  // replayed up to here
    int journalEntries_ = 0;
    std::vector<Summary> summaries_;  // newest first
};

}  // namespace clipboard
