/*
 * Gathers the system's recent entries and those found by application rules into one list, keeps
 * track of which are ticked, and clears the ticked ones. Access to the list folder comes first,
 * then a background scan that posts progress and one finished result to the main thread. The rows
 * and two maps share ids: a row is what is shown, and its map entry is what is needed to clear it.
 * Clearing takes a snapshot of the ticked rows, works on that alone, and then removes from the
 * shared state what is really gone. A generation number makes the results of overtaken scans fall
 * away.
 */
#include "features/recent/RecentItemsCleanupVM.h"

#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "platform/SharedFileList.h"
#include "platform/WorkPool.h"
#include "scan/DirectoryAccessManager.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <sys/stat.h>

namespace {

bool isSystemKind(const RecentItem& item, SystemRecentKind kind) {
    return item.kind == RecentItemKind::forSystem(kind);
}

}  // namespace

// The outside calls the view model depends on, kept as replaceable functions. The constructor
// takes from here the ones its caller left empty.
RecentItemsServices RecentItemsServices::standard() {
    RecentItemsServices s;
    s.ensureAccess = [](const QString& folder) -> std::pair<std::optional<QString>, bool> {
        // The desktop keeps its lists outside this folder; where the folder
        // does not exist there is nothing to gate and nothing to ask for.
        struct stat st {};
        if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
            return {folder, true};
        const DirectoryAccessManager::AccessResult r = DirectoryAccessManager::shared().ensureAccess(folder);
        return {r.url, r.granted};
    };
    s.makeEngine = [] {
        // A rule set the person placed in the app's container replaces the
        // built-in one, which describes no applications.
        const QString file = rulesFilePath();
        struct stat st {};
        // A rules file that exists but cannot be used is logged and the built-in rules take over,
        // so a broken file does not stop the scan.
        if (::stat(QFile::encodeName(file).constData(), &st) == 0) {
            auto made = makeRecentRulesEngineFromFile(file);
            if (auto* engine = std::get_if<std::shared_ptr<const AppRecentRulesEngine>>(&made))
                return *engine;
            qWarning().noquote() << "[recent] rules file not used:" << std::get<RulesDecodeError>(made).message;
        }
        return makeDefaultRecentRulesEngine();
    };
    s.runInBackground = [](std::function<void()> task) { platform::workPool()->start(std::move(task)); };
    return s;
}

// What one scan yields, collected on the worker and handed over in one piece, so the rows, both
// maps and the engine belong to the same scan.
struct RecentItemsCleanupVM::ScanResult {
    QList<RecentItem> items;
    QHash<QUuid, SystemRecentEntry> systemEntries;
    QHash<QUuid, AppRecentResolvedItem> resolvedItems;
    std::shared_ptr<const AppRecentRulesEngine> engine;
};

// Fills the gaps once, so the other methods call the services without checking them. A caller may
// supply just the ones it wants to replace.
RecentItemsCleanupVM::RecentItemsCleanupVM(RecentItemsServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    const RecentItemsServices standard = RecentItemsServices::standard();
    if (!services_.ensureAccess)
        services_.ensureAccess = standard.ensureAccess;
    if (!services_.makeEngine)
        services_.makeEngine = standard.makeEngine;
    if (!services_.runInBackground)
        services_.runInBackground = standard.runInBackground;
}

RecentItemsCleanupVM::~RecentItemsCleanupVM() = default;

QString RecentItemsServices::rulesFilePath() {
    return platform::Roots::groupContainer() + QStringLiteral("/Recent Items Rules.json");
}

QString RecentItemsCleanupVM::sharedFileListFolder() {
    return DirectoryAccessManager::shared().realHomeURL() +
           QStringLiteral("/Library/Application Support/com.apple.sharedfilelist");
}

// Signals only on a real change, so setting the current stage again does not disturb listeners.
void RecentItemsCleanupVM::setStage(Stage stage) {
    if (stage_ == stage)
        return;
    stage_ = stage;
    emit stageChanged();
}

void RecentItemsCleanupVM::setLeftSelection(const RecentLeftNode& node) {
    if (leftSelection_ == node)
        return;
    leftSelection_ = node;
    emit leftSelectionChanged();
}

void RecentItemsCleanupVM::refreshAccessAndScan() {
    const QString root = sharedFileListFolder();
    // A granted request without a folder of its own falls back to the one asked for. A refusal
    // empties sflRootURL_, which is what scan looks at to decide whether it may run.
    const auto [url, granted] = services_.ensureAccess(root);
    sflRootURL_ = granted ? std::optional<QString>(url.value_or(root)) : std::nullopt;
    rootAuthorized_ = granted;
    emit accessChanged();
    if (!granted)
        return;
    QPointer<RecentItemsCleanupVM> self(this);
    // The guarded pointer makes the posted scan do nothing if the view model is destroyed before
    // its turn comes.
    platform::MainThread::post(this, [self] {
        if (self)
            self->scan();
    });
}

// Starts from an empty state: rows, ticks, maps, search text, sort order and sidebar selection are
// all reset and announced before the work begins. Choices made on the previous results do not
// survive a rescan.
void RecentItemsCleanupVM::scan() {
    // Raised before anything else, even when the scan then stops for lack of access. A worker
    // already running is not cancelled, but what it posts carries the old number and is dropped.
    const quint64 generation = ++generation_;
    setStage(Stage::scanning);
    items_.clear();
    selectedIDs_.clear();
    systemEntryByID_.clear();
    engineItemByID_.clear();
    rulesEngine_.reset();
    scannedCount_ = 0;
    currentPath_.clear();
    query_.clear();
    sortKey_ = SortKey::name;
    isAscending_ = true;
    leftSelection_ = RecentLeftNode::system(SystemRecentKind::documents);
    emit itemsChanged();
    emit selectionChanged();
    emit progressChanged();
    emit queryChanged();
    emit sortKeyChanged();
    emit ascendingChanged();
    emit leftSelectionChanged();
    // The lists were emptied above, so going back to the landing stage leaves no rows from an
    // earlier scan behind.
    if (!sflRootURL_) {
        rootAuthorized_ = false;
        emit accessChanged();
        setStage(Stage::landing);
        return;
    }
    scanRunning_ = true;
    // Made before the worker starts and captured by it as a shared pointer, so the engine stays
    // alive even if a later scan resets rulesEngine_.
    const std::shared_ptr<const AppRecentRulesEngine> engine = services_.makeEngine();
    QPointer<RecentItemsCleanupVM> self(this);
    // The worker collects into its own result and reads or changes the view model's members only
    // inside the closures it posts to the main thread.
    services_.runInBackground([self, generation, engine] {
        ScanResult result;
        int phase = 0;
        for (SystemRecentKind kind : allSystemRecentKinds) {
            // Each closure needs its own copy; phase may have moved on by the time the main thread
            // runs it.
            const int count = ++phase;
            const QString text = scanPhaseText(kind);
            platform::MainThread::post(self, [self, generation, count, text] {
                if (!self || self->generation_ != generation)
                    return;
                self->scannedCount_ = count;
                self->currentPath_ = text;
                emit self->progressChanged();
            });
            for (const SystemRecentEntry& entry : SystemRecentLists::readSystemEntries(kind)) {
                RecentItem item;
                // This id ties the row to its entry in systemEntries, and later to its tick.
                item.id = QUuid::createUuid();
                item.kind = RecentItemKind::forSystem(kind);
                // A file that is gone still shows where it was.
                const bool local = platform::SharedFileList::localPathOf(entry.address).has_value();
                // The resolved location is preferred, then the stored address if it is a local
                // path. An address that is not a local path shows as a slash, and the row is told
                // apart by its ruleLabel.
                item.path = entry.url ? platform::SharedFileList::displayPathOf(*entry.url)
                            : local   ? platform::SharedFileList::displayPathOf(entry.address)
                                      : QStringLiteral("/");
                // System entries are not measured; -1 keeps them distinct from an application item
                // whose size really is 0.
                item.size = -1;
                item.ruleLabel = entry.displayName;
                result.items.append(item);
                result.systemEntries.insert(item.id, entry);
            }
        }
        if (engine) {
            for (const AppRecentResolvedItem& resolved : engine->resolveItems()) {
                // Items the rule hides get no row and no map entry, so they cannot be ticked and
                // therefore not cleared.
                if (!resolved.showInUI)
                    continue;
                RecentItem item;
                // The row gets an id of its own, and the map is keyed by that one. The id inside
                // the resolved item is not used for lookups here.
                item.id = QUuid::createUuid();
                item.kind = RecentItemKind::appSpecific(resolved.appId);
                item.path = resolved.path;
                item.size = resolved.size;
                item.appName = resolved.appName;
                item.ruleLabel = resolved.ruleLabel;
                result.items.append(item);
                result.resolvedItems.insert(item.id, resolved);
            }
        }
        result.engine = engine;
        // Sorted on the worker, so the main thread only has to take the list over.
        std::stable_sort(result.items.begin(), result.items.end(), &RecentItemsCleanupVM::combinedOrder);
        platform::MainThread::post(self, [self, generation, result = std::move(result)] {
            if (self)
                self->publishScanResults(generation, result);
        });
    });
}

void RecentItemsCleanupVM::publishScanResults(quint64 generation, const ScanResult& result) {
    // A later scan's request replaced this one: its answer is the one shown.
    if (generation != generation_)
        return;
    // The members are all replaced before the first signal, so a listener that reads rows and maps
    // sees one consistent scan.
    scanRunning_ = false;
    items_ = result.items;
    systemEntryByID_ = result.systemEntries;
    engineItemByID_ = result.resolvedItems;
    rulesEngine_ = result.engine;
    emit itemsChanged();
    setStage(items_.isEmpty() ? Stage::empty : Stage::results);
    // Selects the first system list that has rows, otherwise the first application. With no rows
    // at all, the documents list chosen by scan stays selected.
    for (SystemRecentKind kind : allSystemRecentKinds)
        if (!systemItems(kind).isEmpty()) {
            setLeftSelection(RecentLeftNode::system(kind));
            return;
        }
    const QList<RecentItem> apps = visibleAppNodes();
    if (!apps.isEmpty())
        setLeftSelection(RecentLeftNode::app(apps.first().id));
}

// Orders by kind, application name and path. Rows without an application name compare as empty
// there, so system rows of one kind are ordered by path alone.
bool RecentItemsCleanupVM::combinedOrder(const RecentItem& a, const RecentItem& b) {
    if (a.kind.rank() != b.kind.rank())
        return a.kind.rank() < b.kind.rank();
    const QString an = a.appName.value_or(QString());
    const QString bn = b.appName.value_or(QString());
    if (const int c = QString::compare(an, bn, Qt::CaseSensitive))
        return c < 0;
    return QString::compare(a.path, b.path, Qt::CaseSensitive) < 0;
}

// Makes search ignore case and accents. "É" is decomposed into "E" and a combining accent, the
// accent is dropped and "E" becomes "e", so "cafe" finds "Café". Both the query and the searched
// text have to pass through here, or they will not meet.
QString RecentItemsCleanupVM::fold(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed)
        if (c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_Enclosing &&
            c.category() != QChar::Mark_SpacingCombining)
            out.append(c);
    return out.toCaseFolded();
}

QList<RecentItem> RecentItemsCleanupVM::systemItems(SystemRecentKind kind) const {
    QList<RecentItem> out;
    for (const RecentItem& i : items_)
        if (isSystemKind(i, kind))
            out.append(i);
    return out;
}

QList<RecentItem> RecentItemsCleanupVM::appSpecificItems() const {
    QList<RecentItem> out;
    for (const RecentItem& i : items_)
        if (!i.kind.isSystem())
            out.append(i);
    return out;
}

// Expects a query that is already folded. An application matches by its name or by the label or
// path of any of its items, not just the one item passed in, so a hit in a sibling keeps the
// application visible.
bool RecentItemsCleanupVM::appMatches(const RecentItem& item, const QString& foldedQuery) const {
    if (item.kind.isSystem())
        return false;
    if (fold(item.appName.value_or(QString())).contains(foldedQuery))
        return true;
    for (const AppRecentResolvedItem& r : engineItemByID_)
        if (r.appId == item.kind.appId() && (fold(r.ruleLabel).contains(foldedQuery) || fold(r.path).contains(foldedQuery)))
            return true;
    return false;
}

// Gives one row per application: its first item in list order, whose id also stands for the
// application in the sidebar selection. If that item is cleared while others remain, another item
// takes its place under a different id.
QList<RecentItem> RecentItemsCleanupVM::visibleAppNodes() const {
    QList<RecentItem> reps;
    QSet<QString> seen;
    for (const RecentItem& i : items_)
        if (!i.kind.isSystem() && !seen.contains(i.kind.appId())) {
            seen.insert(i.kind.appId());
            reps.append(i);
        }
    // A query of nothing but spaces does not filter.
    const QString trimmed = query_.trimmed();
    if (!trimmed.isEmpty()) {
        const QString folded = fold(trimmed);
        QList<RecentItem> kept;
        for (const RecentItem& r : reps)
            if (appMatches(r, folded))
                kept.append(r);
        reps = kept;
    }
    if (sortKey_ == SortKey::name) {
        const QCollator collator = sortNameCollator();
        // Descending order uses c > 0 rather than the negation of c < 0, which would put equal
        // names before each other and break the strict ordering that sorting requires. Equal names
        // keep their list order in both directions.
        std::stable_sort(reps.begin(), reps.end(), [&](const RecentItem& a, const RecentItem& b) {
            const int c = collator.compare(a.appName.value_or(QString()), b.appName.value_or(QString()));
            return isAscending_ ? c < 0 : c > 0;
        });
    } else if (sortKey_ == SortKey::size) {
        // This key compares entry counts, not bytes, and looks at the representative item of each
        // application.
        std::stable_sort(reps.begin(), reps.end(), [&](const RecentItem& a, const RecentItem& b) {
            const int ca = entryCount(a), cb = entryCount(b);
            return isAscending_ ? ca < cb : ca > cb;
        });
    }
    return reps;
}

// Takes the number of preview lines as the number of entries, with at least one for an item that
// exists: no lines give 1, seven lines give 7. JSON previews are capped, so the count for those
// stops at the cap as well.
int RecentItemsCleanupVM::entryCount(const RecentItem& item) const {
    if (item.kind.isSystem())
        return 0;
    const auto it = engineItemByID_.constFind(item.id);
    if (it == engineItemByID_.cend())
        return 1;
    return std::max<int>(1, int(it->previewLines.size()));
}

std::optional<RecentItem> RecentItemsCleanupVM::item(const QUuid& id) const {
    for (const RecentItem& i : items_)
        if (i.id == id)
            return i;
    return std::nullopt;
}

// Any item of an application can serve as the node; the rows returned are those of the whole
// application. An unknown id or a system item gives no rows.
QList<AppRecentEntryRow> RecentItemsCleanupVM::entries(const QUuid& nodeID) const {
    const std::optional<RecentItem> node = item(nodeID);
    if (!node || node->kind.isSystem())
        return {};
    // Rows follow the list's order, so they hold still between repaints.
    QList<AppRecentEntryRow> out;
    for (const RecentItem& i : items_) {
        const auto it = engineItemByID_.constFind(i.id);
        if (it != engineItemByID_.cend() && it->appId == node->kind.appId())
            out.append(AppRecentEntryRow{i.id, it->ruleLabel, it->path, it->path});
    }
    return out;
}

void RecentItemsCleanupVM::toggleItem(const QUuid& id) {
    // remove reports whether the id was there, so it both clears a tick and tells when one has to
    // be set.
    if (!selectedIDs_.remove(id))
        selectedIDs_.insert(id);
    emit selectionChanged();
}

// Sums up a group as off, on or mixed. Of three ids, none ticked gives {false, false}, all three
// {true, false}, and two {false, true}. An empty group is off, not on.
NodeCheckState RecentItemsCleanupVM::checkState(const QList<QUuid>& ids) const {
    if (ids.isEmpty())
        return {};
    qsizetype k = 0;
    for (const QUuid& id : ids)
        k += selectedIDs_.contains(id) ? 1 : 0;
    if (k == 0)
        return {};
    if (k == ids.size())
        return {true, false};
    return {false, true};
}

// Only a fully ticked group is unticked; a mixed one becomes fully ticked.
void RecentItemsCleanupVM::toggleAll(const QList<QUuid>& ids) {
    if (ids.isEmpty())
        return;
    // Decided once before the loop, because each change below alters the state being asked about.
    const bool all = checkState(ids).on;
    for (const QUuid& id : ids) {
        if (all)
            selectedIDs_.remove(id);
        else
            selectedIDs_.insert(id);
    }
    emit selectionChanged();
}

NodeCheckState RecentItemsCleanupVM::systemNodeCheckState(SystemRecentKind kind) const {
    QList<QUuid> ids;
    for (const RecentItem& i : systemItems(kind))
        ids.append(i.id);
    return checkState(ids);
}

void RecentItemsCleanupVM::toggleSystemNode(SystemRecentKind kind) {
    QList<QUuid> ids;
    for (const RecentItem& i : systemItems(kind))
        ids.append(i.id);
    toggleAll(ids);
}

// Works on the complete list, so a search that hides some matches does not narrow what ticking an
// application covers.
QList<QUuid> RecentItemsCleanupVM::idsOfApp(const QString& appId) const {
    QList<QUuid> ids;
    for (const RecentItem& i : items_)
        if (!i.kind.isSystem() && i.kind.appId() == appId)
            ids.append(i.id);
    return ids;
}

NodeCheckState RecentItemsCleanupVM::appNodeCheckState(const RecentItem& item) const {
    if (item.kind.isSystem())
        return {};
    return checkState(idsOfApp(item.kind.appId()));
}

void RecentItemsCleanupVM::toggleAppNode(const RecentItem& item) {
    if (item.kind.isSystem())
        return;
    toggleAll(idsOfApp(item.kind.appId()));
}

// Copies what clearing needs, so the job stays valid if a scan empties the maps or resets the
// engine. Going through the rows rather than the ticks keeps list order and leaves out ids that no
// longer have a row.
RecentItemsCleanupVM::ClearJob RecentItemsCleanupVM::prepareClear() const {
    ClearJob job;
    for (const RecentItem& i : items_) {
        if (!selectedIDs_.contains(i.id))
            continue;
        job.items.append(i);
        if (const auto it = systemEntryByID_.constFind(i.id); it != systemEntryByID_.cend())
            job.systemEntries.insert(i.id, *it);
        if (const auto it = engineItemByID_.constFind(i.id); it != engineItemByID_.cend())
            job.resolvedItems.insert(i.id, *it);
    }
    job.engine = rulesEngine_;
    return job;
}

// Works on the job alone and changes no rows. A ticked row without its map entry is passed over
// here and later counted as a failure.
RecentItemsCleanupVM::ClearOutcome RecentItemsCleanupVM::runClear(const ClearJob& job) {
    ClearOutcome outcome;
    // Indexed by the kind's numeric value, so the kinds have to stay within 0 to 2; a further kind
    // needs a larger array.
    QList<SystemRecentEntry> byKind[3];
    QList<QUuid> resolvedIDs;
    QList<AppRecentResolvedItem> resolved;
    for (const RecentItem& i : job.items) {
        if (i.kind.isSystem()) {
            if (const auto it = job.systemEntries.constFind(i.id); it != job.systemEntries.cend())
                byKind[int(it->kind)].append(*it);
        } else if (const auto it = job.resolvedItems.constFind(i.id); it != job.resolvedItems.cend()) {
            // Both lists grow together, which lets position i in the engine's results lead back to
            // the row's id.
            resolvedIDs.append(i.id);
            resolved.append(*it);
        }
    }
    // Entries are grouped so that each system list is handled in one call. What comes back is kept
    // per kind as the keys that are gone.
    for (SystemRecentKind kind : allSystemRecentKinds)
        if (!byKind[int(kind)].isEmpty())
            outcome.goneKeys.insert(int(kind), SystemRecentLists::removeSystemEntries(kind, byKind[int(kind)]));
    // Without an engine the application items are left alone and so show up as failures.
    if (!resolved.isEmpty() && job.engine) {
        const QList<AppRecentRulesEngine::DeleteOutcome> results = job.engine->deleteItems(resolved);
        for (qsizetype i = 0; i < results.size() && i < resolvedIDs.size(); ++i)
            if (results.at(i).cleared)
                outcome.clearedAppItems.insert(resolvedIDs.at(i));
    }
    return outcome;
}

void RecentItemsCleanupVM::applyClearOutcome(const ClearJob& job, const ClearOutcome& outcome) {
    QSet<QUuid> gone;
    for (const RecentItem& i : items_) {
        if (i.kind.isSystem()) {
            const auto entry = systemEntryByID_.constFind(i.id);
            if (entry == systemEntryByID_.cend())
                continue;
            // Compares by key over all rows, not just the ticked ones, so two rows standing for
            // the same system entry disappear together.
            const auto keys = outcome.goneKeys.constFind(int(entry->kind));
            if (keys != outcome.goneKeys.cend() && keys->contains(SystemRecentLists::entryKey(*entry)))
                gone.insert(i.id);
        } else if (outcome.clearedAppItems.contains(i.id)) {
            gone.insert(i.id);
        }
    }
    int failures = 0;
    // Counts the rows that were asked for but are not gone. Rows that went along with another
    // one's key are not part of the job and do not affect the number.
    for (const RecentItem& i : job.items)
        if (!gone.contains(i.id))
            ++failures;

    items_.removeIf([&gone](const RecentItem& i) { return gone.contains(i.id); });
    for (const QUuid& id : gone) {
        selectedIDs_.remove(id);
        systemEntryByID_.remove(id);
        engineItemByID_.remove(id);
    }
    // An application's rows stay only while at least one of its items is left in the map.
    QSet<QString> liveApps;
    for (const AppRecentResolvedItem& r : engineItemByID_)
        liveApps.insert(r.appId);
    items_.removeIf([&liveApps](const RecentItem& i) { return !i.kind.isSystem() && !liveApps.contains(i.kind.appId()); });

    // Only an application selection can lose its row; a system list stays selected even when
    // empty. The replacement is documents, then an application, then the remaining system lists,
    // and if nothing is left the selection does not change.
    if (leftSelection_.kase() == RecentLeftNode::Case::app && !item(leftSelection_.appID())) {
        const QList<RecentItem> apps = visibleAppNodes();
        if (!systemItems(SystemRecentKind::documents).isEmpty())
            leftSelection_ = RecentLeftNode::system(SystemRecentKind::documents);
        else if (!apps.isEmpty())
            leftSelection_ = RecentLeftNode::app(apps.first().id);
        else if (!systemItems(SystemRecentKind::applications).isEmpty())
            leftSelection_ = RecentLeftNode::system(SystemRecentKind::applications);
        else if (!systemItems(SystemRecentKind::servers).isEmpty())
            leftSelection_ = RecentLeftNode::system(SystemRecentKind::servers);
    }
    // Full success empties the text, which also takes down a message left by an earlier attempt.
    clearMessage_ = failures == 0 ? QString()
                    : failures == 1 ? QStringLiteral("1 item could not be cleared.")
                                    : QStringLiteral("%1 items could not be cleared.").arg(failures);
    emit itemsChanged();
    emit selectionChanged();
    emit leftSelectionChanged();
    emit clearMessageChanged();
}

// The snapshot, the work and the update follow each other directly, so the rows still match the
// job when its outcome is applied.
void RecentItemsCleanupVM::clearSelected() {
    const ClearJob job = prepareClear();
    applyClearOutcome(job, runClear(job));
}

void RecentItemsCleanupVM::dismissClearMessage() {
    if (clearMessage_.isEmpty())
        return;
    clearMessage_.clear();
    emit clearMessageChanged();
}

// Stores the text as typed. Filtering happens in visibleAppNodes on each call, so listeners only
// need the signal to ask for the list again.
void RecentItemsCleanupVM::setQuery(const QString& query) {
    if (query_ == query)
        return;
    query_ = query;
    emit queryChanged();
}

// As with the query, nothing is sorted here; the next call of visibleAppNodes applies the key and
// the direction.
void RecentItemsCleanupVM::setSortKey(SortKey key) {
    if (sortKey_ == key)
        return;
    sortKey_ = key;
    emit sortKeyChanged();
}

void RecentItemsCleanupVM::setAscending(bool ascending) {
    if (isAscending_ == ascending)
        return;
    isAscending_ = ascending;
    emit ascendingChanged();
}
