/*
 * Holds the clipboard history as the browser shows it and puts chosen records back on the
 * pasteboard. The index read from disk becomes allMetas_; tab and search narrow it, and displayed_
 * holds the leading part of the result, growing page by page. Slow disk work goes through the
 * runner, and its results are applied on the main thread, where the lists live. Memory is changed
 * first on a removal or a clear, and the disk follows. Favourites are kept outside, in the shared
 * defaults, and read again when needed.
 */
#include "features/clipboard/ClipboardHistoryStore.h"

#include "modules/clipboard/ClipboardRecorder.h"
#include "modules/clipboard/ClipboardRetention.h"
#include "modules/clipboard/Pasteboard.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "platform/WorkPool.h"

#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <algorithm>

using namespace clipboard;

ClipboardHistoryStore::Runner ClipboardHistoryStore::poolRunner() {
    return [](std::function<void()> job) { QThreadPool* pool = platform::workPool(); pool->start(std::move(job)); };
}

ClipboardHistoryStore::Runner ClipboardHistoryStore::inlineRunner() {
    // The job is finished when the runner returns, so on the main thread a reload is applied
    // before reloadIndex comes back.
    return [](std::function<void()> job) { job(); };
}

ClipboardHistoryStore::ClipboardHistoryStore(Pasteboard& pasteboard, ClipboardRecorder* recorder, QObject* parent,
                                             Runner runner)
    : QObject(parent), pasteboard_(pasteboard), recorder_(recorder), runner_(std::move(runner)),
      disk_(std::make_shared<ClipboardDiskStore>()) {
    // Gives a valid empty page before the first reading arrives. With the inline runner on the
    // main thread, that reading is applied inside this constructor, before anyone can have
    // connected to loaded().
    refreshDisplayed();
    reloadIndex();
    // Without a recorder the store keeps the description of the current content in its own fields,
    // which the current… getters fall back on.
    if (recorder_) {
        connect(recorder_, &ClipboardRecorder::historyChanged, this, [this] { reloadIndex(); });
        connect(recorder_, &ClipboardRecorder::currentChanged, this, &ClipboardHistoryStore::changed);
    }
    historyObserver_ = platform::DistributedNotificationCenter::defaultCenter().addObserver(
        notifications::clipboardHistoryChanged, this,
        [this](const QString&, const QVariantMap&) { handleHistoryChanged(); });
}

ClipboardHistoryStore::~ClipboardHistoryStore() {
    platform::DistributedNotificationCenter::defaultCenter().removeObserver(historyObserver_);
}

const QSet<QString>& ClipboardHistoryStore::officeBundleIDs() {
    static const QSet<QString> ids = {QStringLiteral("com.microsoft.Word"),    QStringLiteral("com.microsoft.Excel"),
                                      QStringLiteral("com.microsoft.Powerpoint"), QStringLiteral("com.microsoft.Outlook"),
                                      QStringLiteral("com.microsoft.onenote.mac"), QStringLiteral("com.microsoft.onenote")};
    return ids;
}

bool ClipboardHistoryStore::isFavorite(const QUuid& id) const {
    // The store keeps no set of its own, so a toggle made through the shared defaults needs no
    // copying here.
    return GroupDefaults::shared().loadFavoriteIDs().contains(id);
}

ClipboardKind ClipboardHistoryStore::currentKind() const { return recorder_ ? recorder_->currentKind() : currentKind_; }
QString ClipboardHistoryStore::currentTitle() const { return recorder_ ? recorder_->currentTitle() : currentTitle_; }
QString ClipboardHistoryStore::currentDetail() const { return recorder_ ? recorder_->currentDetail() : currentDetail_; }
std::optional<QImage> ClipboardHistoryStore::currentImage() const {
    return recorder_ ? recorder_->currentImage() : currentImage_;
}

// ---- list --------------------------------------------------------------

void ClipboardHistoryStore::reloadIndex(bool resetPage) {
    // Only the newest reading counts; an older one still on its way is dropped.
    const quint64 generation = ++*loadGeneration_;
    // The job shares ownership of the disk store, so it can finish after this object is gone. The
    // generation counter is held weakly and the store by guarded pointer; both are looked at only
    // in apply, on the main thread.
    const std::shared_ptr<ClipboardDiskStore> disk = disk_;
    const std::weak_ptr<std::atomic<quint64>> newest = loadGeneration_;
    const QPointer<ClipboardHistoryStore> self(this);
    runner_([disk, newest, generation, self, resetPage] {
        std::vector<Meta> metas = disk->loadIndex();
        // The store never uses the fingerprints: at a few hundred bytes a
        // record they are the largest part of a long history in memory.
        for (Meta& m : metas)
            m.fingerprint = QString();
        auto apply = [newest, generation, self, resetPage](std::vector<Meta> list) {
            const auto current = newest.lock();
            if (self && current && *current == generation)
                self->applyLoaded(std::move(list), resetPage);
        };
        if (platform::MainThread::isCurrent()) {
            apply(std::move(metas));
            return;
        }
        // Posted without a context object, so apply itself has to check that the store still
        // exists.
        platform::MainThread::post(nullptr, [apply, list = std::move(metas)]() mutable { apply(std::move(list)); });
    });
}

void ClipboardHistoryStore::applyLoaded(std::vector<Meta> metas, bool reset) {
    allMetas_ = std::move(metas);
    // A list read before a removal reached the disk still names the record; without this the
    // deleted tile would come back.
    if (!removing_.isEmpty())
        std::erase_if(allMetas_, [this](const Meta& m) { return removing_.contains(m.id); });
    loaded_ = true;
    if (reset)
        resetPage();
    else
        refreshDisplayed();
    emit loaded();
}

std::vector<ClipboardHistoryStore::Meta> ClipboardHistoryStore::tabMetas() const {
    if (tab_ != Tab::favorites)
        return allMetas_;
    std::vector<Meta> out;
    // Read once for the whole pass. The result follows the order of allMetas_, not the order in
    // which records were marked.
    const QSet<QUuid> favorites = GroupDefaults::shared().loadFavoriteIDs();
    for (const Meta& m : allMetas_)
        if (favorites.contains(m.id))
            out.push_back(m);
    return out;
}

std::vector<ClipboardHistoryStore::Meta> ClipboardHistoryStore::filteredMetas() const {
    // "  Report " is searched as "report". Lower case matters for the kind's raw value below,
    // which is compared with case; the other fields ignore it.
    const QString query = trimmedText(searchText_).toLower();
    if (query.isEmpty())
        return tabMetas();
    // Compared without case in place: no lower-cased copy of every field is
    // kept, which would double the memory of a long history.
    const auto has = [&](const std::optional<QString>& field) {
        return field && field->contains(query, Qt::CaseInsensitive);
    };
    std::vector<Meta> out;
    // tabMetas returns copies, so moving the matches out leaves allMetas_ untouched.
    for (Meta& m : tabMetas())
        if (has(m.plainTextPreview) || has(m.fileNamePreview) || has(m.sourceAppName) ||
            kindRawValue(m.kind).contains(query))
            out.push_back(std::move(m));
    return out;
}

void ClipboardHistoryStore::refreshDisplayed() {
    // Goes back to a single page whatever had been loaded before, but leaves the selection alone;
    // resetPage is the one that drops it.
    std::vector<Meta> filtered = filteredMetas();
    if (filtered.size() > static_cast<size_t>(pageSize))
        filtered.resize(pageSize);
    displayed_ = std::move(filtered);
    emit changed();
}

void ClipboardHistoryStore::resetPage() {
    setSelectedID(std::nullopt);
    displayed_.clear();
    refreshDisplayed();
}

void ClipboardHistoryStore::loadNextPage(const std::vector<Meta>& filtered) {
    // displayed_ must be the leading part of the filtered list, since its size is taken as the
    // place to go on from. Were pageSize 30 with 70 matches, the calls after the first page would
    // add 30 to 59, then 60 to 69, then nothing.
    const size_t start = displayed_.size();
    const size_t end = std::min(start + pageSize, filtered.size());
    if (start >= end)
        return;
    displayed_.insert(displayed_.end(), filtered.begin() + start, filtered.begin() + end);
    emit changed();
}

void ClipboardHistoryStore::loadMoreIfNeeded(std::optional<QUuid> id) {
    const std::vector<Meta> filtered = filteredMetas();
    if (displayed_.size() >= filtered.size())
        return;
    // No id asks for the next page outright; an id asks for it only when that record is near the
    // end.
    if (!id) {
        loadNextPage(filtered);
        return;
    }
    if (displayed_.empty())
        return;
    // The last five shown records trigger loading: with 50 shown the threshold is 45, so indexes
    // 45 to 49 qualify. With five or fewer it is 0 and any shown record does.
    const int threshold = std::max(static_cast<int>(displayed_.size()), 5) - 5;
    for (size_t i = 0; i < displayed_.size(); ++i)
        if (displayed_[i].id == *id) {
            if (static_cast<int>(i) >= threshold)
                loadNextPage(filtered);
            return;
        }
}

void ClipboardHistoryStore::setSearchText(const QString& text) {
    if (text == searchText_)
        return;
    // displayed_ still matches the former query when changed goes out; the caller has to follow
    // with resetPage for the new one to take effect.
    searchText_ = text;
    emit changed();
}

void ClipboardHistoryStore::setTab(Tab tab) {
    tab_ = tab;
    resetPage();
}

void ClipboardHistoryStore::setSelectedID(std::optional<QUuid> id) {
    // Setting the same id again is silent, so listeners that hand the selection back cannot start
    // a loop.
    if (id == selectedID_)
        return;
    selectedID_ = id;
    emit selectionChanged();
}

void ClipboardHistoryStore::moveSelection(bool left) {
    if (displayed_.empty()) {
        setSelectedID(std::nullopt);
        return;
    }
    auto it = selectedID_ ? std::find_if(displayed_.begin(), displayed_.end(),
                                         [&](const Meta& m) { return m.id == *selectedID_; })
                          : displayed_.end();
    // Nothing selected, or a selection outside the shown page: either arrow starts at the first
    // record.
    if (it == displayed_.end()) {
        setSelectedID(displayed_.front().id);
        return;
    }
    const int i = static_cast<int>(it - displayed_.begin());
    // Stops at both ends instead of wrapping: from index 0, left stays at 0.
    const int next = left ? std::max(i - 1, 0) : std::min(i + 1, static_cast<int>(displayed_.size()) - 1);
    // Copied out because loadMoreIfNeeded may grow displayed_ and move its elements, and listeners
    // to selectionChanged run in between.
    const QUuid id = displayed_[next].id;
    setSelectedID(id);
    loadMoreIfNeeded(id);
}

void ClipboardHistoryStore::toggleFavorite(const QUuid& id) {
    QSet<QUuid> favorites = GroupDefaults::shared().loadFavoriteIDs();
    if (favorites.contains(id))
        favorites.remove(id);
    else
        favorites.insert(id);
    GroupDefaults::shared().saveFavoriteIDs(favorites);
    // On the favourites tab the toggle changes which records belong to the list, so it is rebuilt
    // from its first page; elsewhere only the marks differ.
    if (tab_ == Tab::favorites)
        resetPage();
    else
        emit changed();
}

void ClipboardHistoryStore::removeRecord(const QUuid& id) {
    std::optional<QUuid> next = selectedID_;
    // The selection passes to the following neighbour, or to the one before at the end: of A, B,
    // C, removing B selects C and removing C selects B. Removing the only record leaves none. The
    // neighbour is found before the lists shrink.
    if (selectedID_ == id) {
        next.reset();
        const auto at = std::find_if(displayed_.begin(), displayed_.end(), [&](const Meta& m) { return m.id == id; });
        if (at != displayed_.end() && at + 1 != displayed_.end())
            next = (at + 1)->id;
        else if (at != displayed_.end() && at != displayed_.begin())
            next = (at - 1)->id;
    }
    // Marked until the worker has removed the files, so that applyLoaded leaves the record out of
    // any list read meanwhile.
    removing_.insert(id);
    std::erase_if(allMetas_, [&](const Meta& m) { return m.id == id; });
    std::erase_if(displayed_, [&](const Meta& m) { return m.id == id; });
    QSet<QUuid> favorites = GroupDefaults::shared().loadFavoriteIDs();
    if (favorites.remove(id))
        GroupDefaults::shared().saveFavoriteIDs(favorites);
    // The list is announced before the selection, so a view has dropped the old tile when the
    // neighbour is selected.
    emit changed();
    setSelectedID(next);
    const QPointer<ClipboardHistoryStore> self(this);
    runner_([disk = disk_, id, self] {
        disk->removeRecord(id);
        auto done = [self, id] {
            if (self)
                self->removing_.remove(id);
        };
        if (platform::MainThread::isCurrent())
            done();
        else
            platform::MainThread::post(self, done);
    });
}

void ClipboardHistoryStore::clearHistory() {
    // What stays is known already: the favourites among the list. A reading
    // still on its way is older than the clear, and dropped.
    const QSet<QUuid> favorites = GroupDefaults::shared().loadFavoriteIDs();
    // Raising the counter makes apply in reloadIndex refuse every reading started before this
    // point.
    ++*loadGeneration_;
    std::erase_if(allMetas_, [&](const Meta& m) { return !favorites.contains(m.id); });
    resetPage();
    // The removal may wait for the other application's lock and removes many
    // files: a worker's job. The list is read again after it, as it is.
    const QPointer<ClipboardHistoryStore> self(this);
    // The favourites are captured as they stood at the clear, so the disk keeps the same records
    // the list above did.
    runner_([disk = disk_, favorites, self] {
        disk->clearExcept(favorites);
        if (platform::MainThread::isCurrent()) {
            if (self)
                self->reloadIndex(true);
            return;
        }
        platform::MainThread::post(self, [self] { self->reloadIndex(true); });
    });
}

void ClipboardHistoryStore::handleHistoryChanged() { reloadIndex(true); }

// ---- restore -----------------------------------------------------------

void ClipboardHistoryStore::showCurrent(const Meta& meta, const std::optional<ClipboardRecordFile>& record) {
    QString title;
    switch (meta.kind) {
    case ClipboardKind::files: title = QStringLiteral("Files"); break;
    case ClipboardKind::image: title = QStringLiteral("Image"); break;
    case ClipboardKind::text: title = QStringLiteral("Text"); break;
    case ClipboardKind::rich: title = QStringLiteral("Rich Content"); break;
    case ClipboardKind::empty: title = QStringLiteral("Clipboard"); break;
    }
    // Text is preferred to a file name, and a dash stands in when there is neither.
    const QString detail = meta.plainTextPreview ? *meta.plainTextPreview
                           : meta.fileNamePreview ? *meta.fileNamePreview
                                                  : QStringLiteral("—");
    std::optional<QImage> image;
    // An image needs both the flag in the index and the loaded record; otherwise the current image
    // is emptied, not left from the record before.
    if (meta.hasImage && record)
        image = record->bestImage();
    if (recorder_) {
        recorder_->setCurrent(meta.kind, title, detail, std::move(image));
    } else {
        currentKind_ = meta.kind;
        currentTitle_ = title;
        currentDetail_ = detail;
        currentImage_ = std::move(image);
    }
}

void ClipboardHistoryStore::moveToTop(const QUuid& id) {
    auto it = std::find_if(allMetas_.begin(), allMetas_.end(), [&](const Meta& m) { return m.id == id; });
    if (it == allMetas_.end())
        return;
    // Brings the one record to the front and keeps the order of the rest: A, B, C, D with C chosen
    // becomes C, A, B, D. Only the list in memory is reordered.
    std::rotate(allMetas_.begin(), it, it + 1);
    resetPage();
}

void ClipboardHistoryStore::finish(const QUuid& id, const ClipboardRecordFile& record) {
    setSelectedID(id);
    if (recorder_)
        recorder_->noteOwnWrite();
    auto it = std::find_if(allMetas_.begin(), allMetas_.end(), [&](const Meta& m) { return m.id == id; });
    // Must come before moveToTop, whose rotation leaves this iterator pointing at another record.
    if (it != allMetas_.end())
        showCurrent(*it, record);
    moveToTop(id);
}

bool ClipboardHistoryStore::writeOfficeContent(const ClipboardRecordFile& record) {
    // Writes a single form, the first one the record has: HTML, then RTF, then trimmed plain text.
    // A failed write of HTML or RTF returns false at once without trying the next form, and the
    // caller then writes the full set of items.
    pasteboard_.clear();
    auto one = [&](const QString& mime, const QByteArray& data) {
        auto item = std::make_unique<QMimeData>();
        item->setData(mime, data);
        std::vector<std::unique_ptr<QMimeData>> items;
        items.push_back(std::move(item));
        return pasteboard_.write(std::move(items));
    };
    if (auto html = record.rawData({types::html, types::html}))
        return one(QStringLiteral("text/html"), *html);
    if (auto rtf = record.rawData({types::rtf, types::rtf}))
        return one(QStringLiteral("text/rtf"), *rtf);
    if (auto text = record.plainTextTrimmed()) {
        pasteboard_.writeText(*text);
        return true;
    }
    return false;
}

void ClipboardHistoryStore::copyToPasteboard(const QUuid& id) {
    // Read on the calling thread, because the pasteboard is filled before this returns. A record
    // that cannot be loaded leaves the pasteboard as it was, since clearing comes after the check.
    const std::optional<ClipboardRecordFile> record = disk_->loadRecord(id);
    if (!record)
        return;
    pasteboard_.clear();

    if (!record->fileBookmarks.empty()) {
        QList<QUrl> urls;
        QSet<QString> seen;
        std::vector<QByteArray> carried;
        bool anyStale = false;
        for (const QByteArray& mark : record->fileBookmarks) {
            auto resolved = FileBookmark::resolve(mark);
            if (!resolved)
                continue;
            // A stale bookmark that still resolves is made anew from its path, and kept as it was
            // if that fails.
            if (resolved->stale) {
                anyStale = true;
                carried.push_back(FileBookmark::make(resolved->path).value_or(mark));
            } else {
                carried.push_back(mark);
            }
            // Two bookmarks for one path give one URL, though both stay in carried: marks for a, b
            // and a paste as a and b.
            if (!seen.contains(resolved->path)) {
                seen.insert(resolved->path);
                urls.append(QUrl::fromLocalFile(resolved->path));
            }
        }
        // With no bookmark resolved, the code goes on to the record's stored items instead.
        if (!urls.isEmpty()) {
            auto item = std::make_unique<QMimeData>();
            item->setUrls(urls);
            // File managers of the desktop paste files from this form.
            QByteArray gnome = "copy";
            for (const QUrl& u : urls)
                gnome += '\n' + u.toEncoded();
            item->setData(QStringLiteral("x-special/gnome-copied-files"), gnome);
            std::vector<std::unique_ptr<QMimeData>> items;
            items.push_back(std::move(item));
            pasteboard_.write(std::move(items));
            // Saved only when a bookmark really changed, which spares a rewrite when every stale
            // one had to be kept.
            if (anyStale && carried != record->fileBookmarks) {
                ClipboardRecordFile refreshed = *record;
                refreshed.fileBookmarks = carried;
                // The save may wait for the other application's lock.
                runner_([disk = disk_, refreshed] { disk->save(refreshed); });
            }
            finish(id, *record);
            return;
        }
    }

    std::vector<std::unique_ptr<QMimeData>> items;
    for (const ClipboardPBItem& item : record->items)
        items.push_back(item.makePasteboardItem());
    record->addRichFallback(items);

    // The source is tested first because writeOfficeContent clears the pasteboard and writes to
    // it. This path selects the record but, unlike finish, neither moves it to the top nor updates
    // the current content.
    if (record->meta.sourceBundleID && officeBundleIDs().contains(*record->meta.sourceBundleID) &&
        writeOfficeContent(*record)) {
        setSelectedID(id);
        if (recorder_)
            recorder_->noteOwnWrite();
        return;
    }
    // When the full set of items is refused, the record's plain text, if it has one, is written in
    // its place.
    if (!pasteboard_.write(std::move(items)))
        if (auto text = record->plainText())
            pasteboard_.writeText(*text);
    finish(id, *record);
}
