/*
 * Keeps a photo library as a plain folder: a JSON index lists the assets, and the media files lie
 * below originals and renders. A lookup or change reads the index anew and finds its asset by
 * identifier; a change edits the array in memory and writes the whole index back. Files are in
 * place before the index names them, so a step that fails early leaves the listing as it was. An
 * edit takes three calls in order: one gives the input files, one a path to render to, and the
 * last records what the caller wrote there.
 */
#include "platform/PhotoLibrary.h"

#include "platform/AtomicFile.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/TypeRegistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <cmath>
#include <mutex>

#include <sys/stat.h>

namespace platform {

namespace {

// Held while gShared is made or swapped, so that two threads asking first at the same time still
// get one library.
std::mutex gSharedMutex;
std::shared_ptr<PhotoLibrary> gShared;

constexpr const char* kIndexName = "assets.json";
constexpr qint64 kIndexCap = 64 * 1024 * 1024;

// Always 36 characters, hyphens included; createLivePhoto relies on that length to cut the UUID
// out of an identifier.
QString newUuid() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// A path kept in the index is relative to the library and stays inside it.
bool isInsideName(const QString& relative) {
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/')))
        return false;
    // Judged as text, part by part: "originals/3/0_a.jpg" passes, while "originals/../a.jpg",
    // "originals//a.jpg" and a name ending in a slash are refused.
    for (const QString& part : relative.split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

// Only this array is carried from a read to the next write: writeIndex builds the top object
// afresh, so any other top-level key has to be added here to survive.
struct Index {
    QJsonArray assets;
};

// A missing index is an empty library, but one that cannot be read or parsed gives none. Callers
// must keep the two apart: taking a failed read for an empty library would make the next write
// replace every entry.
std::optional<Index> readIndex(const QString& root) {
    const QString path = root + QLatin1Char('/') + QLatin1String(kIndexName);
    if (!QFileInfo::exists(path))
        return Index{};
    const auto bytes = SafeFile::read(path, kIndexCap);
    if (!bytes)
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes);
    if (!doc.isObject())
        return std::nullopt;
    // A missing "assets" key, or one that holds no array, comes out as an empty list.
    return Index{doc.object().value(QLatin1String("assets")).toArray()};
}

bool writeIndex(const QString& root, const Index& index) {
    QJsonObject top;
    top.insert(QLatin1String("assets"), index.assets);
    return AtomicFile::write(QFile::encodeName(root + QLatin1Char('/') + QLatin1String(kIndexName)),
                             QJsonDocument(top).toJson(QJsonDocument::Compact), 0600) == 0;
}

// A linear search in which the first match wins. The position holds only until the array changes,
// so callers use it before they add or remove anything.
int findAsset(const Index& index, const QString& id) {
    for (int i = 0; i < index.assets.size(); ++i)
        if (index.assets.at(i).toObject().value(QLatin1String("id")).toString() == id)
            return i;
    return -1;
}

PhotoAsset assetFrom(const QJsonObject& o) {
    PhotoAsset a;
    a.localIdentifier = o.value(QLatin1String("id")).toString();
    const int type = o.value(QLatin1String("mediaType")).toInt();
    // Checked before the cast, so a number outside the range, such as 7, becomes unknown and not
    // an enum value without a name.
    a.mediaType = type >= 0 && type <= 3 ? static_cast<PhotoMediaType>(type) : PhotoMediaType::unknown;
    a.isLivePhoto = o.value(QLatin1String("live")).toBool();
    const QDateTime date = QDateTime::fromString(o.value(QLatin1String("creationDate")).toString(), Qt::ISODateWithMs);
    if (date.isValid())
        a.creationDate = date;
    // Half a coordinate is no location: both keys must be there, which is also why
    // applyContentEdit removes both.
    if (o.contains(QLatin1String("latitude")) && o.contains(QLatin1String("longitude")))
        a.location = GeoCoordinate{o.value(QLatin1String("latitude")).toDouble(),
                                   o.value(QLatin1String("longitude")).toDouble()};
    // An entry without the key counts as editable.
    a.canEditContent = o.value(QLatin1String("canEdit")).toBool(true);
    return a;
}

// The counterpart of assetFrom. Absent optionals are left out and not written as null, because the
// reader tests for the key. Resources, adjustment and render are no part of PhotoAsset, so an
// object built here lacks them until the caller adds them.
QJsonObject objectFrom(const PhotoAsset& a) {
    QJsonObject o;
    o.insert(QLatin1String("id"), a.localIdentifier);
    o.insert(QLatin1String("mediaType"), static_cast<int>(a.mediaType));
    o.insert(QLatin1String("live"), a.isLivePhoto);
    // Written in UTC, so the stored text does not depend on the time zone the date was given in.
    if (a.creationDate)
        o.insert(QLatin1String("creationDate"), a.creationDate->toUTC().toString(Qt::ISODateWithMs));
    if (a.location) {
        o.insert(QLatin1String("latitude"), a.location->latitude);
        o.insert(QLatin1String("longitude"), a.location->longitude);
    }
    o.insert(QLatin1String("canEdit"), a.canEditContent);
    return o;
}

bool copyInto(const QString& source, const QString& target) {
    QDir().mkpath(QFileInfo(target).path());
    // QFile::copy never overwrites, so a file left at the target would make the copy fail. A
    // folder that could not be made shows up as a failed copy too.
    QFile::remove(target);
    return QFile::copy(source, target);
}

}  // namespace

PhotoLibrary& PhotoLibrary::shared() {
    std::lock_guard lock(gSharedMutex);
    // Made on first use, and again after setShared was given null.
    if (!gShared)
        gShared = std::make_shared<FolderPhotoLibrary>(FolderPhotoLibrary::defaultRoot());
    return *gShared;
}

void PhotoLibrary::setShared(std::shared_ptr<PhotoLibrary> library) {
    std::lock_guard lock(gSharedMutex);
    gShared = std::move(library);
}

FolderPhotoLibrary::FolderPhotoLibrary(QString root) : root_(std::move(root)) {}

QString FolderPhotoLibrary::defaultRoot() { return Roots::homePath(QStringLiteral("Pictures/Photos Library.photoslibrary")); }

PhotoAuthorization FolderPhotoLibrary::requestReadWriteAuthorization() {
    // The folder's own access rights stand for the person's grant.
    const QFileInfo info(root_);
    // The folder is not created here: until addAsset has made it, the answer is denied.
    if (!info.exists())
        return PhotoAuthorization::denied;
    return info.isDir() && info.isReadable() && info.isWritable() ? PhotoAuthorization::authorized
                                                                    : PhotoAuthorization::denied;
}

// An index that cannot be read gives an empty list, the same as a library without assets.
std::vector<PhotoAsset> FolderPhotoLibrary::fetchAllAssetsByCreationDate() {
    std::vector<PhotoAsset> out;
    const auto index = readIndex(root_);
    if (!index)
        return out;
    for (const auto& v : index->assets)
        if (v.isObject())
            out.push_back(assetFrom(v.toObject()));
    // Assets without a date come first, as a sort on an absent date does.
    std::stable_sort(out.begin(), out.end(), [](const PhotoAsset& a, const PhotoAsset& b) {
        // Two undated assets compare as equal, which the sort needs for a consistent order, and
        // being stable it keeps them as the index has them. Dates of 2021, none, 2020, none come
        // out as none, none, 2020, 2021.
        if (!a.creationDate || !b.creationDate)
            return !a.creationDate && b.creationDate;
        return *a.creationDate < *b.creationDate;
    });
    return out;
}

std::optional<PhotoAsset> FolderPhotoLibrary::fetchAsset(const QString& localIdentifier) {
    const auto index = readIndex(root_);
    if (!index)
        return std::nullopt;
    const int at = findAsset(*index, localIdentifier);
    if (at < 0)
        return std::nullopt;
    return assetFrom(index->assets.at(at).toObject());
}

std::vector<PhotoAssetResource> FolderPhotoLibrary::resources(const QString& localIdentifier) {
    std::vector<PhotoAssetResource> out;
    const auto index = readIndex(root_);
    if (!index)
        return out;
    const int at = findAsset(*index, localIdentifier);
    if (at < 0)
        return out;
    for (const auto& v : index->assets.at(at).toObject().value(QLatin1String("resources")).toArray()) {
        const QJsonObject r = v.toObject();
        PhotoAssetResource res;
        res.type = static_cast<PhotoResourceType>(r.value(QLatin1String("type")).toInt(1));
        res.originalFilename = r.value(QLatin1String("name")).toString();
        // A size beyond what the count holds is left out, like a missing one.
        const double size = r.value(QLatin1String("fileSize")).toDouble();
        // The bound lies just under 2^63 (about 9.22e18), since casting a double that int64_t
        // cannot hold is undefined.
        if (r.contains(QLatin1String("fileSize")) && std::abs(size) < 9.2e18)
            res.fileSize = static_cast<int64_t>(size);
        const QString file = r.value(QLatin1String("file")).toString();
        // The resource is listed either way; localPath stays empty when the name leads outside the
        // library or the file is gone, and requestContentEditingInput passes over such entries.
        if (isInsideName(file) && QFileInfo::exists(root_ + QLatin1Char('/') + file))
            res.localPath = root_ + QLatin1Char('/') + file;
        out.push_back(res);
    }
    return out;
}

std::optional<ContentEditingInput> FolderPhotoLibrary::requestContentEditingInput(const QString& localIdentifier,
                                                                                 bool allowNetwork) {
    Q_UNUSED(allowNetwork);  // nothing is kept in a cloud here
    const auto asset = fetchAsset(localIdentifier);
    if (!asset)
        return std::nullopt;
    ContentEditingInput input;
    input.localIdentifier = localIdentifier;
    input.mediaType = asset->mediaType;
    // The order of the types is the preference: the outer loop runs over them, so a full-size
    // photo on disk wins even where the plain photo comes first in the index, and the plain one
    // serves when the other has no file.
    auto first = [&](std::initializer_list<PhotoResourceType> types) -> QString {
        const auto list = resources(localIdentifier);
        for (PhotoResourceType t : types)
            for (const auto& r : list)
                if (r.type == t && !r.localPath.isEmpty())
                    return r.localPath;
        return {};
    };
    // A photo also looks for its paired video; without one that path stays empty and the photo
    // alone is enough.
    if (asset->mediaType == PhotoMediaType::image) {
        input.fullSizeImagePath = first({PhotoResourceType::fullSizePhoto, PhotoResourceType::photo});
        input.audiovisualAssetPath = first({PhotoResourceType::fullSizePairedVideo, PhotoResourceType::pairedVideo});
    } else if (asset->mediaType == PhotoMediaType::video) {
        input.audiovisualAssetPath = first({PhotoResourceType::fullSizeVideo, PhotoResourceType::video});
    }
    // Reached with both paths empty when no file is on disk, and also for media types other than
    // image and video.
    if (input.fullSizeImagePath.isEmpty() && input.audiovisualAssetPath.isEmpty())
        return std::nullopt;
    return input;
}

// Chooses the path and makes its folder, but writes no file there. The caller renders to that path
// and sets the adjustment before it calls applyContentEdit, which refuses the output otherwise.
ContentEditingOutput FolderPhotoLibrary::makeContentEditingOutput(const ContentEditingInput& input) {
    ContentEditingOutput out;
    out.localIdentifier = input.localIdentifier;
    const QString renders = root_ + QStringLiteral("/renders");
    QDir().mkpath(renders);
    // Videos are rendered as QuickTime movies; a photo as the kind its
    // bytes say it is (JPEG where they say nothing), so that removing its
    // metadata never encodes it again.
    QString ext = input.mediaType == PhotoMediaType::video ? QStringLiteral("mov") : QStringLiteral("jpg");
    if (input.mediaType != PhotoMediaType::video && !input.fullSizeImagePath.isEmpty())
        if (const auto head = SafeFile::read(input.fullSizeImagePath, TypeRegistry::kContentHeadBytes, true))
            if (const auto kind = TypeRegistry::identifierForContent(*head);
                kind && TypeRegistry::conforms(*kind, QStringLiteral("public.image")))
                ext = TypeRegistry::preferredExtension(*kind).value_or(ext);
    // A fresh UUID for each output keeps a new render from landing on an earlier one that the
    // index may still name.
    out.renderedContentPath = renders + QLatin1Char('/') + newUuid() + QLatin1Char('.') + ext;
    return out;
}

std::optional<PhotoLibraryError> FolderPhotoLibrary::applyContentEdit(const ContentEditingOutput& output,
                                                                      bool clearLocation) {
    auto index = readIndex(root_);
    if (!index)
        return PhotoLibraryError{QStringLiteral("PHPhotosErrorDomain"), 3300, QStringLiteral("The library cannot be read.")};
    const int at = findAsset(*index, output.localIdentifier);
    if (at < 0)
        return PhotoLibraryError{QStringLiteral("PHPhotosErrorDomain"), 3201, QStringLiteral("The asset was not found.")};
    struct stat st {};
    // The closing slash matters: without it a neighbour such as "renders2/a.mov" would pass the
    // prefix test below. The lstat there does not follow links, so a link fails the test for a
    // regular file.
    const QString renders = root_ + QStringLiteral("/renders/");
    if (!output.adjustment || !output.renderedContentPath.startsWith(renders) ||
        ::lstat(QFile::encodeName(output.renderedContentPath).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size == 0)
        return PhotoLibraryError{QStringLiteral("PHPhotosErrorDomain"), -1,
                                 QStringLiteral("The edit has no adjustment data or no rendered content.")};
    // A copy: changes to it reach the index only through the replace below.
    QJsonObject o = index->assets.at(at).toObject();
    QJsonObject adj;
    adj.insert(QLatin1String("format"), output.adjustment->formatIdentifier);
    adj.insert(QLatin1String("version"), output.adjustment->formatVersion);
    // JSON strings hold text, so the raw bytes go in as Base64; adjustment() decodes them.
    adj.insert(QLatin1String("data"), QString::fromLatin1(output.adjustment->data.toBase64()));
    o.insert(QLatin1String("adjustment"), adj);
    // Kept relative, so the library can be moved. With the root "/p/L" (4 characters),
    // "/p/L/renders/A.mov" is cut from position 5 and gives "renders/A.mov"; renderedPath puts the
    // root back.
    o.insert(QLatin1String("rendered"), output.renderedContentPath.mid(root_.size() + 1));
    if (clearLocation) {
        o.remove(QLatin1String("latitude"));
        o.remove(QLatin1String("longitude"));
    }
    index->assets.replace(at, o);
    if (!writeIndex(root_, *index))
        return PhotoLibraryError{QStringLiteral("NSCocoaErrorDomain"), 512, QStringLiteral("The library could not be saved.")};
    return std::nullopt;
}

std::optional<PhotoLibraryError> FolderPhotoLibrary::createLivePhoto(const QString& photoPath, const QString& photoName,
                                                                     const QString& videoPath, const QString& videoName,
                                                                     const QString& deleteIdentifier) {
    auto index = readIndex(root_);
    if (!index)
        return PhotoLibraryError{QStringLiteral("PHPhotosErrorDomain"), 3300, QStringLiteral("The library cannot be read.")};
    // Looked up before any file is copied, so an unknown identifier leaves nothing behind. An
    // empty one means that no asset is replaced, and -1 then skips the removal.
    const int old = deleteIdentifier.isEmpty() ? -1 : findAsset(*index, deleteIdentifier);
    if (!deleteIdentifier.isEmpty() && old < 0)
        return PhotoLibraryError{QStringLiteral("PHPhotosErrorDomain"), 3201, QStringLiteral("The asset was not found.")};
    PhotoAsset asset;
    // The identifier contains slashes and would make nested folders, so only its UUID part names
    // the folder below originals.
    asset.localIdentifier = newUuid() + QStringLiteral("/L0/001");
    asset.mediaType = PhotoMediaType::image;
    asset.isLivePhoto = true;
    QJsonObject o = objectFrom(asset);
    const QString folder = QStringLiteral("originals/") + asset.localIdentifier.left(36);
    QJsonArray res;
    const std::pair<PhotoResourceType, std::pair<QString, QString>> parts[] = {
        {PhotoResourceType::photo, {photoPath, photoName}}, {PhotoResourceType::pairedVideo, {videoPath, videoName}}};
    for (const auto& [type, file] : parts) {
        // The type number in front keeps the photo and the video apart even if both have the same
        // name. Any folder part of the given name is dropped here: "a/b.jpg" is stored under
        // "b.jpg", while the "name" entry keeps it whole.
        const QString stored = folder + QLatin1Char('/') + QString::number(static_cast<int>(type)) + QLatin1Char('_') +
                               QFileInfo(file.second).fileName();
        if (!copyInto(file.first, root_ + QLatin1Char('/') + stored))
            return PhotoLibraryError{QStringLiteral("NSCocoaErrorDomain"), 4, QStringLiteral("A resource file cannot be read.")};
        QJsonObject r;
        r.insert(QLatin1String("type"), static_cast<int>(type));
        r.insert(QLatin1String("name"), file.second);
        r.insert(QLatin1String("file"), stored);
        r.insert(QLatin1String("fileSize"), static_cast<double>(QFileInfo(file.first).size()));
        res.append(r);
    }
    o.insert(QLatin1String("resources"), res);
    // The position from the lookup is still good, as the array has not changed since. Removal and
    // addition go out in one write, so no index is ever written that lacks both the old asset and
    // the new one.
    if (old >= 0)
        index->assets.removeAt(old);
    index->assets.append(o);
    if (!writeIndex(root_, *index))
        return PhotoLibraryError{QStringLiteral("NSCocoaErrorDomain"), 512, QStringLiteral("The library could not be saved.")};
    return std::nullopt;
}

std::optional<PhotoAdjustment> FolderPhotoLibrary::adjustment(const QString& localIdentifier) {
    const auto index = readIndex(root_);
    if (!index)
        return std::nullopt;
    const int at = findAsset(*index, localIdentifier);
    if (at < 0)
        return std::nullopt;
    const QJsonObject o = index->assets.at(at).toObject();
    // Tells an asset that was never edited, which gives none, from one whose adjustment has empty
    // fields.
    if (!o.contains(QLatin1String("adjustment")))
        return std::nullopt;
    const QJsonObject a = o.value(QLatin1String("adjustment")).toObject();
    return PhotoAdjustment{a.value(QLatin1String("format")).toString(), a.value(QLatin1String("version")).toString(),
                           QByteArray::fromBase64(a.value(QLatin1String("data")).toString().toLatin1())};
}

QString FolderPhotoLibrary::renderedPath(const QString& localIdentifier) {
    const auto index = readIndex(root_);
    if (!index)
        return {};
    const int at = findAsset(*index, localIdentifier);
    if (at < 0)
        return {};
    const QString rel = index->assets.at(at).toObject().value(QLatin1String("rendered")).toString();
    // Without a render the name is empty, which isInsideName refuses, so the result is empty too.
    // Whether the file still exists is not checked.
    return isInsideName(rel) ? root_ + QLatin1Char('/') + rel : QString();
}

bool FolderPhotoLibrary::addAsset(const PhotoAsset& asset, const std::vector<NewResource>& resources) {
    // Made first, so that adding to a library that does not exist yet works: the index then reads
    // as empty and has a folder to be written to.
    QDir().mkpath(root_);
    auto index = readIndex(root_);
    if (!index)
        return false;
    QJsonObject o = objectFrom(asset);
    QJsonArray res;
    // Counts every resource, also those without a file, so the number in a stored name is the
    // resource's place in the list.
    int n = 0;
    for (const auto& r : resources) {
        QJsonObject j;
        j.insert(QLatin1String("type"), static_cast<int>(r.type));
        j.insert(QLatin1String("name"), r.originalFilename);
        if (r.fileSize)
            j.insert(QLatin1String("fileSize"), static_cast<double>(*r.fileSize));
        // Without a source only the description is kept, and resources() later lists it with no
        // local path.
        if (!r.sourcePath.isEmpty()) {
            // With three assets in the index, a first resource "a.jpg" goes to
            // "originals/3/0_a.jpg".
            const QString stored = QStringLiteral("originals/") + QString::number(index->assets.size()) +
                                   QLatin1Char('/') + QString::number(n) + QLatin1Char('_') + r.originalFilename;
            if (!copyInto(r.sourcePath, root_ + QLatin1Char('/') + stored))
                return false;
            j.insert(QLatin1String("file"), stored);
        }
        res.append(j);
        ++n;
    }
    o.insert(QLatin1String("resources"), res);
    // An asset with a known identifier keeps its place, but its entry is replaced whole: keys that
    // are not in the new object, such as "adjustment" and "rendered", go with the old one.
    const int at = findAsset(*index, asset.localIdentifier);
    if (at >= 0)
        index->assets.replace(at, o);
    else
        index->assets.append(o);
    return writeIndex(root_, *index);
}

}  // namespace platform
