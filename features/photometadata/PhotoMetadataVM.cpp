/*
 * Finds photos and videos that carry metadata, in a folder or the Photos library, and keeps the
 * list, filters, sorting and selection that the views show. A scan runs as a background job and
 * hands its entries to publishScan on the GUI thread, which stores them and starts
 * rebuildVisibleItems. That filters and sorts a copy in the background, then replaces the visible
 * list and asks for details of its first Photos assets. Members are changed on the GUI thread
 * only; jobs work on captured values and post their results back. Each scan carries a number and a
 * cancel token, so a replaced scan stops early and what it posted late is dropped.
 */
#include "features/photometadata/PhotoMetadataVM.h"

#include "features/photometadata/ImageMetadataStripper.h"

#include "features/photometadata/ReplaceInPlace.h"
#include "platform/DetachedJobs.h"
#include "platform/DirectoryWalk.h"
#include "platform/FileFacts.h"
#include "platform/FilesInUse.h"
#include "platform/PhotoLibrary.h"
#include "platform/SafeFile.h"
#include "platform/TypeRegistry.h"
#include "platform/UniqueFd.h"
#include "ui/TextFold.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <limits>

namespace photometa {

namespace {

// True as soon as one of the named types matches; the rest are then not looked up.
bool conformsToAny(const QString& type, std::initializer_list<const char*> to) {
    for (const char* t : to)
        if (platform::TypeRegistry::conforms(type, QString::fromLatin1(t)))
            return true;
    return false;
}

}  // namespace

// ---- the visible list --------------------------------------------------------------------

std::vector<PhotoMetaItem> computeVisibleItems(const VisibleInput& input) {
    // Works on its input alone, so it can run off the GUI thread. Without a query only the sidebar
    // filter applies; otherwise the folded query must occur in the folded name or in the folder
    // path. Folding both sides the same way is what makes the comparison fair.
    const std::optional<QString> query = ui::foldedQuery(input.query);
    std::vector<PhotoMetaItem> out;
    for (const PhotoMetaItem& item : input.items) {
        if (!admits(input.left, item, input.cleanedIDs))
            continue;
        if (query && !ui::foldForSearch(item.name).contains(*query) &&
            !ui::foldForSearch(item.dirPath.value_or(QString())).contains(*query))
            continue;
        out.push_back(item);
    }
    const QCollator collator = sortNameCollator();
    const bool asc = input.ascending;
    // Equal keys keep the order of the scan, whatever the direction.
    std::stable_sort(out.begin(), out.end(), [&](const PhotoMetaItem& a, const PhotoMetaItem& b) {
        switch (input.sortKey) {
        case SortKey::name: {
            const int c = collator.compare(a.name, b.name);
            // Both directions use a strict comparison, so equal names answer false either way.
            // Negating the ascending answer instead would call equal entries "less" than each
            // other, which std::stable_sort does not allow.
            return asc ? c < 0 : c > 0;
        }
        case SortKey::size: {
            // An unknown size counts as 0 and sorts among the smallest. For sizes 5, 9, 5 in
            // descending order the result is 9 and then the two 5s as the scan found them.
            const int64_t sa = a.sizeBytes.value_or(0), sb = b.sizeBytes.value_or(0);
            return asc ? sa < sb : sa > sb;
        }
        case SortKey::date: {
            // No date sorts as the oldest.
            const auto key = [](const PhotoMetaItem& i) {
                // An invalid date is treated like a missing one. Both come first when ascending
                // and last when descending.
                return i.dateTaken && i.dateTaken->isValid() ? i.dateTaken->toMSecsSinceEpoch()
                                                              : std::numeric_limits<qint64>::min();
            };
            return asc ? key(a) < key(b) : key(a) > key(b);
        }
        }
        return false;
    });
    return out;
}

// Predicts what an entry looks like after a clean, without reading it again. A file loses every
// flag and its date. A Photos asset keeps its date and that one flag: location and date, 1 + 4 =
// 5, masked with 4 leaves 4. Id, name and size stay, so the entry can still be found by id.
PhotoMetaItem cleanedCopyOf(const PhotoMetaItem& item) {
    PhotoMetaItem c = item;
    if (item.ref.isFile()) {
        c.flags = MetadataFlags();
        c.dateTaken.reset();
    } else {
        c.flags = item.flags.intersected(MetadataFlags{MetadataFlags::dateTaken});
    }
    c.locationText.reset();
    c.deviceText.reset();
    c.softwareText.reset();
    c.authorText.reset();
    c.textsText.reset();
    c.locationCoord.reset();
    return c;
}

PhotoMetadataServices PhotoMetadataServices::standard() {
    // runBackground is left unset because its default needs the model's own thread pool; the
    // constructor fills it in.
    PhotoMetadataServices s;
    s.library = [] () -> platform::PhotoLibrary& { return platform::PhotoLibrary::shared(); };
    s.resolveRoot = [](const TWRootChoice& choice) { return choice.url(); };
    s.runScan = [](std::function<void()> job) { platform::runDetached(std::move(job)); };
    return s;
}

// ---- the model ---------------------------------------------------------------------------

PhotoMetadataVM::PhotoMetadataVM(PhotoMetadataServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    // Each missing service is replaced on its own, so a caller may supply just one and keep the
    // defaults for the others.
    const PhotoMetadataServices standard = PhotoMetadataServices::standard();
    if (!services_.library)
        services_.library = standard.library;
    if (!services_.resolveRoot)
        services_.resolveRoot = standard.resolveRoot;
    if (!services_.runScan)
        services_.runScan = standard.runScan;
    // The Photos library only where there is one: elsewhere the home, as the
    // root picker offers it.
    if (!QFileInfo(TWRootChoice::photosLibraryPath()).isDir())
        rootChoice_ = TWRootChoice::home();
    // With the default service, list rebuilds, detail reads and path lookups share these two
    // threads, which also bounds how many assets are read at once.
    pool_.setMaxThreadCount(2);
    if (!services_.runBackground)
        services_.runBackground = [this](std::function<void()> job) { pool_.start(std::move(job)); };
}

// The scan job is detached, so it is told to stop but not waited for; its posts check a guarded
// pointer to the model. Waiting covers only the model's own pool, so a runBackground supplied from
// outside has to look after its own jobs.
PhotoMetadataVM::~PhotoMetadataVM() {
    // A scan still running finds its number stale and publishes nothing.
    scanCancel_.cancel();
    // Detail reads use the library the services name: none outlives the model.
    pool_.waitForDone();
}

// The pointer leads into the visible list and is good only until that list is next replaced. An id
// that is not visible gives null.
const PhotoMetaItem* PhotoMetadataVM::visibleItem(const QString& id) const {
    const int i = visibleIndexOf(id);
    return i >= 0 && i < int(visibleItems_.size()) ? &visibleItems_[size_t(i)] : nullptr;
}

void PhotoMetadataVM::setRootChoice(const std::optional<TWRootChoice>& choice) {
    if (rootChoice_ == choice)
        return;
    rootChoice_ = choice;
    emit rootChoiceChanged();
}

void PhotoMetadataVM::setStage(Stage stage) {
    if (stage_ == stage)
        return;
    stage_ = stage;
    emit stageChanged();
}

// Only records the choice and signals it; the visible list changes when rebuildVisibleItems is
// next called. The same goes for the query, the sort key and the direction.
void PhotoMetadataVM::setLeftSelection(PhotoMetaLeftNode node) {
    if (leftSelection_ == node)
        return;
    leftSelection_ = node;
    emit leftSelectionChanged();
}

void PhotoMetadataVM::setQuery(const QString& query) {
    if (query_ == query)
        return;
    query_ = query;
    emit queryChanged();
}

void PhotoMetadataVM::setSortKey(SortKey key) {
    if (sortKey_ == key)
        return;
    sortKey_ = key;
    emit sortKeyChanged();
}

void PhotoMetadataVM::setAscending(bool ascending) {
    if (isAscending_ == ascending)
        return;
    isAscending_ = ascending;
    emit ascendingChanged();
}

// Id and index change together under one signal, so listeners never see a new id with an old
// index.
void PhotoMetadataVM::setFocus(const std::optional<QString>& id, std::optional<int> index) {
    if (focusedID_ == id && focusedIndex_ == index)
        return;
    focusedID_ = id;
    focusedIndex_ = index;
    emit focusChanged();
}

void PhotoMetadataVM::setPresentedID(const std::optional<QString>& id) {
    if (presentedID_ == id)
        return;
    presentedID_ = id;
    emit presentedIDChanged();
}

bool PhotoMetadataVM::isInUse(const QString& id) const {
    return std::any_of(items_.begin(), items_.end(), [&](const PhotoMetaItem& i) {
        return i.id == id && platform::FilesInUse::refusesChoice(i.inUse);
    });
}

// Entries that refuse to be chosen are taken out before the comparison with the current selection.
// Asking for {a, b} while b is in use gives {a}, and no signal is sent if {a} was already
// selected.
void PhotoMetadataVM::setSelectedIDs(const QSet<QString>& ids) {
    QSet<QString> chosen = ids;
    for (const PhotoMetaItem& item : items_)
        if (platform::FilesInUse::refusesChoice(item.inUse))
            chosen.remove(item.id);
    if (selectedIDs_ == chosen)
        return;
    selectedIDs_ = chosen;
    emit selectionChanged();
}

void PhotoMetadataVM::setSelected(const QString& id, bool isOn) {
    if (isOn == selectedIDs_.contains(id))
        return;
    // Only ticking is refused. Unticking always works, so an id can still be removed from the
    // selection whatever its use.
    if (isOn && isInUse(id))
        return;
    if (isOn)
        selectedIDs_.insert(id);
    else
        selectedIDs_.remove(id);
    emit selectionChanged();
}

void PhotoMetadataVM::setProgress(double progress, const QString& path) {
    if (progress_ == progress && currentPath_ == path)
        return;
    progress_ = progress;
    currentPath_ = path;
    emit progressChanged();
}

void PhotoMetadataVM::setItems(std::vector<PhotoMetaItem> items) {
    items_ = std::move(items);
    emit itemsChanged();
}

void PhotoMetadataVM::setVisible(std::vector<PhotoMetaItem> items) {
    visibleItems_ = std::move(items);
    // The id lookup is rebuilt before the signal, so a listener that calls visibleItem at once
    // gets positions in the new list.
    visibleIndex_.clear();
    for (size_t i = 0; i < visibleItems_.size(); ++i)
        visibleIndex_.insert(visibleItems_[i].id, int(i));
    emit visibleItemsChanged();
}

// The running job holds a copy of the old token, so that one must be cancelled before it is
// replaced; the fresh token keeps the next scan from starting out cancelled. The raised number
// handles results already posted: a post made for scan 3 finds the number at 4 and does nothing.
void PhotoMetadataVM::cancelScan() {
    scanCancel_.cancel();
    scanCancel_ = platform::CancelToken();
    ++scanNumber_;
    scanRunning_ = false;
}

// Stops the scan and empties the lists, but keeps the query, sorting and sidebar filter as they
// are.
void PhotoMetadataVM::reset() {
    cancelScan();
    setStage(Stage::landing);
    setProgress(0, QString());
    setItems({});
    setVisible({});
    setSelectedIDs({});
}

void PhotoMetadataVM::startOver() {
    setStage(Stage::landing);
    setItems({});
    setVisible({});
    setSelectedIDs({});
    setProgress(0, QString());
    setQuery(QString());
    setSortKey(SortKey::date);
    setAscending(false);
    setLeftSelection(PhotoMetaLeftNode::all);
}

// Ends a scan that never got a folder. The progress is set to 1 so the bar does not stay at the
// start.
void PhotoMetadataVM::finishEmpty() {
    scanRunning_ = false;
    setItems({});
    setVisible({});
    setStage(Stage::empty);
    setProgress(1, QString());
}

void PhotoMetadataVM::startScan() {
    if (stage_ == Stage::scanning)
        return;
    // Changing the stage first makes a second call during the rest of this method return at the
    // guard above.
    setStage(Stage::scanning);
    setItems({});
    setVisible({});
    setSelectedIDs({});
    setProgress(0, QString());
    setQuery(QString());
    setSortKey(SortKey::date);
    setAscending(false);
    setLeftSelection(PhotoMetaLeftNode::all);
    // Must come before the number and token are copied below. Copied earlier, they would belong to
    // the scan being dropped, and everything this one posts would be ignored.
    cancelScan();
    const quint64 scan = scanNumber_;
    const platform::CancelToken cancel = scanCancel_;
    scanRunning_ = true;

    const bool library = rootChoice_ == TWRootChoice::photosLibrary();
    std::optional<QString> folder;
    if (!library) {
        // Asking for the folder may bring up the folder dialog: on this thread.
        if (rootChoice_)
            folder = services_.resolveRoot(*rootChoice_);
        // No root choice, no resolved folder and an empty path all end as an empty result, without
        // a job being started.
        if (!folder || folder->isEmpty()) {
            finishEmpty();
            return;
        }
    }

    const QPointer<PhotoMetadataVM> self(this);
    // Posts fn to the GUI thread, where it runs only while this scan is current.
    auto post = [self, scan](std::function<void(PhotoMetadataVM*)> fn) {
        // The number is compared when the call runs on the GUI thread, not when it is posted, so a
        // scan cancelled in between is caught. The guarded pointer covers a model that was
        // destroyed meanwhile.
        platform::MainThread::post(nullptr, [self, scan, fn = std::move(fn)] {
            if (self && self->scanNumber_ == scan)
                fn(self);
        });
    };
    const auto beforeEach = services_.beforeEach;

    if (library) {
        // Fetched on the GUI thread and used by the job through a plain pointer. The library must
        // therefore outlive the scan, which the destructor does not wait for.
        platform::PhotoLibrary* photos = &services_.library();
        services_.runScan([photos, cancel, post, beforeEach] {
            // Asked inside the job, so waiting for the user's answer does not hold up the GUI
            // thread. Limited access is enough: the scan then works with the assets it is given.
            const platform::PhotoAuthorization answer = photos->requestReadWriteAuthorization();
            if (answer != platform::PhotoAuthorization::authorized && answer != platform::PhotoAuthorization::limited) {
                post([](PhotoMetadataVM* vm) {
                    vm->scanRunning_ = false;
                    vm->setStage(Stage::empty);
                    vm->setProgress(1, QString());
                });
                return;
            }
            const std::vector<platform::PhotoAsset> assets = photos->fetchAllAssetsByCreationDate();
            const int total = int(assets.size());
            std::vector<PhotoMetaItem> found;
            // Only a head start, capped because many assets may be left out: 40 assets reserve 40
            // places, 100,000 reserve 512, and the vector grows if it needs more.
            found.reserve(size_t(std::min(total, 512)));
            int counter = 0;
            for (const platform::PhotoAsset& asset : assets) {
                if (beforeEach)
                    beforeEach(counter);
                // Checked after the hook, so a cancel made by the hook for this very asset already
                // takes effect.
                if (cancel.isCancelled())
                    return;
                ++counter;
                if (counter % libraryProgressStep == 0)
                    post([counter, total](PhotoMetadataVM* vm) {
                        // The total is known here, so the progress is a true share: 50 of 200
                        // gives 0.25.
                        vm->setProgress(double(counter) / std::max(total, 1),
                                        QStringLiteral("Photos\u2026 (%1/%2)").arg(counter).arg(total));
                    });
                // An asset with neither a place nor a date is left out. Device, software and
                // author are read later, and only for assets listed here.
                if (!asset.location && !asset.creationDate)
                    continue;
                found.push_back(PhotoMetaItem::fromAsset(asset, assetDisplayName(*photos, asset)));
            }
            if (cancel.isCancelled())
                return;
            // The list is moved into the call and moved out again, so a large result is not copied
            // entry by entry here; moving out is why the lambda is mutable.
            post([found = std::move(found)](PhotoMetadataVM* vm) mutable {
                const quint64 current = vm->scanNumber_;
                vm->publishScan(current, std::move(found), true);
            });
        });
        return;
    }

    // The walk works on the path's raw bytes, so names that are not valid text stay reachable.
    // They are decoded only for display.
    const QByteArray root = QFile::encodeName(*folder);
    services_.runScan([root, cancel, post, beforeEach] {
        std::vector<PhotoMetaItem> found;
        // What the walk read of each found file: its size, device and inode.
        std::vector<std::pair<qint64, std::pair<quint64, quint64>>> listed;
        int counter = 0;
        // The folders where a clean that was killed left a name of ours.
        QList<QByteArray> leftovers;
        platform::DirectoryWalk::Options options;
        // Hidden names must reach the callback, because the leftovers of a stopped clean are
        // recognised there. The callback itself keeps them out of the list.
        options.skipHidden = false;
        options.cancel = cancel;
        const bool walked = platform::DirectoryWalk::walk(root, options, [&](const platform::DirectoryWalk::Entry& e) {
            if (cancel.isCancelled())
                return platform::DirectoryWalk::Step::stop;
            if (e.name.startsWith('.')) {
                if (e.facts.isRegular() && e.name.startsWith(".Tarnwick_")) {
                    // Cuts off the name and the slash before it: for "/a/b/.x", 7 - 2 - 1 leaves
                    // the 4 bytes "/a/b". Each folder is noted once, however many such names it
                    // holds.
                    const QByteArray folder = e.path.left(e.path.size() - e.name.size() - 1);
                    if (!leftovers.contains(folder))
                        leftovers.append(folder);
                }
                return platform::DirectoryWalk::Step::skip;  // hidden: never listed
            }
            if (e.facts.isDirectory())
                // Packages are single items: their insides are never listed.
                return e.facts.package || platform::FileFacts::isPackageName(e.name)
                           ? platform::DirectoryWalk::Step::skip
                           : platform::DirectoryWalk::Step::descend;
            if (!e.facts.isRegular())
                return platform::DirectoryWalk::Step::descend;
            // A first sieve by name alone, so files of other kinds are passed over without being
            // opened.
            const std::optional<QString> type = platform::TypeRegistry::identifierForFileName(e.name);
            if (!type || !conformsToAny(*type, {"public.image", "public.movie", "public.audiovisual-content"}))
                return platform::DirectoryWalk::Step::descend;
            if (beforeEach)
                beforeEach(counter);
            if (cancel.isCancelled())
                return platform::DirectoryWalk::Step::stop;
            ++counter;
            if (counter % folderProgressStep == 0) {
                const QString path = QFile::decodeName(e.path);
                // The number of files is not known in advance, so the bar creeps by 0.01 per step
                // and waits at 0.98, which it reaches after about 98 steps. Only the end of the
                // scan sets it to 1.
                post([path](PhotoMetadataVM* vm) { vm->setProgress(std::min(vm->progress_ + 0.01, 0.98), path); });
            }
            // The size shown is the space taken on disk where that is known, otherwise the length.
            // The in-use check below is given the length instead.
            const std::optional<int64_t> size = e.facts.allocatedSize ? e.facts.allocatedSize : e.facts.logicalSize;
            std::optional<PhotoMetaItem> item;
            // Listed by its name; read as what its bytes are (a film saved
            // as ".jpg" is a film).
            const std::optional<bool> film = ImageMetadataStripper::isFilmByContent(e.path);
            // What the content says wins, in both directions; the type taken from the name decides
            // only when the content gives no answer. An image that cannot be read yields no entry.
            if (film ? !*film : platform::TypeRegistry::conforms(*type, QStringLiteral("public.image"))) {
                if (const auto reading = MediaMetadataReader::readImageFile(e.path))
                    item = PhotoMetaItem::fromImageFile(e.path, *reading, size);
            } else {
                item = PhotoMetaItem::fromVideoFile(e.path, MediaMetadataReader::readVideoFile(e.path), size);
            }
            // An entry without a single flag has nothing to remove and is dropped.
            if (item && !item->flags.isEmpty()) {
                // Both lists grow together and nowhere else, so listed[i] always describes
                // found[i]. The loop after the walk relies on that.
                listed.push_back({e.facts.logicalSize.value_or(0), {e.facts.device, e.facts.inode}});
                found.push_back(std::move(*item));
            }
            return platform::DirectoryWalk::Step::descend;
        });
        if (cancel.isCancelled())
            return;
        // Who writes to what, read once for the whole list: a photo still
        // being written is marked and never ticked, and what a killed clean
        // left is put right only where nobody holds it.
        if (!found.empty() || !leftovers.isEmpty()) {
            const platform::FilesInUse inUse = platform::FilesInUse::read();
            // Each folder is opened once and closed at the end of its turn; one that cannot be
            // opened is skipped without stopping the rest.
            for (const QByteArray& folder : leftovers)
                if (const platform::UniqueFd fd(platform::SafeFile::openFolder(folder)); fd.valid())
                    detail::removeLeftovers(fd.get(), inUse);
            for (size_t i = 0; i < found.size(); ++i)
                if (const auto* file = std::get_if<PhotoMetaRef::File>(&found[i].ref.value))
                    found[i].inUse = inUse.useOfListed(file->path, listed[i].first, listed[i].second);
        }
        // A cancelled scan has already returned above, so this is a walk that ended without
        // success. The stage becomes empty, and entries found up to then are not published.
        if (!walked) {
            post([](PhotoMetadataVM* vm) {
                vm->scanRunning_ = false;
                vm->setStage(Stage::empty);
                vm->setProgress(1, QString());
            });
            return;
        }
        post([found = std::move(found)](PhotoMetadataVM* vm) mutable {
            vm->publishScan(vm->scanNumber_, std::move(found), false);
        });
    });
}

void PhotoMetadataVM::publishScan(quint64, std::vector<PhotoMetaItem> found, bool library) {
    scanRunning_ = false;
    QStringList ids;
    // The ids are collected first because the list is moved away just below. Files need no second
    // pass, so they are only gathered for the library.
    if (library)
        for (const PhotoMetaItem& item : found)
            ids << item.id;
    const bool none = found.empty();
    setItems(std::move(found));
    // The stage follows what was found, not what the filters admit. The visible list comes from a
    // background job and may arrive after the results stage is already shown.
    setStage(none ? Stage::empty : Stage::results);
    setProgress(1, QString());
    rebuildVisibleItems();
    if (library)
        loadAllAssetDetails(ids);
}

void PhotoMetadataVM::rebuildVisibleItems() {
    // A full copy of the entries and settings, so the job reads no member while the GUI thread
    // goes on changing them.
    VisibleInput input{items_, leftSelection_, cleanedIDs_, query_, sortKey_, isAscending_};
    const quint64 generation = visible_.next();
    visible_.run<std::vector<PhotoMetaItem>>(
        this, generation, services_.runBackground,
        [input = std::move(input)] { return computeVisibleItems(input); },
        [this](std::vector<PhotoMetaItem> list) {
            setVisible(std::move(list));
            // Checked after setVisible, which refreshed the id lookup. An entry being presented is
            // dismissed when the new filter or query no longer admits it.
            if (presentedID_ && visibleIndexOf(*presentedID_) < 0)
                setPresentedID(std::nullopt);
            prefetchAssetDetails(prefetchLimit);
        });
}

// With inPlace the originals themselves were cleaned: their ids are remembered, their entries
// swapped for cleaned ones, and the sidebar moves to the cleaned node. Otherwise the originals
// still have their metadata, so they are only unticked and the list is rebuilt.
void PhotoMetadataVM::markRemoved(const QStringList& ids, bool inPlace) {
    if (ids.isEmpty())
        return;
    const QSet<QString> set(ids.begin(), ids.end());
    if (inPlace) {
        cleanedIDs_.unite(set);
        emit cleanedIDsChanged();
    }
    // subtract changes the set it is called on, so it works on a copy. Changing the member
    // directly would leave setSelectedIDs with no difference to see, and no signal would be sent.
    setSelectedIDs(QSet<QString>(selectedIDs_).subtract(set));
    if (inPlace) {
        auto replaceFirst = [](std::vector<PhotoMetaItem>& list, const QString& id) {
            const auto it = std::find_if(list.begin(), list.end(), [&](const PhotoMetaItem& i) { return i.id == id; });
            if (it != list.end())
                *it = cleanedCopyOf(*it);
        };
        std::vector<PhotoMetaItem> items = items_;
        for (const QString& id : set) {
            replaceFirst(items, id);
            // Swapped at the same position and with the same id, so the id lookup stays right
            // without being rebuilt. The views show the cleaned state at once, before the
            // background rebuild applies the new filter.
            replaceFirst(visibleItems_, id);
        }
        setItems(std::move(items));
        emit visibleItemsChanged();
        setLeftSelection(PhotoMetaLeftNode::cleaned);
    }
    rebuildVisibleItems();
}

// ---- Photos details ----------------------------------------------------------------------

void PhotoMetadataVM::ensureAssetDetails(const PhotoMetaItem& item) {
    // Reads what the scan could not tell about a Photos asset. Files are ignored, since the scan
    // read them in full. The set of running reads is touched on the GUI thread only and keeps a
    // second request for the same asset from starting another.
    const auto* asset = std::get_if<PhotoMetaRef::Asset>(&item.ref.value);
    if (!asset)
        return;
    const QString id = asset->localIdentifier;
    if (detailTasks_.contains(id))
        return;
    auto has = [](const std::optional<QString>& t) { return t && MediaMetadataReader::trimmedNonEmpty(*t); };
    // Blank text counts as missing. Nothing is read when device, software, author and size are all
    // there; if one is absent, a later call reads the asset again.
    if (has(item.deviceText) && has(item.softwareText) && has(item.authorText) && item.sizeBytes)
        return;
    detailTasks_.insert(id);
    const QPointer<PhotoMetadataVM> self(this);
    platform::PhotoLibrary* photos = &services_.library();
    services_.runBackground([self, photos, id] {
        // The network is ruled out, so looking at a list never downloads an original.
        const MediaMetadataReader::Result reading =
            MediaMetadataReader::readPhotosAsset(*photos, id, /*includeSize=*/true, /*allowNetwork=*/false);
        AssetExtra extra{reading.device, reading.software, reading.author, reading.sizeBytes};
        platform::MainThread::post(nullptr, [self, id, extra] {
            if (!self)
                return;
            // Removed before the result is judged, so an asset that yielded nothing can be asked
            // for again.
            self->detailTasks_.remove(id);
            auto has = [](const std::optional<QString>& t) {
                return t && MediaMetadataReader::trimmedNonEmpty(*t).has_value();
            };
            const bool d = has(extra.device), s = has(extra.software), a = has(extra.author);
            // A size of 0 does not count as a find. Without any text or a positive size the lists
            // stay untouched and no signal is sent.
            if (!d && !s && !a && !(extra.sizeBytes && *extra.sizeBytes > 0))
                return;
            // Both lists are updated in place and only this entry is signalled. The order is not
            // worked out again here, so an entry whose size arrives late keeps its position until
            // the next rebuild.
            applyAssetExtra(self->items_, self->visibleItems_, id, d, s, a, extra);
            emit self->itemDetailsChanged(id);
        });
    });
}

// Looks up the local file of an asset in the background and remembers it. Known paths and running
// lookups are both checked first, so a view may call this on each repaint without starting more
// work.
void PhotoMetadataVM::ensureAssetMediaPath(const QString& localIdentifier) {
    if (assetPaths_.contains(localIdentifier) || assetPathLookups_.contains(localIdentifier))
        return;
    // Bounded: a long session over several libraries looks paths up again.
    if (assetPaths_.size() > 4096)
        assetPaths_.clear();
    assetPathLookups_.insert(localIdentifier);
    const QPointer<PhotoMetadataVM> self(this);
    platform::PhotoLibrary* photos = &services_.library();
    services_.runBackground([self, photos, localIdentifier] {
        QString path;
        if (const auto asset = photos->fetchAsset(localIdentifier))
            if (const auto resource = MediaMetadataReader::primaryResource(*photos, *asset))
                path = resource->localPath;
        platform::MainThread::post(nullptr, [self, localIdentifier, path] {
            if (!self)
                return;
            self->assetPathLookups_.remove(localIdentifier);
            // An empty path is remembered too, so an asset without a local file is not looked up
            // again and again. Only a real path is signalled.
            self->assetPaths_.insert(localIdentifier, path);
            if (!path.isEmpty())
                emit self->assetMediaPathChanged(localIdentifier);
        });
    });
}

void PhotoMetadataVM::prefetchAssetDetails(int limit) {
    // A limit above the length of the list takes the whole list: a limit of 50 with 20 entries
    // gives 20.
    const int n = std::min<int>(limit, int(visibleItems_.size()));
    // A copy: a detail read that ends at once must not change the list under the loop.
    const std::vector<PhotoMetaItem> first(visibleItems_.begin(), visibleItems_.begin() + n);
    for (const PhotoMetaItem& item : first)
        ensureAssetDetails(item);
}

void PhotoMetadataVM::loadAllAssetDetails(const QStringList& ids) {
    if (ids.isEmpty())
        return;
    // The id list is shared between the timed steps, so it is not copied for each of them.
    stepDetailWalk(std::make_shared<QStringList>(ids), 0);
}

void PhotoMetadataVM::stepDetailWalk(std::shared_ptr<QStringList> ids, int at) {
    if (at >= ids->size())
        return;
    const QString& id = ids->at(at);
    // The entries may have changed since the walk began, so each id is looked up afresh. One that
    // is gone, for example after a new scan, is passed over and the walk goes on.
    const auto it = std::find_if(items_.begin(), items_.end(), [&](const PhotoMetaItem& i) { return i.id == id; });
    // Hands over a copy, so the entry being examined cannot change if its read finishes at once
    // and updates the list. The step only starts the read and does not wait for it.
    if (it != items_.end())
        ensureAssetDetails(PhotoMetaItem(*it));
    // Detail reads start one by one, a short while apart, so a large library
    // never floods the disk at once.
    platform::MainThread::after(detailWalkInterval, this, [this, ids, at] { stepDetailWalk(ids, at + 1); });
}

}  // namespace photometa
