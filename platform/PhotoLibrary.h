#pragma once

// The Photos library as the photo metadata tool uses it: authorization, the
// assets sorted by creation date, their resources, content editing inputs and
// outputs, committing an edit, and adding a live photo as a new asset.
// Linux has no counterpart, so the one implementation here keeps a library in
// a folder ("Pictures/Photos Library.photoslibrary" under the home): an index
// file "assets.json" and the asset files beside it. Calls are synchronous
// (a local folder); callers keep them off the GUI thread.

#include "platform/GeoCoordinate.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace platform {

enum class PhotoMediaType { unknown = 0, image = 1, video = 2, audio = 3 };

// The resource types the tool tells apart, with their Photos numbers.
enum class PhotoResourceType {
    photo = 1,
    video = 2,
    audio = 3,
    alternatePhoto = 4,
    fullSizePhoto = 5,
    fullSizeVideo = 6,
    adjustmentData = 7,
    adjustmentBasePhoto = 8,
    pairedVideo = 9,
    fullSizePairedVideo = 10,
};

struct PhotoAssetResource {
    PhotoResourceType type = PhotoResourceType::photo;
    QString originalFilename;
    std::optional<int64_t> fileSize;  // the "fileSize" value Photos keeps
    QString localPath;                // empty: the content is only in the cloud
};

struct PhotoAsset {
    QString localIdentifier;
    PhotoMediaType mediaType = PhotoMediaType::unknown;
    bool isLivePhoto = false;
    std::optional<QDateTime> creationDate;
    std::optional<GeoCoordinate> location;
    bool canEditContent = true;
};

struct PhotoAdjustment {
    QString formatIdentifier;
    QString formatVersion;
    QByteArray data;
};

struct ContentEditingInput {
    QString localIdentifier;
    PhotoMediaType mediaType = PhotoMediaType::unknown;
    QString fullSizeImagePath;     // photos
    QString audiovisualAssetPath;  // videos and the paired video of a live photo
};

struct ContentEditingOutput {
    QString localIdentifier;
    QString renderedContentPath;  // where the edit writes its rendering
    std::optional<PhotoAdjustment> adjustment;
};

// A failed library change, in the library's own words.
struct PhotoLibraryError {
    QString domain;
    int code = 0;
    QString description;
};

enum class PhotoAuthorization { notDetermined, restricted, denied, authorized, limited };

class PhotoLibrary {
public:
    virtual ~PhotoLibrary() = default;

    virtual PhotoAuthorization requestReadWriteAuthorization() = 0;
    virtual std::vector<PhotoAsset> fetchAllAssetsByCreationDate() = 0;
    virtual std::optional<PhotoAsset> fetchAsset(const QString& localIdentifier) = 0;
    virtual std::vector<PhotoAssetResource> resources(const QString& localIdentifier) = 0;
    // The unedited original, handed over whatever adjustment it carries; none
    // when its content is not on this machine and allowNetwork is false.
    virtual std::optional<ContentEditingInput> requestContentEditingInput(const QString& localIdentifier,
                                                                         bool allowNetwork) = 0;
    virtual ContentEditingOutput makeContentEditingOutput(const ContentEditingInput& input) = 0;
    // Commits an edited rendering; clearLocation removes the asset's location
    // in the same change. Nothing is changed when it fails.
    virtual std::optional<PhotoLibraryError> applyContentEdit(const ContentEditingOutput& output,
                                                              bool clearLocation) = 0;
    // Adds a live photo made of a photo file and a paired-video file under
    // the given original names, and deletes the asset deleteIdentifier (when
    // not empty) in the same change.
    virtual std::optional<PhotoLibraryError> createLivePhoto(const QString& photoPath, const QString& photoName,
                                                             const QString& videoPath, const QString& videoName,
                                                             const QString& deleteIdentifier) = 0;

    // The library of this user (the folder stand-in under the home); tests
    // may put another in its place.
    static PhotoLibrary& shared();
    static void setShared(std::shared_ptr<PhotoLibrary> library);
};

// The folder-backed library. The index is read on every call, so the folder
// may be changed from outside between calls.
class FolderPhotoLibrary final : public PhotoLibrary {
public:
    explicit FolderPhotoLibrary(QString root);
    // "Pictures/Photos Library.photoslibrary" under the home.
    static QString defaultRoot();

    QString root() const { return root_; }

    PhotoAuthorization requestReadWriteAuthorization() override;
    std::vector<PhotoAsset> fetchAllAssetsByCreationDate() override;
    std::optional<PhotoAsset> fetchAsset(const QString& localIdentifier) override;
    std::vector<PhotoAssetResource> resources(const QString& localIdentifier) override;
    std::optional<ContentEditingInput> requestContentEditingInput(const QString& localIdentifier,
                                                                 bool allowNetwork) override;
    ContentEditingOutput makeContentEditingOutput(const ContentEditingInput& input) override;
    std::optional<PhotoLibraryError> applyContentEdit(const ContentEditingOutput& output, bool clearLocation) override;
    std::optional<PhotoLibraryError> createLivePhoto(const QString& photoPath, const QString& photoName,
                                                     const QString& videoPath, const QString& videoName,
                                                     const QString& deleteIdentifier) override;

    // The adjustment an asset carries, if any (tests and the page's
    // "cleaned" marks read it).
    std::optional<PhotoAdjustment> adjustment(const QString& localIdentifier);
    // The rendered file of an edited asset, if any.
    QString renderedPath(const QString& localIdentifier);

    // Writing a library (fixtures): an asset with its resources, whose files
    // are copied into the library.
    struct NewResource {
        PhotoResourceType type;
        QString originalFilename;
        QString sourcePath;  // empty: only in the cloud
        std::optional<int64_t> fileSize;
    };
    bool addAsset(const PhotoAsset& asset, const std::vector<NewResource>& resources);

private:
    QString root_;
};

}  // namespace platform
