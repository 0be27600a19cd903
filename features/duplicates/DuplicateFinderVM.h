#pragma once

#include "features/duplicates/DuplicateGroups.h"
#include "modules/FileToolControl.h"
#include "scan/RootResolver.h"
#include "scan/TWRootChoice.h"
#include "scan/TWScanService.h"
#include "ui/SortKey.h"

#include <QObject>
#include <QSet>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What the duplicate finder asks of the outside world; tests replace parts.
// Every answer arrives on the GUI thread.
struct DuplicateFinderServices {
    // How a duplicate search ended: its candidate groups, or cancelled (by
    // anyone: this page, another tool, the engine shutting down).
    using GroupsDone = std::function<void(std::vector<TWScanService::Group> groups, bool cancelled)>;

    // The folder a root choice stands for; may ask for access (TWRootChoice::url).
    TWRootResolver resolveRoot;
    // Access to the folder, from the folder access manager; answers later
    // unless context is gone.
    std::function<void(const QString& folder, QObject* context, std::function<void(bool granted)> done)> ensureAccess;
    // The scan engine's duplicate search (TWScanService::findDuplicates).
    std::function<void(const QByteArray& root, const TWScanService::Options& options, bool useFullHash,
                       TWScanService::ProgressCallback progress, GroupsDone done, QObject* context)>
        findDuplicates;
    // Posts "TWScanServiceRequestCancel", which stops every scan of the engine.
    std::function<void()> requestCancelAll;
    // Tells the engine which paths were removed.
    std::function<void(const std::vector<QByteArray>& paths)> markDeleted;
    // Runs the building of the groups off the GUI thread; empty: the model's
    // own worker.
    std::function<void(std::function<void()> job)> runInBackground;

    static DuplicateFinderServices standard();
};

// The model of the duplicate finder: the scan of a root through the scan
// engine, the groups of identical files, the search and orders of the two
// panes, the marked files, the current group and focused file, keyboard
// navigation, ignoring, and the update after a deletion. Lives on the GUI
// thread; the building of the groups runs on a worker and comes back tagged
// with its scan, so a stale or cancelled scan never publishes.
class DuplicateFinderVM final : public QObject, public FileToolControl {
    Q_OBJECT
public:
    enum class Stage { landing, scanning, results, empty };
    enum class Pane { left, right };

    static constexpr qint64 defaultMinimumSize = 204800;
    static QString minimumSizeKey() { return QStringLiteral("settings.scanning.duplicate.minSizeBytes"); }
    static QString ignoreKey() { return QStringLiteral("settings.ignore.duplicates"); }

    explicit DuplicateFinderVM(DuplicateFinderServices services = DuplicateFinderServices::standard(),
                               QObject* parent = nullptr);
    ~DuplicateFinderVM() override;
    DuplicateFinderVM(const DuplicateFinderVM&) = delete;
    DuplicateFinderVM& operator=(const DuplicateFinderVM&) = delete;

    // Published state.
    Stage stage() const { return stage_; }
    const std::optional<TWRootChoice>& rootChoice() const { return rootChoice_; }
    const TWScanService::ProgressInfo& progress() const { return progress_; }
    const std::vector<DupGroup>& groups() const { return *groups_; }
    const std::optional<DupGroup>& currentGroup() const { return currentGroup_; }
    const QSet<DupNode>& sel() const { return sel_; }
    const QString& query() const { return query_; }
    SortKey sortKey() const { return sortKey_; }
    bool isAscending() const { return isAscending_; }
    const std::optional<QByteArray>& focusedURL() const { return focusedURL_; }
    Pane activePane() const { return activePane_; }
    int groupIndex() const { return groupIndex_; }
    int fileIndex() const { return fileIndex_; }
    bool hasScanTask() const { return scanTask_ != nullptr; }
    // The setting, read at each scan.
    static qint64 minDuplicateFileSizeBytes();

    // Writes from the page. A change of the search or the order re-aligns
    // the focus while results (or the empty page) are shown.
    void setRootChoice(const std::optional<TWRootChoice>& choice);
    void setQuery(const QString& query);
    void setSortKey(SortKey key);
    void setAscending(bool ascending);
    void setStage(Stage stage);
    void setActivePane(Pane pane);
    void setFocusedURL(const std::optional<QByteArray>& url);

    // The scan.
    void startScan();
    void cancelScan();
    // Back to the root picker with the search and order reset and nothing of
    // the results kept; the root stays.
    void startOver();

    // Derived lists, computed when asked.
    // The visible groups are made once for each change of the groups, the
    // search or the order, and shared with the page.
    const std::vector<DupGroup>& visibleGroups() const { return *visibleList(); }
    std::shared_ptr<const std::vector<DupGroup>> visibleList() const;
    std::vector<DupNode> sortedFiles(const std::vector<DupNode>& files) const;
    // The group the files pane shows: the current group, else the visible
    // group at groupIndex (the last one when beyond the end).
    std::optional<DupGroup> shownGroup() const;
    std::optional<QByteArray> previewURL(const std::optional<DupGroup>& group) const;

    // Marks.
    bool isSelected(const DupNode& node) const { return sel_.contains(node); }
    // A file the person is still using is never marked.
    void setSelected(const DupNode& node, bool on);
    platform::FilesInUse::Use inUseOf(const DupNode& node) const {
        return inUse_.value(node.path, platform::FilesInUse::Use::none);
    }
    qint64 selectedBytes() const;
    int selectedCountIn(const DupGroup& group) const;

    // Focus and keys. The key handlers return whether they moved (the page
    // then scrolls to the new group or file).
    void selectGroup(const DupGroup& group, int position);
    void reconcileFocus();
    bool keyUpLeft();
    bool keyDownLeft();
    bool keyUpRight();
    bool keyDownRight();
    void keyToggleRight();
    // Clicks: a group row (made current), a file row (focused).
    void clickGroup(const QString& key);
    void clickFile(const QByteArray& url);
    // The panes' key catchers are active only while the search is empty.
    bool leftKeysActive() const { return activePane_ == Pane::left && query_.isEmpty(); }
    bool rightKeysActive() const { return activePane_ == Pane::right && query_.isEmpty(); }

    // Ignoring (added to the ignore list; the groups follow at once).
    void ignoreFile(const DupNode& node);
    void ignoreGroup(const DupGroup& group);

    // Deletion: the sheet's items, and the update once it removed these paths
    // (made on the worker: the groups and marks follow on a later turn).
    QList<DeletionSheetViewModel::DeletionItemInit> deletionItems() const { return deletionItemsFromNodes(sel_); }
    void applyDeletion(const QList<QByteArray>& urls);

    // The Files hub stops a scan when the card is hidden before results.
    FileToolStage fileToolStage() const override;
    void stopForHiddenCard() override { cancelScan(); }

signals:
    void stageChanged();
    void progressChanged();
    void groupsChanged();
    void selectionChanged();
    void focusChanged();
    void queryChanged();
    void sortChanged();
    void rootChoiceChanged();

private:
    // One scan; its identity is the object. The flag is shared with the
    // worker that builds its groups.
    struct ScanTask {
        std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    };

    bool isCurrent(const std::shared_ptr<ScanTask>& task) const { return task && scanTask_ == task && !*task->cancelled; }
    void endTask(const std::shared_ptr<ScanTask>& task);
    void listOrderChanged();
    // Moves the file focus delta rows within the shown group; false at its ends.
    bool stepFileFocus(int delta);
    void runFindDuplicates(std::shared_ptr<ScanTask> task, const QString& root, QStringList ignoreList);
    void buildAndApply(std::shared_ptr<ScanTask> task, std::vector<TWScanService::Group> raw, QStringList ignoreList);
    // visible: the shown order of built's groups, made on the worker for
    // this search and order; dropped if they changed since.
    struct ListOrder {
        QString query;
        SortKey key = SortKey::size;
        bool ascending = false;
        bool operator==(const ListOrder&) const = default;
    };
    ListOrder listOrder() const { return {query_, sortKey_, isAscending_}; }
    void applyScanResult(BuiltGroups built, std::vector<DupGroup> visible, const ListOrder& madeFor);
    // The comparable paths and folds of the shown groups' files, made after
    // the groups were published; dropped unless task's groups are still shown.
    void addLookups(const std::shared_ptr<ScanTask>& task, DuplicateFileLookups lookups);
    void forgetShownTask();
    void setProgress(const TWScanService::ProgressInfo& info);
    void setGroups(std::vector<DupGroup> groups);
    void removeFilesFromGroups(const QSet<QByteArray>& comparablePaths);
    // Drops the removed files from the groups and the marks on the worker;
    // tells the engine once, from there.
    void pruneAfterDeletion(const QList<QByteArray>& urls, bool tellEngine);
    void applyAfterDeletion(AfterDeletion after);
    void engineToldOfDeletion();
    QByteArray comparableOf(const DupNode& node) const;
    // Forgets the selected total and the files' index; every change of the
    // groups or the marks other than a single mark calls it.
    void dropSelectionTotals();

    DuplicateFinderServices services_;
    QThreadPool worker_;

    Stage stage_ = Stage::landing;
    std::optional<TWRootChoice> rootChoice_ = TWRootChoice::home();
    TWScanService::ProgressInfo progress_;
    // Shared with the worker that prunes it after a deletion; replaced, never
    // changed in place.
    std::shared_ptr<const std::vector<DupGroup>> groups_ = std::make_shared<const std::vector<DupGroup>>();
    std::optional<DupGroup> currentGroup_;
    QSet<DupNode> sel_;
    // As the scan's worker found them.
    QHash<QByteArray, platform::FilesInUse::Use> inUse_;
    QString query_;
    SortKey sortKey_ = SortKey::size;
    bool isAscending_ = false;
    std::optional<QByteArray> focusedURL_;
    Pane activePane_ = Pane::left;
    int groupIndex_ = 0;
    int fileIndex_ = 0;
    std::shared_ptr<ScanTask> scanTask_;
    std::shared_ptr<ScanTask> shownTask_;  // the scan whose groups are shown
    QHash<QByteArray, QByteArray> comparable_;  // file path -> comparablePath, from the build
    FoldCache folded_;                          // file path -> folded name and path, from the build
    // The selected total, counted once and then kept up to date by single
    // marks, so marking a file does not walk every group; and the files of
    // the groups by path, to find whether a marked node is one of them.
    mutable std::optional<qint64> selectedBytes_;
    mutable QMultiHash<QByteArray, const DupNode*> filesByPath_;
    mutable bool filesIndexed_ = false;
    mutable std::shared_ptr<const std::vector<DupGroup>> visible_;  // null: to be made
    // Bumped by every change of the groups or the marks: a worker's result
    // made from older ones is not swapped in.
    quint64 revision_ = 0;
    // Deletions the engine has not yet been told of, from the worker; a scan
    // asked for meanwhile starts once it has.
    int marksInFlight_ = 0;
    std::function<void()> scanAfterMarks_;
};

// The window keeps one model for its whole life.
QObject* makeDuplicateFinderVM(QObject* owner);
