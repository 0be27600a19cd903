/*
 * Cleans the selected photos and videos of metadata and reports progress while doing so.
 * Confirming a run copies the selected items and hands them to a background job, which passes them
 * one by one to a processing function that either writes a cleaned copy or edits in place,
 * depending on the item's origin and the run's parameters. An empty optional stands for success
 * and a text for the reason of failure, from the per-item helpers up to the job. The job changes
 * the progress model through functions posted to the main thread, and shares a cancel flag with
 * the flow that it reads between items. Closing a finished run then updates the list and opens the
 * output folder if copies were made.
 */
#include "features/photometadata/MetadataRemoval.h"

#include "features/photometadata/CleanedCopies.h"
#include "features/photometadata/MediaIo.h"
#include "features/photometadata/PhotoMetadataVM.h"
#include "features/photometadata/ReplaceInPlace.h"
#include "platform/DetachedJobs.h"
#include "platform/MainThread.h"
#include "platform/PhotoLibrary.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/Workspace.h"
#include "ui/Sound.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <unistd.h>

namespace photometa {

namespace {

// Cuts at the last dot, so "trip.old.jpg" gives "trip.old". A dot in first place does not count as
// an extension: ".hidden" stays whole instead of becoming an empty name. The fallback is used for
// an empty name alone.
QString baseOf(const QString& name, const char* fallback) {
    if (name.isEmpty())
        return QString::fromLatin1(fallback);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

// A status that tests true holds an error; one that tests false means success and gives an empty
// text here.
QString failureText(const StripStatus& status) { return status ? status->description() : QString(); }

// The returned optional holds a value even when the message is empty, so callers that test it see
// a failure in every case.
std::optional<QString> reasonOf(PhotoMetaRemoveError error, const QString& message = QString()) {
    return describe(error, message);
}

// A still image from the library, cleaned into a new copy named after the item.
std::optional<QString> copyCleanedStill(const QString& imagePath, const QString& baseName, const QByteArray& folder) {
    if (imagePath.isEmpty())
        return reasonOf(PhotoMetaRemoveError::cannotGetEditingInput);
    QString extension = QFileInfo(imagePath).suffix();
    // The suffix has no dot, and the copy's name gets one added below. "IMG_1.HEIC" gives "HEIC",
    // with its case kept.
    if (extension.isEmpty())
        extension = QStringLiteral("jpg");
    // One descriptor serves both the cleaning and the step that carries over the rights, so both
    // work on the same opened file even if the path is replaced meanwhile. It has to stay open
    // until writeCleanedCopy has returned.
    const int src = platform::SafeFile::openRegular(QFile::encodeName(imagePath));
    if (src < 0)
        return describe(ImageMetadataStripperError::cannotCreateImageSource);
    // Cleaned as its own kind, under the extension its file has.
    const StripStatus status =
        writeCleanedCopy(folder, baseName, QLatin1Char('.') + extension,
                         [&](int fd, const QString&) -> StripStatus {
                             // A cleaning error ends the callback at once, so the rights are dealt
                             // with only on output that was cleaned.
                             if (StripStatus cleaned = ImageMetadataStripper::cleanImageFile(src, fd))
                                 return cleaned;
                             // The outcome of this last step becomes the outcome of the callback,
                             // so a failure here counts as a failed copy.
                             return detail::keepRights(src, fd);
                         });
    ::close(src);
    return status ? std::optional(failureText(status)) : std::nullopt;
}

std::optional<QString> exportCleanedPhotosCopy(const PhotoMetaItem& item, const RemovalParameters& p,
                                               platform::PhotoLibrary& library) {
    if (!p.outputFolder)
        return reasonOf(PhotoMetaRemoveError::imageStripFailed, QStringLiteral("Missing output folder"));
    QDir().mkpath(QFile::decodeName(*p.outputFolder));
    const auto* ref = std::get_if<PhotoMetaRef::Asset>(&item.ref.value);
    if (!ref)
        return reasonOf(PhotoMetaRemoveError::unsupportedItem);
    // The asset is fetched before the editing input because a missing asset has its own failure
    // text, and because its live photo flag decides the branch below.
    const auto asset = library.fetchAsset(ref->localIdentifier);
    if (!asset)
        return reasonOf(PhotoMetaRemoveError::cannotLoadAsset);
    StripStatus failure;
    // A specific reason left in the failure status is preferred; the general text is used when the
    // request yields neither an input nor a reason.
    const auto input = ImageMetadataStripper::requestContentEditingInput(library, ref->localIdentifier, &failure);
    if (!input)
        return failure ? failureText(failure) : describe(PhotoMetaRemoveError::cannotGetEditingInput);
    // Only the still image of a live photo is copied, never its paired video.
    if (asset->isLivePhoto)
        return copyCleanedStill(input->fullSizeImagePath, baseOf(item.name, "Live Photo"), *p.outputFolder);
    // Tested after the live photo case, so a live photo is exported as a still even if its item is
    // marked as a video.
    if (item.isVideo) {
        if (input->audiovisualAssetPath.isEmpty())
            return reasonOf(PhotoMetaRemoveError::cannotGetEditingInput);
        const int src = platform::SafeFile::openRegular(QFile::encodeName(input->audiovisualAssetPath));
        if (src < 0)
            return StripError::videoExportFailed(QStringLiteral("Reader start failed")).description();
        // Reads through the descriptor opened above, which the callback also uses for the rights.
        // It is therefore closed after the copy is written, not before.
        FdMediaSource media(src);
        // The fixed .mov extension belongs to the QuickTime container requested in the callback;
        // change the two together.
        const StripStatus status = writeCleanedCopy(*p.outputFolder, baseOf(item.name, "Video"), QStringLiteral(".mov"),
                                                    [&](int fd, const QString&) -> StripStatus {
                                                        if (StripStatus cleaned =
                                                                ImageMetadataStripper::exportVideoWithoutMetadataStrict(
                                                                    media, fd,
                                                                    ImageMetadataStripper::FilmContainer::quickTime))
                                                            return cleaned;
                                                        return detail::keepRights(src, fd);
                                                    });
        ::close(src);
        return status ? std::optional(failureText(status)) : std::nullopt;
    }
    return copyCleanedStill(input->fullSizeImagePath, baseOf(item.name, kStillImageWord), *p.outputFolder);
}

std::optional<QString> removeMetadataFromFile(const PhotoMetaItem& item, const RemovalParameters& p) {
    const auto* ref = std::get_if<PhotoMetaRef::File>(&item.ref.value);
    if (!ref)
        return reasonOf(PhotoMetaRemoveError::unsupportedItem);
    // A film or a picture by what its bytes are now, whatever its name.
    const bool film = ImageMetadataStripper::isFilmByContent(ref->path).value_or(item.isVideo);
    // Filled by one of four calls: film or picture, each as a copy or in place. The re-encoding
    // choice reaches the two film calls and has no effect on pictures.
    StripStatus status;
    if (p.createCopies) {
        if (!p.outputFolder)
            return reasonOf(PhotoMetaRemoveError::imageStripFailed, QStringLiteral("Missing output folder"));
        status = film ? writeCleanedVideoCopy(ref->path, *p.outputFolder, p.reencodeVideos)
                      : writeCleanedImageCopy(ref->path, *p.outputFolder);
    } else {
        status = film ? ImageMetadataStripper::stripVideoMetadataInPlace(ref->path, p.reencodeVideos)
                      : ImageMetadataStripper::stripImageMetadataInPlace(ref->path);
    }
    return status ? std::optional(failureText(status)) : std::nullopt;
}

// Reached for a library run without copies. The item's own video flag decides here, since there is
// no file path whose content could be examined.
std::optional<QString> editPhotosItemInPlace(const PhotoMetaItem& item, platform::PhotoLibrary& library) {
    const auto* ref = std::get_if<PhotoMetaRef::Asset>(&item.ref.value);
    if (!ref)
        return reasonOf(PhotoMetaRemoveError::unsupportedItem);
    const StripStatus status = item.isVideo
                                   ? ImageMetadataStripper::stripMetadataInPhotosVideo(library, ref->localIdentifier)
                                   : ImageMetadataStripper::stripMetadataInPhotosPhoto(library, ref->localIdentifier);
    return status ? std::optional(failureText(status)) : std::nullopt;
}

}  // namespace

QString describe(PhotoMetaRemoveError error, const QString& message) {
    // Only imageStripFailed passes the caller's message on; the other kinds have fixed texts and
    // ignore it.
    switch (error) {
    case PhotoMetaRemoveError::imageStripFailed: return message;
    case PhotoMetaRemoveError::unsupportedItem: return QStringLiteral("Unsupported item");
    case PhotoMetaRemoveError::cannotLoadAsset: return QStringLiteral("Cannot load Photos asset");
    case PhotoMetaRemoveError::cannotGetEditingInput: return QStringLiteral("Cannot get editing input");
    }
    // Reached only by a value outside the named enumerators. The switch has no default, so a
    // compiler can warn when a new kind is added without a text.
    return message;
}

// The origin is tested first, since files and library assets carry different kinds of reference.
// Each helper checks the kind again and answers "Unsupported item" on a mismatch.
std::optional<QString> processRemovalItem(const PhotoMetaItem& item, const RemovalParameters& parameters,
                                          platform::PhotoLibrary& library) {
    if (!parameters.isPhotosLibrary)
        return removeMetadataFromFile(item, parameters);
    if (parameters.createCopies)
        return exportCleanedPhotosCopy(item, parameters, library);
    return editPhotosItemInPlace(item, library);
}

MetadataRemovalProgressVM::FailItem failureRecord(const PhotoMetaItem& item, const QString& reason) {
    MetadataRemovalProgressVM::FailItem f;
    // A fresh id for the record, not the item's, so two failures of the same item remain distinct
    // entries.
    f.id = QUuid::createUuid();
    f.name = item.name;
    // A known directory wins over the library label. A file without one keeps the record's default
    // path.
    if (item.dirPath)
        f.path = item.dirPath;
    else if (!item.ref.isFile())
        f.path = QStringLiteral("Photos Library");
    f.reason = reason;
    return f;
}

QString removalWarning(bool isPhotosLibrary, bool createCopies) {
    // A Photos library run always writes copies and never touches the
    // library, whatever the (hidden) copies toggle was left at.
    if (isPhotosLibrary)
        return QStringLiteral("Cleaned copies will be created in your Downloads folder. Photos Library will not be "
                              "modified.");
    return createCopies
               ? QStringLiteral("Cleaned copies will be created in your Downloads folder. Original files will not be "
                                "modified.")
               : QStringLiteral("Files will be replaced to remove metadata. Back up important files if needed.");
}

// ---- the progress model -------------------------------------------------------------------

MetadataRemovalProgressVM::MetadataRemovalProgressVM(QObject* parent)
    : QObject(parent), id(QUuid::createUuid()), title_(QStringLiteral("Removing metadata\u2026")) {}

// Like the setters below, this signals a change even when the new value equals the old one.
void MetadataRemovalProgressVM::setTitle(const QString& title) {
    title_ = title;
    emit changed();
}
void MetadataRemovalProgressVM::setProgress(double progress) {
    progress_ = progress;
    emit changed();
}
void MetadataRemovalProgressVM::setDetail(const QString& detail) {
    detail_ = detail;
    emit changed();
}
void MetadataRemovalProgressVM::setState(const State& state) {
    state_ = state;
    emit changed();
}
void MetadataRemovalProgressVM::setRemovedIDs(const QStringList& ids) {
    removedIDs_ = ids;
    emit changed();
}
void MetadataRemovalProgressVM::setSuccessCount(int count) {
    successCount_ = count;
    emit changed();
}
void MetadataRemovalProgressVM::appendFailure(FailItem item) {
    failedItems_.push_back(std::move(item));
    emit changed();
}
// Writes the fields directly rather than through the setters, so listeners get one signal and see
// no half-reset state. The copies flag and the cancel handler are left alone; startRemove sets
// both before it calls this.
void MetadataRemovalProgressVM::resetForRun() {
    title_ = QStringLiteral("Removing metadata\u2026");
    progress_ = 0;
    detail_.clear();
    state_ = State{};
    successCount_ = 0;
    failedItems_.clear();
    removedIDs_.clear();
    emit changed();
}

// ---- the flow ----------------------------------------------------------------------------

MetadataRemovalFlow::Services MetadataRemovalFlow::Services::standard() {
    Services s;
    s.library = []() -> platform::PhotoLibrary& { return platform::PhotoLibrary::shared(); };
    // Without a home directory there is no folder, and items that need a copy then fail with
    // "Missing output folder".
    s.outputFolder = []() -> std::optional<QByteArray> {
        const QString home = platform::Roots::home();
        if (home.isEmpty())
            return std::nullopt;
        return QFile::encodeName(platform::Roots::homePath(QStringLiteral("Downloads/Tarnwick Cleaned")));
    };
    s.runTask = [](std::function<void()> job) { platform::runDetached(std::move(job)); };
    s.openFolder = [](const QByteArray& folder) {
        platform::Workspace::shared().openURL(QUrl::fromLocalFile(QFile::decodeName(folder)));
    };
    s.playFinishedSound = [] { playSound(SoundCue::removalFinished); };
    return s;
}

MetadataRemovalFlow::MetadataRemovalFlow(PhotoMetadataVM* vm, Services services, QObject* parent)
    : QObject(parent), vm_(vm), services_(std::move(services)) {
    // Services the caller supplied are kept and only the empty ones are filled in, so a single one
    // can be replaced by itself.
    const Services standard = Services::standard();
    if (!services_.library)
        services_.library = standard.library;
    if (!services_.outputFolder)
        services_.outputFolder = standard.outputFolder;
    if (!services_.runTask)
        services_.runTask = standard.runTask;
    if (!services_.openFolder)
        services_.openFolder = standard.openFolder;
    if (!services_.playFinishedSound)
        services_.playFinishedSound = standard.playFinishedSound;
    // Comes after the library service has been filled in, because the default copies it. The
    // lambda captures that copy and not the flow, since a job may still call it after the flow is
    // destroyed.
    if (!services_.processItem) {
        auto library = services_.library;
        services_.processItem = [library](const PhotoMetaItem& item, const RemovalParameters& p) {
            return processRemovalItem(item, p, library());
        };
    }
}

MetadataRemovalFlow::~MetadataRemovalFlow() {
    // A run left going finishes its current item and stops.
    if (removeTask_)
        removeTask_->store(true);
}

void MetadataRemovalFlow::confirm() {
    // For the Photos library the two toggles are ignored: no re-encoding, and copies every time.
    if (vm_ && vm_->rootChoice() == TWRootChoice::photosLibrary())
        startRemove(false, true);
    else
        startRemove(reencodeVideos, createCopies);
}

void MetadataRemovalFlow::startRemove(bool reencode, bool copies) {
    if (!vm_)
        return;
    // Items are copied in list order, so the job works on its own snapshot and later changes to
    // the list or selection do not reach it.
    std::vector<PhotoMetaItem> items;
    for (const PhotoMetaItem& item : vm_->items())
        if (vm_->selectedIDs().contains(item.id))
            items.push_back(item);
    // An empty selection returns before a model is created or an earlier run is told to stop.
    if (items.empty())
        return;

    auto* progress = new MetadataRemovalProgressVM(this);
    // Recorded on the model because finishRemoval needs to know how this run worked, even if the
    // toggle has changed by then.
    progress->setCreatesCopies(copies);
    progressVM_ = progress;
    emit progressVMChanged();

    RemovalParameters parameters;
    parameters.isPhotosLibrary = vm_->rootChoice() == TWRootChoice::photosLibrary();
    parameters.createCopies = copies;
    parameters.reencodeVideos = reencode;
    if (copies)
        parameters.outputFolder = services_.outputFolder();

    // An earlier run is told to stop before its flag is replaced. It holds its own reference to
    // the old flag, so the new run's flag does not affect it.
    if (removeTask_)
        removeTask_->store(true);
    // Shared ownership lets the job go on reading the flag after the flow is gone.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    removeTask_ = cancel;

    const QPointer<MetadataRemovalFlow> flow(this);
    const QPointer<MetadataRemovalProgressVM> weakProgress(progress);
    progress->cancelHandler = [flow, weakProgress] {
        if (flow && flow->removeTask_)
            flow->removeTask_->store(true);
        // Tested so that a late cancel does not overwrite the "Finished" text of a completed run.
        if (weakProgress && weakProgress->state().kind == MetadataRemovalProgressVM::StateKind::working) {
            weakProgress->setTitle(QStringLiteral("Cancelling\u2026"));
            weakProgress->setDetail(QStringLiteral("Stopping\u2026"));
        }
    };

    progress->resetForRun();
    // Posts a change of the progress model; dropped once the model is gone.
    auto post = [weakProgress](std::function<void(MetadataRemovalProgressVM*)> fn) {
        // The model pointer is tested when the posted function runs, on the main thread, and not
        // when it is posted; the model may be deleted in between.
        platform::MainThread::post(nullptr, [weakProgress, fn = std::move(fn)] {
            if (weakProgress)
                fn(weakProgress);
        });
    };
    // Copied out of the flow because the job may outlive it and must not reach into its members.
    const auto process = services_.processItem;
    const auto sound = services_.playFinishedSound;
    services_.runTask([items = std::move(items), parameters, cancel, post, process, sound] {
        if (parameters.outputFolder)
            QDir().mkpath(QFile::decodeName(*parameters.outputFolder));
        const int n = int(items.size());
        // Belongs to the job alone until the closing post carries a copy to the model.
        QStringList removed;
        for (int i = 0; i < n; ++i) {
            // Tested between items only: an item begun is finished.
            if (cancel->load())
                break;
            const PhotoMetaItem& item = items[size_t(i)];
            // The share of items done before this one: four items give 0, 0.25, 0.5 and 0.75. The
            // value 1.0 comes from the closing post.
            const double fraction = double(i) / double(n == 0 ? 1 : n);
            post([fraction, name = item.name](MetadataRemovalProgressVM* p) {
                p->setProgress(fraction);
                p->setDetail(name);
            });
            const std::optional<QString> reason = process(item, parameters);
            if (!reason) {
                removed << item.id;
                // The count is read and raised inside the posted function, so the job's thread
                // does not touch the model.
                post([](MetadataRemovalProgressVM* p) { p->setSuccessCount(p->successCount() + 1); });
            } else {
                post([record = failureRecord(item, *reason)](MetadataRemovalProgressVM* p) {
                    p->appendFailure(record);
                });
            }
        }
        // Also reached after a cancel, with just the ids cleaned up to then. The state is set to
        // done after the ids, so a listener that reacts to done finds them in place.
        post([removed, sound](MetadataRemovalProgressVM* p) {
            p->setProgress(1.0);
            p->setDetail(QStringLiteral("Finished"));
            p->setRemovedIDs(removed);
            p->setState({MetadataRemovalProgressVM::StateKind::done, QString()});
            // Played inside the post, so there is no sound once the model is gone.
            if (sound)
                sound();
        });
    });
}

void MetadataRemovalFlow::finishRemoval(MetadataRemovalProgressVM* progress) {
    if (!progress)
        return;
    const QStringList ids = progress->removedIDs();
    // What the run did, not what the toggle says now.
    const bool copies = progress->createsCopies();
    // The current model is cleared only if it is the one being finished; when a newer run has
    // taken its place, that one stays.
    if (progressVM_ == progress) {
        progressVM_ = nullptr;
        emit progressVMChanged();
    }
    // Deletion waits for the event loop, so the caller's pointer does not dangle in the middle of
    // this call.
    progress->deleteLater();
    // With nothing cleaned, the list stays as it is and no folder is opened.
    if (ids.isEmpty())
        return;
    // The second argument is true for a run that changed the items themselves and false for one
    // that wrote copies.
    if (vm_)
        vm_->markRemoved(ids, !copies);
    if (copies)
        if (const auto folder = services_.outputFolder())
            services_.openFolder(*folder);
}

}  // namespace photometa
