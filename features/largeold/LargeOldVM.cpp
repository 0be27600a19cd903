#include "features/largeold/LargeOldVM.h"

#include "platform/Prefault.h"
#include "platform/FileFacts.h"

#include "modules/IgnoreLists.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/ParallelFor.h"
#include "platform/SafeFile.h"
#include "platform/WorkPool.h"
#include "ui/DeletedPaths.h"
#include "ui/TextFold.h"
#include "ui/ModelWrites.h"

#include <QCollator>
#include <QFile>
#include <QPointer>
#include <QStringMatcher>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>

#include <sys/mman.h>

LargeOldServices LargeOldServices::standard() {
    LargeOldServices s;
    s.resolveRoot = [](const TWRootChoice& choice) { return choice.url(); };
    s.source = std::make_shared<ScanServiceLargeOldSource>();
    s.now = [] { return platform::Clock::current().wallNow(); };
    s.runInBackground = [](std::function<void()> task) { platform::workPool()->start(std::move(task)); };
    return s;
}

struct LargeOldVM::ReadContext {
    qint64 minimum = 0;
    AgeClock clock;
    std::optional<QString> query;
};

namespace {

constexpr qint64 kMsPerDay = 86400000;

int kindIndex(FilterKind kind) { return static_cast<int>(kind); }

bool ageCrossesClass(qint64 age) { return ageClass(age) != ageClass(age + 1); }

}  // namespace

LargeOldVM::LargeOldVM(LargeOldServices services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    // A write of the minimum size in the settings changes the visible list.
    connect(&platform::Defaults::group(), &platform::Defaults::changed, this, [this] { emit listChanged(); },
            Qt::QueuedConnection);
    // The page waits for its list: normal priority.
    listPool_.setMaxThreadCount(2);
    VisibleList none;
    none.files = files_;
    shown_ = std::make_shared<const VisibleList>(std::move(none));
}

LargeOldVM::~LargeOldVM() = default;

qint64 LargeOldVM::appminBytes() const {
    return platform::Defaults::group().integerValue(minSizeKey).value_or(defaultMinBytes);
}

// ---- writes -------------------------------------------------------------------

void LargeOldVM::setRootChoice(const std::optional<TWRootChoice>& choice) {
    setAndNotify(rootChoice_, choice, this, &LargeOldVM::rootChoiceChanged);
}

void LargeOldVM::setStage(Stage stage) {
    setAndNotify(stage_, stage, this, &LargeOldVM::stageChanged);
}

void LargeOldVM::setQuery(const QString& query) {
    if (!setAndNotify(query_, query, this, &LargeOldVM::queryChanged))
        return;
    emit listChanged();
}

void LargeOldVM::setSortKey(SortKey key) {
    if (!setAndNotify(sortKey_, key, this, &LargeOldVM::sortChanged))
        return;
    emit listChanged();
}

void LargeOldVM::setAscending(bool ascending) {
    if (!setAndNotify(isAscending_, ascending, this, &LargeOldVM::sortChanged))
        return;
    emit listChanged();
}

void LargeOldVM::setSelectedKind(FilterKind kind) {
    if (!setAndNotify(selectedKind_, kind, this, &LargeOldVM::kindChanged))
        return;
    emit listChanged();
}

void LargeOldVM::setFocus(const std::optional<QByteArray>& url, int index) {
    if (url == focusedURL_ && index == fileIndex_)
        return;
    focusedURL_ = url;
    fileIndex_ = index;
    emit focusChanged();
}

void LargeOldVM::setPreviewURL(const std::optional<QByteArray>& url) {
    setAndNotify(previewURL_, url, this, &LargeOldVM::previewChanged);
}

void LargeOldVM::setProgress(const TWScanService::ProgressInfo& info) {
    progress_ = info;
    emit progressChanged();
}

// ---- scan -----------------------------------------------------------------------

void LargeOldVM::scan() {
    const std::optional<QString> root = folderToScan(rootChoice_, services_.resolveRoot);
    if (!root)
        return;
    setStage(Stage::scanning);
    setProgress({});
    setFiles({});
    sel_.clear();
    focusedURL_.reset();
    fileIndex_ = 0;
    emit listChanged();
    emit selectionChanged();
    emit focusChanged();

    const quint64 run = ++runNumber_;
    const QPointer<LargeOldVM> self(this);
    services_.source->scan(
        *root, [self] { return self ? self->appminBytes() : defaultMinBytes; }, this,
        [self, run](const TWScanService::ProgressInfo& info) {
            if (self && self->runNumber_ == run)
                self->updateProgress(info);
        },
        [self, run](LargeOldScanSource::Outcome outcome, std::vector<LargeOldRecord> records) {
            if (!self || self->runNumber_ != run)
                return;
            switch (outcome) {
            case LargeOldScanSource::Outcome::refused:
                self->setStage(Stage::landing);
                return;
            case LargeOldScanSource::Outcome::cancelled:
                // Another tool posted the shared cancel request.
                self->setStage(Stage::landing);
                self->setProgress({});
                return;
            case LargeOldScanSource::Outcome::finished: break;
            }
            // The settings are read here, once for the whole pass; the
            // resolving of paths runs on a pool thread.
            const QList<QByteArray> ignore = resolvedIgnoreEntries();
            const qint64 minimum = self->appminBytes();
            const quint64 firstId = self->nextId_;
            self->nextId_ += records.size();
            auto task = [self, run, records = std::move(records), ignore, minimum, firstId]() mutable {
                // The walk hands files over in an order that changes from
                // scan to scan; the list's sorts keep that order among equal
                // keys, so the same files would show in another order each
                // time. By path they come out the same.
                std::sort(records.begin(), records.end(),
                          [](const LargeOldRecord& a, const LargeOldRecord& b) { return a.path < b.path; });
                // Who writes to what, read once for the whole list.
                const platform::FilesInUse inUse = platform::FilesInUse::read();
                auto kept = std::make_shared<std::vector<LargeOldFile>>(
                    keepFiles(records, minimum, ignore, firstId, inUse));
                platform::MainThread::post(self, [self, run, kept] {
                    if (self && self->runNumber_ == run)
                        self->applyResults(std::move(*kept));
                });
            };
            self->services_.runInBackground(std::move(task));
        });
}

void LargeOldVM::cancelScan() {
    // The engine-wide stop ends other tools' scans too: it is sent only while
    // a scan of this page is under way, never for a Back from an idle page.
    const bool scanning = stage_ == Stage::scanning;
    ++runNumber_;
    if (scanning && services_.source)
        services_.source->requestCancel();
    setStage(Stage::landing);
    setProgress({});
}

void LargeOldVM::updateProgress(const TWScanService::ProgressInfo& info) { setProgress(info); }

QList<QByteArray> LargeOldVM::resolvedIgnoreEntries() {
    QList<QByteArray> out;
    for (const QString& entry : ignorelists::loadIgnoreList(ignoreKey))
        out.append(platform::Paths::normalized(QFile::encodeName(entry)));
    return out;
}

std::vector<LargeOldFile> LargeOldVM::keepFiles(const std::vector<LargeOldRecord>& records, qint64 minimumBytes,
                                                const QList<QByteArray>& ignoreEntries, quint64 firstId,
                                                const platform::FilesInUse& inUse) {
    // Consecutive slices handed to the work pool's threads as they ask,
    // each written to its own place: the ids and the order are those of one
    // pass over the records.
    constexpr std::size_t kSlice = 4096;
    const std::size_t slices = (records.size() + kSlice - 1) / kSlice;
    auto eligible = [minimumBytes](const LargeOldRecord& r) { return !r.isDir && r.size >= minimumBytes; };
    // Each slice's files go straight to their places in the result (the
    // records that pass the size test, counted first): no second copy of
    // every file to join the slices. The same pass finds the dates the
    // kept files span, for which the zone's offsets are read once.
    struct SliceFacts {
        std::size_t kept = 0;
        qint64 earliest = std::numeric_limits<qint64>::max();
        qint64 latest = std::numeric_limits<qint64>::min();
    };
    std::vector<SliceFacts> sliceFacts(slices);
    platform::parallelFor(0, slices, 1, [&](std::size_t s, std::size_t, int) {
        SliceFacts& facts = sliceFacts[s];
        for (std::size_t i = s * kSlice, end = std::min(records.size(), (s + 1) * kSlice); i < end; ++i) {
            const LargeOldRecord& r = records[i];
            if (!eligible(r))
                continue;
            ++facts.kept;
            if (r.mtimeMs) {
                facts.earliest = std::min(facts.earliest, *r.mtimeMs);
                facts.latest = std::max(facts.latest, *r.mtimeMs);
            }
        }
    });
    std::vector<std::size_t> offset(slices + 1, 0);
    qint64 earliest = std::numeric_limits<qint64>::max(), latest = std::numeric_limits<qint64>::min();
    for (std::size_t s = 0; s < slices; ++s) {
        offset[s + 1] = offset[s] + sliceFacts[s].kept;
        earliest = std::min(earliest, sliceFacts[s].earliest);
        latest = std::max(latest, sliceFacts[s].latest);
    }
    const LocalDays days(earliest, latest);
    platform::PathResolver resolver;
    // Fresh memory costs a fault per page at its first write, which made the
    // list's own storage the dearest part of keeping: its pages are made
    // present a few at a call, on several threads, before the files are set
    // up in it.
    std::vector<LargeOldFile> out;
    out.reserve(offset[slices]);
    platform::prefaultWritten(out.data(), out.capacity() * sizeof(LargeOldFile));
    out.resize(offset[slices]);
    std::vector<char> ignored(ignoreEntries.isEmpty() ? 0 : out.size(), 0);
    // What the files of one thread share: the facts met.
    struct Worker {
        explicit Worker(const LocalDays& days) : context(days) {}
        LargeOldFile::Context context;
    };
    std::vector<std::unique_ptr<Worker>> workers(std::size_t(platform::parallelForWorkers()));
    platform::parallelFor(0, slices, 1, [&](std::size_t from, std::size_t to, int w) {
        std::unique_ptr<Worker>& worker = workers[std::size_t(w)];
        if (!worker)
            worker = std::make_unique<Worker>(days);
        for (std::size_t s = from; s < to; ++s) {
            const std::size_t end = std::min(records.size(), (s + 1) * kSlice);
            std::size_t at = offset[s];
            for (std::size_t i = s * kSlice; i < end; ++i) {
                const LargeOldRecord& r = records[i];
                if (!eligible(r))
                    continue;
                LargeOldFile::make(out[at], r, firstId + i + 1, &resolver, worker->context);
                out[at].inUse = inUse.useOfListed(r.path, r.size, r.identity);
                if (!ignoreEntries.isEmpty() && ignorelists::coversPath(ignoreEntries, out[at].resolved))
                    ignored[at] = 1;
                ++at;
            }
        }
    });

    if (std::find(ignored.begin(), ignored.end(), 1) != ignored.end()) {
        std::size_t to = 0;
        for (std::size_t from = 0; from < out.size(); ++from)
            if (!ignored[from]) {
                if (to != from)
                    out[to] = std::move(out[from]);
                ++to;
            }
        out.erase(out.begin() + std::ptrdiff_t(to), out.end());
    }
    markSharedData(out);
    return out;
}

void LargeOldVM::setFiles(std::vector<LargeOldFile> files, std::optional<std::vector<quint32>> ranks) {
    auto orders = std::make_shared<Orders>();
    orders->ranks = std::move(ranks);
    // The list shown may still point into the old files: they go when it does.
    // A last reference dropped here is freed on a worker.
    listPool_.start([old = std::exchange(files_, std::make_shared<const std::vector<LargeOldFile>>(std::move(files))),
                     orders = std::exchange(orders_, std::move(orders))] {});
    ++filesGeneration_;
    selectedBytes_.reset();
    pendingFocus_ = PendingFocus::none;
    // A list on its way is one of the old files.
    listRequest_.next();
    asked_.reset();
}

void LargeOldVM::applyResults(std::vector<LargeOldFile> kept) {
    setFiles(std::move(kept));
    setSelectedKind(FilterKind::all);
    emit listChanged();
    setStage(files_->empty() ? Stage::empty : Stage::results);
    if (files_->empty())
        return;
    if (!isListSettled()) {
        // The focus goes to the first row of the list on its way.
        pendingFocus_ = PendingFocus::first;
        (void)visibleFiles();
        return;
    }
    const auto& visible = visibleFiles();
    if (!visible.empty())
        setFocus((*files_)[visible.front()].path, 0);
    else
        setFocus(focusedURL_, 0);
}

// ---- filters, list and totals --------------------------------------------------------

struct LargeOldVM::ListQuery {
    FileList files;
    std::shared_ptr<Orders> orders;
    ReadContext ctx;
    quint64 generation = 0;
    FilterKind kind = FilterKind::all;
    QString query;
    SortKey sortKey = SortKey::size;
    bool ascending = false;
    std::optional<QByteArray> focus;

    // A list that names what it is worked out for, without rows yet.
    VisibleList header() const {
        VisibleList l;
        l.files = files;
        l.generation = generation;
        l.minimum = ctx.minimum;
        l.kind = kind;
        l.query = query;
        l.sortKey = sortKey;
        l.ascending = ascending;
        return l;
    }
};

LargeOldVM::ReadContext LargeOldVM::readContext() const {
    ReadContext ctx;
    ctx.minimum = appminBytes();
    ctx.clock = AgeClock::at(services_.now ? services_.now() : QDateTime::currentDateTime());
    ctx.query = ui::foldedQuery(query_);
    return ctx;
}

bool LargeOldVM::matchesIn(const LargeOldFile& f, FilterKind kind, const ReadContext& ctx) {
    switch (kind) {
    case FilterKind::all: return true;
    case FilterKind::kindVideos: return f.typeClass == TypeClass::video;
    case FilterKind::kindArchives:
        return f.typeClass == TypeClass::archiveLike || f.typeClass == TypeClass::documentLike;
    case FilterKind::kindOthers: return f.typeClass == TypeClass::none ? f.otherByExtension : f.typeClass == TypeClass::other;
    case FilterKind::sizeHuge: return f.size >= hugeThreshold;
    case FilterKind::sizeMedium: return f.size >= mediumLow && f.size < hugeThreshold;
    case FilterKind::sizeSmall: return f.size >= ctx.minimum && f.size < mediumLow;
    case FilterKind::dateWeek:
    case FilterKind::dateMonth:
    case FilterKind::date6m:
    case FilterKind::dateYear:
    case FilterKind::dateOlder: return f.mtimeMs && ageClass(ageInDays(f, ctx.clock)) == kind;
    }
    return false;
}

bool LargeOldVM::matches(const LargeOldFile& file, FilterKind kind) const {
    return matchesIn(file, kind, readContext());
}

std::array<qint64, kFilterKindCount> LargeOldVM::totalsOf(const std::vector<LargeOldFile>& files,
                                                          const ReadContext& ctx) {
    std::array<qint64, kFilterKindCount> t{};
    // Hard links are one file on disk: each total counts their data once.
    std::array<platform::CountedOnce, kFilterKindCount> counted;
    for (const LargeOldFile& f : files) {
        auto add = [&](FilterKind kind) {
            const int k = kindIndex(kind);
            if (!f.sharesData || counted[k].first(f.identity))
                t[k] += f.size;
        };
        add(FilterKind::all);
        switch (f.typeClass) {
        case TypeClass::video: add(FilterKind::kindVideos); break;
        case TypeClass::archiveLike:
        case TypeClass::documentLike: add(FilterKind::kindArchives); break;
        case TypeClass::other: add(FilterKind::kindOthers); break;
        case TypeClass::none:
            if (f.otherByExtension)
                add(FilterKind::kindOthers);
            break;
        }
        if (f.size >= hugeThreshold)
            add(FilterKind::sizeHuge);
        else if (f.size >= mediumLow)
            add(FilterKind::sizeMedium);
        else if (f.size >= ctx.minimum)
            add(FilterKind::sizeSmall);
        if (f.mtimeMs)
            add(ageClass(ageInDays(f, ctx.clock)));
    }
    return t;
}

std::array<qint64, kFilterKindCount> LargeOldVM::kindTotals() const { return totalsOf(*files_, readContext()); }

qint64 LargeOldVM::bytesForKind(FilterKind kind) const { return kindTotals()[kindIndex(kind)]; }

const std::vector<std::uint32_t>& LargeOldVM::sortedOrder(const std::vector<LargeOldFile>& files, Orders& orders,
                                                          SortKey sortKey, bool asc) {
    // The order as one number per file, sorted in a compact array: a
    // descending order negates it, and an undated file takes the largest
    // number in both directions, so it goes last. The sort is stable, so
    // files the order does not separate keep their order from the files; a
    // filtered list is then this order with the other files left out,
    // which is what sorting the filtered files alone would give.
    const int slot = static_cast<int>(sortKey) * 2 + (asc ? 1 : 0);
    const std::lock_guard<std::mutex> hold(orders.lock);
    if (orders.bySlot[slot])
        return *orders.bySlot[slot];
    const std::vector<quint32>* ranks = sortKey == SortKey::name ? &ranksOf(files, orders) : nullptr;
    std::vector<std::pair<qint64, std::uint32_t>> keyed;
    keyed.reserve(files.size());
    for (std::uint32_t i = 0; i < files.size(); ++i) {
        const LargeOldFile& f = files[i];
        qint64 key = 0;
        switch (sortKey) {
        case SortKey::name: key = (*ranks)[i]; break;
        case SortKey::size: key = f.size; break;
        case SortKey::date: key = f.mtimeMs.value_or(0); break;
        }
        if (sortKey == SortKey::date && !f.mtimeMs)
            key = std::numeric_limits<qint64>::max();
        else if (!asc)
            key = -key;
        keyed.emplace_back(key, i);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::uint32_t> order(keyed.size());
    for (std::size_t k = 0; k < keyed.size(); ++k)
        order[k] = keyed[k].second;
    orders.bySlot[slot] = std::move(order);
    return *orders.bySlot[slot];
}

const std::vector<quint32>& LargeOldVM::ranksOf(const std::vector<LargeOldFile>& files, Orders& orders) {
    const std::lock_guard<std::mutex> hold(orders.rankLock);
    if (!orders.ranks)
        orders.ranks = rankNames(files);
    return *orders.ranks;
}

void LargeOldVM::rankAhead() {
    // Ranking a long list's names took a fifth of keeping it, and only the
    // name sort reads the ranks: they are made a little after the list is
    // shown, so that its first rows are not painted beside them.
    if (!isLongList() || std::exchange(orders_->rankingStarted, true))
        return;
    platform::MainThread::after(0.2, this, [this, ahead = std::weak_ptr<Orders>(orders_)] {
        if (ahead.lock() == orders_)
            platform::workPool()->start([files = files_, orders = orders_] { (void)ranksOf(*files, *orders); });
    });
}

LargeOldVM::ListQuery LargeOldVM::listQuery(const ReadContext& ctx) const {
    return {files_, orders_, ctx, filesGeneration_, selectedKind_, query_, sortKey_, isAscending_, focusedURL_};
}

LargeOldVM::VisibleList LargeOldVM::listOf(const ListQuery& q) {
    const std::vector<LargeOldFile>& files = *q.files;
    const ReadContext& ctx = q.ctx;
    VisibleList l = q.header();
    l.focusPath = q.focus;
    l.irregularClock = ctx.clock.irregular;
    const qint64 now = ctx.clock.nowMs;
    l.validFromMs = now;
    if (ctx.clock.irregular) {
        // A day with a change of offset: ages are worked out with the full
        // calendar, and the list is made again each minute.
        l.validUntilMs = now + 60000;
    } else {
        // The list and its totals hold until the next moment a file's age
        // moves it to another class (today, at its own time of day), and at
        // the latest until the end of today. Without a date filter only the
        // totals change then.
        qint64 until = kMsPerDay;
        for (const LargeOldFile& f : files) {
            if (!f.mtimeMs || f.localMsOfDay <= ctx.clock.nowMsOfDay || f.localMsOfDay >= until)
                continue;
            if (ageCrossesClass(ageInDays(f, ctx.clock)))
                until = f.localMsOfDay;
        }
        l.validUntilMs = now + (until - ctx.clock.nowMsOfDay);
    }

    // One matcher for the whole pass: the search is prepared once.
    const QStringMatcher matcher(ctx.query.value_or(QString()), Qt::CaseSensitive);
    // The files are tested in their own order (the memory in one sweep),
    // then picked out of the sorted order.
    std::vector<char> shown(files.size(), 0);
    std::size_t count = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const LargeOldFile& f = files[i];
        if (f.size < ctx.minimum)
            continue;
        if (q.kind != FilterKind::all && !matchesIn(f, q.kind, ctx))
            continue;
        // The fold works character by character, so the folded path ends in
        // the folded name: a name that holds the search is in its path too.
        if (ctx.query && !f.foldedPathHolds(matcher))
            continue;
        shown[i] = 1;
        ++count;
    }
    l.rows.reserve(count);
    l.rowOfId.reserve(qsizetype(count));
    for (std::uint32_t i : sortedOrder(files, *q.orders, q.sortKey, q.ascending)) {
        if (!shown[i])
            continue;
        const int row = int(l.rows.size());
        l.rowOfId.insert(files[i].id, row);
        if (l.focusRow < 0 && q.focus && files[i].path == *q.focus)
            l.focusRow = row;
        l.rows.push_back(i);
    }
    l.totals = totalsOf(files, ctx);
    return l;
}

bool LargeOldVM::answers(const VisibleList& l, const ReadContext& ctx) const {
    const qint64 now = ctx.clock.nowMs;
    return l.files == files_ && l.generation == filesGeneration_ && l.minimum == ctx.minimum &&
           l.kind == selectedKind_ && l.query == query_ && l.sortKey == sortKey_ && l.ascending == isAscending_ &&
           now >= l.validFromMs && now < l.validUntilMs;
}

bool LargeOldVM::isListSettled() const {
    return pruning_ == 0 && (!isLongList() || answers(*shown_, readContext()));
}

const std::vector<std::uint32_t>& LargeOldVM::visibleFiles() const {
    const ReadContext ctx = readContext();
    if (answers(*shown_, ctx))
        return shown_->rows;
    if (isLongList()) {
        requestList(ctx);
        return shown_->rows;
    }
    // A short list at once; a longer one still on its way answers an older state.
    listRequest_.next();
    asked_.reset();
    auto fresh = std::make_shared<const VisibleList>(listOf(listQuery(ctx)));
    listPool_.start([old = std::exchange(shown_, std::move(fresh))] {});
    return shown_->rows;
}

std::shared_ptr<const LargeOldVM::VisibleList> LargeOldVM::visibleList() const {
    (void)visibleFiles();
    return shown_;
}

void LargeOldVM::requestList(const ReadContext& ctx) const {
    // The same inputs asked again while their list is on its way: it will do.
    if (asked_ && asked_->files == files_ && asked_->generation == filesGeneration_ &&
        asked_->minimum == ctx.minimum && asked_->kind == selectedKind_ && asked_->query == query_ &&
        asked_->sortKey == sortKey_ && asked_->ascending == isAscending_ && ctx.clock.nowMs < asked_->validUntilMs)
        return;
    ListQuery q = listQuery(ctx);
    VisibleList asked = q.header();
    // An answer that takes longer than this is asked for again.
    asked.validUntilMs = ctx.clock.nowMs + 60000;
    asked_ = std::move(asked);
    auto* self = const_cast<LargeOldVM*>(this);
    listRequest_.run<std::shared_ptr<VisibleList>>(
        self, listRequest_.next(), [self](std::function<void()> task) { self->listPool_.start(std::move(task)); },
        [q = std::move(q)] { return std::make_shared<VisibleList>(listOf(q)); },
        [self](std::shared_ptr<VisibleList> list) { self->applyList(std::move(*list)); });
}

void LargeOldVM::applyList(VisibleList list) {
    asked_.reset();
    listPool_.start([old = std::exchange(shown_, std::make_shared<const VisibleList>(std::move(list)))] {});
    emit visibleChanged();
    if (shown_->files == files_)
        rankAhead();
    switch (std::exchange(pendingFocus_, PendingFocus::none)) {
    case PendingFocus::none: break;
    case PendingFocus::first:
        if (!shown_->rows.empty())
            setFocus((*shown_->files)[shown_->rows.front()].path, 0);
        else
            setFocus(focusedURL_, 0);
        break;
    case PendingFocus::sync: syncFocus(); break;
    }
}

std::optional<qint64> LargeOldVM::visibleListChangesAt() const {
    if (shown_->validUntilMs == std::numeric_limits<qint64>::max() || shown_->generation != filesGeneration_)
        return std::nullopt;
    return shown_->validUntilMs;
}

void LargeOldVM::waitForListWork() { listPool_.waitForDone(); }

// ---- selection, focus, preview ------------------------------------------------------

qint64 LargeOldVM::selectedBytes() const {
    if (selectedBytes_)
        return *selectedBytes_;
    // Counted again after the files changed; kept as the selection changes.
    qint64 sum = 0;
    selectedShared_.clear();
    for (quint64 id : sel_) {
        const LargeOldFile* f = fileWithId(id);
        if (!f)
            continue;
        // Hard links: their data once.
        if (!f->sharesData || !f->identity || selectedShared_[*f->identity]++ == 0)
            sum += f->size;
    }
    selectedBytes_ = sum;
    return sum;
}

void LargeOldVM::setSelected(quint64 id, bool on) {
    const bool had = sel_.contains(id);
    if (on == had)
        return;
    // A file the person is still using is no choice.
    if (on)
        if (const LargeOldFile* f = fileWithId(id); f && platform::FilesInUse::refusesChoice(f->inUse))
            return;
    if (selectedBytes_) {
        if (const LargeOldFile* f = fileWithId(id)) {
            if (!f->sharesData || !f->identity)
                *selectedBytes_ += on ? f->size : -f->size;
            else if (on && selectedShared_[*f->identity]++ == 0)
                *selectedBytes_ += f->size;
            else if (!on && --selectedShared_[*f->identity] == 0)
                *selectedBytes_ -= f->size;
        }
    }
    if (on)
        sel_.insert(id);
    else
        sel_.remove(id);
    emit selectionChanged();
}

const LargeOldFile* LargeOldVM::fileWithId(quint64 id) const {
    // The files keep the order of their ids (given in scan order, and a
    // removal keeps the order of the rest).
    const std::vector<LargeOldFile>& files = *files_;
    const auto it = std::lower_bound(files.begin(), files.end(), id,
                                     [](const LargeOldFile& f, quint64 v) { return f.id < v; });
    if (it != files.end() && it->id == id)
        return &*it;
    for (const LargeOldFile& f : files)
        if (f.id == id)
            return &f;
    return nullptr;
}

std::vector<LargeOldFile> LargeOldVM::selectedFiles() const {
    std::vector<LargeOldFile> out;
    for (const LargeOldFile& f : *files_)
        if (sel_.contains(f.id))
            out.push_back(f);
    return out;
}

int LargeOldVM::rowOfFocus(const VisibleList& list) const {
    if (!focusedURL_)
        return -1;
    if (list.focusPath == focusedURL_)
        return list.focusRow;
    for (std::size_t i = 0; i < list.rows.size(); ++i)
        if ((*list.files)[list.rows[i]].path == *focusedURL_)
            return int(i);
    return -1;
}

void LargeOldVM::syncFocus() {
    if (!isListSettled()) {
        // Placed when the list on its way arrives.
        if (pendingFocus_ == PendingFocus::none)
            pendingFocus_ = PendingFocus::sync;
        (void)visibleFiles();
        return;
    }
    (void)visibleFiles();
    const VisibleList& list = *shown_;
    if (!list.rows.empty()) {
        const int index = rowOfFocus(list);
        if (index >= 0)
            setFocus(focusedURL_, index);
        else
            setFocus((*list.files)[list.rows.front()].path, 0);
        setStage(Stage::results);
    } else {
        setFocus(std::nullopt, 0);
        setStage(files_->empty() ? Stage::empty : Stage::results);
    }
}

void LargeOldVM::togglePreview(const LargeOldFile& file) {
    // What the row shows comes from the scan: nothing is read here, so a
    // file on a mount that stopped answering cannot hold the GUI thread. The
    // preview reads the file on its own threads and says so if it is gone.
    if (canPreview(file))
        setPreviewURL(previewURL_ == file.path ? std::nullopt : std::optional<QByteArray>(file.path));
    else
        setPreviewURL(std::nullopt);
}

// ---- ignore and deletion ---------------------------------------------------------------

LargeOldVM::Pruned LargeOldVM::prunedOf(const FileList& from, Orders& orders, const GoneTest& test) {
    Pruned p;
    p.from = from;
    const std::function<bool(const LargeOldFile&)> gone = test(*from);
    std::vector<LargeOldFile> kept;
    kept.reserve(from->size());
    // Ranks being made meanwhile are not waited for: the kept files get
    // their own when asked. Once made, ranks never change.
    const std::vector<quint32>* ranks = nullptr;
    if (std::unique_lock<std::mutex> ranked(orders.rankLock, std::try_to_lock); ranked.owns_lock() && orders.ranks)
        ranks = &*orders.ranks;
    if (ranks)
        p.ranks.emplace().reserve(from->size());
    // The files are shared with the list shown: the rest are copied.
    for (std::size_t i = 0; i < from->size(); ++i) {
        const LargeOldFile& f = (*from)[i];
        if (gone(f)) {
            p.removed.insert(f.id);
            p.removedPaths.insert(f.path);
        } else {
            kept.push_back(f);
            if (ranks)
                p.ranks->push_back((*ranks)[i]);
        }
    }
    if (!p.removed.isEmpty())
        markSharedData(kept);
    p.kept = std::move(kept);
    return p;
}

void LargeOldVM::removeWhere(GoneTest test) {
    if (!isLongList() && pruning_ == 0) {
        applyPruned(prunedOf(files_, *orders_, test), test);
        return;
    }
    // A long list is pruned on a worker; the rows stay until then.
    ++pruning_;
    const QPointer<LargeOldVM> self(this);
    listPool_.start([self, from = files_, orders = orders_, test] {
        auto pruned = std::make_shared<Pruned>(prunedOf(from, *orders, test));
        platform::MainThread::post(self, [self, pruned, test] {
            if (!self)
                return;
            --self->pruning_;
            self->applyPruned(std::move(*pruned), test);
        });
    });
}

void LargeOldVM::applyPruned(Pruned pruned, const GoneTest& test) {
    if (pruned.from != files_) {
        // The files changed meanwhile (another removal, a new result): the
        // same test goes over what is there now.
        if (!files_->empty())
            removeWhere(test);
        return;
    }
    if (previewURL_ && pruned.removedPaths.contains(*previewURL_))
        setPreviewURL(std::nullopt);
    setFiles(std::move(pruned.kept), std::move(pruned.ranks));
    emit listChanged();
    bool selectionTouched = false;
    for (quint64 id : std::as_const(pruned.removed))
        selectionTouched |= sel_.remove(id);
    if (selectionTouched)
        emit selectionChanged();
    syncFocus();
}

void LargeOldVM::ignore(const LargeOldFile& given) {
    // The row may point into the files, which change below.
    const LargeOldFile file = given;
    if (previewURL_ == file.path)
        setPreviewURL(std::nullopt);
    // Resolved by the worker that listed it: nothing here reads the disk.
    const QByteArray resolved = file.resolved.isEmpty() ? file.path : file.resolved;
    // A path that does not survive the trip to text would be stored mangled
    // and could hide another file: it leaves the list without an entry.
    const QString text = QFile::decodeName(resolved);
    if (QFile::encodeName(text) == resolved)
        ignorelists::addToIgnoreList(ignoreKey, text);
    const QByteArray path = file.path;
    removeWhere([resolved, path](const std::vector<LargeOldFile>&) {
        return [resolved, path](const LargeOldFile& f) { return f.resolved == resolved || f.path == path; };
    });
}

int LargeOldVM::finishDeletion(const QList<QByteArray>& urls) {
    if (urls.isEmpty())
        return 0;
    // A preview of a removed path closes now; one of a file removed under
    // another spelling when the pruning finds it.
    if (previewURL_ && urls.contains(*previewURL_))
        setPreviewURL(std::nullopt);
    removeWhere([urls](const std::vector<LargeOldFile>& files) {
        // Compared by the paths the worker stored: no disk access here.
        auto gone = std::make_shared<ui::DeletedPaths>(urls);
        for (const LargeOldFile& f : files)
            gone->learn(f.path, f.resolved);
        return [gone](const LargeOldFile& f) { return gone->contains(f.path, f.resolved); };
    });
    if (!services_.source)
        return 0;
    if (isLongList() || pruning_ > 0) {
        // The scanner resolves every path it is told of: a long list's are
        // told from the worker. Scans started meanwhile still drop them, as
        // they began before the mark.
        listPool_.start([source = services_.source, urls] { source->markDeleted(urls); });
        return 0;
    }
    return services_.source->markDeleted(urls);
}

void LargeOldVM::startOver() {
    setStage(Stage::landing);
    setProgress({});
    setFiles({});
    sel_.clear();
    query_.clear();
    selectedKind_ = FilterKind::all;
    sortKey_ = SortKey::size;
    isAscending_ = false;
    focusedURL_.reset();
    fileIndex_ = 0;
    emit selectionChanged();
    emit queryChanged();
    emit kindChanged();
    emit sortChanged();
    emit focusChanged();
    emit listChanged();
}

FileToolStage LargeOldVM::fileToolStage() const { return fileToolStageOf(stage_); }
