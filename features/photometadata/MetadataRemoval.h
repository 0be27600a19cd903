#pragma once

// A metadata removal run over the checked items: cleaned copies into
// "Downloads/Tarnwick Cleaned", or rewrites in place. The run works on a
// thread of its own, one item after the other, and reports to its progress
// model on the GUI thread; it can be cancelled between items.

#include "features/photometadata/ImageMetadataStripper.h"
#include "features/photometadata/PhotoMetaItem.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class PhotoLibrary;
}

namespace photometa {

class PhotoMetadataVM;

// The failures of the run itself (beside the engine's own).
enum class PhotoMetaRemoveError { imageStripFailed, unsupportedItem, cannotLoadAsset, cannotGetEditingInput };
QString describe(PhotoMetaRemoveError error, const QString& message = QString());

// The progress of one removal run, shown by the progress sheet. Written on
// the GUI thread only.
class MetadataRemovalProgressVM final : public QObject {
    Q_OBJECT
public:
    enum class StateKind { working, done, failed };
    struct State {
        StateKind kind = StateKind::working;
        QString message;  // failed only
        friend bool operator==(const State&, const State&) = default;
    };
    struct FailItem {
        QUuid id;
        QString name;
        std::optional<QString> path;
        QString reason;
    };

    explicit MetadataRemovalProgressVM(QObject* parent = nullptr);

    const QUuid id;
    const QString& title() const { return title_; }
    double progress() const { return progress_; }
    const QString& detail() const { return detail_; }
    const State& state() const { return state_; }
    const QStringList& removedIDs() const { return removedIDs_; }
    int successCount() const { return successCount_; }
    const std::vector<FailItem>& failedItems() const { return failedItems_; }
    // Whether the run writes copies (fixed when it starts): what closing the
    // sheet goes by, whatever the page's toggle holds by then.
    bool createsCopies() const { return createsCopies_; }
    void setCreatesCopies(bool copies) { createsCopies_ = copies; }

    std::function<void()> cancelHandler;

    void setTitle(const QString& title);
    void setProgress(double progress);
    void setDetail(const QString& detail);
    void setState(const State& state);
    void setRemovedIDs(const QStringList& ids);
    void setSuccessCount(int count);
    void appendFailure(FailItem item);
    void resetForRun();

signals:
    void changed();

private:
    QString title_;
    double progress_ = 0;
    QString detail_;
    State state_;
    QStringList removedIDs_;
    int successCount_ = 0;
    std::vector<FailItem> failedItems_;
    bool createsCopies_ = false;
};

// What one item's processing needs.
struct RemovalParameters {
    bool isPhotosLibrary = false;
    bool createCopies = true;
    bool reencodeVideos = false;
    std::optional<QByteArray> outputFolder;
};

// Processes one item as the run's dispatch says; empty on success, else the
// reason shown to the person. Runs on the run's thread.
std::optional<QString> processRemovalItem(const PhotoMetaItem& item, const RemovalParameters& parameters,
                                          platform::PhotoLibrary& library);

// The failure record of an item.
MetadataRemovalProgressVM::FailItem failureRecord(const PhotoMetaItem& item, const QString& reason);

// The sentence the confirmation shows for a selection and the copies toggle.
QString removalWarning(bool isPhotosLibrary, bool createCopies);

// The removal flow of the page: its options, the current run's progress model
// and the handle of its task. No widgets; the page shows what it holds.
class MetadataRemovalFlow final : public QObject {
    Q_OBJECT
public:
    struct Services {
        std::function<platform::PhotoLibrary&()> library;
        // "<home>/Downloads/Tarnwick Cleaned"; none: no Downloads folder.
        std::function<std::optional<QByteArray>()> outputFolder;
        std::function<void(std::function<void()>)> runTask;
        std::function<std::optional<QString>(const PhotoMetaItem&, const RemovalParameters&)> processItem;
        std::function<void(const QByteArray& folder)> openFolder;
        std::function<void()> playFinishedSound;
        static Services standard();
    };

    explicit MetadataRemovalFlow(PhotoMetadataVM* vm, Services services = Services::standard(),
                                 QObject* parent = nullptr);
    ~MetadataRemovalFlow() override;

    bool reencodeVideos = false;
    bool createCopies = true;

    MetadataRemovalProgressVM* progressVM() const { return progressVM_; }

    // The confirmation's Remove: the Photos library always gets copies and no
    // re-encoding; a folder gets the two toggles.
    void confirm();
    void startRemove(bool reencodeVideos, bool createCopies);
    // The progress sheet's Done.
    void finishRemoval(MetadataRemovalProgressVM* progress);

signals:
    void progressVMChanged();

private:
    struct Run;
    QPointer<PhotoMetadataVM> vm_;
    Services services_;
    QPointer<MetadataRemovalProgressVM> progressVM_;
    std::shared_ptr<std::atomic<bool>> removeTask_;
};

}  // namespace photometa
