#pragma once

#include "features/largeold/LargeOldFile.h"
#include "features/largeold/LargeOldScanSource.h"
#include "modules/FileToolControl.h"
#include "platform/LatestResult.h"
#include "scan/RootResolver.h"
#include "scan/TWRootChoice.h"
#include "scan/TWScanService.h"
#include "ui/SortKey.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// What the model asks of the outside world. Tests replace parts.
struct LargeOldServices {
    // The folder a root choice stands for (may ask for access); nothing: no scan.
    TWRootResolver resolveRoot;
    std::shared_ptr<LargeOldScanSource> source;
    // The clock the date filters read.
    std::function<QDateTime()> now;
    // Runs the keeping of a result off the GUI thread.
    std::function<void(std::function<void()>)> runInBackground;

    // TWRootChoice::url, the shared scan service, the main-thread clock, the global pool.
    static LargeOldServices standard();
};

// The model of the large and old files finder. It scans the chosen root
// through the scan source, keeps the regular files at or above the minimum
// size that are not on its ignore list, and serves the page with the twelve
// filters, the searched and sorted visible list, the byte totals, the
// selection, the focus and the preview target. Everything here runs on the
// GUI thread; the keeping of a result runs on a pool thread and comes back
// with its run number, and a visible list of more than a couple of thousand
// files is worked out on a worker and swapped in (a newer request makes an
// older answer stale).
//
// Every scan and every cancel raises the run number; an outcome (files, a
// refusal, "cancelled") is applied only while the run that asked for it is
// still the current one.
class LargeOldVM final : public QObject, public FileToolControl {
    Q_OBJECT
public:
    enum class Stage { landing, scanning, results, empty };

    static constexpr qint64 hugeThreshold = 1073741824;  // 1 GiB
    static constexpr qint64 mediumLow = 209715200;       // 200 MiB
    static constexpr qint64 defaultMinBytes = 52428800;  // 50 MiB
    static inline const QString ignoreKey = QStringLiteral("settings.ignore.largeOld");
    static inline const QString minSizeKey = QStringLiteral("settings.scanning.largeOld.minSizeBytes");

    explicit LargeOldVM(LargeOldServices services = LargeOldServices::standard(), QObject* parent = nullptr);
    ~LargeOldVM() override;
    LargeOldVM(const LargeOldVM&) = delete;
    LargeOldVM& operator=(const LargeOldVM&) = delete;

    // Published state.
    Stage stage() const { return stage_; }
    const std::optional<TWRootChoice>& rootChoice() const { return rootChoice_; }
    const TWScanService::ProgressInfo& progress() const { return progress_; }
    const std::vector<LargeOldFile>& files() const { return *files_; }
    const QSet<quint64>& sel() const { return sel_; }
    const QString& query() const { return query_; }
    SortKey sortKey() const { return sortKey_; }
    bool isAscending() const { return isAscending_; }
    FilterKind selectedKind() const { return selectedKind_; }
    const std::optional<QByteArray>& focusedURL() const { return focusedURL_; }
    int fileIndex() const { return fileIndex_; }
    const std::optional<QByteArray>& previewURL() const { return previewURL_; }
    const std::array<FilterKind, kFilterKindCount>& kinds() const { return allFilterKinds; }
    quint64 runNumber() const { return runNumber_; }

    // The minimum size in bytes, read from the shared settings at every call.
    qint64 appminBytes() const;

    // Writes from the page.
    void setRootChoice(const std::optional<TWRootChoice>& choice);
    void setStage(Stage stage);
    void setQuery(const QString& query);
    void setSortKey(SortKey key);
    void setAscending(bool ascending);
    void setSelectedKind(FilterKind kind);
    void setFocus(const std::optional<QByteArray>& url, int index);
    void setPreviewURL(const std::optional<QByteArray>& url);

    // Operations.
    void scan();
    void cancelScan();
    void updateProgress(const TWScanService::ProgressInfo& info);
    // The files as keepFiles made them.
    void applyResults(std::vector<LargeOldFile> kept);
    // A visible list with what it was worked out for. Its files are the
    // read-only list its positions point into: the model's files when it
    // was made (a list still shown after the files changed keeps its own).
    using FileList = std::shared_ptr<const std::vector<LargeOldFile>>;
    struct VisibleList {
        FileList files;
        std::vector<std::uint32_t> rows;  // positions in *files, in list order
        QHash<quint64, int> rowOfId;
        // The twelve totals over every file, in allFilterKinds order.
        std::array<qint64, kFilterKindCount> totals{};
        // The row of the file the focus was on when asked for; -1: not shown.
        std::optional<QByteArray> focusPath;
        int focusRow = -1;

        quint64 generation = 0;
        qint64 minimum = 0;
        FilterKind kind = FilterKind::all;
        QString query;
        SortKey sortKey = SortKey::size;
        bool ascending = false;
        bool irregularClock = false;
        qint64 validFromMs = 0;
        qint64 validUntilMs = 0;  // exclusive; the next age-class change of a dated file
    };
    // The positions in files() of the visible files, in list order. While a
    // long list is being worked out, the list shown before (see
    // visibleList(), whose files these positions point into).
    const std::vector<std::uint32_t>& visibleFiles() const;
    // The list visibleFiles() serves, with its files; never null.
    std::shared_ptr<const VisibleList> visibleList() const;
    // True when visibleFiles() answers the current filter, search, sort,
    // minimum and clock, and no removal is on its way.
    bool isListSettled() const;
    static constexpr std::size_t kWorkerListThreshold = 2000;
    void setWorkerListThresholdForTesting(std::size_t files) { workerListThreshold_ = files; }
    // Tests and benchmarks: waits until no list is being worked out (its
    // answer still has to be drained from the event loop).
    void waitForListWork();
    bool matches(const LargeOldFile& file, FilterKind kind) const;
    // When the last visible list was computed under a date filter: the
    // moment (ms since the epoch, on the services' clock) a file's age moves
    // it to another class, after which the list changes.
    std::optional<qint64> visibleListChangesAt() const;
    qint64 bytesForKind(FilterKind kind) const;
    // The twelve totals at once, in allFilterKinds order.
    std::array<qint64, kFilterKindCount> kindTotals() const;
    qint64 selectedBytes() const;
    void setSelected(quint64 id, bool on);
    bool isSelected(quint64 id) const { return sel_.contains(id); }
    bool canPreview(const LargeOldFile& file) const { return file.previewable; }
    void togglePreview(const LargeOldFile& file);
    void ignore(const LargeOldFile& file);
    void syncFocus();
    // Drops the removed files and tells the scanner; how many paths were new
    // to it (0 for a long list, whose paths it is told of on a worker).
    int finishDeletion(const QList<QByteArray>& urls);
    // The page's start over: landing, every list and setting of the results reset.
    void startOver();

    // The file of an id, null when it is not (or no longer) listed.
    const LargeOldFile* fileWithId(quint64 id) const;
    // The files to hand to the review sheet: those selected, in list order.
    std::vector<LargeOldFile> selectedFiles() const;

    // Keeps the files of a scan's records: regular files at or above the
    // minimum, not on the ignore list (entries already resolved), each
    // marked with its use as `inUse` (one reading of /proc) tells it.
    static std::vector<LargeOldFile> keepFiles(const std::vector<LargeOldRecord>& records, qint64 minimumBytes,
                                               const QList<QByteArray>& ignoreEntries, quint64 firstId,
                                               const platform::FilesInUse& inUse = platform::FilesInUse());
    // The ignore list's entries, standardized and with their links resolved.
    static QList<QByteArray> resolvedIgnoreEntries();

    // The Files hub stops a scan when the card is hidden.
    FileToolStage fileToolStage() const override;
    void stopForHiddenCard() override { cancelScan(); }

signals:
    void stageChanged();
    void rootChoiceChanged();
    void progressChanged();
    // The files, the filter, the search, the sort or the minimum size changed.
    void listChanged();
    void selectionChanged();
    void focusChanged();
    void previewChanged();
    void queryChanged();
    void sortChanged();
    void kindChanged();
    // A visible list worked out on a worker replaced visibleList().
    void visibleChanged();

private:
    struct ReadContext;
    // The sorted orders of one file list (by key and direction), made when
    // first asked for, on whichever thread asks. The name ranks the name
    // sort reads likewise, under a lock of their own: a long list's are made
    // on the work pool soon after its first list is shown, and a name sort
    // asked for meanwhile waits for them.
    struct Orders {
        std::mutex lock;
        std::array<std::optional<std::vector<std::uint32_t>>, 6> bySlot;
        std::mutex rankLock;
        std::optional<std::vector<quint32>> ranks;
        bool rankingStarted = false;  // GUI thread
    };
    static const std::vector<quint32>& ranksOf(const std::vector<LargeOldFile>& files, Orders& orders);
    void rankAhead();
    struct ListQuery;
    ReadContext readContext() const;
    static bool matchesIn(const LargeOldFile& file, FilterKind kind, const ReadContext& ctx);
    static std::array<qint64, kFilterKindCount> totalsOf(const std::vector<LargeOldFile>& files,
                                                         const ReadContext& ctx);
    // Every file in the order of a sort.
    static const std::vector<std::uint32_t>& sortedOrder(const std::vector<LargeOldFile>& files, Orders& orders,
                                                         SortKey key, bool ascending);
    // Works out a visible list; reads only the query (any thread).
    static VisibleList listOf(const ListQuery& q);
    ListQuery listQuery(const ReadContext& ctx) const;
    bool answers(const VisibleList& list, const ReadContext& ctx) const;
    bool isLongList() const { return files_->size() > workerListThreshold_; }
    void requestList(const ReadContext& ctx) const;
    void applyList(VisibleList list);
    void setFiles(std::vector<LargeOldFile> files, std::optional<std::vector<quint32>> ranks = std::nullopt);
    int rowOfFocus(const VisibleList& list) const;
    void setProgress(const TWScanService::ProgressInfo& info);
    // What leaves the list: made from the files (on a worker for a long list).
    using GoneTest = std::function<std::function<bool(const LargeOldFile&)>(const std::vector<LargeOldFile>&)>;
    struct Pruned {
        FileList from;
        std::vector<LargeOldFile> kept;
        // The kept files' name ranks, when those of the files they come
        // from were made: a subset keeps their order.
        std::optional<std::vector<quint32>> ranks;
        QSet<quint64> removed;
        QSet<QByteArray> removedPaths;
    };
    static Pruned prunedOf(const FileList& from, Orders& orders, const GoneTest& test);
    void removeWhere(GoneTest test);
    void applyPruned(Pruned pruned, const GoneTest& test);

    LargeOldServices services_;
    Stage stage_ = Stage::landing;
    std::optional<TWRootChoice> rootChoice_ = TWRootChoice::home();
    TWScanService::ProgressInfo progress_;
    FileList files_ = std::make_shared<const std::vector<LargeOldFile>>();
    std::shared_ptr<Orders> orders_ = std::make_shared<Orders>();
    QSet<quint64> sel_;
    QString query_;
    SortKey sortKey_ = SortKey::size;
    bool isAscending_ = false;
    FilterKind selectedKind_ = FilterKind::all;
    std::optional<QByteArray> focusedURL_;
    int fileIndex_ = 0;
    std::optional<QByteArray> previewURL_;

    quint64 runNumber_ = 0;
    quint64 nextId_ = 1;
    quint64 filesGeneration_ = 0;

    // The last visible list; served as the answer while a fresh computation
    // would give the same list.
    mutable std::shared_ptr<const VisibleList> shown_;
    // A long list on its way: the generation that asks for it and what it
    // was asked for (a second ask for the same inputs waits for it).
    mutable platform::LatestResult listRequest_;
    mutable std::optional<VisibleList> asked_;
    std::size_t workerListThreshold_ = kWorkerListThreshold;
    // Removals of a long list on their way.
    int pruning_ = 0;
    // What the next list swapped in does to the focus.
    enum class PendingFocus { none, first, sync };
    PendingFocus pendingFocus_ = PendingFocus::none;
    // The selected bytes, kept as the selection changes; none: to be counted.
    mutable std::optional<qint64> selectedBytes_;
    mutable QHash<std::pair<quint64, quint64>, int> selectedShared_;
    mutable QThreadPool listPool_;
};
