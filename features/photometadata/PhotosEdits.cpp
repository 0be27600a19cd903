// The Photos side of the stripper: photos and videos cleaned as content
// edits, live photos re-created as new assets.

#include "features/photometadata/ImageMetadataStripper.h"

#include "features/photometadata/MediaIo.h"
#include "features/photometadata/ReplaceInPlace.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/TypeRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cstdio>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace photometa {

namespace {

// The mutex guards the folder below it. Both the getter and the setter copy the string under the
// lock, so one thread may change the folder while another asks for it.
std::mutex gFolderMutex;
QString gWorkingFolder;

StripFailure stripError(StripError::Kind kind) { return StripFailure{StripError{kind, {}}}; }
StripFailure stripperError(ImageMetadataStripperError e) { return StripFailure{e}; }

// Capital letters and no braces. A fresh one goes into the name of each working file, so the files
// of two runs in the same folder do not meet.
QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// A folder only this user can enter: working files are never made in a
// folder that others can write to.
bool ensurePrivateFolder(const QString& path) {
    // mkdir makes only the last level, so the caller must have made the parent. EEXIST is no
    // failure, as the folder normally remains from an earlier run; the checks below then decide
    // whether it can be used.
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    // lstat does not follow links, so a symbolic link at this path fails the folder test even when
    // it points to a folder. The owner must be the effective user, since an owner could reopen the
    // folder to others at will.
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // The mask covers the bits of the group and of others: a folder at 0755 leaves 055 and is
    // narrowed to 0700, while one at 0700 leaves 0 and needs no chmod.
    return (st.st_mode & 077) == 0 || ::chmod(p.constData(), 0700) == 0;
}

// An empty StripStatus means success and a filled one holds the failure. The code and the
// description of a library error are carried over; its domain is not.
StripStatus libraryFailure(const std::optional<platform::PhotoLibraryError>& error) {
    if (!error)
        return std::nullopt;
    return StripFailure{SystemError{error->code, error->description}};
}

}  // namespace

// Returns the folder set by setWorkingFolder, or else the default. It only names the folder:
// creating it and closing it to others is left to the code that writes there.
QString ImageMetadataStripper::workingFolder() {
    std::lock_guard lock(gFolderMutex);
    if (!gWorkingFolder.isEmpty())
        return gWorkingFolder;
    // The user's own temporary folder, as on macOS, inside the cache home.
    return platform::Roots::ownCacheFolder() + QStringLiteral("/tmp");
}

// An empty path drops the override, and workingFolder() goes back to its default. A live photo
// already under way holds its own copy of the earlier path and finishes there.
void ImageMetadataStripper::setWorkingFolder(const QString& path) {
    std::lock_guard lock(gFolderMutex);
    gWorkingFolder = path;
}

// The failure is written only when no input comes back, and the pointer may be null. Callers can
// therefore return their StripStatus as it is once the result is empty.
std::optional<platform::ContentEditingInput> ImageMetadataStripper::requestContentEditingInput(
    platform::PhotoLibrary& library, const QString& localIdentifier, StripStatus* failure) {
    // Network access is allowed: an original kept only in the cloud is
    // fetched for the edit.
    auto input = library.requestContentEditingInput(localIdentifier, true);
    if (!input && failure)
        *failure = stripError(StripError::Kind::cannotGetEditingInput);
    return input;
}

StripStatus ImageMetadataStripper::applyPhotosContentEdit(platform::PhotoLibrary& library,
                                                          const platform::ContentEditingOutput& output) {
    const auto error = library.applyContentEdit(output, true);
    if (!error)
        return std::nullopt;
    // The domain is printed here because libraryFailure drops it: this line is the one place where
    // it can still be seen.
    std::fprintf(stderr, "PH performChanges failed: domain= %s code= %d desc= %s userInfo= {}\n",
                 error->domain.toUtf8().constData(), error->code, error->description.toUtf8().constData());
    return libraryFailure(error);
}

// A size of -1 in the log means that the file could not be examined, which tells it apart from an
// empty file with 0.
void ImageMetadataStripper::logRenderedOutput(const QString& path) {
    struct stat st {};
    const long long size = ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_size : -1;
    std::fprintf(stderr, "[Rendered] ext=%s size=%lld path=%s\n",
                 QFileInfo(path).suffix().toLower().toUtf8().constData(), size, QFile::encodeName(path).constData());
}

// Writes the stripped video to the path that the library names for the edit, and applies the edit
// only as the last step. Each failure before that returns without applyContentEdit being called.
StripStatus ImageMetadataStripper::stripMetadataInPhotosVideo(platform::PhotoLibrary& library,
                                                              const QString& localIdentifier) {
    const auto asset = library.fetchAsset(localIdentifier);
    if (!asset || asset->mediaType != platform::PhotoMediaType::video)
        return stripError(StripError::Kind::cannotLoadAsset);
    // Asked before the editing input is requested, as that request may fetch a large original from
    // the cloud for an edit that could not be applied.
    if (!asset->canEditContent)
        return stripError(StripError::Kind::photoLibraryChangeFailed);
    StripStatus failure;
    const auto input = requestContentEditingInput(library, localIdentifier, &failure);
    if (!input)
        return failure;
    platform::ContentEditingOutput output = library.makeContentEditingOutput(*input);
    output.adjustment = platform::PhotoAdjustment{kVideoAdjustmentFormat, kAdjustmentVersion, {}};
    if (input->audiovisualAssetPath.isEmpty())
        return stripError(StripError::Kind::cannotGetEditingInput);
    // A filled status is a failure, so this branch is the error path; success leaves the status
    // empty and falls through.
    if (auto status = stripVideoMetadata(QFile::encodeName(input->audiovisualAssetPath),
                                         QFile::encodeName(output.renderedContentPath), false))
        return status;
    // The export's own success is not enough: a rendered file that is missing or has 0 bytes stops
    // here, before it could become the asset's content.
    struct stat st {};
    if (::stat(QFile::encodeName(output.renderedContentPath).constData(), &st) != 0 || st.st_size < 1)
        return StripFailure{StripError::videoExportFailed(QStringLiteral("Rendered video is empty"))};
    logRenderedOutput(output.renderedContentPath);
    return applyPhotosContentEdit(library, output);
}

StripStatus ImageMetadataStripper::stripMetadataInPhotosPhoto(platform::PhotoLibrary& library,
                                                              const QString& localIdentifier) {
    const auto asset = library.fetchAsset(localIdentifier);
    if (!asset)
        return stripperError(ImageMetadataStripperError::cannotFindAsset);
    if (asset->mediaType != platform::PhotoMediaType::image)
        return stripperError(ImageMetadataStripperError::unsupportedAsset);
    // A live photo is a still and a paired video, and the edit below covers one image only. It is
    // handed over before any input is requested; true asks for the original to be deleted.
    if (asset->isLivePhoto)
        return stripMetadataInPhotosLivePhotoCreateNew(library, localIdentifier, true);
    StripStatus failure;
    const auto input = requestContentEditingInput(library, localIdentifier, &failure);
    if (!input)
        return failure;
    platform::ContentEditingOutput output = library.makeContentEditingOutput(*input);
    output.adjustment = platform::PhotoAdjustment{kPhotoAdjustmentFormat, kAdjustmentVersion, {}};
    if (input->fullSizeImagePath.isEmpty())
        return stripperError(ImageMetadataStripperError::cannotGetEditingInput);
    if (auto status = stripImageMetadata(QFile::encodeName(input->fullSizeImagePath),
                                         QFile::encodeName(output.renderedContentPath)))
        return status;
    return applyPhotosContentEdit(library, output);
}

// Strips the still and the video into two working files, then has the library make a new asset of
// them in one call. The content comes from the editing input, while the resources supply the
// original file names. The original's identifier goes into that same call when it is to be
// deleted, and an empty string when it is to stay.
StripStatus ImageMetadataStripper::stripMetadataInPhotosLivePhotoCreateNew(platform::PhotoLibrary& library,
                                                                           const QString& localIdentifier,
                                                                           bool deleteOriginal) {
    using T = platform::PhotoResourceType;
    const auto asset = library.fetchAsset(localIdentifier);
    if (!asset)
        return stripperError(ImageMetadataStripperError::cannotFindAsset);
    if (asset->mediaType != platform::PhotoMediaType::image || !asset->isLivePhoto)
        return stripperError(ImageMetadataStripperError::unsupportedAsset);
    const auto resources = library.resources(localIdentifier);
    // Searches the whole list for the first type before trying the second, so the order of the
    // list does not matter: with photo, pairedVideo, fullSizePhoto the still is the third entry.
    // The pointer leads into the resources vector, which must stay unchanged while it is used.
    auto first = [&](T a, T b) -> const platform::PhotoAssetResource* {
        for (T t : {a, b})
            for (const auto& r : resources)
                if (r.type == t)
                    return &r;
        return nullptr;
    };
    const auto* photo = first(T::fullSizePhoto, T::photo);
    const auto* video = first(T::fullSizePairedVideo, T::pairedVideo);
    if (!photo || !video)
        return stripError(StripError::Kind::photoLibraryChangeFailed);
    StripStatus failure;
    const auto input = requestContentEditingInput(library, localIdentifier, &failure);
    if (!input)
        return failure;
    if (input->fullSizeImagePath.isEmpty())
        return stripperError(ImageMetadataStripperError::cannotGetEditingInput);
    const QString folder = workingFolder();
    // The parent comes first because ensurePrivateFolder makes a single level, and that last level
    // must be created with its narrow mode.
    QDir().mkpath(QFileInfo(folder).path());
    if (!ensurePrivateFolder(folder))
        return detail::systemFailure(EACCES, QStringLiteral("Cannot prepare the working folder"));
    // The working copy is named as the kind the photo is, which it keeps.
    QString ext = QFileInfo(input->fullSizeImagePath).suffix();
    // The content decides over the file's suffix. The suffix stays only when the head cannot be
    // read, its kind is not recognised or the kind has no preferred extension.
    if (const auto head = platform::SafeFile::read(QFile::encodeName(input->fullSizeImagePath),
                                                   platform::TypeRegistry::kContentHeadBytes, true))
        if (const auto kind = ownKind(*head))
            if (const auto preferred = platform::TypeRegistry::preferredExtension(*kind))
                ext = *preferred;
    if (ext.isEmpty())
        ext = QStringLiteral("jpg");
    const QString photoOut = folder + QStringLiteral("/tarnwick_livephoto_") + newUuid() + QLatin1Char('.') + ext;
    if (auto status = stripImageMetadata(QFile::encodeName(input->fullSizeImagePath), QFile::encodeName(photoOut)))
        return status;
    // The stripped still already exists at this point, so this early return has to remove it
    // itself.
    if (input->audiovisualAssetPath.isEmpty()) {
        QFile::remove(photoOut);
        return stripError(StripError::Kind::cannotGetEditingInput);
    }
    const QString videoOut = folder + QStringLiteral("/tarnwick_livephoto_") + newUuid() + QStringLiteral(".mov");
    StripStatus status =
        stripVideoMetadata(QFile::encodeName(input->audiovisualAssetPath), QFile::encodeName(videoOut), false);
    // Runs only when the video was stripped as well. Its own failure lands in the same status, so
    // both outcomes pass through the removal below.
    if (!status)
        status = libraryFailure(library.createLivePhoto(photoOut, photo->originalFilename, videoOut,
                                                        video->originalFilename,
                                                        deleteOriginal ? localIdentifier : QString()));
    // The library keeps its own copies; the working files go.
    QFile::remove(photoOut);
    // After a failed video strip this file may not exist; QFile::remove then returns false, which
    // is ignored.
    QFile::remove(videoOut);
    return status;
}

}  // namespace photometa
