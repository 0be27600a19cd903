#include "features/trash/TrashCleanupVM.h"

#include "deletion/ReviewSheet.h"

#include "platform/Trash.h"

#include "platform/DetachedJobs.h"
#include "platform/FileFacts.h"
#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "platform/WorkPool.h"
#include "scan/DirectoryAccessManager.h"
#include "ui/Helpers.h"
#include "ui/ModelWrites.h"

#include <QCollator>
#include <QFile>
#include <QLocale>
#include <QThreadPool>

#include <algorithm>
#include <vector>

using platform::MainThread;

namespace {

qint64 effective(const TrashEntry& e, const QHash<QUuid, qint64>& sizes) {
    return ui::measuredOr(sizes, e.id, e.baseSize);
}

// What Select All ticks: nothing in use, nor a folder that holds a file in
// use (a build's log still written), which the person may still tick alone.
bool selectedWithAll(const TrashEntry& e) {
    return !platform::FilesInUse::refusesChoice(e.inUse) && e.inUse != platform::FilesInUse::Use::writingInside;
}

}  // namespace

// Runs off the GUI thread on its own copies.
TrashVisibleOutput computeTrashVisible(const TrashVisibleInput& s) {
    TrashVisibleOutput result;
    QHash<TrashFileCategory, int>& counts = result.counts;
    QList<TrashEntry>& out = result.visible;
    QList<const TrashEntry*> kept;
    kept.reserve(s.items.size());
    const QString key = s.left.key();
    for (const TrashEntry& e : s.items)
        if (s.left.isAll() || e.domain.key() == key)
            kept.append(&e);

    const QString trimmed = s.query.trimmed();
    if (!trimmed.isEmpty()) {
        const QString needle = searchFolded(trimmed);
        QList<const TrashEntry*> matched;
        for (const TrashEntry* e : kept)
            if (searchFinds(needle, {e->displayName, e->path()}))
                matched.append(e);
        kept.swap(matched);
    }

    for (const TrashEntry* e : kept)
        counts[e->category] += 1;
    counts[TrashFileCategory::all] = static_cast<int>(kept.size());

    if (s.category != TrashFileCategory::all) {
        QList<const TrashEntry*> only;
        for (const TrashEntry* e : kept)
            if (e->category == s.category)
                only.append(e);
        kept.swap(only);
    }

    stableSortRows(
        kept, s.sortKey, s.ascending, [](const TrashEntry& e) -> const QString& { return e.displayName; },
        [&](const TrashEntry& e) { return effective(e, s.sizeCache); }, [](const TrashEntry& e) { return e.date; });

    out.reserve(kept.size());
    result.rowOf.reserve(kept.size());
    result.ids.reserve(kept.size());
    for (const TrashEntry* e : kept) {
        result.rowOf.insert(e->id, static_cast<int>(out.size()));
        if (selectedWithAll(*e))
            result.ids.insert(e->id);
        out.append(*e);
    }

    // Hard links are one file on disk: each total counts their data once.
    QHash<QString, qint64> byKey;
    qint64 all = 0;
    platform::CountedOnce counted;
    QHash<QString, platform::CountedOnce> countedByKey;
    QHash<std::pair<quint64, quint64>, QUuid> firstOfFile;
    for (const TrashEntry& e : s.items) {
        const qint64 size = effective(e, s.sizeCache);
        if (counted.first(e.identity)) {
            all += size;
            if (e.identity)
                firstOfFile.insert(*e.identity, e.id);
        } else {
            result.linked.insert(e.id);
            result.linked.insert(firstOfFile.value(*e.identity));
        }
        const QString domainKey = e.domain.key();
        if (countedByKey[domainKey].first(e.identity))
            byKey[domainKey] += size;
    }
    result.leftBytes.insert(TrashLeftNode::all(), all);
    for (const TrashLeftNode& node : s.locations)
        result.leftBytes.insert(node, byKey.value(node.key(), 0));
    // As selectedBytes() counts a selection of every visible row that may
    // be chosen.
    platform::CountedOnce countedVisible;
    for (const TrashEntry& e : std::as_const(out))
        if (selectedWithAll(e) && (!result.linked.contains(e.id) || countedVisible.first(e.identity)))
            result.visibleBytes += effective(e, s.sizeCache);
    // The selection's counts on the new list, so the page's summary never
    // walks it on the GUI thread.
    if (!s.selected.isEmpty()) {
        result.selectionIsVisible = s.selected == result.ids;
        if (result.selectionIsVisible) {
            result.selectedVisible = result.ids.size();
            result.selectedBytes = result.visibleBytes;
        } else {
            platform::CountedOnce countedSelected;
            for (const TrashEntry& e : std::as_const(out)) {
                if (!s.selected.contains(e.id))
                    continue;
                ++result.selectedVisible;
                if (!result.linked.contains(e.id) || countedSelected.first(e.identity))
                    result.selectedBytes += effective(e, s.sizeCache);
            }
        }
    }
    return result;
}

TrashCleanupServices TrashCleanupServices::standard() {
    TrashCleanupServices s;
    s.ensureAccess = [](const QString& folder) {
        const auto r = DirectoryAccessManager::shared().ensureAccess(folder);
        return Access{r.granted, r.url};
    };
    s.discover = discoverTrashDomains;
    s.lister = listFolderNames;
    s.makeEntry = makeTrashEntry;
    s.forgetRecords = [](QList<std::pair<QByteArray, QByteArray>> records) {
        platform::workPool()->start([records = std::move(records)] {
            for (const auto& [trash, name] : records)
                platform::DesktopTrash::forget(trash, name);
        });
    };
    s.runVisibleTask = [](std::function<void()> task) { platform::workPool()->start(std::move(task)); };
    s.sizeWithDu = [](const QByteArray& path, const platform::CancelToken& cancel) {
        return folderSizeWithDu(path, kFolderSizeDuDeadlineSeconds, cancel);
    };
    s.sizeByEnumeration = [](const QByteArray& path, const platform::CancelToken& cancel) {
        return folderSizeByEnumeration(path, &cancel);
    };
    return s;
}

TrashCleanupVM::TrashCleanupVM(TrashCleanupServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    const TrashCleanupServices standard = TrashCleanupServices::standard();
    if (!services_.ensureAccess)
        services_.ensureAccess = standard.ensureAccess;
    if (!services_.discover)
        services_.discover = standard.discover;
    if (!services_.lister)
        services_.lister = standard.lister;
    if (!services_.sizeWithDu)
        services_.sizeWithDu = standard.sizeWithDu;
    if (!services_.sizeByEnumeration)
        services_.sizeByEnumeration = standard.sizeByEnumeration;
    // Connected first, so the counts are dropped before any page reads them.
    // A new visible list brings its own counts (applyVisible).
    for (auto signal : {&TrashCleanupVM::selectionChanged, &TrashCleanupVM::itemsChanged})
        connect(this, signal, this, [this] {
            selectedBytes_.reset();
            selectedVisible_.reset();
        });
    if (!services_.runVisibleTask)
        services_.runVisibleTask = standard.runVisibleTask;
    if (!services_.makeEntry)
        services_.makeEntry = standard.makeEntry;
    if (!services_.forgetRecords)
        services_.forgetRecords = standard.forgetRecords;
}

TrashCleanupVM::~TrashCleanupVM() {
    // Measurements still running would only be dropped when they land.
    sizes_.cancelRunning();
}

// ---- published writes -------------------------------------------------------

void TrashCleanupVM::setStage(Stage stage) {
    setAndNotify(stage_, stage, this, &TrashCleanupVM::stageChanged);
}

void TrashCleanupVM::setProgress(double progress, const QString& path) {
    if (progress_ == progress && currentPath_ == path)
        return;
    progress_ = progress;
    currentPath_ = path;
    emit progressChanged();
}

void TrashCleanupVM::setQuery(const QString& query) {
    setAndNotify(query_, query, this, &TrashCleanupVM::queryChanged);
}

void TrashCleanupVM::setSortKey(SortKey key) {
    setAndNotify(sortKey_, key, this, &TrashCleanupVM::sortKeyChanged);
}

void TrashCleanupVM::setAscending(bool ascending) {
    setAndNotify(isAscending_, ascending, this, &TrashCleanupVM::ascendingChanged);
}

void TrashCleanupVM::setLeftSelection(const TrashLeftNode& node) {
    setAndNotify(leftSelection_, node, this, &TrashCleanupVM::leftSelectionChanged);
}

void TrashCleanupVM::setFileCategory(TrashFileCategory category) {
    setAndNotify(fileCategory_, category, this, &TrashCleanupVM::fileCategoryChanged);
}

void TrashCleanupVM::setFocusedID(std::optional<QUuid> id) {
    setAndNotify(focusedID_, id, this, &TrashCleanupVM::focusChanged);
}

void TrashCleanupVM::setPreviewURL(std::optional<QByteArray> url) {
    setAndNotify(previewURL_, std::move(url), this, &TrashCleanupVM::previewChanged);
}

void TrashCleanupVM::clearSelection() {
    if (selectedIDs_.isEmpty())
        return;
    selectedIDs_.clear();
    ++selectionGeneration_;
    emit selectionChanged();
}

// ---- scanning ---------------------------------------------------------------

void TrashCleanupVM::refreshAccessAndScan() {
    const auto access = services_.ensureAccess(QStringLiteral("/"));
    const bool changed = rootAuthorized_ != access.granted || needsFullDiskAccess_;
    rootAuthorized_ = access.granted;
    needsFullDiskAccess_ = false;
    if (changed)
        emit accessChanged();
    if (!access.granted) {
        setStage(Stage::landing);
        return;
    }
    startScan();
}

void TrashCleanupVM::startScan() {
    if (stage_ == Stage::scanning)
        return;
    if (!rootAuthorized_) {
        setStage(Stage::landing);
        return;
    }
    scanToken_ = QUuid::createUuid();
    finishedAtGeneration_.reset();
    setStage(Stage::scanning);
    setProgress(0, QString());
    isCancelled_ = false;
    items_.clear();
    visibleItems_.clear();
    visibleRows_.clear();
    linked_.clear();
    measuredDomain_.clear();
    resortRunning_ = false;
    resortWaiting_ = false;
    selectedIDs_.clear();
    ++selectionGeneration_;
    focusedID_.reset();
    previewURL_.reset();
    fileCategory_ = TrashFileCategory::all;
    chipCounts_.clear();
    sizes_.reset();
    leftBytesCache_.clear();
    // A fresh flag: a cancel request of an earlier scan never reaches this one.
    cancelFlag_ = std::make_shared<std::atomic<bool>>(false);
    lastPrefetchKey_.clear();
    needsFullDiskAccess_ = false;
    deniedDomainKeys_.clear();
    domains_.clear();
    leftDomains_.clear();
    emit itemsChanged();
    emit visibleItemsChanged();
    emit selectionChanged();
    emit focusChanged();
    emit previewChanged();
    emit fileCategoryChanged();
    emit chipCountsChanged();
    emit sizesChanged();
    emit leftBytesChanged();
    emit accessChanged();
    emit domainsChanged();

    // The home folder to read.
    QString home = platform::Roots::home();
    const auto access = services_.ensureAccess(home);
    if (access.granted && access.url)
        home = *access.url;

    // The scan runs on a thread of its own: a listing that blocks on a hung
    // volume holds only that thread, and a cancel never waits for it.
    const QUuid token = scanToken_;
    const auto cancel = cancelFlag_;
    const QPointer<TrashCleanupVM> self(this);
    const TrashCleanupServices services = services_;
    const QByteArray homePath = QFile::encodeName(home);

    auto post = [self, token](std::function<void(TrashCleanupVM&)> fn) {
        MainThread::post(nullptr, [self, token, fn = std::move(fn)] {
            if (self && self->scanToken_ == token)
                fn(*self);
        });
    };

    platform::runDetached([post, cancel, services, homePath, token, self] {
        auto cancelled = [&] { return cancel->load(); };
        auto finishCancelled = [&] {
            post([token](TrashCleanupVM& vm) { vm.finishScan(token, true, {}); });
        };
        post([](TrashCleanupVM& vm) { vm.setProgress(0.05, QStringLiteral("Trash")); });

        const QList<TrashDomain> locations = services.discover(homePath);
        struct Remembered {
            TrashDomain domain;
            QList<QByteArray> urls;
        };
        QList<TrashDomain> kept;
        QList<Remembered> remembered;
        QSet<QString> denied;
        qint64 total = 0;
        for (const TrashDomain& d : locations) {
            if (cancelled())
                return finishCancelled();
            TrashListing listing = listTrashFolder(d.trashDir(), services.lister, services.wait);
            switch (listing.outcome) {
            case TrashListingOutcome::listed:
                kept.append(d);
                total += listing.urls.size();
                remembered.append({d, std::move(listing.urls)});
                break;
            case TrashListingOutcome::denied:
                kept.append(d);
                remembered.append({d, {}});
                denied.insert(d.key());
                post([](TrashCleanupVM& vm) {
                    if (!vm.needsFullDiskAccess_) {
                        vm.needsFullDiskAccess_ = true;
                        emit vm.accessChanged();
                    }
                });
                break;
            case TrashListingOutcome::failed:
                break;
            }
        }
        post([kept, denied](TrashCleanupVM& vm) {
            vm.domains_ = kept;
            vm.deniedDomainKeys_ = denied;
            emit vm.domainsChanged();
        });
        if (cancelled())
            return finishCancelled();

        platform::Clock& clock = platform::Clock::current();
        double lastPublished = -1e300;
        qint64 processed = 0;
        QList<TrashEntry> entries;
        entries.reserve(total);
        for (const Remembered& r : remembered) {
            if (cancelled())
                return finishCancelled();
            QList<TrashEntry> domainEntries;
            for (const QByteArray& url : r.urls) {
                if (cancelled())
                    return finishCancelled();
                const double now = clock.now();
                if (now - lastPublished > progressInterval) {
                    lastPublished = now;
                    const double fraction =
                        total == 0 ? 0.95
                                   : std::clamp(0.05 + (0.95 - 0.05) * double(processed) / double(total), 0.05, 0.95);
                    const qsizetype slash = url.lastIndexOf('/');
                    const QString name = QFile::decodeName(url.mid(slash + 1));
                    post([fraction, name](TrashCleanupVM& vm) { vm.setProgress(fraction, name); });
                }
                domainEntries.append(services.makeEntry(url, r.domain));
                ++processed;
            }
            if (const auto desktop = desktopTrashFolder(r.domain)) {
                const auto infos = services.lister(*desktop + "/info");
                addDesktopRecords(domainEntries, r.domain,
                                  std::holds_alternative<QList<QByteArray>>(infos) ? std::get<QList<QByteArray>>(infos)
                                                                                   : QList<QByteArray>());
            }
            entries += std::move(domainEntries);
        }
        // Who writes to what, read once for the whole listing.
        if (!cancelled() && !entries.isEmpty())
            markTrashInUse(entries, platform::FilesInUse::read());
        const bool wasCancelled = cancelled();
        post([token, wasCancelled, entries = std::move(entries)](TrashCleanupVM& vm) mutable {
            vm.finishScan(token, wasCancelled, std::move(entries));
        });
    });
}

void TrashCleanupVM::cancelScan() {
    if (stage_ != Stage::scanning)
        return;
    isCancelled_ = true;
    cancelFlag_->store(true);
    // Back to the landing stage at once: the scan's thread may be held by a
    // listing that does not return soon; whatever it still publishes carries
    // the old token and is dropped.
    finishScan(scanToken_, true, {});
    scanToken_ = QUuid::createUuid();
}

void TrashCleanupVM::finishScan(const QUuid& token, bool cancelled, QList<TrashEntry> entries) {
    if (token != scanToken_)
        return;
    if (cancelled) {
        finishedAtGeneration_.reset();
        setStage(Stage::landing);
        setProgress(0, QString());
        isCancelled_ = false;
        return;
    }
    finishedAtGeneration_ = visible_.newest();
    leftDomains_.clear();
    const QStringList titles = trashLocationTitles(domains_);
    for (qsizetype i = 0; i < domains_.size(); ++i)
        leftDomains_.append({TrashLeftNode::domain(domains_[i].key()), domains_[i], titles[i]});
    emit domainsChanged();
    items_ = std::move(entries);
    emit itemsChanged();
    setLeftSelection(domains_.size() == 1 ? TrashLeftNode::domain(domains_.front().key()) : TrashLeftNode::all());
    setProgress(1.0, QString());
    isCancelled_ = false;
    recomputeVisible(token);
}

// ---- the visible list -------------------------------------------------------

void TrashCleanupVM::recomputeVisible(std::optional<QUuid> token) {
    const QUuid forToken = token.value_or(scanToken_);
    const quint64 generation = visible_.next();
    const bool afterFinish = finishedAtGeneration_ && generation > *finishedAtGeneration_;
    QList<TrashLeftNode> locations;
    for (const LeftDomain& d : std::as_const(leftDomains_))
        locations.append(d.node);
    TrashVisibleInput snapshot{items_,       leftSelection_, query_,         fileCategory_,
                               sortKey_,     isAscending_,   sizes_.sizes(), std::move(locations),
                               selectedIDs_};
    const QHash<QUuid, qint64> sizesUsed = snapshot.sizeCache;
    const quint64 selection = selectionGeneration_;
    VisibleFrom from{items_, leftSelection_, query_, fileCategory_};
    visible_.run<TrashVisibleOutput>(
        this, generation, services_.runVisibleTask,
        [snapshot = std::move(snapshot)] { return computeTrashVisible(snapshot); },
        [this, forToken, afterFinish, sizesUsed, selection, from = std::move(from)](TrashVisibleOutput result) {
            applyVisible(forToken, afterFinish, sizesUsed, selection, from, std::move(result));
        });
}

void TrashCleanupVM::applyVisible(const QUuid& token, bool startedAfterFinish, const QHash<QUuid, qint64>& sizesUsed,
                                  quint64 selectionUsed, VisibleFrom from, TrashVisibleOutput result) {
    // Whichever computation lands (the newest only), it was started after the
    // sizes that asked for a re-sort; those that landed since ask again.
    resortRunning_ = false;
    if (resortWaiting_) {
        resortWaiting_ = false;
        if (sortKey_ == SortKey::size)
            MainThread::post(this, [this] { resortForSizes(); });
    }
    // Only the newest computation (LatestResult), and only for the scan it
    // was made for.
    if (token != scanToken_)
        return;
    chipCounts_ = std::move(result.counts);
    emit chipCountsChanged();
    if (fileCategory_ != TrashFileCategory::all && chipCounts_.value(fileCategory_, 0) == 0)
        setFileCategory(TrashFileCategory::all);
    visibleOrderOnly_ = from.sameEntriesAs(visibleFrom_) && result.visible.size() == visibleItems_.size();
    // The old list is let go on a worker: freeing a hundred thousand entries
    // is work that grows with the list.
    VisibleFrom oldFrom = std::exchange(visibleFrom_, std::move(from));
    QList<TrashEntry> old = std::exchange(visibleItems_, std::move(result.visible));
    QHash<QUuid, int> oldRows = std::exchange(visibleRows_, std::move(result.rowOf));
    QSet<QUuid> oldLinked = std::exchange(linked_, std::move(result.linked));
    // A new order of the same entries has the same ids: the set in place is
    // kept, so a selection of every row, which shares it, still compares with
    // it at once (a selection made while the order was computed compared a
    // hundred thousand ids, twice, with each landed re-sort).
    QSet<QUuid> oldIDs = visibleOrderOnly_ ? std::move(result.ids) : std::exchange(visibleIDs_, std::move(result.ids));
    visibleBytes_ = result.visibleBytes;
    visibleBytesSizes_ = sizesUsed;
    // The selection's counts made with the list, while the selection is the
    // one they were made for. A selection of every visible entry shares the
    // new ids, so later comparisons with them are at once.
    QSet<QUuid> oldSelection;
    selectedBytes_.reset();
    selectedVisible_.reset();
    if (selectionGeneration_ == selectionUsed) {
        if (result.selectionIsVisible)
            oldSelection = std::exchange(selectedIDs_, visibleIDs_);
        if (!selectedIDs_.isEmpty()) {
            selectedVisible_ = result.selectedVisible;
            selectedBytes_ = withSizesSince(result.selectedBytes, sizesUsed,
                                            [this](const QUuid& id) { return selectedIDs_.contains(id); });
        }
    }
    if (std::max({old.size(), oldIDs.size(), oldSelection.size(), oldFrom.items.size()}) > 1000)
        services_.runVisibleTask([old = std::move(old), oldRows = std::move(oldRows), oldLinked = std::move(oldLinked),
                                  oldIDs = std::move(oldIDs), oldSelection = std::move(oldSelection),
                                  oldFrom = std::move(oldFrom.items)]() mutable {
            oldFrom.clear();
            old.clear();
            oldRows.clear();
            oldLinked.clear();
            oldIDs.clear();
            oldSelection.clear();
        });
    emit visibleItemsChanged();
    setFocusedID(visibleItems_.isEmpty() ? std::nullopt : std::optional(visibleItems_.front().id));
    // Folders measured since the snapshot was taken count on top of the
    // computed totals (a measured folder has no identity to count twice).
    leftBytesCache_ = std::move(result.leftBytes);
    const QHash<QUuid, qint64>& now = sizes_.sizes();
    if (now.size() != sizesUsed.size() || now != sizesUsed)
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            if (!sizesUsed.contains(it.key())) {
                leftBytesCache_[TrashLeftNode::all()] += it.value();
                const TrashLeftNode node = TrashLeftNode::domain(measuredDomain_.value(it.key()));
                if (leftBytesCache_.contains(node))
                    leftBytesCache_[node] += it.value();
            }
    emit leftBytesChanged();
    // While scanning (or back at the landing stage) only a computation started
    // after the current scan finished may move the stage; afterwards the stage
    // only moves between results and empty.
    const bool inScanFlow = stage_ == Stage::scanning || stage_ == Stage::landing;
    if (!inScanFlow || (startedAfterFinish && finishedAtGeneration_))
        stageFromItems();
    if (stage_ == Stage::results)
        prefetchSizes();
}

void TrashCleanupVM::stageFromItems() {
    if (!items_.isEmpty())
        setStage(Stage::results);
    else
        setStage(deniedDomainKeys_.isEmpty() ? Stage::empty : Stage::results);
}

std::optional<QString> TrashCleanupVM::leftBytesText(const TrashLeftNode& node) const {
    const qint64 total = leftBytesCache_.value(node, 0);
    if (total == 0)
        return std::nullopt;
    return formatByteCount(total);
}

// ---- sizes ------------------------------------------------------------------

qint64 TrashCleanupVM::effectiveSize(const TrashEntry& entry) const { return effective(entry, sizes_.sizes()); }

QString TrashCleanupVM::sizeText(const TrashEntry& entry) const {
    return ui::measuredOrText(sizes_.sizes(), entry.id, entry.baseSize);
}

QString TrashCleanupVM::dateText(const TrashEntry& entry) {
    if (!entry.date || !entry.date->isValid())
        return QString();
    const QLocale locale;
    // The short time style, without seconds even where the locale's has them.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    format.remove(QStringLiteral(":ss"));
    return formatDate(entry.date) + QStringLiteral(", ") + locale.toString(entry.date->toLocalTime().time(), format);
}

void TrashCleanupVM::ensureSize(const TrashEntry& entry) {
    if (entry.baseSize >= 0)
        return;
    const QByteArray path = entry.url;
    const QString domainKey = entry.domain.key();
    auto du = services_.sizeWithDu;
    auto walk = services_.sizeByEnumeration;
    sizes_.request(
        this, entry.id, [](std::function<void()> work) { folderSizingPool()->start(std::move(work)); },
        [path, du, walk](const platform::CancelToken& cancel) {
            std::optional<qint64> bytes = du(path, cancel);
            if (!bytes && !cancel.isCancelled())
                bytes = walk(path, cancel);
            return bytes;
        },
        [this, domainKey](const QUuid& id, qint64 bytes) { applySize(id, domainKey, bytes); });
}

void TrashCleanupVM::applySize(const QUuid& id, const QString& domainKey, qint64 bytes) {
    measuredDomain_.insert(id, domainKey);
    // Counted 0 until now; an entry counted once per identity is counted
    // again from scratch.
    if (selectedBytes_ && selectedIDs_.contains(id) && visibleRows_.contains(id)) {
        if (linked_.contains(id))
            selectedBytes_.reset();
        else
            *selectedBytes_ += bytes;
    }
    emit sizesChanged();
    emit sizeMeasured(id);
    // The entry counted 0 until now: the totals move by its size alone, so a
    // burst of measurements never walks every entry again and again.
    leftBytesCache_[TrashLeftNode::all()] += bytes;
    const TrashLeftNode node = TrashLeftNode::domain(domainKey);
    if (leftBytesCache_.contains(node))
        leftBytesCache_[node] += bytes;
    emit leftBytesChanged();
    if (sortKey_ == SortKey::size)
        resortForSizes();
}

void TrashCleanupVM::resortForSizes() {
    if (resortRunning_) {
        resortWaiting_ = true;
        return;
    }
    resortRunning_ = true;
    recomputeVisible();
}

void TrashCleanupVM::prefetchSizes() {
    const QString key = QStringList{leftSelection_.id(),
                                    rawValue(fileCategory_),
                                    query_,
                                    sortKey_ == SortKey::name   ? QStringLiteral("name")
                                    : sortKey_ == SortKey::size ? QStringLiteral("size")
                                                                : QStringLiteral("date"),
                                    isAscending_ ? QStringLiteral("true") : QStringLiteral("false"),
                                    QString::number(visibleItems_.size())}
                            .join(QLatin1Char('|'));
    if (key == lastPrefetchKey_)
        return;
    lastPrefetchKey_ = key;
    auto candidates = std::make_shared<QList<TrashEntry>>();
    for (const TrashEntry& e : std::as_const(visibleItems_)) {
        if (candidates->size() >= prefetchLimit)
            break;
        if (e.baseSize < 0 && !sizes_.isKnownOrMeasuring(e.id))
            candidates->append(e);
    }
    if (candidates->isEmpty())
        return;
    // One entry per turn of the event loop, so the GUI stays responsive.
    auto step = std::make_shared<std::function<void(qsizetype)>>();
    std::weak_ptr<std::function<void(qsizetype)>> weakStep = step;
    *step = [this, candidates, weakStep](qsizetype i) {
        if (i >= candidates->size())
            return;
        ensureSize(candidates->at(i));
        if (auto next = weakStep.lock())
            MainThread::post(this, [next, i] { (*next)(i + 1); });
    };
    MainThread::post(this, [step] { (*step)(0); });
}

// ---- selection, preview, deletion ------------------------------------------

void TrashCleanupVM::setSelected(const QUuid& id, bool on) {
    const bool changed = on ? !selectedIDs_.contains(id) : selectedIDs_.contains(id);
    if (!changed)
        return;
    // A file a person is still using is no choice.
    if (on) {
        const int row = visibleRows_.value(id, -1);
        const auto refuses = [&](const TrashEntry& e) {
            return e.id == id && platform::FilesInUse::refusesChoice(e.inUse);
        };
        if (row >= 0 ? refuses(visibleItems_.at(row)) : std::any_of(items_.cbegin(), items_.cend(), refuses))
            return;
    }
    if (on)
        selectedIDs_.insert(id);
    else
        selectedIDs_.remove(id);
    ++selectionGeneration_;
    emit selectionChanged();
}

void TrashCleanupVM::selectAllVisible() {
    // The visible ids were gathered with the list: the selection shares them.
    selectedIDs_ = visibleIDs_;
    ++selectionGeneration_;
    emit selectionChanged();
}

template <typename Counts>
std::optional<qint64> TrashCleanupVM::withSizesSince(qint64 counted, const QHash<QUuid, qint64>& countedWith,
                                                     Counts counts) const {
    const QHash<QUuid, qint64>& now = sizes_.sizes();
    if (now.isSharedWith(countedWith))
        return counted;
    if (now.size() < countedWith.size())
        return std::nullopt;
    for (auto it = countedWith.cbegin(); it != countedWith.cend(); ++it)
        if (const auto n = now.constFind(it.key()); n == now.cend() || *n != *it)
            return std::nullopt;
    if (now.size() == countedWith.size())
        return counted;
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        if (countedWith.contains(it.key()) || !counts(it.key()))
            continue;
        const int row = visibleRows_.value(it.key(), -1);
        if (row < 0)
            continue;
        // Counted once among entries sharing their file: only a recount knows
        // which one counted.
        if (linked_.contains(it.key()))
            return std::nullopt;
        const TrashEntry& e = visibleItems_.at(row);
        counted += it.value() - effective(e, countedWith);
    }
    return counted;
}

qint64 TrashCleanupVM::selectedBytes() const {
    if (selectedIDs_.isEmpty())
        return 0;
    if (selectedBytes_)
        return *selectedBytes_;
    // Every visible row selected: the list's total, with the sizes measured
    // since on top. (The comparison is at once while the sets are shared.)
    if (selectedIDs_ == visibleIDs_) {
        if (const auto bytes = withSizesSince(visibleBytes_, visibleBytesSizes_,
                                              [this](const QUuid& id) { return visibleIDs_.contains(id); })) {
            selectedBytes_ = *bytes;
            return *bytes;
        }
    }
    qint64 sum = 0;
    platform::CountedOnce counted;  // hard links: their data once
    for (const TrashEntry& e : visibleItems_)
        if (selectedIDs_.contains(e.id) && (!linked_.contains(e.id) || counted.first(e.identity)))
            sum += effectiveSize(e);
    selectedBytes_ = sum;
    return sum;
}

qsizetype TrashCleanupVM::selectedVisibleCount() const {
    if (selectedIDs_.isEmpty())
        return 0;
    if (!selectedVisible_ && selectedIDs_ == visibleIDs_)
        selectedVisible_ = visibleIDs_.size();
    if (!selectedVisible_)
        selectedVisible_ = std::count_if(visibleItems_.cbegin(), visibleItems_.cend(),
                                         [this](const TrashEntry& e) { return selectedIDs_.contains(e.id); });
    return *selectedVisible_;
}

void TrashCleanupVM::requestPreview(const TrashEntry& entry) {
    // What the row shows comes from the scan: nothing is read here, so a
    // file on a mount that stopped answering cannot hold the GUI thread. The
    // preview reads the file on its own threads and says so if it is gone.
    setPreviewURL(entry.isPreviewable() ? std::optional(entry.url) : std::nullopt);
}

bool TrashCleanupVM::selectionNeedsAccess() const {
    if (!leftSelection_.isAll())
        return deniedDomainKeys_.contains(leftSelection_.key());
    return items_.isEmpty() && !deniedDomainKeys_.isEmpty();
}

QList<TrashDeletionTarget> TrashCleanupVM::deletionTargets() const { return deletionSelection().list(); }

QList<TrashDeletionTarget> TrashDeletionTargets::list() const {
    QList<TrashDeletionTarget> out;
    out.reserve(size());
    for (const TrashEntry& e : visible_)
        if (selected_.contains(e.id)) {
            std::optional<ItemRemoval::Seen> seen;
            if (e.listedObject)
                seen = ItemRemoval::Seen{e.listedObject, std::nullopt, std::nullopt};
            out.append({e.url, e.displayName, e.path(), ui::shownSize(sizes_, e.id, e.baseSize), seen});
        }
    return out;
}

QList<DeletionSheetViewModel::DeletionItemInit> deletionItemInits(const TrashDeletionTargets& targets) {
    return deletion::deletionItemInits(targets.list());
}

TrashCleanupVM::Pruned TrashCleanupVM::prunedOf(QList<TrashEntry> from, const QList<QByteArray>& urls) {
    Pruned p;
    const QSet<QByteArray> gone(urls.begin(), urls.end());
    p.kept.reserve(from.size());
    for (const TrashEntry& e : std::as_const(from)) {
        if (!gone.contains(e.url)) {
            p.kept.append(e);
            continue;
        }
        p.removed.append(e.id);
        // An item of the desktop's Trash goes with its record, also with one
        // that could not be read (a link, say), which would be left alone.
        // A lone record was the item removed: its name is free since, and a
        // record under it now is of an item trashed meanwhile.
        if (e.record != TrashEntry::Record::none && e.record != TrashEntry::Record::recordWithoutItem &&
            e.record != TrashEntry::Record::itemSetAside) {
            if (const auto trash = desktopTrashFolder(e.domain))
                p.records.append({*trash, e.url.mid(e.url.lastIndexOf('/') + 1)});
        }
    }
    p.from = std::move(from);
    return p;
}

void TrashCleanupVM::handleDeletionFinished(const QList<QByteArray>& urls) {
    if (!urls.isEmpty())
        prune(urls, true);
}

void TrashCleanupVM::prune(const QList<QByteArray>& urls, bool forgetRecords) {
    if (items_.size() < kPruneOnWorkerFrom && pruning_ == 0) {
        applyPruned(prunedOf(items_, urls), urls, forgetRecords);
        return;
    }
    // A long list is pruned on a worker; the rows stay until then. Prunes
    // land in the order asked, so a short one waits behind a long one.
    ++pruning_;
    const QPointer<TrashCleanupVM> self(this);
    services_.runVisibleTask([self, from = items_, urls, forgetRecords, selected = selectedIDs_,
                              sizes = sizes_.sizes(), measuring = sizes_.measuring()] {
        auto pruned = std::make_shared<Pruned>(prunedOf(from, urls));
        // The selection and the sizes lose the removed entries here too:
        // a deletion of everything would walk a hundred thousand ids.
        const QSet<QUuid> removed(pruned->removed.cbegin(), pruned->removed.cend());
        pruned->followsSelection = true;
        pruned->selectedFrom = selected;
        for (const QUuid& id : selected)
            if (!removed.contains(id))
                pruned->selectedKept.insert(id);
        for (const QUuid& id : std::as_const(pruned->removed))
            if (sizes.contains(id) || measuring.contains(id))
                pruned->removedSized.append(id);
        pruned->sizesFrom = sizes;
        pruned->measuringFrom = measuring;
        MainThread::post(self, [self, pruned, urls, forgetRecords] {
            if (!self)
                return;
            --self->pruning_;
            self->applyPruned(std::move(*pruned), urls, forgetRecords);
        });
    });
}

void TrashCleanupVM::applyPruned(Pruned pruned, const QList<QByteArray>& urls, bool forgetRecords) {
    // The items were removed from disk whatever the list holds now.
    if (forgetRecords && !pruned.records.isEmpty())
        services_.forgetRecords(std::move(pruned.records));
    if (!items_.isSharedWith(pruned.from)) {
        // The list changed meanwhile (another removal, a new scan): the same
        // items go from what is there now; their records are already gone.
        if (!items_.isEmpty())
            prune(urls, false);
        return;
    }
    if (pruned.removed.isEmpty())
        return;
    QList<TrashEntry> old = std::exchange(items_, std::move(pruned.kept));
    pruned.from = {};
    // Freeing a hundred thousand entries is work that grows with the list.
    if (old.size() >= kPruneOnWorkerFrom)
        services_.runVisibleTask([old = std::move(old)]() mutable { old.clear(); });
    if (pruned.followsSelection && selectedIDs_ == pruned.selectedFrom) {
        QSet<QUuid> oldSelection = std::exchange(selectedIDs_, std::move(pruned.selectedKept));
        pruned.selectedFrom = {};
        services_.runVisibleTask([oldSelection = std::move(oldSelection)]() mutable { oldSelection.clear(); });
    } else {
        for (const QUuid& id : std::as_const(pruned.removed))
            selectedIDs_.remove(id);
    }
    ++selectionGeneration_;
    const bool sizesAsSeen = pruned.followsSelection && sizes_.sizes() == pruned.sizesFrom &&
                             sizes_.measuring() == pruned.measuringFrom;
    for (const QUuid& id : std::as_const(sizesAsSeen ? pruned.removedSized : pruned.removed))
        sizes_.forget(id);
    if (previewURL_ && urls.contains(*previewURL_))
        setPreviewURL(std::nullopt);
    emit itemsChanged();
    emit selectionChanged();
    emit sizesChanged();
    recomputeVisible();
    stageFromItems();
}

const TrashEntry* TrashCleanupVM::visibleEntry(const QUuid& id) const {
    const int i = visibleIndexOf(id);
    return i < 0 ? nullptr : &visibleItems_.at(i);
}

int TrashCleanupVM::visibleIndexOf(const QUuid& id) const { return visibleRows_.value(id, -1); }

// ---- change handlers --------------------------------------------------------

TrashCleanupChangeHandlers::TrashCleanupChangeHandlers(TrashCleanupVM* vm, QObject* parent) : QObject(parent) {
    const QPointer<TrashCleanupVM> model(vm);
    auto recompute = [model] {
        if (model)
            model->recomputeVisible();
    };
    for (auto signal : {&TrashCleanupVM::queryChanged, &TrashCleanupVM::sortKeyChanged,
                        &TrashCleanupVM::ascendingChanged, &TrashCleanupVM::leftSelectionChanged,
                        &TrashCleanupVM::fileCategoryChanged, &TrashCleanupVM::itemsChanged})
        connect(vm, signal, this, recompute);
}
