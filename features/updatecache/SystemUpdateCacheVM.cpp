#include "features/updatecache/SystemUpdateCacheVM.h"
#include "platform/ConsoleLog.h"

#include "platform/DetachedJobs.h"
#include "platform/FileFacts.h"
#include "platform/Roots.h"
#include "scan/DirectoryAccessManager.h"
#include "ui/Helpers.h"
#include "ui/ModelWrites.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>

#include <algorithm>
#include <cstdio>

using platform::FileFacts;
using platform::MainThread;

namespace {

QString stageName(SystemUpdateCacheVM::Stage stage) {
    switch (stage) {
    case SystemUpdateCacheVM::Stage::landing: return QStringLiteral("landing");
    case SystemUpdateCacheVM::Stage::scanning: return QStringLiteral("scanning");
    case SystemUpdateCacheVM::Stage::results: return QStringLiteral("results");
    case SystemUpdateCacheVM::Stage::empty: return QStringLiteral("empty");
    }
    return QString();
}

// Trailing slashes aside, the path as the sheet and the list both hold it.
QByteArray standardized(QByteArray path) {
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

}  // namespace

SystemUpdateCacheServices SystemUpdateCacheServices::standard() {
    SystemUpdateCacheServices s;
    s.ensureAccess = [](const QString& folder) -> std::optional<QString> {
        const auto r = DirectoryAccessManager::shared().ensureAccess(folder);
        if (!r.granted)
            return std::nullopt;
        return r.url.value_or(folder);
    };
    s.temporaryDirectory = [] { return QDir::tempPath(); };
    s.runScan = [](std::function<void()> job) { platform::runDetached(std::move(job)); };
    s.runSizeJob = [](std::function<void()> job) { folderSizingPool()->start(std::move(job)); };
    s.runHandOver = [](std::function<void()> job) { platform::runDetached(std::move(job)); };
    s.sizeWithDu = [](const QByteArray& path, const platform::CancelToken& cancel) {
        return folderSizeWithDu(path, kFolderSizeDuDeadlineSeconds, cancel);
    };
    s.sizeByEnumeration = [](const QByteArray& path, const platform::CancelToken& cancel) {
        return folderSizeByEnumeration(path, &cancel);
    };
    s.printLine = [](const QString& line) { qCDebug(twTrace).noquote() << line; };
    return s;
}

qint64 measureUpdateItem(const QByteArray& path, const SystemUpdateCacheServices& services,
                         const platform::CancelToken& cancel) {
    const std::optional<FileFacts> facts = FileFacts::read(path, false);
    if (facts && facts->isDirectory()) {
        if (const std::optional<qint64> du = services.sizeWithDu(path, cancel))
            return *du;
        return services.sizeByEnumeration(path, cancel);
    }
    return facts ? facts->allocatedSize.value_or(0) : 0;
}

SystemUpdateCacheVM::SystemUpdateCacheVM(SystemUpdateCacheServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    const SystemUpdateCacheServices standard = SystemUpdateCacheServices::standard();
    if (!services_.ensureAccess)
        services_.ensureAccess = standard.ensureAccess;
    if (!services_.temporaryDirectory)
        services_.temporaryDirectory = standard.temporaryDirectory;
    if (!services_.runScan)
        services_.runScan = standard.runScan;
    if (!services_.runSizeJob)
        services_.runSizeJob = standard.runSizeJob;
    if (!services_.runHandOver)
        services_.runHandOver = standard.runHandOver;
    if (!services_.sizeWithDu)
        services_.sizeWithDu = standard.sizeWithDu;
    if (!services_.sizeByEnumeration)
        services_.sizeByEnumeration = standard.sizeByEnumeration;
    if (!services_.printLine)
        services_.printLine = standard.printLine;
}

SystemUpdateCacheVM::~SystemUpdateCacheVM() {
    // Work still running would only be dropped when it lands.
    scanCancel_->store(true);
    watchdog_.cancel();
    sizes_.cancelRunning();
    handOverCancel_.cancel();
}

// ---- published writes -------------------------------------------------------

void SystemUpdateCacheVM::setStage(Stage stage) {
    setAndNotify(stage_, stage, this, &SystemUpdateCacheVM::stageChanged);
}

void SystemUpdateCacheVM::setStalled(bool stalled) {
    setAndNotify(stalled_, stalled, this, &SystemUpdateCacheVM::stalledChanged);
}

void SystemUpdateCacheVM::setPreparingDeletion(bool preparing) {
    setAndNotify(preparingDeletion_, preparing, this, &SystemUpdateCacheVM::preparingDeletionChanged);
}

void SystemUpdateCacheVM::setQuery(const QString& query) {
    if (query_ == query)
        return;
    query_ = query;
    invalidateVisible();
    emit queryChanged();
}

void SystemUpdateCacheVM::setSortKey(SortKey key) {
    if (sortKey_ == key)
        return;
    sortKey_ = key;
    invalidateVisible();
    emit sortKeyChanged();
}

void SystemUpdateCacheVM::setAscending(bool ascending) {
    if (isAscending_ == ascending)
        return;
    isAscending_ = ascending;
    invalidateVisible();
    emit ascendingChanged();
}

void SystemUpdateCacheVM::setLeftSelection(SUCLeftNode node) {
    if (leftSelection_ == node)
        return;
    leftSelection_ = node;
    invalidateVisible();
    emit leftSelectionChanged();
}

void SystemUpdateCacheVM::setFocusedID(std::optional<QUuid> id) {
    setAndNotify(focusedID_, id, this, &SystemUpdateCacheVM::focusChanged);
}

void SystemUpdateCacheVM::setSelected(const QUuid& id, bool on) {
    if (setMember(selectedIDs_, id, on))
        emit selectionChanged();
}

void SystemUpdateCacheVM::invalidateVisible() {
    visibleDirty_ = true;
    // Sizes arrive in bursts: the page hears of the change once per turn.
    if (visibleNoticePending_)
        return;
    visibleNoticePending_ = true;
    MainThread::post(this, [this] {
        visibleNoticePending_ = false;
        emit visibleItemsChanged();
    });
}

// ---- scanning ---------------------------------------------------------------

void SystemUpdateCacheVM::requestScan() {
    if (rootAuthorized_) {
        beginScan();
        return;
    }
    // Only a granted answer authorizes: a refusal is asked again next time.
    const bool granted = services_.ensureAccess(platform::Roots::systemRoot()).has_value();
    if (granted != rootAuthorized_) {
        rootAuthorized_ = granted;
        emit accessChanged();
    }
    if (granted)
        beginScan();
}

void SystemUpdateCacheVM::refresh() {
    if (stage_ == Stage::landing)
        requestScan();
    else
        beginScan();
}

void SystemUpdateCacheVM::beginScan() {
    scanCancel_->store(true);
    watchdog_.cancel();
    sizes_.cancelRunning();
    cancelPreparingDeletion();

    scanToken_ = QUuid::createUuid();
    scanCancel_ = std::make_shared<std::atomic<bool>>(false);

    setStage(Stage::scanning);
    setStalled(false);
    setLeftSelection(SUCLeftNode::all);
    items_.clear();
    folded_.clear();
    selectedIDs_.clear();
    sizes_.reset();
    newestInstallLogID_.reset();
    focusedID_.reset();
    currentPath_ = QStringLiteral("Preparing\u2026");
    progressDone_ = 0;
    progressTotal_ = 1;
    invalidateVisible();
    emit itemsChanged();
    emit selectionChanged();
    emit sizesChanged();
    emit focusChanged();
    emit progressChanged();

    // The access manager may ask the person: that stays on the GUI thread.
    const QByteArray home = scanHomeDirectory(services_.ensureAccess);

    const QUuid token = scanToken_;
    watchdog_ = MainThread::after(watchdogSeconds, this, [this, token] { finishIfStalled(token); });

    const QPointer<SystemUpdateCacheVM> self(this);
    const auto cancel = scanCancel_;
    const std::optional<QByteArray> temporaryRoot = perUserTemporaryRoot(services_.temporaryDirectory());
    const ListingHooks hooks = services_.listingHooks;
    services_.runScan([self, token, cancel, home, temporaryRoot, hooks] {
        auto post = [self](std::function<void(SystemUpdateCacheVM&)> fn) {
            MainThread::post(nullptr, [self, fn = std::move(fn)] {
                if (self)
                    fn(*self);
            });
        };
        // Even the existence tests of the roots stay off the GUI thread: a
        // dead mount must not freeze the window.
        UpdateScanInput input;
        input.roots = systemUpdateRoots(home);
        input.logFolder = systemLogFolder();
        input.temporaryRoot = temporaryRoot;
        input.hooks = hooks;
        qint64 count = 0;
        for (const auto& list : input.roots)
            count += list.size();
        post([token, count](SystemUpdateCacheVM& vm) { vm.setRootCount(token, count); });
        UpdateScanOutput out = scanUpdateTargets(
            input, [cancel] { return cancel->load(); },
            [&post, token](const QByteArray& root) {
                post([token, root](SystemUpdateCacheVM& vm) { vm.advanceProgress(token, root); });
            });
        post([token, out = std::move(out)](SystemUpdateCacheVM& vm) mutable {
            vm.finalize(token, std::move(out.found), std::move(out.extra), std::move(out.newestInstallLog));
        });
    });
}

void SystemUpdateCacheVM::setRootCount(const QUuid& token, qint64 roots) {
    if (token != scanToken_)
        return;
    progressTotal_ = roots < 2 ? 1 : roots;
    progressDone_ = std::min(progressDone_, progressTotal_);
    emit progressChanged();
}

void SystemUpdateCacheVM::advanceProgress(const QUuid& token, const QByteArray& root) {
    if (token != scanToken_)
        return;
    currentPath_ = QFile::decodeName(root);
    progressDone_ = std::min(progressDone_ + 1, progressTotal_);
    emit progressChanged();
}

void SystemUpdateCacheVM::finishIfStalled(const QUuid& token) {
    if (token != scanToken_ || stage_ != Stage::scanning)
        return;
    // The scan goes on: it is only marked, so a new one may replace it and its
    // own finish still shows its results.
    setStalled(true);
}

void SystemUpdateCacheVM::finalize(const QUuid& token, QList<UpdateTarget> found, QList<UpdateTarget> extra,
                                   std::optional<QByteArray> newestInstallLog) {
    if (token != scanToken_)
        return;
    watchdog_.cancel();
    QList<UpdateTarget> all = std::move(found);
    all.append(std::move(extra));
    // Kinds by their titles in plain character order, then paths likewise.
    std::stable_sort(all.begin(), all.end(), [](const UpdateTarget& a, const UpdateTarget& b) {
        const QString ka = rawValue(a.kind), kb = rawValue(b.kind);
        if (ka != kb)
            return ka < kb;
        return a.pathString() < b.pathString();
    });
    items_ = std::move(all);
    folded_.clear();
    folded_.reserve(items_.size());
    for (const UpdateTarget& t : std::as_const(items_))
        folded_.insert(t.id, Folded{searchFolded(t.fileName()), searchFolded(t.pathString()), searchFolded(t.note)});
    focusedID_ = items_.isEmpty() ? std::nullopt : std::optional(items_.front().id);
    selectedIDs_.clear();
    for (const UpdateTarget& t : std::as_const(items_))
        selectedIDs_.insert(t.id);

    services_.printLine(QStringLiteral("FINALIZE stage=") + stageName(stage_) + QStringLiteral(" vm=0x") +
                        QString::number(quintptr(this), 16) + QStringLiteral(" items=") +
                        QString::number(items_.size()));

    if (newestInstallLog && !items_.isEmpty())
        for (const UpdateTarget& t : std::as_const(items_))
            if (t.path == *newestInstallLog) {
                newestInstallLogID_ = t.id;
                selectedIDs_.remove(t.id);
                break;
            }
    progressDone_ = progressTotal_;
    currentPath_ = items_.isEmpty() ? QStringLiteral("Done") : QString();
    setStalled(false);
    invalidateVisible();
    emit itemsChanged();
    emit focusChanged();
    emit selectionChanged();
    emit progressChanged();
    setStage(items_.isEmpty() ? Stage::empty : Stage::results);
}

double SystemUpdateCacheVM::progressFraction() const {
    if (progressTotal_ < 1)
        return 0;
    return std::clamp(double(progressDone_) / double(progressTotal_), 0.0, 1.0);
}

// ---- the list ---------------------------------------------------------------

QList<UpdateTarget> SystemUpdateCacheVM::nodeItems(SUCLeftNode node) const {
    const std::optional<SUDataKind> kind = kindOfNode(node);
    if (!kind)
        return items_;
    QList<UpdateTarget> out;
    for (const UpdateTarget& t : items_)
        if (t.kind == *kind)
            out.append(t);
    return out;
}

const QList<UpdateTarget>& SystemUpdateCacheVM::visibleItems() const {
    if (visibleDirty_) {
        visible_ = computeVisible();
        visibleDirty_ = false;
    }
    return visible_;
}

QList<UpdateTarget> SystemUpdateCacheVM::computeVisible() const {
    QList<UpdateTarget> kept = nodeItems(leftSelection_);
    const QString trimmed = query_.trimmed();
    if (!trimmed.isEmpty()) {
        const QString needle = searchFolded(trimmed);
        QList<UpdateTarget> matched;
        for (const UpdateTarget& t : std::as_const(kept)) {
            const Folded f = folded_.value(t.id);
            if (f.name.contains(needle) || f.path.contains(needle) || (!f.note.isEmpty() && f.note.contains(needle)))
                matched.append(t);
        }
        kept.swap(matched);
    }
    const bool asc = isAscending_;
    switch (sortKey_) {
    case SortKey::name: {
        const QCollator collator = sortNameCollator();
        std::vector<std::pair<QString, qsizetype>> names;
        names.reserve(kept.size());
        for (qsizetype i = 0; i < kept.size(); ++i)
            names.emplace_back(kept.at(i).fileName(), i);
        std::stable_sort(names.begin(), names.end(), [&](const auto& a, const auto& b) {
            const int c = collator.compare(a.first, b.first);
            return asc ? c < 0 : c > 0;
        });
        QList<UpdateTarget> sorted;
        sorted.reserve(kept.size());
        for (const auto& n : names)
            sorted.append(kept.at(n.second));
        return sorted;
    }
    case SortKey::size: {
        std::vector<std::tuple<qint64, QString, qsizetype>> keyed;
        keyed.reserve(kept.size());
        for (qsizetype i = 0; i < kept.size(); ++i)
            keyed.emplace_back(sizes_.sizes().value(kept.at(i).id, 0), kept.at(i).pathString(), i);
        // Equal sizes go by path, A to Z, in both directions.
        std::stable_sort(keyed.begin(), keyed.end(), [asc](const auto& a, const auto& b) {
            if (std::get<0>(a) != std::get<0>(b))
                return asc ? std::get<0>(a) < std::get<0>(b) : std::get<0>(a) > std::get<0>(b);
            return std::get<1>(a) < std::get<1>(b);
        });
        QList<UpdateTarget> sorted;
        sorted.reserve(kept.size());
        for (const auto& k : keyed)
            sorted.append(kept.at(std::get<2>(k)));
        return sorted;
    }
    case SortKey::date:
        // Dated items first in both directions; undated ones keep their order.
        std::stable_sort(kept.begin(), kept.end(), [asc](const UpdateTarget& a, const UpdateTarget& b) {
            if (!a.modifiedMs || !b.modifiedMs)
                return a.modifiedMs.has_value() && !b.modifiedMs.has_value();
            return asc ? *a.modifiedMs < *b.modifiedMs : *a.modifiedMs > *b.modifiedMs;
        });
        return kept;
    }
    return kept;
}

std::optional<QString> SystemUpdateCacheVM::nodeSizeText(SUCLeftNode node) const {
    const std::optional<SUDataKind> kind = kindOfNode(node);
    qint64 sum = 0;
    for (const UpdateTarget& t : items_)
        if (!kind || t.kind == *kind)
            sum += sizes_.sizes().value(t.id, 0);
    if (sum == 0)
        return std::nullopt;
    return formatByteCount(sum);
}

qint64 SystemUpdateCacheVM::selectedBytes() const {
    qint64 sum = 0;
    for (const UpdateTarget& t : items_)
        if (selectedIDs_.contains(t.id))
            sum += sizes_.sizes().value(t.id, 0);
    return sum;
}

void SystemUpdateCacheVM::selectAllVisible() {
    for (const UpdateTarget& t : visibleItems())
        selectedIDs_.insert(t.id);
    emit selectionChanged();
}

void SystemUpdateCacheVM::deselectAllVisible() {
    for (const UpdateTarget& t : visibleItems())
        selectedIDs_.remove(t.id);
    emit selectionChanged();
}

void SystemUpdateCacheVM::ensureFocus() {
    const QList<UpdateTarget>& visible = visibleItems();
    if (!visible.isEmpty()) {
        const bool shown = focusedID_ && std::any_of(visible.begin(), visible.end(),
                                                     [&](const UpdateTarget& t) { return t.id == *focusedID_; });
        if (!shown)
            setFocusedID(visible.front().id);
        setStage(Stage::results);
        return;
    }
    setFocusedID(std::nullopt);
    setStage(items_.isEmpty() ? Stage::empty : Stage::results);
}

const UpdateTarget* SystemUpdateCacheVM::item(const QUuid& id) const {
    for (const UpdateTarget& t : items_)
        if (t.id == id)
            return &t;
    return nullptr;
}

QString SystemUpdateCacheVM::sizeText(const UpdateTarget& item) const {
    return ui::measuredOrText(sizes_.sizes(), item.id);
}

void SystemUpdateCacheVM::ensureSize(const UpdateTarget& item) {
    const QByteArray path = item.path;
    const SystemUpdateCacheServices services = services_;
    sizes_.request(
        this, item.id, services_.runSizeJob,
        [path, services](const platform::CancelToken& cancel) -> std::optional<qint64> {
            return measureUpdateItem(path, services, cancel);
        },
        [this](const QUuid&, qint64) {
            emit sizesChanged();
            if (sortKey_ == SortKey::size)
                invalidateVisible();
        });
}

// ---- hand-over and removal --------------------------------------------------

void SystemUpdateCacheVM::prepareDeletion() {
    if (preparingDeletion_)
        return;
    QList<UpdateDeletionItem> snapshot;
    QList<qsizetype> missing;
    for (const UpdateTarget& t : std::as_const(items_)) {
        if (!selectedIDs_.contains(t.id))
            continue;
        const auto known = sizes_.sizes().constFind(t.id);
        if (known == sizes_.sizes().constEnd())
            missing.append(snapshot.size());
        std::optional<ItemRemoval::Seen> seen;
        if (t.identity)
            seen = ItemRemoval::Seen{t.identity, std::nullopt, std::nullopt};
        snapshot.append({t.path, t.fileName(), t.pathString(), known == sizes_.sizes().constEnd() ? 0 : *known, seen});
    }
    if (snapshot.isEmpty())
        return;
    if (missing.isEmpty()) {
        emit deletionReady(snapshot);
        return;
    }
    handOverCancel_ = platform::CancelToken();
    const platform::CancelToken cancel = handOverCancel_;
    const quint64 generation = ++handOverGeneration_;
    const QUuid token = scanToken_;
    const QPointer<SystemUpdateCacheVM> self(this);
    const SystemUpdateCacheServices services = services_;
    setPreparingDeletion(true);
    services_.runHandOver([self, snapshot, missing, cancel, generation, token, services]() mutable {
        for (qsizetype i : missing) {
            if (cancel.isCancelled())
                return;
            snapshot[i].size = measureUpdateItem(snapshot[i].url, services, cancel);
        }
        if (cancel.isCancelled())
            return;
        MainThread::post(nullptr, [self, snapshot, generation, token] {
            if (!self || generation != self->handOverGeneration_ || !self->preparingDeletion_)
                return;
            self->setPreparingDeletion(false);
            // The list the snapshot came from must still be the one shown.
            if (token == self->scanToken_)
                emit self->deletionReady(snapshot);
        });
    });
}

void SystemUpdateCacheVM::cancelPreparingDeletion() {
    handOverCancel_.cancel();
    ++handOverGeneration_;
    setPreparingDeletion(false);
}

void SystemUpdateCacheVM::removeDeleted(const QList<QByteArray>& paths) {
    if (paths.isEmpty())
        return;
    QSet<QByteArray> gone;
    for (const QByteArray& p : paths)
        gone.insert(standardized(p));
    QList<UpdateTarget> kept;
    QList<QUuid> removed;
    bool newestRemoved = false;
    for (const UpdateTarget& t : std::as_const(items_)) {
        if (gone.contains(standardized(t.path))) {
            removed.append(t.id);
            newestRemoved = newestRemoved || newestInstallLogID_ == t.id;
        } else {
            kept.append(t);
        }
    }
    if (removed.isEmpty())
        return;
    items_ = std::move(kept);
    for (const QUuid& id : removed) {
        selectedIDs_.remove(id);
        sizes_.forget(id);
        folded_.remove(id);
    }
    if (newestRemoved) {
        newestInstallLogID_.reset();
        const UpdateTarget* newest = nullptr;
        for (const UpdateTarget& t : std::as_const(items_)) {
            const QByteArray name = QFile::encodeName(t.fileName());
            if (!isInstallLogName(name))
                continue;
            const qint64 date = t.modifiedMs.value_or(std::numeric_limits<qint64>::min());
            if (!newest || date > newest->modifiedMs.value_or(std::numeric_limits<qint64>::min()))
                newest = &t;
        }
        if (newest) {
            newestInstallLogID_ = newest->id;
            selectedIDs_.remove(newest->id);
        }
    }
    invalidateVisible();
    emit itemsChanged();
    emit selectionChanged();
    emit sizesChanged();
    ensureFocus();
    setStage(items_.isEmpty() ? Stage::empty : Stage::results);
}
