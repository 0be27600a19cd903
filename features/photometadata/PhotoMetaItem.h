#pragma once

// The values that flow through the photo metadata tool: the kinds of metadata
// an entry carries, the entry itself, the sidebar filters and the late facts
// of a Photos asset.

#include "features/photometadata/MediaMetadataReader.h"
#include "platform/FilesInUse.h"
#include "platform/GeoCoordinate.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <variant>
#include <vector>

namespace platform {
class PhotoLibrary;
struct PhotoAsset;
}

namespace photometa {

class MetadataFlags {
public:
    // `texts`: names and texts that say where or what (a TIFF's page name,
    // a film's title); listed under All, with no filter of their own.
    enum Member : int64_t { location = 1, device = 2, dateTaken = 4, software = 8, author = 16, texts = 32 };

    constexpr MetadataFlags() = default;
    constexpr explicit MetadataFlags(int64_t raw) : raw_(raw) {}
    constexpr MetadataFlags(std::initializer_list<Member> members) {
        for (Member m : members)
            raw_ |= m;
    }
    constexpr int64_t rawValue() const { return raw_; }
    constexpr bool isEmpty() const { return raw_ == 0; }
    constexpr bool contains(Member m) const { return (raw_ & m) == m; }
    constexpr void insert(Member m) { raw_ |= m; }
    constexpr MetadataFlags united(MetadataFlags o) const { return MetadataFlags(raw_ | o.raw_); }
    constexpr MetadataFlags intersected(MetadataFlags o) const { return MetadataFlags(raw_ & o.raw_); }
    constexpr MetadataFlags subtracting(MetadataFlags o) const { return MetadataFlags(raw_ & ~o.raw_); }
    friend constexpr bool operator==(MetadataFlags a, MetadataFlags b) = default;

private:
    int64_t raw_ = 0;
};

// Where an entry lives: a file (its path, as the bytes the kernel reads) or a
// Photos asset (its local identifier).
struct PhotoMetaRef {
    struct File {
        QByteArray path;
        friend bool operator==(const File&, const File&) = default;
    };
    struct Asset {
        QString localIdentifier;
        friend bool operator==(const Asset&, const Asset&) = default;
    };
    std::variant<File, Asset> value;

    static PhotoMetaRef file(QByteArray path) { return {File{std::move(path)}}; }
    static PhotoMetaRef asset(QString id) { return {Asset{std::move(id)}}; }
    bool isFile() const { return std::holds_alternative<File>(value); }
    friend bool operator==(const PhotoMetaRef&, const PhotoMetaRef&) = default;
};

struct PhotoMetaItem {
    QString id;
    PhotoMetaRef ref;
    QString name;
    std::optional<QString> dirPath;
    bool isVideo = false;
    std::optional<QDateTime> dateTaken;
    std::optional<int64_t> sizeBytes;
    MetadataFlags flags;
    std::optional<QString> locationText;
    std::optional<QString> deviceText;
    std::optional<platform::GeoCoordinate> locationCoord;
    std::optional<QString> softwareText;
    std::optional<QString> authorText;
    std::optional<QString> textsText;
    // A file another program still writes (or a download in progress) when
    // the scan read it: shown marked, never ticked.
    platform::FilesInUse::Use inUse = platform::FilesInUse::Use::none;

    QString locationDisplayText() const;
    QString deviceDisplayText() const;
    QString locationDeviceSummary() const;

    // Entries built from a reading of a file (its size measured by the scan)
    // and from a Photos asset at scan time.
    static PhotoMetaItem fromImageFile(const QByteArray& path, const MediaMetadataReader::Result& reading,
                                       std::optional<int64_t> sizeBytes);
    static PhotoMetaItem fromVideoFile(const QByteArray& path, const MediaMetadataReader::Result& reading,
                                       std::optional<int64_t> sizeBytes);
    static PhotoMetaItem fromAsset(const platform::PhotoAsset& asset, const QString& displayName);

    friend bool operator==(const PhotoMetaItem&, const PhotoMetaItem&) = default;
};

size_t qHash(const PhotoMetaRef& ref, size_t seed = 0);
size_t qHash(const PhotoMetaItem& item, size_t seed = 0);

enum class PhotoMetaLeftNode { all, cleaned, images, videos, withLocation, withDevice, withDateTaken, withSoftware, withAuthor };
QString leftNodeId(PhotoMetaLeftNode node);
bool admits(PhotoMetaLeftNode node, const PhotoMetaItem& item, const QSet<QString>& cleanedIDs);

// What a detail read of a Photos asset found after the scan.
struct AssetExtra {
    std::optional<QString> device;
    std::optional<QString> software;
    std::optional<QString> author;
    std::optional<int64_t> sizeBytes;
};

// Adds the flags and replaces the texts and size an extra carries, on the
// first entry with the id in each list.
void applyAssetExtra(std::vector<PhotoMetaItem>& items, std::vector<PhotoMetaItem>& visibleItems, const QString& id,
                     bool hasDevice, bool hasSoftware, bool hasAuthor, const AssetExtra& extra);

// The word a still Photos asset is named with when it has no file name.
inline constexpr const char* kStillImageWord = "Photo";
QString assetDisplayName(platform::PhotoLibrary& library, const platform::PhotoAsset& asset);

}  // namespace photometa
