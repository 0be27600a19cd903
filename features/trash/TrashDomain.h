#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One Trash location of the person: the Trash folder of a disk volume (the
// home Trash, mount path "/", or a mounted volume's per-user Trash), the
// iCloud Drive Trash, or the Trash folder of one cloud-storage provider.
// Folders are native paths (bytes); discovery keeps only names that survive
// the trip to text, so every path here also reads as text.
class TrashDomain final {
public:
    enum class Case : quint8 { disk = 0, iCloudDrive = 1, cloudProvider = 2 };

    static TrashDomain disk(const QString& volumeName, const QString& mountPath, const QByteArray& trashDir);
    static TrashDomain iCloudDrive(const QByteArray& trashDir);
    static TrashDomain cloudProvider(const QString& name, const QByteArray& root, const QByteArray& trashDir);

    TrashDomain() = default;

    Case kind() const { return kind_; }
    // disk: the volume name; cloudProvider: the provider name; else empty.
    const QString& name() const { return name_; }
    const QString& mountPath() const { return mountPath_; }  // disk only
    const QByteArray& root() const { return root_; }         // cloudProvider only
    const QByteArray& trashDir() const { return trashDir_; }

    // The identity of the location across the module: "disk|<volume>|<mount>|<trash>",
    // "icloud|<trash>" or "cloud|<provider>|<root>|<trash>". Nothing is escaped.
    const QString& key() const { return key_; }
    // The sidebar label: the volume name, "iCloud Drive" or the provider name.
    QString title() const;

    friend bool operator==(const TrashDomain& a, const TrashDomain& b) {
        return a.kind_ == b.kind_ && a.name_ == b.name_ && a.mountPath_ == b.mountPath_ && a.root_ == b.root_ &&
               a.trashDir_ == b.trashDir_;
    }
    friend bool operator!=(const TrashDomain& a, const TrashDomain& b) { return !(a == b); }

    // The keyed coded form: one outer key named after the case ("disk",
    // "iCloudDrive", "cloudProvider") holding the case's values by label;
    // folders as file URLs.
    QJsonObject encode() const;

    struct DecodingError {
        enum class Kind { typeMismatch, keyNotFound, valueNotFound };
        Kind kind = Kind::typeMismatch;
        QStringList codingPath;
        QString description;
    };
    static std::optional<TrashDomain> decode(const QJsonObject& object, DecodingError* error = nullptr,
                                             const QStringList& codingPath = {});

private:
    void makeKey();

    Case kind_ = Case::disk;
    QString name_;
    QString mountPath_;
    QByteArray root_;
    QByteArray trashDir_;
    QString key_;  // derived, kept so filters over many entries need not rebuild it
};

size_t qHash(const TrashDomain& domain, size_t seed = 0);

// One volume Trash found by discoverDiskTrashes.
struct DiskTrash {
    QString volumeName;
    QString mountPath;
    QByteArray trashDir;

    TrashDomain domain() const { return TrashDomain::disk(volumeName, mountPath, trashDir); }
    friend bool operator==(const DiskTrash&, const DiskTrash&) = default;
};

// A node of the page's sidebar: every location together, or one location by key.
class TrashLeftNode final {
public:
    static TrashLeftNode all() { return TrashLeftNode(); }
    static TrashLeftNode domain(const QString& key) { return TrashLeftNode(key); }

    TrashLeftNode() = default;
    bool isAll() const { return !key_.has_value(); }
    // The location's key; empty for all.
    QString key() const { return key_.value_or(QString()); }
    // "all", or "domain-" followed by the key.
    QString id() const { return key_ ? QStringLiteral("domain-") + *key_ : QStringLiteral("all"); }

    friend bool operator==(const TrashLeftNode&, const TrashLeftNode&) = default;

private:
    explicit TrashLeftNode(const QString& key) : key_(key) {}
    std::optional<QString> key_;
};

size_t qHash(const TrashLeftNode& node, size_t seed = 0);

// The folder names tried, in order, inside each cloud-storage provider.
const QList<QByteArray>& cloudTrashFolderNames();

// Discovery. `home` is the person's home folder; "/Volumes" is read under the
// system root (platform::Roots). Disk Trashes are, in order: "<home>/.Trash",
// the desktop's home Trash ("<data home>/Trash"), each "/Volumes/*/.Trashes/<uid>",
// then the desktop's Trash of each mounted volume under the system root
// ("$topdir/.Trash/$uid", "$topdir/.Trash-$uid"). A desktop Trash is
// listed by its "files" folder (see desktopTrashFolder). Entries of "/Volumes" and
// "Library/CloudStorage" are judged by lstat, so a link is never a volume or a
// provider; hidden entries and names that are not text are skipped.
QList<DiskTrash> discoverDiskTrashes(const QByteArray& home);
QList<TrashDomain> discoverICloudTrash(const QByteArray& home);
QList<TrashDomain> discoverCloudProviderTrashes(const QByteArray& home);
// Disk Trashes, then iCloud Drive, then the providers, as found.
QList<TrashDomain> discoverTrashDomains(const QByteArray& home);

// Names as the desktop's file manager gives them: the home's Trash (the
// desktop's) is "Home"; a mounted volume goes by its label, else by its mount
// folder's name ("Computer" for the root folder, which has none). The
// system's own folder in the home, "<home>/.Trash", is named apart, so no
// two locations share a name.
QString homeTrashName();
QString homeSystemTrashName();
QString mountedVolumeName(const QByteArray& mountPoint);

// The titles the page shows for these locations, in order. A title that
// more than one location has (in any case: "Home" and "home") says where
// each one is: "Backup — /mnt/Backup" (a volume's mount folder, the home
// folder for a Trash in the home, a provider's folder, else the Trash folder
// itself), and the Trash folder where that still repeats (one volume with
// both of the desktop's Trash folders).
QStringList trashLocationTitles(const QList<TrashDomain>& domains);
