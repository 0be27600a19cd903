/*
 * Checks how metadata is read from and stripped in a photo library kept as a folder, built anew
 * for each test in a temporary tree. Tests add assets with their source files, call the stripper
 * or the reader by asset identifier, then inspect both the library's records and the files it
 * produced. Edits of a plain photo or video keep the asset and attach an adjustment with a
 * rendered file, while a live photo is replaced by a new asset. The home folder and the stripper's
 * working folder are shared settings that the fixture redirects for the length of a test.
 */
#include "MediaFixtures.h"

#include "features/photometadata/ImageMetadataStripper.h"
#include "features/photometadata/MediaMetadataReader.h"
#include "platform/PhotoLibrary.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <sys/stat.h>

using namespace photometa;
using namespace phototest;
using platform::FolderPhotoLibrary;
using platform::PhotoAsset;
using platform::PhotoMediaType;
using T = platform::PhotoResourceType;

namespace {

// A status that holds a value is a failure. Success becomes an empty string, so comparing with
// QString() prints the stripper's own words when a test fails.
QString failure(const StripStatus& s) { return s ? s->description() : QString(); }

struct Library {
    // The order of these members matters: the tree has to exist before the roots can point into
    // it, and the roots have to be redirected before defaultRoot() is asked, or the library would
    // be placed elsewhere.
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots{tree.path(QStringLiteral("home"))};
    FolderPhotoLibrary lib{FolderPhotoLibrary::defaultRoot()};

    Library() {
        tree.folder(QStringLiteral("home"));
        ImageMetadataStripper::setWorkingFolder(tree.path(QStringLiteral("home/work")));
    }
    // The working folder is static in the stripper, so it is cleared here; otherwise it would go
    // on naming a folder of this test's tree.
    ~Library() { ImageMetadataStripper::setWorkingFolder({}); }

    // Adds an asset and returns its identifier, also when adding fails, since EXPECT_TRUE only
    // records the failure.
    QString add(const QString& id, PhotoMediaType type, const std::vector<FolderPhotoLibrary::NewResource>& res,
                bool live = false, bool canEdit = true) {
        PhotoAsset a;
        a.localIdentifier = id;
        a.mediaType = type;
        a.isLivePhoto = live;
        a.canEditContent = canEdit;
        // Each asset added here starts with a date and a location, so a test can tell that
        // stripping removed them or that a failed call left them alone.
        a.creationDate = QDateTime(QDate(2023, 7, 14), QTime(18, 5), QTimeZone::utc());
        a.location = platform::GeoCoordinate{48.85, 2.29};
        EXPECT_TRUE(lib.addAsset(a, res));
        return id;
    }
    // Source files go to "src", beside "home", and so never lie inside the library folder itself.
    QString file(const QString& name, const QByteArray& bytes) { return tree.file(QStringLiteral("src/") + name, bytes); }
};

}  // namespace

TEST(PhotosLibrary, LivesUnderThePicturesFolder) {
    Library l;
    EXPECT_EQ(l.lib.root(), l.tree.path(QStringLiteral("home/Pictures/Photos Library.photoslibrary")));
    // Access is denied as long as nothing has been stored. Adding one asset, even without
    // resources, is enough to change the answer.
    EXPECT_EQ(l.lib.requestReadWriteAuthorization(), platform::PhotoAuthorization::denied);
    l.add(QStringLiteral("A/L0/001"), PhotoMediaType::image, {});
    EXPECT_EQ(l.lib.requestReadWriteAuthorization(), platform::PhotoAuthorization::authorized);
}

TEST(PhotosLibrary, PhotoEditIsCleanedAndLosesItsLocation) {
    Library l;
    ImageMeta meta;
    // A value other than the default 1, so that its survival can be told from a missing entry.
    meta.orientation = 6;
    const QString id = l.add(QStringLiteral("P/L0/001"), PhotoMediaType::image,
                             {{T::photo, QStringLiteral("IMG_1.JPG"), l.file("p.jpg", jpegWithMetadata(meta)), {}}});
    // Reading first proves that there is something to remove; without it the empty result below
    // would mean little.
    const auto before = MediaMetadataReader::readPhotosAsset(l.lib, id, true, false);
    EXPECT_EQ(before.device, QStringLiteral("Quelvo Tarn One"));
    EXPECT_TRUE(before.coord);
    EXPECT_GT(before.sizeBytes.value_or(0), 0);

    ASSERT_EQ(failure(ImageMetadataStripper::stripMetadataInPhotosPhoto(l.lib, id)), QString());
    // The location is kept in two places, in the library's record and in the image file. Both have
    // to lose it, and each is checked on its own.
    EXPECT_FALSE(l.lib.fetchAsset(id)->location);
    const auto adj = l.lib.adjustment(id);
    ASSERT_TRUE(adj);
    EXPECT_EQ(adj->formatIdentifier, QStringLiteral("com.quelvo.tarnwick.stripmeta"));
    EXPECT_EQ(adj->formatVersion, QStringLiteral("1.0"));
    // The edit is recognised by its format identifier and version alone; it stores no data of its
    // own.
    EXPECT_TRUE(adj->data.isEmpty());
    const QByteArray rendered = readFile(l.lib.renderedPath(id));
    const auto cleaned = MediaMetadataReader::readImageBytes(rendered);
    ASSERT_TRUE(cleaned);
    // Equality with a default Result means that no field kept a value.
    EXPECT_EQ(*cleaned, MediaMetadataReader::Result{});
    // Orientation is not metadata to strip: the value 6 tells a viewer to turn the picture by 90
    // degrees, so without it the photo would appear on its side.
    EXPECT_EQ(MediaMetadataReader::imageProperties(rendered)->value(QStringLiteral("Orientation")).toInt(), 6);
}

TEST(PhotosLibrary, VideoEditKeepsSamplesAndMarksTheAdjustment) {
    Library l;
    const QString id = l.add(QStringLiteral("V/L0/001"), PhotoMediaType::video,
                             {{T::video, QStringLiteral("IMG_2.MOV"), l.file("v.mov", movie({})), {}}});
    ASSERT_EQ(failure(ImageMetadataStripper::stripMetadataInPhotosVideo(l.lib, id)), QString());
    // Videos have their own identifier, with ".video" at the end, so their edits can be told from
    // those of photos.
    EXPECT_EQ(l.lib.adjustment(id)->formatIdentifier, QStringLiteral("com.quelvo.tarnwick.stripmeta.video"));
    EXPECT_FALSE(l.lib.fetchAsset(id)->location);
    // Reads the rendered movie itself, because the check above covers only the library's record.
    EXPECT_FALSE(MediaMetadataReader::readVideoFile(QFile::encodeName(l.lib.renderedPath(id))).coord);
}

// Wrong kinds, unknown identifiers, assets that cannot be edited, live photos
// without a paired video: each fails with its own words and commits nothing.
TEST(PhotosLibrary, FailuresLeaveTheLibraryUnchanged) {
    Library l;
    const QString photo = l.add(QStringLiteral("P/L0/001"), PhotoMediaType::image,
                                {{T::photo, QStringLiteral("a.jpg"), l.file("a.jpg", jpegWithMetadata({})), {}}});
    const QString video = l.add(QStringLiteral("V/L0/001"), PhotoMediaType::video,
                                {{T::video, QStringLiteral("b.mov"), l.file("b.mov", movie({})), {}}});
    // The last argument forbids editing; the movie itself is a normal one.
    const QString locked = l.add(QStringLiteral("L/L0/001"), PhotoMediaType::video,
                                 {{T::video, QStringLiteral("c.mov"), l.file("c.mov", movie({})), {}}}, false, false);
    // Marked as a live photo but given only the still image, so there is no paired video to work
    // on.
    const QString halfLive = l.add(QStringLiteral("H/L0/001"), PhotoMediaType::image,
                                   {{T::photo, QStringLiteral("d.jpg"), l.file("d.jpg", jpegWithMetadata({})), {}}}, true);
    // The content is not a movie, so the failure comes from the file and not from the library.
    const QString empty = l.add(QStringLiteral("E/L0/001"), PhotoMediaType::video,
                                {{T::video, QStringLiteral("e.mov"), l.file("e.mov", "broken"), {}}});

    // The video call words a missing asset differently from the two photo calls that follow.
    EXPECT_EQ(failure(ImageMetadataStripper::stripMetadataInPhotosVideo(l.lib, QStringLiteral("nope"))),
              QStringLiteral("Cannot load Photos asset"));
    EXPECT_EQ(failure(ImageMetadataStripper::stripMetadataInPhotosPhoto(l.lib, QStringLiteral("nope"))),
              QStringLiteral("Cannot find Photos asset."));
    EXPECT_EQ(failure(ImageMetadataStripper::stripMetadataInPhotosLivePhotoCreateNew(l.lib, QStringLiteral("nope"), true)),
              QStringLiteral("Cannot find Photos asset."));
    EXPECT_EQ(failure(ImageMetadataStripper::stripMetadataInPhotosPhoto(l.lib, video)),
              QStringLiteral("Unsupported Photos asset."));
    EXPECT_EQ(failure(ImageMetadataStripper::stripMetadataInPhotosLivePhotoCreateNew(l.lib, photo, true)),
              QStringLiteral("Unsupported Photos asset."));
    // A locked asset and a live photo without its video report the same text, though the causes
    // differ.
    EXPECT_EQ(failure(ImageMetadataStripper::stripMetadataInPhotosVideo(l.lib, locked)),
              QStringLiteral("Failed to apply changes to Photos Library"));
    EXPECT_EQ(failure(ImageMetadataStripper::stripMetadataInPhotosPhoto(l.lib, halfLive)),
              QStringLiteral("Failed to apply changes to Photos Library"));
    // Only the failure is required here, not its wording.
    EXPECT_TRUE(ImageMetadataStripper::stripMetadataInPhotosVideo(l.lib, empty));
    // A successful edit leaves an adjustment and takes the location away, so the absence of the
    // one and the presence of the other show that nothing was committed.
    for (const QString& id : {photo, video, locked, halfLive, empty}) {
        EXPECT_FALSE(l.lib.adjustment(id)) << id.toStdString();
        EXPECT_TRUE(l.lib.fetchAsset(id)->location) << id.toStdString();
    }
    // The count covers the live photo path, which adds an asset and deletes one: neither half may
    // have happened.
    EXPECT_EQ(l.lib.fetchAllAssetsByCreationDate().size(), 5u);
}

TEST(PhotosLibrary, LivePhotoIsAddedAnewAndTheOldOneDeleted) {
    Library l;
    const QString id = l.add(QStringLiteral("LIVE/L0/001"), PhotoMediaType::image,
                             {{T::photo, QStringLiteral("IMG_3.HEIC"), l.file("l.heic", heicWithMetadata(1, true)), {}},
                              {T::pairedVideo, QStringLiteral("IMG_3.MOV"), l.file("l.mov", movie({})), {}}},
                             true);
    // Called through the ordinary photo entry point, which has to notice the live photo and take
    // the path that creates a new asset.
    ASSERT_EQ(failure(ImageMetadataStripper::stripMetadataInPhotosPhoto(l.lib, id)), QString());
    // The old identifier is no longer valid afterwards. The new asset can be found here only by
    // listing the library, so callers must not keep using the old one.
    EXPECT_FALSE(l.lib.fetchAsset(id));
    const auto all = l.lib.fetchAllAssetsByCreationDate();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].isLivePhoto);
    EXPECT_FALSE(all[0].location);
    // Unlike an edit, the replacement does not carry over the creation date that add() had set.
    EXPECT_FALSE(all[0].creationDate);
    const auto res = l.lib.resources(all[0].localIdentifier);
    // The still image comes first and the paired video second, both under their original file
    // names.
    ASSERT_EQ(res.size(), 2u);
    EXPECT_EQ(res[0].originalFilename, QStringLiteral("IMG_3.HEIC"));
    EXPECT_EQ(res[1].originalFilename, QStringLiteral("IMG_3.MOV"));
    // Each half carries its own metadata, so both files are read back.
    EXPECT_FALSE(MediaMetadataReader::readImageFile(QFile::encodeName(res[0].localPath))->coord);
    EXPECT_FALSE(MediaMetadataReader::readVideoFile(QFile::encodeName(res[1].localPath)).coord);
    // The working folder is private and holds nothing afterwards.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(l.tree.path(QStringLiteral("home/work"))).constData(), &st), 0);
    // The mask leaves the permission bits; 0700 gives access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Hidden entries are counted too, so a leftover temporary file with a leading dot would be
    // noticed.
    EXPECT_TRUE(QDir(l.tree.path(QStringLiteral("home/work"))).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

TEST(PhotosLibrary, VideoAssetTakesTheDateOfItsFileOnlyWhenItHasNone) {
    Library l;
    // Built by hand because add() would set a creation date, and this asset must not have one.
    PhotoAsset a;
    a.localIdentifier = QStringLiteral("N/L0/001");
    a.mediaType = PhotoMediaType::video;
    a.location = platform::GeoCoordinate{1, 2};
    ASSERT_TRUE(l.lib.addAsset(a, {{T::video, QStringLiteral("n.mov"), l.file("n.mov", movie({})), {}}}));
    const auto r = MediaMetadataReader::readPhotosAsset(l.lib, a.localIdentifier, false, false);
    // The asset has no date, so this one can only come from the movie file. The location is the
    // asset's own.
    EXPECT_TRUE(r.date);
    EXPECT_EQ(r.coord, (platform::GeoCoordinate{1, 2}));
    // The file is on disk, but the first flag is false and so no size is reported; the photo test
    // above passes true and gets one.
    EXPECT_FALSE(r.sizeBytes);

    // A resource only in the cloud, without a size, gives no size offline.
    PhotoAsset c;
    c.localIdentifier = QStringLiteral("C/L0/001");
    c.mediaType = PhotoMediaType::image;
    // An empty path stands for a resource whose bytes are not on this machine.
    ASSERT_TRUE(l.lib.addAsset(c, {{T::photo, QStringLiteral("c.jpg"), QString(), {}}}));
    EXPECT_FALSE(MediaMetadataReader::readPhotosAsset(l.lib, c.localIdentifier, true, false).sizeBytes);
    // An unknown identifier gives an empty result and no error, so a caller cannot tell it from an
    // asset without metadata.
    EXPECT_EQ(MediaMetadataReader::readPhotosAsset(l.lib, QStringLiteral("gone"), true, false), MediaMetadataReader::Result{});
}

TEST(PhotosLibrary, AnIndexWrittenByHandIsReadWithoutFault) {
    Library l;
    // The library object already exists when this index is written, so it has to be read on demand
    // and not once at construction.
    l.tree.file(QStringLiteral("home/Pictures/Photos Library.photoslibrary/assets.json"),
                R"({"assets":[{"id":"X","mediaType":1,"resources":[
                     {"type":1,"name":"a.jpg","fileSize":1e300},{"type":1,"name":"b.jpg","fileSize":2048},
                     {"type":1,"name":"c.jpg","file":"../../outside.jpg"}]}]})");
    l.tree.file(QStringLiteral("home/Pictures/outside.jpg"), "x");
    const auto res = l.lib.resources(QStringLiteral("X"));
    // A bad value blanks only its own field: all three entries stay, in their order.
    ASSERT_EQ(res.size(), 3u);
    // 1e300 is far above the largest 64-bit integer, about 9.2e18, and converting such a double is
    // undefined in C++, so the size has to be dropped before any conversion. The 2048 of the next
    // entry passes through.
    EXPECT_FALSE(res[0].fileSize) << "beyond any count of bytes";
    EXPECT_EQ(res[1].fileSize, 2048);
    // The path climbs out of the library with "..", so the resource is listed without a local
    // file.
    EXPECT_TRUE(res[2].localPath.isEmpty()) << "never outside the library";
}
