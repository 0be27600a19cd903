#include "features/clipboard/ClipboardHistoryStore.h"

#include "modules/clipboard/ClipboardRecorder.h"
#include "modules/clipboard/ClipboardRetention.h"
#include "modules/clipboard/Pasteboard.h"
#include "platform/Notifications.h"

#include <QUrl>

#include <algorithm>

using namespace clipboard;

ClipboardHistoryStore::ClipboardHistoryStore(Pasteboard& pasteboard, ClipboardRecorder* recorder, QObject* parent)
    : QObject(parent), pasteboard_(pasteboard), recorder_(recorder) {
    reloadIndex();
    refreshDisplayed();
    if (recorder_) {
        connect(recorder_, &ClipboardRecorder::historyChanged, this, [this] {
            reloadIndex();
            refreshDisplayed();
        });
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
    return GroupDefaults::shared().loadFavoriteIDs().contains(id);
}

ClipboardKind ClipboardHistoryStore::currentKind() const { return recorder_ ? recorder_->currentKind() : currentKind_; }
QString ClipboardHistoryStore::currentTitle() const { return recorder_ ? recorder_->currentTitle() : currentTitle_; }
QString ClipboardHistoryStore::currentDetail() const { return recorder_ ? recorder_->currentDetail() : currentDetail_; }
std::optional<QImage> ClipboardHistoryStore::currentImage() const {
    return recorder_ ? recorder_->currentImage() : currentImage_;
}

// ---- list --------------------------------------------------------------

void ClipboardHistoryStore::reloadIndex() {
    allMetas_ = disk_.loadIndex();
    rebuildHaystacks();
}

void ClipboardHistoryStore::rebuildHaystacks() {
    haystacks_.clear();
    haystacks_.reserve(allMetas_.size());
    for (const Meta& m : allMetas_)
        haystacks_.push_back({m.plainTextPreview ? m.plainTextPreview->toLower() : QString(),
                              m.fileNamePreview ? m.fileNamePreview->toLower() : QString(),
                              m.sourceAppName ? m.sourceAppName->toLower() : QString(), kindRawValue(m.kind)});
}

std::vector<ClipboardHistoryStore::Meta> ClipboardHistoryStore::tabMetas(std::vector<const Haystack*>* hay) const {
    std::vector<Meta> out;
    QSet<QUuid> favorites;
    if (tab_ == Tab::favorites)
        favorites = GroupDefaults::shared().loadFavoriteIDs();
    for (size_t i = 0; i < allMetas_.size(); ++i) {
        if (tab_ == Tab::favorites && !favorites.contains(allMetas_[i].id))
            continue;
        out.push_back(allMetas_[i]);
        if (hay)
            hay->push_back(&haystacks_[i]);
    }
    return out;
}

std::vector<ClipboardHistoryStore::Meta> ClipboardHistoryStore::filteredMetas() const {
    const QString query = trimmedText(searchText_).toLower();
    if (query.isEmpty())
        return tabMetas();
    std::vector<const Haystack*> hay;
    std::vector<Meta> metas = tabMetas(&hay);
    std::vector<Meta> out;
    for (size_t i = 0; i < metas.size(); ++i) {
        const Haystack& h = *hay[i];
        // Absent fields are empty here and cannot hold a non-empty query.
        if (h.text.contains(query) || h.files.contains(query) || h.app.contains(query) || h.kind.contains(query))
            out.push_back(std::move(metas[i]));
    }
    return out;
}

void ClipboardHistoryStore::refreshDisplayed() {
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
    if (!id) {
        loadNextPage(filtered);
        return;
    }
    if (displayed_.empty())
        return;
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
    searchText_ = text;
    emit changed();
}

void ClipboardHistoryStore::setTab(Tab tab) {
    tab_ = tab;
    resetPage();
}

void ClipboardHistoryStore::setSelectedID(std::optional<QUuid> id) {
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
    if (it == displayed_.end()) {
        setSelectedID(displayed_.front().id);
        return;
    }
    const int i = static_cast<int>(it - displayed_.begin());
    const int next = left ? std::max(i - 1, 0) : std::min(i + 1, static_cast<int>(displayed_.size()) - 1);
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
    if (tab_ == Tab::favorites)
        resetPage();
    else
        emit changed();
}

void ClipboardHistoryStore::clearHistory() {
    disk_.clearExcept(GroupDefaults::shared().loadFavoriteIDs());
    reloadIndex();
    resetPage();
}

void ClipboardHistoryStore::handleHistoryChanged() {
    reloadIndex();
    resetPage();
}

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
    const QString detail = meta.plainTextPreview ? *meta.plainTextPreview
                           : meta.fileNamePreview ? *meta.fileNamePreview
                                                  : QStringLiteral("—");
    std::optional<QImage> image;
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
    std::rotate(allMetas_.begin(), it, it + 1);
    rebuildHaystacks();
    resetPage();
}

void ClipboardHistoryStore::finish(const QUuid& id, const ClipboardRecordFile& record) {
    setSelectedID(id);
    if (recorder_)
        recorder_->noteOwnWrite();
    auto it = std::find_if(allMetas_.begin(), allMetas_.end(), [&](const Meta& m) { return m.id == id; });
    if (it != allMetas_.end())
        showCurrent(*it, record);
    moveToTop(id);
}

bool ClipboardHistoryStore::writeOfficeContent(const ClipboardRecordFile& record) {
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
    const std::optional<ClipboardRecordFile> record = disk_.loadRecord(id);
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
            if (resolved->stale) {
                anyStale = true;
                carried.push_back(FileBookmark::make(resolved->path).value_or(mark));
            } else {
                carried.push_back(mark);
            }
            if (!seen.contains(resolved->path)) {
                seen.insert(resolved->path);
                urls.append(QUrl::fromLocalFile(resolved->path));
            }
        }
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
            if (anyStale && carried != record->fileBookmarks) {
                ClipboardRecordFile refreshed = *record;
                refreshed.fileBookmarks = carried;
                disk_.save(refreshed);
            }
            finish(id, *record);
            return;
        }
    }

    std::vector<std::unique_ptr<QMimeData>> items;
    for (const ClipboardPBItem& item : record->items)
        items.push_back(item.makePasteboardItem());
    record->addRichFallback(items);

    if (record->meta.sourceBundleID && officeBundleIDs().contains(*record->meta.sourceBundleID) &&
        writeOfficeContent(*record)) {
        setSelectedID(id);
        if (recorder_)
            recorder_->noteOwnWrite();
        return;
    }
    if (!pasteboard_.write(std::move(items)))
        if (auto text = record->plainText())
            pasteboard_.writeText(*text);
    finish(id, *record);
}
