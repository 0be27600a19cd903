#pragma once

#include "platform/Defaults.h"

#include <QMap>
#include <QMutex>

#include <sys/types.h>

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
//   write are changed, and the result replaces the file atomically (temporary
//   file in the same folder, fsync, rename). Two processes writing different
//   keys at once therefore keep each other's values.
// - A file that is not a property list (or not a dictionary) is reported on
//   the console once and left untouched: reads keep the last good values,
//   writes stay in memory and synchronize() answers false until the file is
//   readable again.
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

    static Stamp stampOf(const QByteArray& path);
    // Reads the file; on success *root holds the dictionary (caller frees).
    Load readFile(void** root, Stamp* stamp, QString* problem) const;
    // Both expect mutex_ held; they answer whether the visible values changed.
    bool refreshLocked() const;
    bool writeLocked(bool* ok);
    void rebuildValuesLocked() const;
    void reportUnreadableLocked(const Stamp& stamp, const QString& problem) const;
    void scheduleWrite();
    void writeScheduled();
    void startWatching();

    const QString domain_;
    const QString path_;
    const QByteArray pathBytes_;
    const QByteArray folderBytes_;
    const QByteArray lockPathBytes_;
    const QByteArray tempTemplate_;

    mutable QMutex mutex_;
    mutable bool loaded_ = false;
    mutable bool unreadable_ = false;
    mutable Stamp stamp_;
    mutable std::optional<Stamp> reportedStamp_;
    mutable QVariantMap fileValues_;
    mutable QVariantMap values_;
    // Keys this process set (a value) or removed (nullopt) since its last write.
    QMap<QString, std::optional<QVariant>> pending_;
    bool writeScheduled_ = false;
    QFileSystemWatcher* watcher_ = nullptr;
};

}  // namespace platform
