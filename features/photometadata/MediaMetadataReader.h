#pragma once

// Finds which privacy-relevant metadata a photo or video carries: when and
// where it was taken, with which camera and software, and by whom. Image
// files are read with exiv2 into the property shape below, videos with
// libavformat through our own descriptor, Photos assets through the library.
// It never writes anything, and a reading never fails: what cannot be read
// stays absent.

#include "platform/GeoCoordinate.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

namespace platform {
class PhotoLibrary;
struct PhotoAsset;
struct ContentEditingInput;
struct PhotoAssetResource;
}

namespace photometa {

class MediaSource;

class MediaMetadataReader final {
public:
    MediaMetadataReader() = delete;

    struct Result {
        std::optional<QDateTime> date;
        std::optional<platform::GeoCoordinate> coord;
        std::optional<QString> device;
        std::optional<QString> software;
        std::optional<QString> author;
        // Names and texts that say where or what beside those above: a
        // TIFF's page name and picture ID, a GeoTIFF's position, a motion
        // photo's film's title.
        std::optional<QString> texts;
        std::optional<int64_t> sizeBytes;
        bool isVideo = false;
        friend bool operator==(const Result&, const Result&) = default;
    };

    // Property dictionaries of an image, keyed as the image stack names them:
    // "Orientation" at the top, and the groups "{GPS}" (Latitude,
    // LatitudeRef, Longitude, LongitudeRef), "{TIFF}" (Make, Model, Software,
    // DateTime, Orientation), "{Exif}" (DateTimeOriginal, DateTimeDigitized)
    // and "{IPTC}" (By-line, Writer/Editor, Credit, CopyrightNotice, Source,
    // Creator). Absent when the bytes are no image exiv2 knows.
    static std::optional<QVariantMap> imageProperties(const QByteArray& bytes);

    // Absent when the file cannot be read as an image.
    static std::optional<Result> readImageFile(const QByteArray& path);
    static std::optional<Result> readImageBytes(const QByteArray& bytes);
    static Result readVideoFile(const QByteArray& path);
    // The same on any source (an in-memory file in the fuzz target).
    static Result readVideoSource(MediaSource& source);

    static Result readPhotosAsset(platform::PhotoLibrary& library, const QString& localIdentifier, bool includeSize,
                                  bool allowNetwork);
    static std::optional<platform::PhotoAssetResource> primaryResource(platform::PhotoLibrary& library,
                                                                       const platform::PhotoAsset& asset);
    static std::optional<int64_t> fetchPhotosAssetSizeBytes(platform::PhotoLibrary& library,
                                                            const platform::PhotoAsset& asset,
                                                            const platform::ContentEditingInput* input,
                                                            bool allowNetwork);

    // The reader's pure steps.
    static std::optional<QDateTime> imageCaptureDate(const QVariantMap& properties);
    static std::optional<platform::GeoCoordinate> gpsCoordinate(const QVariantMap& gps);
    static std::optional<QString> iptcAuthor(const QVariantMap& properties);
    static std::optional<QDateTime> parseImageDateString(const QString& text);
    static std::optional<QDateTime> parseVideoDateString(const QString& text);
    static std::optional<QString> trimmedNonEmpty(const QString& text);
    static std::optional<platform::GeoCoordinate> parseISO6709(const QString& text);
    // A video's creation date and location from its container's metadata
    // entries (key, value) in order.
    static std::optional<QDateTime> videoCreationDate(const std::vector<std::pair<QString, QString>>& metadata);
    static std::optional<platform::GeoCoordinate> videoLocation(const std::vector<std::pair<QString, QString>>& metadata);
};

}  // namespace photometa
