#pragma once

#include "features/shredder/FileShredder.h"

#include "deletion/FileURL.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QUuid>

#include <functional>
#include <optional>

enum class ShredStatus { queued, inProgress, done, failed };

// One queued file, link or package. The path is the bytes as chosen; it is
// never changed, not even when the file is moved to a hidden name.
struct ShredItem {
    QUuid id;
    QByteArray path;
    qint64 size = 0;  // measured when added (a package: its disk usage)
    qint64 freedBytes = 0;  // shredded: what the volume got back
    ShredStatus status = ShredStatus::queued;
    double progress = 0;  // 0...1
    std::optional<QString> errorMessage;
    // Device and inode seen when the item was added.
    std::optional<platform::FileStamp> identity;

    FileURL url() const { return FileURL::fromPath(path); }
};

// The queue of the File Shredder page and its runs. Lives on the GUI thread;
// workers of a bounded pool shred the items and hand progress and results
// back with queued calls. Destroying the model cancels a run and waits for
// its workers.
class ShredderViewModel final : public QObject {
    Q_OBJECT
public:
    // Decides whether a file of the folder may be queued: a stored bookmark,
    // a readable folder, else the person's answer to the access prompt.
    using AccessCheck = std::function<bool(const QString& folder)>;

    explicit ShredderViewModel(QObject* parent = nullptr, FileShredder shredder = FileShredder());
    ~ShredderViewModel() override;
    ShredderViewModel(const ShredderViewModel&) = delete;
    ShredderViewModel& operator=(const ShredderViewModel&) = delete;

    const QList<ShredItem>& items() const { return items_; }
    bool isShredding() const { return isShredding_; }
    double totalProgress() const { return totalProgress_; }
    QString totalProgressText() const { return progressText(totalProgress_); }
    // "Total " and the share in whole percent, halves away from zero.
    static QString progressText(double share);
    ShredPasses passes() const { return passes_; }
    void setPasses(ShredPasses passes) { passes_ = passes; }
    bool renameBeforeDelete() const { return renameBeforeDelete_; }
    void setRenameBeforeDelete(bool on) { renameBeforeDelete_ = on; }
    const std::optional<QString>& lastHint() const { return lastHint_; }
    AtomicFlag& cancelFlag() { return cancelFlag_; }
    const FileShredder& shredder() const { return shredder_; }

    std::function<void()> goBack;

    // Checks folder access on the GUI thread (at most one prompt at a time),
    // then expands folders and measures sizes on a worker; the new items are
    // appended in order once that is done (addFinished). Folders are walked
    // without following links and on their own device; hidden entries are
    // left out; a link is one item; a package is one item; a path where
    // nothing is is not queued. A queued file gone by the time its worker
    // looks fails as "not found".
    void addURLs(const QList<QByteArray>& paths);
    bool isAdding() const { return pendingAdds_ > 0; }
    void remove(const QUuid& id);
    void clearAll();
    void startShredding();
    // What the page's Cancel does.
    void cancel() { cancelFlag_.set(true); }

    double overallProgress() const;
    qint64 totalBytes() const;

    // Looks, off the GUI thread, at where the queued items lie; the answer
    // arrives with storageChecked.
    void checkStorage();
    static QString storageWarningText();

    void setAccessCheckForTesting(AccessCheck check) { accessCheck_ = std::move(check); }
    // Between runs only.
    void setShredderForTesting(FileShredder shredder) {
        if (!isShredding_)
            shredder_ = std::move(shredder);
    }

signals:
    void itemsChanged();           // items added, removed or reset
    void itemChanged(int row);     // one item's status or progress
    void runStateChanged();        // isShredding or lastHint
    void addFinished();
    void storageChecked(bool mayKeepCopies);

private:
    bool mayQueueFrom(const QString& folder);
    void mergeNewItems(const QList<ShredItem>& built, bool hadURLs);
    int rowOf(const QUuid& id) const;
    void setItemProgress(const QUuid& id, double fraction);
    void finishItem(const QUuid& id, const ShredOutcome& outcome);
    void finishRun();
    void recordShredHistory();

    FileShredder shredder_;
    AtomicFlag cancelFlag_;
    AtomicFlag closing_;
    QList<ShredItem> items_;
    bool isShredding_ = false;
    double totalProgress_ = 0;
    ShredPasses passes_ = ShredPasses::three;
    bool renameBeforeDelete_ = true;
    std::optional<QString> lastHint_;
    int outstanding_ = 0;
    int pendingAdds_ = 0;
    quint64 storageGeneration_ = 0;
    AccessCheck accessCheck_;
    QThreadPool workers_;
    QThreadPool adder_;  // one thread: additions land in the order they were made
};

// Expands chosen paths into queue items (folders walked, packages measured).
// Blocking; exposed for tests.
QList<ShredItem> expandShredPaths(const QList<QByteArray>& paths, const AtomicFlag& stop);
