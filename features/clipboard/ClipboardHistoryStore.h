#pragma once

#include "modules/clipboard/ClipboardDiskStore.h"
#include "modules/clipboard/ClipboardRecord.h"

#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace clipboard {
class ClipboardRecorder;
class Pasteboard;
}

// The model of the clipboard history browser: every record's summary, the
// page of filtered records on screen, the tab, the search text and the
// selection, and the person's actions on them (paging, keyboard selection,
// favourites, clearing, restoring a record to the clipboard). GUI thread
// only; the index is read by a worker (a history of any length never holds
// the GUI thread), and the list shows what was read once it is in.
class ClipboardHistoryStore final : public QObject {
    Q_OBJECT
public:
    enum class Tab { clipboard, favorites };
    using Meta = clipboard::ClipboardRecordMeta;

    static constexpr int pageSize = 20;
    static constexpr double ownWriteQuietSeconds = 0.25;

    // The recorder, when given, takes over the current item and learns of
    // our own writes to the clipboard, so a restore is not recorded again.
    // Runs a reading of the index; the default uses the work pool, tests
    // run it inline (the result is then in before the call returns).
    using Runner = std::function<void(std::function<void()>)>;
    static Runner poolRunner();
    static Runner inlineRunner();

    explicit ClipboardHistoryStore(clipboard::Pasteboard& pasteboard, clipboard::ClipboardRecorder* recorder = nullptr,
                                   QObject* parent = nullptr, Runner runner = poolRunner());
    ~ClipboardHistoryStore() override;

    // What the views read.
    const std::vector<Meta>& allMetas() const { return allMetas_; }
    const std::vector<Meta>& displayedMetas() const { return displayed_; }
    int loadedCount() const { return static_cast<int>(displayed_.size()); }
    std::optional<QUuid> selectedID() const { return selectedID_; }
    Tab tab() const { return tab_; }
    QString searchText() const { return searchText_; }
    bool isFavorite(const QUuid& id) const;  // read from the suite on every call
    clipboard::ClipboardDiskStore& disk() { return *disk_; }
    // Whether the list has been read at least once.
    bool isLoaded() const { return loaded_; }

    // The current item (the recorder's when there is one).
    clipboard::ClipboardKind currentKind() const;
    QString currentTitle() const;
    QString currentDetail() const;
    std::optional<QImage> currentImage() const;

    // What the browser calls.
    void setSearchText(const QString& text);  // sets it only; the browser resets the page
    void setTab(Tab tab);
    void setSelectedID(std::optional<QUuid> id);
    // The page from the start with no selection (shown, search edited).
    void resetPage();
    void refreshDisplayed();
    void loadMoreIfNeeded(std::optional<QUuid> id);
    void moveSelection(bool left);
    void toggleFavorite(const QUuid& id);
    // Removes one record (a favourite too), at once from the lists and on
    // disk by the worker; the next record takes its selection.
    void removeRecord(const QUuid& id);
    void clearHistory();
    void copyToPasteboard(const QUuid& id);

    // The list read again from the index (after a capture), by the worker;
    // then the page starts again from the top when resetPage is set.
    void reloadIndex(bool resetPage = false);
    // "com.quelvo.Tarnwick.clipboard.history.changed".
    void handleHistoryChanged();

    std::vector<Meta> filteredMetas() const;

    static const QSet<QString>& officeBundleIDs();

signals:
    // Any change of what the views show (the list, the selection, a favourite).
    void changed();
    // A reading of the index is in.
    void loaded();
    void selectionChanged();

private:
    std::vector<Meta> tabMetas() const;
    void loadNextPage(const std::vector<Meta>& filtered);
    void showCurrent(const Meta& meta, const std::optional<clipboard::ClipboardRecordFile>& record);
    void moveToTop(const QUuid& id);
    void finish(const QUuid& id, const clipboard::ClipboardRecordFile& record);
    bool writeOfficeContent(const clipboard::ClipboardRecordFile& record);
    void applyLoaded(std::vector<Meta> metas, bool resetPage);

    clipboard::Pasteboard& pasteboard_;
    clipboard::ClipboardRecorder* recorder_;
    Runner runner_;
    std::shared_ptr<clipboard::ClipboardDiskStore> disk_;
    std::shared_ptr<std::atomic<quint64>> loadGeneration_ = std::make_shared<std::atomic<quint64>>(0);
    bool loaded_ = false;
    std::vector<Meta> allMetas_;
    std::vector<Meta> displayed_;
    std::optional<QUuid> selectedID_;
    Tab tab_ = Tab::clipboard;
    QString searchText_;
    int historyObserver_ = 0;
    // Records removed from the lists whose files are still being removed: a
    // reading of the index from before their removal does not bring them back.
    QSet<QUuid> removing_;

    clipboard::ClipboardKind currentKind_ = clipboard::ClipboardKind::empty;
    QString currentTitle_, currentDetail_;
    std::optional<QImage> currentImage_;
};
