#pragma once

// Removes metadata from media: still images kept as their own kind lose it
// from their container, their coded pictures untouched (ContainerCleaning.h);
// written as another kind they are decoded and encoded again with nothing but
// their orientation and colour profile, and refused unless the written file
// decodes with the same pictures, depth, colour space, profile and
// transparency; videos are remuxed without container
// metadata (or re-encoded on request); Photos items are cleaned as content
// edits, live photos re-created as new assets. Every operation is
// synchronous and reports a failure as a value whose description is shown to
// the person as it stands.

#include "features/photometadata/StripStatus.h"
#include "platform/PhotoLibrary.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <optional>

namespace photometa {

class MediaSource;

class ImageMetadataStripper final {
public:
    ImageMetadataStripper() = delete;

    // Images.
    static QString destinationTypeIdentifier(const QString& lowerCaseExtension);
    // Writes a metadata-free image to `to`, in the type its extension names
    // (refused unless that keeps the very pixels, where the picture is of
    // another kind); a file already there is replaced.
    static StripStatus stripImageMetadata(const QByteArray& from, const QByteArray& to);
    // Replaces a regular file (never a link) by its metadata-free rewrite,
    // of the kind its bytes say it is, through a hidden temporary sibling
    // that is flushed and renamed over it.
    static StripStatus stripImageMetadataInPlace(const QByteArray& path);
    // The encoder itself: source bytes in, the cleaned file's bytes out.
    // `lowerCaseExtension` names the kind the written file is to be; empty,
    // the picture's own kind, as its bytes say, whatever its name. A picture
    // kept as its own kind is never decoded; written as another, it is
    // refused unless it decodes to the very same pixels.
    static StripStatus cleanImageBytes(const QByteArray& source, const QString& lowerCaseExtension, QByteArray* out);
    // From one open file (read from its start) to another, empty and open
    // for reading and writing: the picture cleaned as its own kind, a PNG
    // or a TIFF a buffer at a time, however large.
    static StripStatus cleanImageFile(int sourceFd, int outFd);
    // What a picture is by its bytes (platform::TypeRegistry), whatever
    // its name: nothing for what is no known kind.
    static std::optional<QString> ownKind(const QByteArray& source);
    // Whether the file at `path` is a film by its first bytes: a picture is
    // none whatever its name says. Nothing where the bytes tell neither (a
    // kind they do not tell, or a file that cannot be read): its name
    // decides then.
    static std::optional<bool> isFilmByContent(const QByteArray& path);

    // Videos. `cancel`, when given, is checked between packets.
    // The container a film is written in: the one a copy's name asks for,
    // or, for a film cleaned in place, the one it already is. Where that
    // one cannot hold its tracks (VP9, AV1, Opus and FLAC go only into
    // MPEG-4 files, PCM sound only into QuickTime movies), the other.
    enum class FilmContainer { quickTime, mpeg4, asTheSource };
    static StripStatus exportVideoWithoutMetadataStrict(MediaSource& source, int outFd, FilmContainer container,
                                                        const std::atomic<bool>* cancel = nullptr);
    static StripStatus exportVideoWithoutMetadata(MediaSource& source, int outFd,
                                                  const std::atomic<bool>* cancel = nullptr);
    static StripStatus stripVideoMetadata(const QByteArray& from, const QByteArray& to, bool reencode,
                                          const std::atomic<bool>* cancel = nullptr);
    static StripStatus stripVideoMetadataInPlace(const QByteArray& path, bool reencode,
                                                 const std::atomic<bool>* cancel = nullptr);
    static StripStatus stripVideoMetadataInPlaceStrict(const QByteArray& path,
                                                       const std::atomic<bool>* cancel = nullptr);

    // Photos library.
    static std::optional<platform::ContentEditingInput> requestContentEditingInput(platform::PhotoLibrary& library,
                                                                                  const QString& localIdentifier,
                                                                                  StripStatus* failure);
    static StripStatus applyPhotosContentEdit(platform::PhotoLibrary& library,
                                              const platform::ContentEditingOutput& output);
    static StripStatus stripMetadataInPhotosVideo(platform::PhotoLibrary& library, const QString& localIdentifier);
    static StripStatus stripMetadataInPhotosPhoto(platform::PhotoLibrary& library, const QString& localIdentifier);
    static StripStatus stripMetadataInPhotosLivePhotoCreateNew(platform::PhotoLibrary& library,
                                                               const QString& localIdentifier, bool deleteOriginal);
    static void logRenderedOutput(const QString& path);

    // The private folder (0700) that holds the working files of live photos.
    static QString workingFolder();
    static void setWorkingFolder(const QString& path);  // tests; empty: the default

    inline static const QString kPhotoAdjustmentFormat = QStringLiteral("com.quelvo.tarnwick.stripmeta");
    inline static const QString kVideoAdjustmentFormat = QStringLiteral("com.quelvo.tarnwick.stripmeta.video");
    inline static const QString kAdjustmentVersion = QStringLiteral("1.0");
};

}  // namespace photometa
