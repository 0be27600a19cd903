#pragma once

#include "features/updatecache/UpdateRoots.h"
#include "features/updatecache/UpdateScan.h"
#include "deletion/ItemRemoval.h"
#include "features/updatecache/UpdateTarget.h"
#include "platform/MainThread.h"
#include "platform/Process.h"
#include "ui/LazySizes.h"
#include "ui/SortKey.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// What the model asks of the outside world. Tests replace parts; empty ones
// take the standard ones.
struct SystemUpdateCacheServices {
    // The folder to use for a folder, or none when access is refused (the
    // folder access manager: a bookmark, plain readability, else its dialog).
    std::function<std::optional<QString>(const QString& folder)> ensureAccess;
    // The process's temporary folder (the per-user temporary area is found from it).
    std::function<QString()> temporaryDirectory;
    // Where the scan pass runs: a thread of its own, so a listing held by a
    // dead mount holds only that thread.
    std::function<void(std::function<void()>)> runScan;
    // Where one size job runs: the program-wide folder sizing pool.
    std::function<void(std::function<void()>)> runSizeJob;
    // Where the sizes missing at hand-over are measured.
    std::function<void(std::function<void()>)> runHandOver;
    // Folder sizes: disk usage first, the walk when that gives nothing.
    std::function<std::optional<qint64>(const QByteArray& path, const platform::CancelToken&)> sizeWithDu;
    std::function<qint64(const QByteArray& path, const platform::CancelToken&)> sizeByEnumeration;
    // Console output (the FINALIZE line).
    std::function<void(const QString& line)> printLine;
    ListingHooks listingHooks;

    static SystemUpdateCacheServices standard();
};

// The size of one item: a folder (lstat: never a link) by disk usage, else
// by the walk; anything else by its own allocated size (0 when unreadable).
qint64 measureUpdateItem(const QByteArray& path, const SystemUpdateCacheServices& services,
                         const platform::CancelToken& cancel);

// One item handed to the review-and-delete sheet.
struct UpdateDeletionItem {
    QByteArray url;  // the item's path as bytes on disk
    QString name;
    QString path;
    qint64 size = 0;
    // The object the scan found (a cache or a log a program keeps writing is
    // removed whatever it holds now); nothing: not checked.
    std::optional<ItemRemoval::Seen> seen = std::nullopt;
    friend bool operator==(const UpdateDeletionItem&, const UpdateDeletionItem&) = default;
};
Q_DECLARE_METATYPE(UpdateDeletionItem)

// The model of the system update cache page: root access, the scan with its
// progress, tokens and watchdog, the item list with its node filter, search,
// sort, lazily measured sizes, selection and focus, and the hand-over to the
// review sheet. Everything here runs on the GUI thread; the scan, the size
// jobs and the hand-over measurements run on workers and come back with
// queued calls that carry the token of the scan (and size generation) they
// belong to. A result whose token is no longer current changes nothing.
class SystemUpdateCacheVM final : public QObject {
    Q_OBJECT
public:
    enum class Stage { landing, scanning, results, empty };
    static constexpr double watchdogSeconds = 25;

    explicit SystemUpdateCacheVM(SystemUpdateCacheServices services = SystemUpdateCacheServices::standard(),
                                 QObject* parent = nullptr);
    ~SystemUpdateCacheVM() override;
    SystemUpdateCacheVM(const SystemUpdateCacheVM&) = delete;
    SystemUpdateCacheVM& operator=(const SystemUpdateCacheVM&) = delete;

    // Published state.
    const QString& query() const { return query_; }
    SortKey sortKey() const { return sortKey_; }
    bool isAscending() const { return isAscending_; }
    Stage stage() const { return stage_; }
    SUCLeftNode leftSelection() const { return leftSelection_; }
    const QList<UpdateTarget>& items() const { return items_; }
    std::optional<QUuid> focusedID() const { return focusedID_; }
    const QSet<QUuid>& selectedIDs() const { return selectedIDs_; }
    const QSet<QUuid>& sizingSet() const { return sizes_.measuring(); }
    const QHash<QUuid, qint64>& sizeCache() const { return sizes_.sizes(); }
    bool rootAuthorized() const { return rootAuthorized_; }
    const QString& currentPath() const { return currentPath_; }
    qint64 progressDone() const { return progressDone_; }
    qint64 progressTotal() const { return progressTotal_; }
    std::optional<QUuid> newestInstallLogID() const { return newestInstallLogID_; }
    QUuid scanToken() const { return scanToken_; }
    QUuid sizeToken() const { return sizes_.token(); }
    // The scan has outlived the watchdog: still scanning, and a new scan may replace it.
    bool isStalled() const { return stalled_; }
    // The sizes missing at hand-over are being measured.
    bool isPreparingDeletion() const { return preparingDeletion_; }

    // Writes from the page.
    void setQuery(const QString& query);
    void setSortKey(SortKey key);
    void setAscending(bool ascending);
    void setLeftSelection(SUCLeftNode node);
    void setFocusedID(std::optional<QUuid> id);
    void setSelected(const QUuid& id, bool on);
    bool isSelected(const QUuid& id) const { return selectedIDs_.contains(id); }

    // Scanning.
    // Asks for access to the system root unless granted before; only a
    // granted answer starts a scan.
    void requestScan();
    // A new scan, replacing any running one. Never asks for access.
    void beginScan();
    // The refresh button: at the landing stage the access request, otherwise a new scan.
    void refresh();
    void advanceProgress(const QUuid& token, const QByteArray& root);
    void setRootCount(const QUuid& token, qint64 roots);
    void finishIfStalled(const QUuid& token);
    void finalize(const QUuid& token, QList<UpdateTarget> found, QList<UpdateTarget> extra,
                  std::optional<QByteArray> newestInstallLog);
    double progressFraction() const;

    // The list.
    QList<UpdateTarget> nodeItems(SUCLeftNode node) const;
    // The node's items that the search keeps, sorted; recomputed when needed.
    const QList<UpdateTarget>& visibleItems() const;
    std::optional<QString> nodeSizeText(SUCLeftNode node) const;
    qint64 selectedBytes() const;
    void selectAllVisible();
    void deselectAllVisible();
    void ensureFocus();
    void ensureSize(const UpdateTarget& item);
    // The row's size text: the measured size, else "…".
    QString sizeText(const UpdateTarget& item) const;
    const UpdateTarget* item(const QUuid& id) const;

    // Hand-over to the review sheet: the selected items in list order with
    // their sizes. Sizes not known yet are measured on a worker from a
    // snapshot (the page is busy meanwhile and can cancel); deletionReady
    // follows only while the same scan is current. Nothing selected: nothing.
    void prepareDeletion();
    void cancelPreparingDeletion();
    // The sheet removed these paths: their rows go, without a new scan.
    void removeDeleted(const QList<QByteArray>& paths);

signals:
    void stageChanged();
    void queryChanged();
    void sortKeyChanged();
    void ascendingChanged();
    void leftSelectionChanged();
    void itemsChanged();
    // The visible list may have changed (posted once per turn of the event loop).
    void visibleItemsChanged();
    void focusChanged();
    void selectionChanged();
    void sizesChanged();
    void progressChanged();
    void accessChanged();
    void stalledChanged();
    void preparingDeletionChanged();
    void deletionReady(const QList<UpdateDeletionItem>& items);

private:
    void setStage(Stage stage);
    void setStalled(bool stalled);
    void setPreparingDeletion(bool preparing);
    void invalidateVisible();
    QList<UpdateTarget> computeVisible() const;

    SystemUpdateCacheServices services_;

    QString query_;
    SortKey sortKey_ = SortKey::size;
    bool isAscending_ = false;
    Stage stage_ = Stage::landing;
    SUCLeftNode leftSelection_ = SUCLeftNode::all;
    QList<UpdateTarget> items_;
    std::optional<QUuid> focusedID_;
    QSet<QUuid> selectedIDs_;
    // Size results carry the size token: every new scan replaces it.
    ui::LazySizes sizes_;
    bool rootAuthorized_ = false;
    QString currentPath_;
    qint64 progressDone_ = 0;
    qint64 progressTotal_ = 1;
    std::optional<QUuid> newestInstallLogID_;
    QUuid scanToken_ = QUuid::createUuid();
    bool stalled_ = false;
    bool preparingDeletion_ = false;

    // The running scan's stop flag, the watchdog, the size generation's stop
    // token (kills queued and running disk-usage runs) and the hand-over's.
    std::shared_ptr<std::atomic<bool>> scanCancel_ = std::make_shared<std::atomic<bool>>(false);
    platform::Cancellable watchdog_;
    platform::CancelToken handOverCancel_;
    quint64 handOverGeneration_ = 0;

    // Search forms of each item, made once per list.
    struct Folded {
        QString name, path, note;
    };
    QHash<QUuid, Folded> folded_;
    mutable QList<UpdateTarget> visible_;
    mutable bool visibleDirty_ = true;
    bool visibleNoticePending_ = false;
};
