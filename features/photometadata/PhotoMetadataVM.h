#pragma once

#include "features/photometadata/PhotoMetaItem.h"
#include "modules/FileToolControl.h"
#include "platform/LatestResult.h"
#include "platform/MainThread.h"
#include "platform/Process.h"
#include "scan/TWRootChoice.h"
#include "ui/SortKey.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class PhotoLibrary;
}

namespace photometa {

// The visible list from a snapshot: the sidebar filter, the search (trimmed,
// folded, on the name, else on the folder), then a stable sort.
struct VisibleInput {
    std::vector<PhotoMetaItem> items;
    PhotoMetaLeftNode left = PhotoMetaLeftNode::all;
    QSet<QString> cleanedIDs;
    QString query;
    SortKey sortKey = SortKey::date;
    bool ascending = false;
};
std::vector<PhotoMetaItem> computeVisibleItems(const VisibleInput& input);

// What a removal run takes away from an item cleaned in place.
PhotoMetaItem cleanedCopyOf(const PhotoMetaItem& item);

// What the model asks of the outside world; tests replace parts.
struct PhotoMetadataServices {
    // The Photos library the scans and detail reads use.
    std::function<platform::PhotoLibrary&()> library;
    // The folder a root choice stands for (may ask for folder access; GUI thread).
    std::function<std::optional<QString>(const TWRootChoice&)> resolveRoot;
    // Runs a scan on a thread of its own.
    std::function<void(std::function<void()>)> runScan;
    // Runs a visible-list computation or a detail read off the GUI thread;
    // empty: the model's own pool, waited for when the model goes.
    std::function<void(std::function<void()>)> runBackground;
    // Called on the scan thread before each asset or file (tests hold the scan there).
    std::function<void(int counter)> beforeEach;

    static PhotoMetadataServices standard();
};

// The model of the photo metadata tool: the root to scan, the page's stage
// and progress, what the last scan found, the sidebar filter, search and
// sort, the checked items and the items cleaned in place since it was made.
// Scans run on a thread of their own and publish on the GUI thread only
// while they are the current scan; the visible list is computed off the GUI
// thread and only the newest computation is applied. Everything here is
// called on the GUI thread.
class PhotoMetadataVM final : public QObject, public FileToolControl {
    Q_OBJECT
public:
    enum class Stage { landing, scanning, results, empty };
    static constexpr int libraryProgressStep = 60;
    static constexpr int folderProgressStep = 80;
    static constexpr int prefetchLimit = 40;
    static constexpr double detailWalkInterval = 0.015;

    explicit PhotoMetadataVM(PhotoMetadataServices services = PhotoMetadataServices::standard(),
                             QObject* parent = nullptr);
    ~PhotoMetadataVM() override;
    PhotoMetadataVM(const PhotoMetadataVM&) = delete;
    PhotoMetadataVM& operator=(const PhotoMetadataVM&) = delete;

    const std::optional<TWRootChoice>& rootChoice() const { return rootChoice_; }
    Stage stage() const { return stage_; }
    double progress() const { return progress_; }
    const QString& currentPath() const { return currentPath_; }
    const std::vector<PhotoMetaItem>& items() const { return items_; }
    const std::vector<PhotoMetaItem>& visibleItems() const { return visibleItems_; }
    const QSet<QString>& cleanedIDs() const { return cleanedIDs_; }
    PhotoMetaLeftNode leftSelection() const { return leftSelection_; }
    const QSet<QString>& selectedIDs() const { return selectedIDs_; }
    const std::optional<QString>& focusedID() const { return focusedID_; }
    std::optional<int> focusedIndex() const { return focusedIndex_; }
    const std::optional<QString>& presentedID() const { return presentedID_; }
    const QString& query() const { return query_; }
    SortKey sortKey() const { return sortKey_; }
    bool isAscending() const { return isAscending_; }
    bool isScanRunning() const { return scanRunning_; }
    const QSet<QString>& detailTasks() const { return detailTasks_; }
    // Raised by every rebuild request.
    quint64 visibleGeneration() const { return visible_.newest(); }
    int visibleIndexOf(const QString& id) const { return visibleIndex_.value(id, -1); }
    const PhotoMetaItem* visibleItem(const QString& id) const;

    // Writes from the page.
    void setRootChoice(const std::optional<TWRootChoice>& choice);
    void setStage(Stage stage);
    void setLeftSelection(PhotoMetaLeftNode node);
    void setQuery(const QString& query);
    void setSortKey(SortKey key);
    void setAscending(bool ascending);
    void setFocus(const std::optional<QString>& id, std::optional<int> index);
    void setPresentedID(const std::optional<QString>& id);
    void setSelectedIDs(const QSet<QString>& ids);

    void startScan();
    void reset();
    void startOver();
    void rebuildVisibleItems();
    // A file still being written is never ticked.
    void setSelected(const QString& id, bool isOn);
    bool isSelected(const QString& id) const { return selectedIDs_.contains(id); }
    bool isInUse(const QString& id) const;
    void markRemoved(const QStringList& ids, bool inPlace);
    void ensureAssetDetails(const PhotoMetaItem& item);
    void prefetchAssetDetails(int limit);
    void loadAllAssetDetails(const QStringList& ids);
    // The local file of a Photos asset (its thumbnail and player), looked up
    // off the GUI thread on first request; empty until then or when the
    // asset has none on this machine.
    QString assetMediaPath(const QString& localIdentifier) const { return assetPaths_.value(localIdentifier); }
    void ensureAssetMediaPath(const QString& localIdentifier);

    FileToolStage fileToolStage() const override { return fileToolStageOf(stage_); }
    void stopForHiddenCard() override { reset(); }

signals:
    void rootChoiceChanged();
    void stageChanged();
    void progressChanged();
    void itemsChanged();
    void visibleItemsChanged();
    void cleanedIDsChanged();
    void leftSelectionChanged();
    void selectionChanged();
    void focusChanged();
    void presentedIDChanged();
    void queryChanged();
    void sortKeyChanged();
    void ascendingChanged();
    // One item's details arrived (its row shows more).
    void itemDetailsChanged(const QString& id);
    void assetMediaPathChanged(const QString& localIdentifier);

private:
    void setProgress(double progress, const QString& path);
    void setItems(std::vector<PhotoMetaItem> items);
    void setVisible(std::vector<PhotoMetaItem> items);
    void finishEmpty();
    void publishScan(quint64 scan, std::vector<PhotoMetaItem> found, bool library);
    void cancelScan();
    void stepDetailWalk(std::shared_ptr<QStringList> ids, int at);

    PhotoMetadataServices services_;
    QThreadPool pool_;
    std::optional<TWRootChoice> rootChoice_ = TWRootChoice::photosLibrary();
    Stage stage_ = Stage::landing;
    double progress_ = 0;
    QString currentPath_;
    std::vector<PhotoMetaItem> items_;
    std::vector<PhotoMetaItem> visibleItems_;
    QHash<QString, int> visibleIndex_;
    QSet<QString> cleanedIDs_;
    PhotoMetaLeftNode leftSelection_ = PhotoMetaLeftNode::all;
    QSet<QString> selectedIDs_;
    std::optional<QString> focusedID_;
    std::optional<int> focusedIndex_;
    std::optional<QString> presentedID_;
    QString query_;
    SortKey sortKey_ = SortKey::date;
    bool isAscending_ = false;

    // The current scan: its number and cancel token. A result or progress
    // step carries the number it was started with and is dropped unless it
    // is still the current one.
    quint64 scanNumber_ = 0;
    platform::CancelToken scanCancel_;
    bool scanRunning_ = false;
    QSet<QString> detailTasks_;
    QHash<QString, QString> assetPaths_;
    QSet<QString> assetPathLookups_;
    platform::LatestResult visible_;
};

}  // namespace photometa
