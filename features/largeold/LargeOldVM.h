#pragma once

#include "features/largeold/LargeOldFile.h"
#include "features/largeold/LargeOldScanSource.h"
#include "modules/FileToolControl.h"
#include "scan/TWRootChoice.h"
#include "scan/TWScanService.h"
#include "ui/SortKey.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// What the model asks of the outside world. Tests replace parts.
struct LargeOldServices {
    // The folder a root choice stands for (may ask for access); nothing: no scan.
    std::function<std::optional<QString>(const TWRootChoice&)> resolveRoot;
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
// with its run number.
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
    const std::vector<LargeOldFile>& files() const { return files_; }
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
    // The files as keepFiles made them (names ranked).
    void applyResults(std::vector<LargeOldFile> kept);
    // The positions in files() of the visible files, in list order.
    std::vector<std::uint32_t> visibleFiles() const;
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
    int finishDeletion(const QList<QByteArray>& urls);
    // The page's start over: landing, every list and setting of the results reset.
    void startOver();

    // The file of an id, null when it is not (or no longer) listed.
    const LargeOldFile* fileWithId(quint64 id) const;
    // The files to hand to the review sheet: those selected, in list order.
    std::vector<LargeOldFile> selectedFiles() const;

    // Keeps the files of a scan's records: regular files at or above the
    // minimum, not on the ignore list (entries already resolved).
    static std::vector<LargeOldFile> keepFiles(const std::vector<LargeOldRecord>& records, qint64 minimumBytes,
                                               const QList<QByteArray>& ignoreEntries, quint64 firstId);
    // The ignore list's entries, standardized and with their links resolved.
    static QList<QByteArray> resolvedIgnoreEntries();
    static bool isIgnored(const QByteArray& resolvedPath, const QList<QByteArray>& entries);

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

private:
    struct ReadContext;
    ReadContext readContext() const;
    bool matchesIn(const LargeOldFile& file, FilterKind kind, const ReadContext& ctx) const;
    std::vector<std::uint32_t> computeVisible(const ReadContext& ctx) const;
    // Every file in the order of the current sort (made once per sort and list).
    const std::vector<std::uint32_t>& sortedOrder() const;
    void setProgress(const TWScanService::ProgressInfo& info);
    void removeWhere(const std::function<bool(const LargeOldFile&)>& gone);

    LargeOldServices services_;
    Stage stage_ = Stage::landing;
    std::optional<TWRootChoice> rootChoice_ = TWRootChoice::home();
    TWScanService::ProgressInfo progress_;
    std::vector<LargeOldFile> files_;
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

    // The last visible list with what it was computed from; served only while
    // a fresh computation would give the same list.
    struct VisibleCache {
        quint64 generation = 0;
        qint64 minimum = 0;
        FilterKind kind = FilterKind::all;
        QString query;
        SortKey sortKey = SortKey::size;
        bool ascending = false;
        qint64 validFromMs = 0;
        qint64 validUntilMs = 0;  // exclusive; the next age-class change of a dated file
        std::vector<std::uint32_t> list;
    };
    mutable std::optional<VisibleCache> visibleCache_;
    // The sorted orders of files_ (by key and direction) for filesGeneration_.
    mutable std::array<std::optional<std::vector<std::uint32_t>>, 6> orders_;
    mutable quint64 ordersGeneration_ = 0;
};
