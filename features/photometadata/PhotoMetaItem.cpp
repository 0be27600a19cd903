/*
 * Turns file readings and photo library assets into one item type, and holds the functions that
 * show, hash, filter and update such items. The metadata filters look at an item's flags and not
 * at its texts, so code that sets a text has to keep the matching flag in step. A file item is
 * complete when it is built. An asset item starts with just its location and date; size, device,
 * software and author are added later by applyAssetExtra, which keeps the full list and the
 * visible list alike.
 */
#include "features/photometadata/PhotoMetaItem.h"

#include "platform/PhotoLibrary.h"
#include "ui/Helpers.h"

#include <QFile>
#include <QLocale>

namespace photometa {

namespace {

const QString kDash = QStringLiteral("\u2014");

// Text of spaces alone counts as missing, so a blank tag neither sets a flag nor hides the dash.
bool present(const std::optional<QString>& s) { return s && !s->trimmed().isEmpty(); }

// "/a/b.jpg" gives "b.jpg", and a path without a slash is returned whole. The split is done on the
// raw bytes, before decoding.
QString lastComponent(const QByteArray& path) {
    const int slash = path.lastIndexOf('/');
    return QFile::decodeName(slash < 0 ? path : path.mid(slash + 1));
}

// "/a/b.jpg" gives "/a". For "/b.jpg" the part before the slash would be empty, so the root is
// returned by name. A bare "b.jpg" gives an empty string, not nullopt.
std::optional<QString> folderOf(const QByteArray& path) {
    const int slash = path.lastIndexOf('/');
    if (slash < 0)
        return QString();
    return QFile::decodeName(slash == 0 ? QByteArray("/") : path.left(slash));
}

}  // namespace

QString PhotoMetaItem::locationDisplayText() const { return present(locationText) ? *locationText : kDash; }

QString PhotoMetaItem::deviceDisplayText() const { return present(deviceText) ? *deviceText : kDash; }

// Unlike the two texts above, this one trims its parts. Both present are joined by the dot, one
// alone stands by itself, and neither gives the dash.
QString PhotoMetaItem::locationDeviceSummary() const {
    const QString l = locationText ? locationText->trimmed() : QString();
    const QString d = deviceText ? deviceText->trimmed() : QString();
    if (!l.isEmpty() && !d.isEmpty())
        return l + QStringLiteral(" \u00B7 ") + d;
    if (!l.isEmpty())
        return l;
    return d.isEmpty() ? kDash : d;
}

namespace {
// What a file's reading gives an image and a video alike: its place, date and
// size, and where it was taken.
PhotoMetaItem fromFile(const QByteArray& path, const MediaMetadataReader::Result& reading,
                       std::optional<int64_t> sizeBytes, bool isVideo) {
    PhotoMetaItem item;
    // The id is decoded text, while the ref keeps the path's bytes. Decoding can lose bytes that
    // are invalid in the file name encoding, so the ref is the one to reach the file by.
    item.id = QFile::decodeName(path);
    item.ref = PhotoMetaRef::file(path);
    item.name = lastComponent(path);
    item.dirPath = folderOf(path);
    item.isVideo = isVideo;
    item.dateTaken = reading.date;
    item.sizeBytes = sizeBytes;
    if (reading.coord) {
        item.flags.insert(MetadataFlags::location);
        // A fixed word that only says a place is known; the place itself is in locationCoord.
        item.locationText = QStringLiteral("Location");
    }
    if (reading.date)
        item.flags.insert(MetadataFlags::dateTaken);
    if (present(reading.texts))
        item.flags.insert(MetadataFlags::texts);
    // Stored as read, even when blank; only the flag tells whether there is something to show.
    item.textsText = reading.texts;
    item.locationCoord = reading.coord;
    return item;
}
}  // namespace

// Adds the three fields that fromFile leaves out: device, software and author.
PhotoMetaItem PhotoMetaItem::fromImageFile(const QByteArray& path, const MediaMetadataReader::Result& reading,
                                           std::optional<int64_t> sizeBytes) {
    PhotoMetaItem item = fromFile(path, reading, sizeBytes, false);
    if (present(reading.device))
        item.flags.insert(MetadataFlags::device);
    if (present(reading.software))
        item.flags.insert(MetadataFlags::software);
    if (present(reading.author))
        item.flags.insert(MetadataFlags::author);
    item.deviceText = reading.device;
    item.softwareText = reading.software;
    item.authorText = reading.author;
    return item;
}

// Device, software and author of the reading are not taken over, so a video file's item starts
// without those flags and the matching filters don't admit it.
PhotoMetaItem PhotoMetaItem::fromVideoFile(const QByteArray& path, const MediaMetadataReader::Result& reading,
                                           std::optional<int64_t> sizeBytes) {
    return fromFile(path, reading, sizeBytes, true);
}

// An asset has no folder and its size isn't known yet, so dirPath and sizeBytes are left unset
// here.
PhotoMetaItem PhotoMetaItem::fromAsset(const platform::PhotoAsset& asset, const QString& displayName) {
    PhotoMetaItem item;
    item.id = asset.localIdentifier;
    item.ref = PhotoMetaRef::asset(asset.localIdentifier);
    item.name = displayName;
    item.isVideo = asset.mediaType == platform::PhotoMediaType::video;
    item.dateTaken = asset.creationDate;
    if (asset.location) {
        item.flags.insert(MetadataFlags::location);
        item.locationText = QStringLiteral("Location");
        item.locationCoord = asset.location;
    }
    if (asset.creationDate)
        item.flags.insert(MetadataFlags::dateTaken);
    return item;
}

// The leading 0 or 1 keeps a path and an asset identifier with the same content apart. std::get
// throws on another alternative, so a new kind of reference needs its own branch.
size_t qHash(const PhotoMetaRef& ref, size_t seed) {
    if (const auto* f = std::get_if<PhotoMetaRef::File>(&ref.value))
        return qHashMulti(seed, 0, f->path);
    return qHashMulti(seed, 1, std::get<PhotoMetaRef::Asset>(ref.value).localIdentifier);
}

// Items that compare equal must hash alike, so a field belongs here only if equality looks at it
// too. Optional fields mix in 1 and the value or just 0, which tells a missing text from an empty
// one.
size_t qHash(const PhotoMetaItem& item, size_t seed) {
    auto opt = [](const auto& o, size_t s) { return o ? qHashMulti(s, 1, *o) : qHashMulti(s, 0); };
    size_t h = qHashMulti(seed, item.id, item.ref, item.name);
    h = opt(item.dirPath, h);
    h = qHashMulti(h, item.isVideo);
    // QDateTime compares by instant, so the milliseconds are hashed: the same moment given in two
    // time zones yields the same hash.
    h = item.dateTaken ? qHashMulti(h, 1, item.dateTaken->toMSecsSinceEpoch()) : qHashMulti(h, 0);
    h = item.sizeBytes ? qHashMulti(h, 1, static_cast<qint64>(*item.sizeBytes)) : qHashMulti(h, 0);
    h = qHashMulti(h, static_cast<qint64>(item.flags.rawValue()));
    h = opt(item.locationText, h);
    h = opt(item.deviceText, h);
    h = opt(item.softwareText, h);
    h = opt(item.authorText, h);
    h = opt(item.textsText, h);
    h = qHashMulti(h, static_cast<int>(item.inUse));
    // 0.0 and -0.0 compare equal, so they must hash alike.
    auto dbl = [](double d) { return d == 0 ? 0.0 : d; };
    return item.locationCoord
               ? qHashMulti(h, dbl(item.locationCoord->latitude), dbl(item.locationCoord->longitude))
               : qHashMulti(h, 0);
}

QString leftNodeId(PhotoMetaLeftNode node) {
    switch (node) {
    case PhotoMetaLeftNode::all: return QStringLiteral("all");
    case PhotoMetaLeftNode::cleaned: return QStringLiteral("cleaned");
    case PhotoMetaLeftNode::images: return QStringLiteral("images");
    case PhotoMetaLeftNode::videos: return QStringLiteral("videos");
    case PhotoMetaLeftNode::withLocation: return QStringLiteral("withLocation");
    case PhotoMetaLeftNode::withDevice: return QStringLiteral("withDevice");
    case PhotoMetaLeftNode::withDateTaken: return QStringLiteral("withDateTaken");
    case PhotoMetaLeftNode::withSoftware: return QStringLiteral("withSoftware");
    case PhotoMetaLeftNode::withAuthor: return QStringLiteral("withAuthor");
    }
    // Reached only by a value outside the enum. With no default case, a compiler can warn when a
    // new node is left out of the switch.
    return {};
}

// The cleaned node goes by the ids handed in, the others by the item itself. One item can pass
// several nodes: a photo with a location is admitted by all, images and withLocation.
bool admits(PhotoMetaLeftNode node, const PhotoMetaItem& item, const QSet<QString>& cleanedIDs) {
    switch (node) {
    case PhotoMetaLeftNode::all: return true;
    case PhotoMetaLeftNode::cleaned: return cleanedIDs.contains(item.id);
    case PhotoMetaLeftNode::images: return !item.isVideo;
    case PhotoMetaLeftNode::videos: return item.isVideo;
    case PhotoMetaLeftNode::withLocation: return item.flags.contains(MetadataFlags::location);
    case PhotoMetaLeftNode::withDevice: return item.flags.contains(MetadataFlags::device);
    case PhotoMetaLeftNode::withDateTaken: return item.flags.contains(MetadataFlags::dateTaken);
    case PhotoMetaLeftNode::withSoftware: return item.flags.contains(MetadataFlags::software);
    case PhotoMetaLeftNode::withAuthor: return item.flags.contains(MetadataFlags::author);
    }
    return false;
}

// The two lists hold separate copies of an item, so both are updated. The update only adds: a
// false argument leaves its flag set, and an empty extra field leaves the old value.
void applyAssetExtra(std::vector<PhotoMetaItem>& items, std::vector<PhotoMetaItem>& visibleItems, const QString& id,
                     bool hasDevice, bool hasSoftware, bool hasAuthor, const AssetExtra& extra) {
    auto apply = [&](std::vector<PhotoMetaItem>& list) {
        for (auto& item : list) {
            if (item.id != id)
                continue;
            // The changes are made on a copy and moved in at the end, so an exception while
            // copying a text can't leave a half-updated entry in the list.
            PhotoMetaItem copy = item;
            if (hasDevice)
                copy.flags.insert(MetadataFlags::device);
            if (hasSoftware)
                copy.flags.insert(MetadataFlags::software);
            if (hasAuthor)
                copy.flags.insert(MetadataFlags::author);
            if (extra.sizeBytes)
                copy.sizeBytes = extra.sizeBytes;
            if (extra.device)
                copy.deviceText = extra.device;
            if (extra.software)
                copy.softwareText = extra.software;
            if (extra.author)
                copy.authorText = extra.author;
            item = std::move(copy);
            // Ids are taken as unique within a list: the search stops at the first match, and an
            // id that isn't found changes nothing.
            return;
        }
    };
    apply(items);
    apply(visibleItems);
}

// The first resource's file name wins. Without resources the name is made up from a word and the
// creation date, or the word alone when there is no date; whatever isn't a video gets the still
// image word.
QString assetDisplayName(platform::PhotoLibrary& library, const platform::PhotoAsset& asset) {
    const auto resources = library.resources(asset.localIdentifier);
    if (!resources.empty())
        return resources.front().originalFilename;
    const bool video = asset.mediaType == platform::PhotoMediaType::video;
    const QString word = video ? QStringLiteral("Video") : QLatin1String(kStillImageWord);
    if (asset.creationDate) {
        return word + QLatin1Char(' ') + formatDateTime(asset.creationDate);
    }
    return word;
}

}  // namespace photometa
