#pragma once

#include "deletion/ItemRemoval.h"

#include "features/downloads/DownloadItem.h"
#include "features/downloads/DownloadSource.h"
#include "modules/FileToolControl.h"
#include "platform/FileFacts.h"
#include "platform/LatestResult.h"
#include "platform/PathResolver.h"
#include "platform/Process.h"
#include "ui/LazySizes.h"
#include "ui/SortKey.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// What the downloads model asks of the outside world. Tests replace parts.
struct DownloadsServices {
    // The real home folder (the Downloads folder and Chrome live inside).
    std::function<QString()> realHome;
    // The desktop's configuration home (Chrome's and Chromium's Linux profiles).
    std::function<QString()> configHome;
    // Where a download came from (a scan worker calls it).
    std::function<DetectedSource(const QByteArray& path, ChromeDownloadProfiler* profiler)> detect;
    // How the browser histories are read (the private copy folder, caps).
    HistoryReadOptions history;
    // Threads that describe the entries; 0: the processor count, 2 to 8.
    // With two or more, one of them first reads the Chrome histories.
    int workers = 0;
    // Items the scan's list is reserved for up front (more go to the
    // workers' own memory and are copied over); 0: a million.
    std::size_t listSlots = 0;
    // Package sizes, on sizing threads: disk usage first, the walk when that gives nothing.
    std::function<std::optional<qint64>(const QByteArray& path, const platform::CancelToken&)> sizeWithDu;
    std::function<qint64(const QByteArray& path, const platform::CancelToken&)> sizeByEnumeration;
    // Runs a visible-list computation off the GUI thread; empty: the model's own pool.
    std::function<void(std::function<void()> task)> runVisibleTask;
    // Told as each step of a scan ends ("planned", "walked", "merged",
    // "profiled", "settled", "summed", "moved", "listed"; "indexed" once
    // the index of ids, made after the list is out, is posted), on the
    // scan's threads (benchmarks time them); empty: nobody listens.
    std::function<void(const char* step)> stepDone;

    // The folder access manager's home, quarantine records with the Chrome
    // profiler, "/usr/bin/du" and the descriptor walk.
    static DownloadsServices standard();
};

// One entry the enumeration collected: its path and what lstat said.
struct DownloadEntry {
    QByteArray path;
    platform::FileFacts facts;
    // The open folder that holds it while a walk visits it (-1: none).
    int folderFd = -1;
    // The path with links resolved, when the walk knows it without a look at
    // the disk (empty: the describer works it out).
    QByteArray resolvedPath;
};

// Lists the Downloads folder: every entry below it, at any depth, read with
// lstat (a link is an entry of its own and never followed; the folder itself
// is followed when it is a link). Hidden names are left out; a package is
// collected and not entered; a plain folder is entered and not collected;
// names that do not survive the round trip to text are skipped; the walk
// stays on the folder's device. The cancel flag is read every 256 entries;
// a cancelled walk gives nothing. None when the folder cannot be opened.
std::optional<QList<DownloadEntry>> enumerateDownloads(const QByteArray& folder, const std::atomic<bool>& cancel);

// What one scan worker remembers between the entries it describes: the
// folder text of the last folder (entries of one folder come together), the
// category of each type and extension met, and the source texts met.
struct DownloadDescribeMemo {
    QByteArray folder;
    QString folderText;
    QHash<std::pair<QString, QByteArray>, FileCategory> categories;
    // The category of a regular file by its lower-case extension (up to 15
    // bytes), looked up without making the extension: a folder holds few.
    struct Extension {
        // The bytes, zero after them, and the size in the last byte.
        std::array<quint64, 2> packed{};
        FileCategory category = FileCategory::others;
    };
    std::vector<Extension> extensions;
    QSet<QString> texts;  // source names and displays met
    // The texts of `texts` met last: one of them is known by where it lies.
    std::array<QString, 4> recentTexts;
    std::size_t nextRecentText = 0;
    // The Chrome profile lookup the last item described still waits for.
    ProfileLookup pending = ProfileLookup::none;
    // Where the ids of the items come from: random like the system's, from
    // a small generator it seeds once (its own source costs a slow
    // processor instruction a word, slower still in a virtual machine).
    // All zero until seeded.
    std::array<quint64, 4> ids{};
};

// Builds the item of one entry (a scan worker). A resolver shared by the
// scan's workers resolves each folder once; a worker's memo spares it
// working out the same texts and categories again.
DownloadItem describeDownload(const DownloadEntry& entry, ChromeDownloadProfiler* profiler,
                              const std::function<DetectedSource(const QByteArray&, ChromeDownloadProfiler*)>& detect,
                              platform::PathResolver* resolver = nullptr, DownloadDescribeMemo* memo = nullptr);

// The sidebar's figures over a list of items: the byte total of every node
// that holds an item (effective sizes), the items per category, and the named
// nodes in their order.
struct DownloadsSummary {
    QHash<DownloadLeftNode, qint64> totals;
    QHash<FileCategory, int> categoryCounts;
    QStringList chromeProfileDirs, browserNames, messengerNames, topOtherApps;
};
// The nodes an item of this source shows under.
QList<DownloadLeftNode> downloadNodesOf(const DownloadSource& source);
DownloadsSummary summarizeDownloads(const QList<DownloadItem>& items, const QHash<QUuid, qint64>& sizeCache);

// Marks the items a person is still using (platform::FilesInUse::useOfListed):
// downloads in progress ("*.part" with its empty placeholder, "*.crdownload")
// and files `inUse` finds held for writing.
void markDownloadsInUse(QList<DownloadItem>& items, const platform::FilesInUse& inUse);

// The visible list computed from a snapshot: the node filter, the search
// (trimmed; case- and accent-insensitive on the name, else on the path), the
// category filter and a stable sort.
struct DownloadsVisibleInput {
    QList<DownloadItem> items;
    DownloadLeftNode left;
    QString query;
    SortKey sortKey = SortKey::date;
    bool ascending = false;
    QHash<QUuid, qint64> sizeCache;
    FileCategory category = FileCategory::all;
};
QList<DownloadItem> computeDownloadsVisible(const DownloadsVisibleInput& input);

// One item handed to the review-and-delete sheet.
struct DownloadDeletionTarget {
    QByteArray url;
    QString name;
    QString path;
    qint64 size = 0;
    // What the scan saw of a file: one edited since is not removed.
    std::optional<ItemRemoval::Seen> seen = std::nullopt;
};

// The model of the downloads manager. It lists the Downloads folder on a scan
// thread whose workers describe the entries in batches of 256 (source and
// category included), and publishes the items, a filtered and sorted visible
// list (computed off the GUI thread; only the newest computation is applied),
// the sidebar's figures, lazily measured sizes, the selection and the preview
// target. Everything here is called on the GUI thread. Its threads are
// stopped and joined before it goes away.
class DownloadsVM final : public QObject, public FileToolControl {
    Q_OBJECT
public:
    enum class Stage { landing, scanning, results, empty };
    static constexpr int batchSize = 256;
    static constexpr int maxConcurrentSizings = 4;

    explicit DownloadsVM(DownloadsServices services = DownloadsServices::standard(), QObject* parent = nullptr);
    ~DownloadsVM() override;
    DownloadsVM(const DownloadsVM&) = delete;
    DownloadsVM& operator=(const DownloadsVM&) = delete;

    // Published state.
    Stage stage() const { return stage_; }
    const DownloadLeftNode& leftSelection() const { return leftSelection_; }
    const QList<DownloadItem>& items() const { return items_; }
    const QList<DownloadItem>& visibleItems() const { return visibleItems_; }
    std::optional<QUuid> focusedID() const { return focusedID_; }
    int focusedIndex() const { return focusedIndex_; }
    const QSet<QUuid>& selectedIDs() const { return selectedIDs_; }
    const QHash<QUuid, qint64>& sizeCache() const { return sizes_.sizes(); }
    const QSet<QUuid>& sizingSet() const { return sizes_.measuring(); }
    const QString& query() const { return query_; }
    SortKey sortKey() const { return sortKey_; }
    bool isAscending() const { return isAscending_; }
    double progress() const { return progress_; }
    const QString& currentPath() const { return currentPath_; }
    bool isCancelled() const { return isCancelled_; }
    FileCategory fileCategory() const { return fileCategory_; }
    const std::optional<ChromeProfiles>& chromeProfiles() const { return chromeProfiles_; }
    std::optional<QByteArray> previewURL() const { return previewURL_; }
    // Raised by every recomputation and every direct write of the visible list.
    quint64 visibleGeneration() const { return visible_.newest(); }

    // Writes from the page.
    void setQuery(const QString& query);
    void setSortKey(SortKey key);
    void setAscending(bool ascending);
    void setLeftSelection(const DownloadLeftNode& node);
    void setFileCategory(FileCategory category);
    void setFocus(std::optional<QUuid> id, int index);
    void setPreviewURL(std::optional<QByteArray> url);

    // Operations.
    void startScan();
    void cancelScan();
    void recomputeVisible();
    QList<DownloadItem> itemsForNode(const DownloadLeftNode& node) const;
    qint64 totalSizeForNode(const DownloadLeftNode& node) const;
    QHash<FileCategory, int> categoryCounts() const { return summary_.categoryCounts; }
    QStringList chromeProfileDirs() const { return summary_.chromeProfileDirs; }
    QStringList browserNames() const { return summary_.browserNames; }
    QStringList messengerNames() const { return summary_.messengerNames; }
    QStringList topOtherApps() const { return summary_.topOtherApps; }
    QString chromeProfileName(const QString& dir) const;
    QString leftNodeTitle(const DownloadLeftNode& node) const;
    void showPreview(const DownloadItem& item);
    // Nothing selects an item in use.
    void setSelected(const QUuid& id, bool on);
    bool isSelected(const QUuid& id) const { return selectedIDs_.contains(id); }
    qint64 selectedTotalSize() const;
    void ensureSize(const DownloadItem& item);
    QList<DownloadDeletionTarget> deletionTargets() const;
    void handleDeletionFinished(const QList<QByteArray>& urls);

    // The measured size when there is one, else the item's size counted from 0.
    qint64 effectiveSize(const DownloadItem& item) const;
    // The row's size text: the measured size, else the item's size, else "…".
    QString sizeText(const DownloadItem& item) const;
    // The row's source line: "From <source>", "From Unknown Source".
    static QString sourceLine(const DownloadItem& item);
    int visibleIndexOf(const QUuid& id) const { return rowOf(visibleItems_, visibleIndex_, id); }

    // The Files hub stops a running scan when the card is hidden.
    FileToolStage fileToolStage() const override;
    void stopForHiddenCard() override { cancelScan(); }

signals:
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
    void fileCategoryChanged();
    void previewChanged();
    void summaryChanged();

private:
    void setStage(Stage stage);
    void setProgress(double progress, const QString& path);
    // index: the id -> row index of that very list, when known.
    void setVisibleDirectly(QList<DownloadItem> items, const QHash<QUuid, int>* index = nullptr);
    void applyVisible(QList<DownloadItem> visible, QHash<QUuid, int> index);
    void finishScan(quint64 scan, QList<DownloadItem> items, DownloadsSummary summary, QHash<QUuid, int> index);
    // The index of the list a scan published, built after it: taken while
    // that list is still the items.
    void adoptItemIndex(QHash<QUuid, int> index);
    // The row of an id in a list by its index; an index still being built
    // (it holds fewer ids than the list has rows) gives way to a search.
    static int rowOf(const QList<DownloadItem>& list, const QHash<QUuid, int>& index, const QUuid& id);
    void launchVisible();
    void applySize(const QUuid& id, qint64 bytes);
    void joinScanThread();

    DownloadsServices services_;
    QThreadPool visiblePool_;
    QThreadPool sizingPool_;

    Stage stage_ = Stage::landing;
    DownloadLeftNode leftSelection_;
    QList<DownloadItem> items_;
    QHash<QUuid, int> itemIndex_;
    QList<DownloadItem> visibleItems_;
    QHash<QUuid, int> visibleIndex_;
    std::optional<QUuid> focusedID_;
    int focusedIndex_ = 0;
    QSet<QUuid> selectedIDs_;
    ui::LazySizes sizes_;
    QString query_;
    SortKey sortKey_ = SortKey::date;
    bool isAscending_ = false;
    double progress_ = 0;
    QString currentPath_;
    bool isCancelled_ = false;
    FileCategory fileCategory_ = FileCategory::all;
    std::optional<ChromeProfiles> chromeProfiles_;
    std::optional<QByteArray> previewURL_;
    DownloadsSummary summary_;

    platform::LatestResult visible_;
    quint64 pendingRequest_ = 0;  // the generation a queued computation is for; 0: none
    bool launchQueued_ = false;
    quint64 scanNumber_ = 0;
    std::shared_ptr<std::atomic<bool>> cancelFlag_ = std::make_shared<std::atomic<bool>>(false);
    // Stops a finished scan's thread indexing its list.
    std::shared_ptr<std::atomic<bool>> indexStop_ = std::make_shared<std::atomic<bool>>(false);
    // Set once the history copies an earlier run left are removed.
    std::shared_future<void> leftoversGone_;
    std::thread scanThread_;
};

// Connects the model's filter, sort and list changes to a recomputation of
// the visible list; a change of the items first sends a selected node whose
// total fell to 0 back to "all".
class DownloadsChangeHandlers final : public QObject {
    Q_OBJECT
public:
    explicit DownloadsChangeHandlers(DownloadsVM* vm, QObject* parent = nullptr);
};
