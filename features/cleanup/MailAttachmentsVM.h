#pragma once

#include "deletion/ItemRemoval.h"

#include "features/cleanup/MailAttachmentFolders.h"
#include "platform/Process.h"
#include "ui/LazySizes.h"
#include "ui/SortKey.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

// A node of the mail attachments sidebar: every item, or one client's.
class MailLeftNode {
public:
    static MailLeftNode all() { return MailLeftNode(); }
    static MailLeftNode client(MailClient c) { return MailLeftNode(c); }
    bool isAll() const { return !client_; }
    std::optional<MailClient> mailClient() const { return client_; }
    // "All Items", or the client's display name.
    QString id() const { return client_ ? rawValue(*client_) : QStringLiteral("All Items"); }
    friend bool operator==(const MailLeftNode&, const MailLeftNode&) = default;

private:
    MailLeftNode() = default;
    explicit MailLeftNode(MailClient c) : client_(c) {}
    std::optional<MailClient> client_;
};
inline size_t qHash(const MailLeftNode& n, size_t seed = 0) noexcept { return ::qHash(n.id(), seed); }

// One cached attachment copy. Paths are text: names that do not survive the
// round trip to text are never listed.
struct AttachmentItem {
    QUuid id;
    MailClient client = MailClient::appleMail;
    QString accountName;
    QString path;
    QString displayName;
    qint64 size = -1;  // never measured here: sizes live in the model's cache
    std::optional<QDateTime> modified;
    std::optional<QDateTime> created;
    std::optional<platform::FileIdentity> identity;  // device and inode as the walk read them
    friend bool operator==(const AttachmentItem&, const AttachmentItem&) = default;
};

// One item handed to the review-and-delete sheet.
struct MailDeletionItem {
    QString url;  // the file's path
    QString name;
    QString path;
    qint64 size = 0;
    // The file and its modification time as found: a copy saved into since
    // is no longer an unmodified cache, and another file is not the copy;
    // neither is removed.
    std::optional<ItemRemoval::Seen> seen = std::nullopt;
};

// The walk of the attachment folders (any thread): every direct entry of each
// folder, and up to 5,001 entries below each top-level folder; hidden names,
// names that are not text, ignored paths and, below a Thunderbird profile,
// the mail stores and profile data are never listed. `progress` hears every
// entry examined. The found copies come back in scan order (client name,
// then path). The cancel is read before every entry; a cancelled walk gives
// nothing. Facts are read relative to the open folders, so the depth of a
// copy's path does not matter; fileDates, when given, replaces the dates read
// from the file system (tests).
struct MailWalkOptions {
    QStringList ignoreList;
    MailFileDatesReader fileDates;
    platform::CancelToken cancel;
    std::function<void(const QString& path)> progress;
    int entryCap = 5001;
};
QList<AttachmentItem> scanAttachmentFolders(const QStringList& folders, const MailWalkOptions& options);
// Whether a name below a Thunderbird profile is mail store or profile data.
bool isThunderbirdProfileData(const QByteArray& name, bool isFolder);

// Orders of the visible list.
void sortMailItems(QList<AttachmentItem>& items, SortKey key, bool ascending, const QHash<QUuid, qint64>& sizes);
void sortMailScanOrder(QList<AttachmentItem>& items);

// What the model asks of the outside world; tests replace it.
struct MailAttachmentsServices {
    std::function<QString()> homeFolder;
    std::function<MailRootStatus(const QString& home)> resolveRoots;
    MailFileDatesReader fileDates;
    std::function<qint64(const QString& path)> allocatedSize;
    std::function<void(std::function<void()>)> runWalk;    // user-initiated background work
    std::function<void(std::function<void()>)> runSizing;  // utility background work
    std::function<void()> playStartSound;                  // the "scan started" cue

    static MailAttachmentsServices standard();
};

// The model of the mail attachments cleaner: resolves the attachment folders,
// walks them in the background with progress, and publishes the found copies
// by client with search, three orders, focus, selection (found copies start
// unselected), lazily measured sizes, an ignore list and the removal of what
// the review sheet deleted. GUI thread only.
class MailAttachmentsVM final : public QObject {
    Q_OBJECT
public:
    using RootStatus = MailRootStatus;
    enum class Stage { landing, scanning, results, empty };

    explicit MailAttachmentsVM(MailAttachmentsServices services = MailAttachmentsServices::standard(),
                               QObject* parent = nullptr);
    ~MailAttachmentsVM() override;

    const QString ignoreKey = QStringLiteral("settings.ignore.mailAttachments");

    const RootStatus& rootStatus() const { return rootStatus_; }
    const QString& query() const { return query_; }
    SortKey sortKey() const { return sortKey_; }
    bool isAscending() const { return isAscending_; }
    Stage stage() const { return stage_; }
    const MailLeftNode& leftSelection() const { return leftSelection_; }
    const QList<AttachmentItem>& items() const { return items_; }
    std::optional<QUuid> focusedID() const { return focusedID_; }
    const QSet<QUuid>& selectedIDs() const { return selectedIDs_; }
    const QSet<QUuid>& sizingSet() const { return sizes_.measuring(); }
    const QHash<QUuid, qint64>& sizeCache() const { return sizes_.sizes(); }
    int scannedCount() const { return scannedCount_; }
    const QString& currentPath() const { return currentPath_; }
    std::optional<QString> previewURL() const { return previewURL_; }
    int estimatedTotal() const { return estimatedTotal_; }

    void setQuery(const QString& query);
    void setSortKey(SortKey key);
    void setAscending(bool ascending);
    void setLeftSelection(const MailLeftNode& node);
    void setFocusedID(std::optional<QUuid> id);
    void setPreviewURL(std::optional<QString> url);

    void requestScan();
    // Starts a walk of the folders, unless one runs. Each walk is a run of
    // its own: only the newest run's progress and results are taken.
    void startScan(const QStringList& folders);
    // Stops the running walk (its results are dropped) and returns to the
    // landing stage, so that the page scans again when it is next shown.
    void cancelScan();
    double progressFraction() const;
    QList<AttachmentItem> nodeItems(const MailLeftNode& node) const;
    QList<AttachmentItem> visibleItems() const;
    QList<AttachmentItem> sortItems(QList<AttachmentItem> items) const;
    void ensureFocus();
    void showPreview(const AttachmentItem& item);
    void ignore(const QString& path);
    void selectAllVisible();
    void deselectAllVisible();
    bool isSelected(const QUuid& id) const { return selectedIDs_.contains(id); }
    void setSelected(const QUuid& id, bool on);
    int nodeCount(const MailLeftNode& node) const;
    qint64 nodeSize(const MailLeftNode& node) const;
    qint64 selectedBytes() const;
    void ensureSize(const AttachmentItem& item);
    QList<MailDeletionItem> deletionItems() const;
    void removeDeleted(const QStringList& urls);

    // One progress step for an entry the walk examined.
    void recordProgress(const QString& path);
    void finishScan(QList<AttachmentItem> found);

signals:
    void rootStatusChanged();
    void stageChanged();
    void queryChanged();
    void orderChanged();
    void leftSelectionChanged();
    void itemsChanged();
    void focusChanged();
    void selectionChanged();
    void sizesChanged();
    void progressChanged();
    void previewChanged();

private:
    // Drops the items with these ids, with their marks and sizes.
    void dropItems(const QList<QUuid>& ids);
    void setStage(Stage stage);

    MailAttachmentsServices services_;
    RootStatus rootStatus_;
    QString query_;
    SortKey sortKey_ = SortKey::size;
    bool isAscending_ = false;
    Stage stage_ = Stage::landing;
    MailLeftNode leftSelection_ = MailLeftNode::all();
    QList<AttachmentItem> items_;
    std::optional<QUuid> focusedID_;
    QSet<QUuid> selectedIDs_;
    ui::LazySizes sizes_;
    int scannedCount_ = 0;
    QString currentPath_;
    std::optional<QString> previewURL_;
    int estimatedTotal_ = 100;
    platform::CancelToken walkCancel_;
    quint64 walkRun_ = 0;  // the newest walk; older runs' posts are dropped
};
