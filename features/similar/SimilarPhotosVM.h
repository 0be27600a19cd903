#pragma once

#include "deletion/DeletionSheetViewModel.h"
#include "features/similar/SimilarGrouping.h"
#include "modules/FileToolControl.h"
#include "platform/FilesInUse.h"
#include "scan/RootResolver.h"
#include "scan/TWRootChoice.h"
#include "scan/TWScanService.h"
#include "ui/SortKey.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What the similar photos finder asks of the outside world; tests replace
// parts. Every answer arrives on the GUI thread.
struct SimilarPhotosServices {
    using ScanDone = std::function<void(const TWScanService::Result& result)>;

    // The folder a root choice stands for (TWRootChoice::url).
    TWRootResolver resolveRoot;
    // The scan engine's scan (TWScanService::scan, no subtrees reused). A
    // scan stopped by anyone completes with Outcome::cancelled.
    std::function<void(const QByteArray& root, const TWScanService::Options& options,
                       TWScanService::ProgressCallback progress, ScanDone done, QObject* context)>
        scan;
    // Posts "TWScanServiceRequestCancel", which stops every scan of the engine.
    std::function<void()> requestCancelAll;
    // Tells the engine which paths were removed.
    std::function<void(const std::vector<QByteArray>& paths)> markDeleted;
    // Runs a grouping pass off the GUI thread; empty: the model's own worker.
    std::function<void(std::function<void()> job)> runInBackground;

    static SimilarPhotosServices standard();
};

// The model of the similar photos finder: the scan of a root for images with
// perceptual hashes, their groups at three similarity levels (all built in
// one pass on a worker, so a level switch only swaps lists), the search and
// orders, the checked photos, the current group and focused photo, ignoring,
// and the update after a deletion. Lives on the GUI thread.
//
// Every startScan and reset raises the run number; a scan's answer, its
// progress and the grouping pass's steps act only while their run is still
// the current one, so a stale or cancelled run never publishes.
// The review sheet's items for chosen photos, sorted by path, each removed
// only while it is still the file that was compared. Reads nothing but the
// nodes, so it runs on any thread (a long selection's on the sheet's worker).
QList<DeletionSheetViewModel::DeletionItemInit> similarDeletionItems(const QSet<PhotoNode>& chosen);

class SimilarPhotosVM final : public QObject, public FileToolControl {
    Q_OBJECT
public:
    // failed: the photos could not be compared at all (failure() says why);
    // never shown as "no similar photos".
    enum class Stage { landing, scanning, results, empty, failed };
    enum class Pane { left, right };

    static constexpr qint64 defaultMinimumSize = 40960;
    static QString minimumSizeKey() { return QStringLiteral("settings.scanning.similar.minSizeBytes"); }
    static QString ignoreKey() { return QStringLiteral("settings.ignore.similarPhotos"); }

    explicit SimilarPhotosVM(SimilarPhotosServices services = SimilarPhotosServices::standard(),
                             QObject* parent = nullptr);
    ~SimilarPhotosVM() override;
    SimilarPhotosVM(const SimilarPhotosVM&) = delete;
    SimilarPhotosVM& operator=(const SimilarPhotosVM&) = delete;

    // Published state.
    Stage stage() const { return stage_; }
    const std::optional<TWRootChoice>& rootChoice() const { return rootChoice_; }
    const TWScanService::ProgressInfo& progress() const { return progress_; }
    const std::vector<PhotoGroup>& groups() const { return groups_; }
    const std::optional<PhotoGroup>& current() const { return current_; }
    const QSet<PhotoNode>& sel() const { return sel_; }
    const std::optional<QByteArray>& focusedURL() const { return focusedURL_; }
    SimilarityLevel level() const { return level_; }
    const QString& query() const { return query_; }
    SortKey sortKey() const { return sortKey_; }
    bool isAscending() const { return isAscending_; }
    const LevelGroups& prebuiltGroups() const { return prebuiltGroups_; }
    Pane activePane() const { return activePane_; }
    int groupIndex() const { return groupIndex_; }
    int fileIndex() const { return fileIndex_; }
    bool isRebucketing() const { return isRebucketing_; }
    double rebucketProgress() const { return rebucketProgress_; }
    const std::optional<QByteArray>& currentAnchorURL() const { return currentAnchorURL_; }
    const std::vector<HashedPhoto>& cachedImgs() const { return cachedImgs_; }
    // The images of the last scan that could not be compared, by why, and
    // the reason the page shows in place of results when none could.
    const TWScanService::Result::ImagesLeftOut& leftOut() const { return leftOut_; }
    const QString& failure() const { return failure_; }
    bool hasScanTask() const { return scanTask_ != nullptr; }
    bool hasRebucketTask() const { return rebucketTask_ != nullptr; }
    // The setting, read once by each scan when it starts.
    static qint64 minSimularFileSizeBytes();

    // Writes from the page (bindings). They change only the value; the page
    // runs reconcileSelection after a change of the search or the order.
    void setRootChoice(const std::optional<TWRootChoice>& choice);
    void setQuery(const QString& query);
    void setSortKey(SortKey key);
    void setAscending(bool ascending);
    void setStage(Stage stage);
    void setActivePane(Pane pane);
    void setFocusedURL(const std::optional<QByteArray>& url);
    void setFileIndex(int index);
    void setSelected(const PhotoNode& node, bool on);
    bool isSelected(const PhotoNode& node) const { return sel_.contains(node); }
    // A download in progress or a file another process writes to, as the
    // scan's worker found it: never selected.
    platform::FilesInUse::Use inUseOf(const PhotoNode& node) const {
        return inUse_.value(node.path, platform::FilesInUse::Use::none);
    }

    // The scan and its grouping.
    void startScan();
    void reset();
    void setLevel(SimilarityLevel level);
    double overallProgress() const;
    void handleDeleted(const QList<QByteArray>& urls);
    // Back to the picker from the results: clears the results, the selection,
    // the search and the order; keeps the level and the root; stops nothing.
    void startOverReset();

    // Derived lists, computed when asked.
    std::vector<PhotoGroup> visibleGroups() const;
    bool groupOrder(const PhotoGroup& a, const PhotoGroup& b) const;
    bool itemOrder(const PhotoNode& a, const PhotoNode& b) const;
    // The photos of a group in the photo list's order.
    std::vector<PhotoNode> orderedItems(const PhotoGroup& group) const;
    // The group the photo list shows: current, else the first visible group.
    std::optional<PhotoGroup> shownGroup() const;
    std::optional<QByteArray> previewURL(const std::optional<PhotoGroup>& group) const;
    qint64 selectedBytes() const;
    int selectedCountIn(const PhotoGroup& group) const;

    void selectGroup(const PhotoGroup& group, std::optional<int> index = std::nullopt);
    void reconcileSelection();

    // Keys of the two lists (the page's key catchers); true when the focus
    // moved, so the page scrolls to it.
    bool groupStep(int delta);
    bool photoStep(int delta);
    bool photoToggle();
    void photoClick(const QByteArray& url, int position);
    bool leftKeysActive() const { return activePane_ == Pane::left && query_.isEmpty(); }
    bool rightKeysActive() const { return activePane_ == Pane::right && query_.isEmpty(); }

    void ignoreItem(const PhotoNode& photo);
    void ignoreGroup(const PhotoGroup& group);

    // The review sheet's items: every checked photo, with what the scan saw of it.
    QList<DeletionSheetViewModel::DeletionItemInit> deletionItems() const { return similarDeletionItems(sel_); }

    FileToolStage fileToolStage() const override;
    void stopForHiddenCard() override { reset(); }

signals:
    void stageChanged();
    void progressChanged();
    void groupsChanged();
    void selectionChanged();
    void focusChanged();
    void levelChanged();
    void queryChanged();
    void sortChanged();
    void rootChoiceChanged();
    void rebucketChanged();
    void leftOutChanged();

private:
    struct ScanTask {
        quint64 run = 0;
    };
    struct Pass {
        quint64 run = 0;
        quint64 id = 0;
        std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    };
    // What a pass captured when it started, for its result.
    struct Captured {
        QSet<PhotoNode> sel;
        std::optional<QByteArray> anchor;
        std::optional<PhotoGroup> current;
    };
    struct PassResult {
        std::vector<HashedPhoto> images;
        QHash<QByteArray, QByteArray> comparable;
        // The photos a person is still using, by path.
        QHash<QByteArray, platform::FilesInUse::Use> inUse;
        LevelGroups groups;
        // A copy of the groups of the level shown when the pass started,
        // made on the worker, for the list the page shows.
        SimilarityLevel shownLevel = SimilarityLevel::similar;
        std::vector<PhotoGroup> shown;
    };

    bool isCurrentRun(quint64 run) const { return run == run_; }
    void cancelTasks();
    void publishResetState();
    // `linksFollowed`: the scan followed links, so a photo's path may be one.
    void rebucket(TWScanService::NodeList nodes, QStringList ignoreList, bool linksFollowed);
    void passStarted(const std::shared_ptr<Pass>& pass);
    void passFinished(const std::shared_ptr<Pass>& pass);
    void applyEmptyImages();
    void applyRebucketResult(PassResult result, const Captured& captured);
    void applyGroups(std::vector<PhotoGroup> list, const std::optional<PhotoGroup>& chosen);
    void setProgress(const TWScanService::ProgressInfo& info);
    void setLeftOut(const TWScanService::Result::ImagesLeftOut& leftOut, const QString& failure);
    void setRebucketState(bool running, double progress);
    QByteArray comparableOf(const QByteArray& path) const;
    LevelGroups rebuiltWithout(const QSet<QByteArray>& comparablePaths) const;

    SimilarPhotosServices services_;
    QThreadPool worker_;

    Stage stage_ = Stage::landing;
    std::optional<TWRootChoice> rootChoice_ = TWRootChoice::home();
    TWScanService::ProgressInfo progress_;
    std::vector<PhotoGroup> groups_;
    std::optional<PhotoGroup> current_;
    QSet<PhotoNode> sel_;
    QHash<QByteArray, platform::FilesInUse::Use> inUse_;
    std::optional<QByteArray> focusedURL_;
    SimilarityLevel level_ = SimilarityLevel::similar;
    QString query_;
    SortKey sortKey_ = SortKey::size;
    bool isAscending_ = false;
    LevelGroups prebuiltGroups_;
    Pane activePane_ = Pane::left;
    int groupIndex_ = 0;
    int fileIndex_ = 0;
    bool isRebucketing_ = false;
    double rebucketProgress_ = 0;
    std::optional<QByteArray> currentAnchorURL_;
    std::shared_ptr<ScanTask> scanTask_;
    std::shared_ptr<Pass> rebucketTask_;
    std::vector<HashedPhoto> cachedImgs_;
    TWScanService::Result::ImagesLeftOut leftOut_;
    QString failure_;

    quint64 run_ = 0;
    quint64 passSeq_ = 0;
    quint64 shownPass_ = 0;  // the newest pass whose first step was published
    QHash<QByteArray, QByteArray> comparable_;  // photo path -> comparable path, from the pass
    mutable PhotoFoldCache folded_;
};

// "2 photos could not be compared: 1 too large to decode safely, 1 damaged
// or of an unknown format."; empty when none was left out.
QString similarLeftOutText(const TWScanService::Result::ImagesLeftOut& leftOut);

// The window keeps one model for its whole life.
QObject* makeSimilarPhotosVM(QObject* owner);
