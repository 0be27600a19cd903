#pragma once

// What a removal of metadata answers: nothing on success, else the failure
// in words the person is shown as they stand. Apart from the stripper, so
// that the helpers it uses (rewriting a file in place) answer the same.

#include <QString>

#include <optional>
#include <variant>

namespace photometa {

enum class ImageMetadataStripperError {
    cannotCreateImageSource,
    emptyImageSource,
    cannotCreateDestination,
    finalizeFailed,
    cannotLoadCIImage,
    unsupportedAsset,
    cannotGetEditingInput,
    cannotApplyPhotoLibraryChanges,
    cannotFindAsset,
};
QString describe(ImageMetadataStripperError error);

struct StripError {
    enum class Kind { videoExportFailed, cannotLoadAsset, cannotGetEditingInput, photoLibraryChangeFailed };
    Kind kind = Kind::videoExportFailed;
    QString message;  // videoExportFailed only

    static StripError videoExportFailed(QString message) { return {Kind::videoExportFailed, std::move(message)}; }
    QString description() const;
    friend bool operator==(const StripError&, const StripError&) = default;
};

// A failure of the system itself (a file that cannot be written or renamed,
// a library change refused), in its own words.
struct SystemError {
    int code = 0;
    QString description;
    friend bool operator==(const SystemError&, const SystemError&) = default;
};

struct StripFailure {
    std::variant<ImageMetadataStripperError, StripError, SystemError> error;
    QString description() const;
    friend bool operator==(const StripFailure&, const StripFailure&) = default;
};

// Empty on success.
using StripStatus = std::optional<StripFailure>;

}  // namespace photometa
