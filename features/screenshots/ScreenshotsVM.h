#pragma once

#include "deletion/ItemRemoval.h"
#include "features/screenshots/ScreenshotFolder.h"
#include "modules/FileToolControl.h"
#include "platform/FilesInUse.h"
#include "platform/LatestResult.h"
#include "ui/LazySizes.h"
#include "ui/SortKey.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

// One screenshot or screen recording a scan found.
struct ScreenshotItem {
    QUuid id;
    QByteArray url;  // the path as found below the scanned folder
    QString name;
    QString dirPath;  // the folder that holds it
    qint64 size = -1;  // allocated bytes; -1 when unknown
    std::optional<QDateTime> date;  // modified, else created
    bool isVideo = false;
    // Device and inode: two folders that reach one file list it once.
    std::pair<quint64, quint64> identity{0, 0};
    // url with links resolved (the missing tail kept), worked out on the scan
    // thread, so a finished deletion is matched without touching the disk.
    QByteArray resolvedPath;
    // A file another process writes to (a recording under way) or a download
    // in progress, as the scan found it: never selected.
    platform::FilesInUse::Use inUse = platform::FilesInUse::Use::none;

    QString path() const { return QString::fromUtf8(url); }
    friend bool operator==(const ScreenshotItem&, const ScreenshotItem&) = default;
};

// The sidebar filter: by type, then by age (a lower bound exclusive, an upper
// bound inclusive; an item without a date is in no age node).
enum class ScreenshotLeftNode : quint8 {
    all, images, videos, within1Week, weekToMonth, monthTo6Months, sixToTwelveMonths, olderThan1Year
};
inline constexpr std::array<ScreenshotLeftNode, 8> allScreenshotLeftNodes{
    ScreenshotLeftNode::all,           ScreenshotLeftNode::images,         ScreenshotLeftNode::videos,
    ScreenshotLeftNode::within1Week,   ScreenshotLeftNode::weekToMonth,    ScreenshotLeftNode::monthTo6Months,
    ScreenshotLeftNode::sixToTwelveMonths, ScreenshotLeftNode::olderThan1Year};
// "all", "images", ... : the node's fixed identity.
QString screenshotNodeId(ScreenshotLeftNode node);
std::optional<ScreenshotLeftNode> screenshotNodeFromId(const QString& id);
// "All Screenshots", "Screenshots", "Past Week", ...
QString screenshotNodeTitle(ScreenshotLeftNode node);
bool itemBelongsToNode(const ScreenshotItem& item, ScreenshotLeftNode node, const QDateTime& now);

// The visible list from a snapshot: node filter, search (trimmed, folded, on
// the name, else on the path), stable sort.
struct ScreenshotsVisibleInput {
    QList<ScreenshotItem> items;
    ScreenshotLeftNode left = ScreenshotLeftNode::all;
    QString query;
    SortKey sortKey = SortKey::date;
    bool ascending = false;
    QHash<QUuid, qint64> sizeCache;
    QDateTime now;
};
QList<ScreenshotItem> computeScreenshotsVisible(const ScreenshotsVisibleInput& input);

// Tests the candidates of one batch, in order; stops early on cancel.
QList<ScreenshotItem> recognizeScreenshotBatch(const QList<screenshots::ScreenshotCandidate>& batch, QSizeF screen,
                                               const platform::CancelToken& cancel);

// One item handed to the review-and-delete sheet.
struct ScreenshotDeletionTarget {
    QByteArray url;
    QString name;
    QString path;
    qint64 size = 0;
    // The file the scan saw: another file put under its name is not removed.
    std::optional<ItemRemoval::Seen> seen = std::nullopt;
};

// What the model asks of the outside world. Tests replace parts.
struct ScreenshotsServices {
    std::function<QString()> realHome;
    std::function<QString()> configHome;
    // The folder the model starts with.
    std::function<QString()> defaultFolder;
    // Who keeps the system's screenshot location (read once, at creation).
    std::function<screenshots::LocationSetting()> locationSetting;
    // The main screen's size in points, read on the GUI thread at scan start.
    std::function<QSizeF()> screenSize;
    // Threads that test batches; 0: the processor count, 2 to 8.
    int workers = 0;
    // Called on the scan thread once the walk is over (tests hold the scan there).
    std::function<void()> afterWalk;
    // Called on a worker before it tests a batch (tests hold the scan there).
    std::function<void(qsizetype batch)> beforeBatch;
    // Runs a visible-list computation off the GUI thread; empty: the model's own pool.
    std::function<void(std::function<void()> task)> runVisibleTask;

    static ScreenshotsServices standard();
};

// The model of the screenshots manager. A scan walks the folders on a scan
// thread, tests the candidates in batches of 256 on worker threads, and
// publishes what it accepted as batches complete; the visible list is
// computed off the GUI thread (only the newest computation is applied);
// sizes are measured lazily. Everything here is called on the GUI thread.
class ScreenshotsVM final : public QObject, public FileToolControl {
    Q_OBJECT
public:
    enum class Stage { landing, scanning, results, empty };
    static constexpr int batchSize = 256;

    explicit ScreenshotsVM(ScreenshotsServices services = ScreenshotsServices::standard(), QObject* parent = nullptr);
    ~ScreenshotsVM() override;
    ScreenshotsVM(const ScreenshotsVM&) = delete;
    ScreenshotsVM& operator=(const ScreenshotsVM&) = delete;

    const QString& rootURL() const { return rootURL_; }
    // Where "Change System Screenshot Location…" writes; none: not offered.
    screenshots::LocationSetting locationSetting() const { return locationSetting_; }
    Stage stage() const { return stage_; }
    ScreenshotLeftNode leftSelection() const { return leftSelection_; }
    const QList<ScreenshotItem>& items() const { return items_; }
    const QList<ScreenshotItem>& visibleItems() const { return visibleItems_; }
    std::optional<QUuid> focusedID() const { return focusedID_; }
    int focusedIndex() const { return focusedIndex_; }
    const QHash<QUuid, qint64>& sizeCache() const { return sizes_.sizes(); }
    const QSet<QUuid>& sizingSet() const { return sizes_.measuring(); }
    const QString& query() const { return query_; }
    SortKey sortKey() const { return sortKey_; }
    bool isAscending() const { return isAscending_; }
    double progress() const { return progress_; }
    const QString& currentPath() const { return currentPath_; }
    bool isCancelled() const { return isCancelled_; }
    bool isScanRunning() const { return scanRunning_; }
    const QSet<QUuid>& selectedIDs() const { return selectedIDs_; }
    // Raised by every recomputation and every direct write of the visible list.
    quint64 visibleGeneration() const { return visible_.newest(); }
    // The folders the last scan walked.
    const QStringList& scannedFolders() const { return scannedFolders_; }
    // Where the last scan looked, for a person: the folders walked whole,
    // and where only the names of screenshot tools counted.
    const QString& lookedIn() const { return lookedIn_; }

    // Writes from the page.
    void setRootURL(const QString& folder);
    void setStage(Stage stage);
    void setLeftSelection(ScreenshotLeftNode node);
    void setQuery(const QString& query);
    void setSortKey(SortKey key);
    void setAscending(bool ascending);
    void setFocus(std::optional<QUuid> id, int index);

    // Operations.
    void startScan();
    // The page's cancel: marks the scan cancelled and stops its threads.
    void cancelScan();
    void recomputeVisible();
    qint64 sizeOfNode(ScreenshotLeftNode node) const;
    qint64 selectedSize() const;
    void setSelected(const QUuid& id, bool on);
    bool isSelected(const QUuid& id) const { return selectedIDs_.contains(id); }
    void ensureSize(const ScreenshotItem& item);
    QList<ScreenshotDeletionTarget> deletionTargets() const;
    void applyDeletion(const QList<QByteArray>& doneURLs);
    void reset();

    qint64 effectiveSize(const ScreenshotItem& item) const;
    // The measured size, else the stored one, else "…".
    QString sizeText(const ScreenshotItem& item) const;
    int visibleIndexOf(const QUuid& id) const { return visibleIndex_.value(id, -1); }

    FileToolStage fileToolStage() const override { return fileToolStageOf(stage_); }
    void stopForHiddenCard() override { cancelScan(); }

signals:
    void rootURLChanged();
    void stageChanged();
    void leftSelectionChanged();
    void itemsChanged();
    void visibleItemsChanged();
    void focusChanged();
    void selectionChanged();
    void sizesChanged();
    void queryChanged();
    void sortKeyChanged();
    void ascendingChanged();
    void progressChanged();

private:
    void setProgress(double progress, const QString& path);
    void setVisibleDirectly(QList<ScreenshotItem> items);
    void setItems(QList<ScreenshotItem> items);
    void launchVisible();
    void applyVisible(QList<ScreenshotItem> visible);
    void finishScan(quint64 scan, QList<ScreenshotItem> items);
    void endCancelledWalk(quint64 scan);
    void joinScanThread();

    ScreenshotsServices services_;
    QThreadPool visiblePool_;
    QThreadPool sizingPool_;

    QString rootURL_;
    screenshots::LocationSetting locationSetting_ = screenshots::LocationSetting::none;
    Stage stage_ = Stage::landing;
    ScreenshotLeftNode leftSelection_ = ScreenshotLeftNode::all;
    QList<ScreenshotItem> items_;
    QList<ScreenshotItem> visibleItems_;
    QHash<QUuid, int> visibleIndex_;
    std::optional<QUuid> focusedID_;
    int focusedIndex_ = 0;
    ui::LazySizes sizes_;
    QString query_;
    SortKey sortKey_ = SortKey::date;
    bool isAscending_ = false;
    double progress_ = 0;
    QString currentPath_;
    bool isCancelled_ = false;
    bool scanRunning_ = false;
    QSet<QUuid> selectedIDs_;
    QStringList scannedFolders_;
    QString lookedIn_;

    platform::LatestResult visible_;
    quint64 pendingRequest_ = 0;
    bool launchQueued_ = false;
    quint64 scanNumber_ = 0;
    platform::CancelToken cancel_;
    std::thread scanThread_;
};

// Recomputes the visible list when the filter, search, sort or items change;
// a change of the items first sends a node whose total fell to 0 back to "all".
class ScreenshotsChangeHandlers final : public QObject {
    Q_OBJECT
public:
    explicit ScreenshotsChangeHandlers(ScreenshotsVM* vm, QObject* parent = nullptr);
};
