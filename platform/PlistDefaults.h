#pragma once

#include "platform/Defaults.h"
#include "platform/PropertyList.h"

#include <QMap>
#include <QMutex>

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <optional>

class QFileSystemWatcher;

namespace platform {

// A defaults domain kept in a property-list file, shared with other
// processes that use the same file.
//
// - Reads come from memory; each read first compares the file's stat
//   (device, inode, size, times) with the one last read and re-reads the file
//   when another process replaced it. With a listener on changed(), the
//   folder is also watched so changes arrive without a read.
// - Writes change memory at once and reach the file shortly after (or at
//   synchronize()): under an exclusive lock on a sibling lock file the file is
//   read again, only the keys this process set or removed since its last
//   write are changed (every other value is written back exactly as it was
//   read), and the result replaces the file atomically, keeping the file's
//   mode and owner (see PropertyList::replaceFile). Two processes writing
//   different keys at once therefore keep each other's values.
// - The GUI thread never waits for the lock: it tries once, and while another
//   process holds the lock the write is retried from the event loop; the
//   changes stay visible in memory meanwhile and synchronize() answers false.
//   Other threads, and the last write at quit, wait a bounded time.
// - A file that is not a property list (or not a dictionary, or nested too
//   deeply) is reported on the console once and left untouched: reads keep
//   the last good values, writes stay in memory and synchronize() answers
//   false until the file is readable again. An empty file holds nothing and
//   counts as missing.
// - The temporary files that killed writes left beside the file are removed
//   when the domain is opened (or at its first write while another process
//   holds the lock then).
class PlistDefaults final : public Defaults {
    Q_OBJECT
public:
    // The file's folder is created when missing. nullptr when it cannot be.
    static std::unique_ptr<PlistDefaults> open(const QString& domain, const QString& filePath);
    ~PlistDefaults() override;
    PlistDefaults(const PlistDefaults&) = delete;
    PlistDefaults& operator=(const PlistDefaults&) = delete;

    QVariant storedObject(const QString& key) const override;
    QStringList storedKeys() const override;
    void set(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    bool synchronize() override;
    QString domainName() const override { return domain_; }

    QString filePath() const { return path_; }
    // False while the file on disk cannot be read as a property list.
    bool fileReadable() const;
    // Tests: attempts made so far to take the file's lock.
    int lockAttemptsForTesting() const { return lockAttempts_.load(); }

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    PlistDefaults(QString domain, QString filePath);

    struct Stamp {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        qint64 mtimeNs = 0;
        qint64 ctimeNs = 0;
        bool operator==(const Stamp&) const = default;
    };
    enum class Load { Missing, Read, Unreadable };
    // A change waiting for the file: the value to write (none: remove the
    // key) and what readers see meanwhile.
    struct Pending {
        std::optional<PlistValue> value;
        QVariant visible;
    };

    static Stamp stampOf(const QByteArray& path);
    // Reads the file; on success *root holds the dictionary and *format,
    // when asked for, the form it was written in.
    Load readFile(PlistValue* root, Stamp* stamp, QString* problem, PropertyList::Format* format = nullptr) const;
    // Both expect mutex_ held; they answer whether the visible values changed.
    bool refreshLocked() const;
    bool writeLocked(bool* ok);
    // Takes the file lock (waiting only when mayWait), then writes; answers
    // whether the write succeeded and sets *changed.
    bool write(bool mayWait, bool* changed);
    void rebuildValuesLocked() const;
    void reportUnreadableLocked(const Stamp& stamp, const QString& problem) const;
    void scheduleWrite();
    void scheduleRetry();
    void writeScheduled();
    void startWatching();
    // Whether temporary files of killed writes of this file lie beside it;
    // unless onlyLook, removes them (the file's lock held).
    bool removeKilledWrites(bool onlyLook);

    const QString domain_;
    const QString path_;
    const QByteArray pathBytes_;
    const QByteArray folderBytes_;
    const QByteArray lockPathBytes_;

    mutable QMutex mutex_;
    mutable bool loaded_ = false;
    mutable bool unreadable_ = false;
    mutable Stamp stamp_;
    mutable std::optional<Stamp> reportedStamp_;
    mutable QVariantMap fileValues_;
    mutable QVariantMap values_;
    // Keys this process set or removed since its last write.
    QMap<QString, Pending> pending_;
    bool writeScheduled_ = false;
    std::atomic<bool> retryScheduled_{false};
    std::atomic<bool> quitting_{false};
    std::atomic<int> lockAttempts_{0};
    std::atomic<bool> killedWritesRemoved_{false};
    QFileSystemWatcher* watcher_ = nullptr;
};

}  // namespace platform
