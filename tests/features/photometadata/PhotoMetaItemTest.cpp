/*
 * Checks the item record that a scan produces and the functions around it: its metadata flags and
 * display texts, how it is built from an image file, a video file or a library asset, how details
 * read later are merged in, which list nodes admit it, and equality with hashing. Items come from
 * the factories under test or from a small helper, and nothing here needs an event loop.
 */
#include "features/photometadata/PhotoMetaItem.h"
#include "platform/PhotoLibrary.h"
#include "tests/common/TestSupport.h"
#include "ui/Helpers.h"

using namespace photometa;

namespace {

// The id doubles as name and file reference. The location flag is set by default while
// locationText stays empty, so the texts can be tested apart from the flags.
PhotoMetaItem item(const QString& id, MetadataFlags flags = {MetadataFlags::location}, bool video = false) {
    PhotoMetaItem i;
    i.id = id;
    i.ref = PhotoMetaRef::file(id.toUtf8());
    i.name = id;
    i.isVideo = video;
    i.flags = flags;
    return i;
}

}  // namespace

TEST(PhotoMetaItem, FlagsAndTexts) {
    EXPECT_EQ(MetadataFlags({}).rawValue(), 0);
    // Two separate bits, 1 and 16, combined.
    EXPECT_EQ((MetadataFlags{MetadataFlags::location, MetadataFlags::author}).rawValue(), 17);

    MediaMetadataReader::Result r;
    // A device made up of blanks counts as absent, so only the software flag is expected below.
    r.device = QStringLiteral("   ");
    r.software = QStringLiteral("Darkroom");
    const auto image = PhotoMetaItem::fromImageFile("/bilder/ä.jpg", r, 4096);
    EXPECT_EQ(image.flags, MetadataFlags{MetadataFlags::software});
    EXPECT_EQ(image.name, QStringLiteral("ä.jpg"));
    EXPECT_EQ(image.dirPath, QStringLiteral("/bilder"));
    EXPECT_FALSE(PhotoMetaItem::fromImageFile("/a.jpg", {}, {}).flags.rawValue());

    MediaMetadataReader::Result v;
    v.device = QStringLiteral("Quelvo");
    v.author = QStringLiteral("Ada");
    v.date = QDateTime::currentDateTimeUtc();
    const auto video = PhotoMetaItem::fromVideoFile("/v.mov", v, {});
    // The reading has a device, an author and a date, but for a video file only the date reaches
    // the item.
    EXPECT_EQ(video.flags, MetadataFlags{MetadataFlags::dateTaken});
    EXPECT_FALSE(video.deviceText);

    PhotoMetaItem t = item(QStringLiteral("x"));
    EXPECT_EQ(t.locationDeviceSummary(), QStringLiteral("\u2014"));
    t.locationText = QStringLiteral("  Location  ");
    EXPECT_EQ(t.locationDeviceSummary(), QStringLiteral("Location"));
    t.deviceText = QStringLiteral("Tarn");
    EXPECT_EQ(t.locationDeviceSummary(), QStringLiteral("Location \u00B7 Tarn"));
    t.deviceText = QStringLiteral(" ");
    EXPECT_EQ(t.deviceDisplayText(), QStringLiteral("\u2014"));
}

TEST(PhotoMetaItem, AssetsAtScanTime) {
    platform::PhotoAsset a;
    a.localIdentifier = QStringLiteral("A");
    EXPECT_TRUE(PhotoMetaItem::fromAsset(a, QStringLiteral("n")).flags.isEmpty());
    // Latitude and longitude 0 are a real place: what counts is that a location is present, not
    // its value.
    a.location = platform::GeoCoordinate{0, 0};
    const auto i = PhotoMetaItem::fromAsset(a, QStringLiteral("n"));
    EXPECT_EQ(i.flags, MetadataFlags{MetadataFlags::location});
    EXPECT_EQ(i.locationText, QStringLiteral("Location"));

    tw::test::FixtureTree tree;
    platform::FolderPhotoLibrary lib(tree.path(QStringLiteral("lib")));
    platform::PhotoAsset v;
    v.localIdentifier = QStringLiteral("V");
    v.mediaType = platform::PhotoMediaType::video;
    // The library holds no such asset, so no file name can be found and the name falls back to the
    // kind, followed by the creation date if there is one.
    EXPECT_EQ(assetDisplayName(lib, v), QStringLiteral("Video"));
    platform::PhotoAsset s;
    s.localIdentifier = QStringLiteral("S");
    s.mediaType = platform::PhotoMediaType::image;
    s.creationDate = QDateTime(QDate(2023, 7, 14), QTime(18, 5));
    // The expected text goes through the same formatter, so the check holds in any locale.
    EXPECT_EQ(assetDisplayName(lib, s), QStringLiteral("Photo ") + formatDateTime(s.creationDate));
}

TEST(PhotoMetaItem, FiltersExtrasAndEquality) {
    std::vector<PhotoMetaItem> items{item("a"), item("b", {MetadataFlags::device}, true)};
    // Holds a copy of the first item only, so the update of "b" finds it in one list and not in
    // the other, and must leave "a" alone.
    std::vector<PhotoMetaItem> visible{items[0]};
    AssetExtra extra;
    extra.device = QStringLiteral("Tarn");
    extra.sizeBytes = 10;
    applyAssetExtra(items, visible, QStringLiteral("b"), true, false, true, extra);
    EXPECT_EQ(items[1].deviceText, QStringLiteral("Tarn"));
    EXPECT_EQ(items[1].sizeBytes, 10);
    EXPECT_EQ(items[1].flags.rawValue(), MetadataFlags::device | MetadataFlags::author);
    EXPECT_EQ(visible[0], items[0]);
    applyAssetExtra(items, visible, QStringLiteral("a"), false, true, false, {});
    // New flags are added to those the item had: location stays and software joins it. The empty
    // extra leaves the size unset.
    EXPECT_EQ(items[0].flags.rawValue(), MetadataFlags::location | MetadataFlags::software);
    EXPECT_FALSE(items[0].sizeBytes);

    // The cleaned node goes by the set of ids passed in, not by the item's flags.
    EXPECT_FALSE(admits(PhotoMetaLeftNode::cleaned, items[0], {}));
    EXPECT_TRUE(admits(PhotoMetaLeftNode::cleaned, items[0], {QStringLiteral("a")}));
    EXPECT_TRUE(admits(PhotoMetaLeftNode::videos, items[1], {}));
    EXPECT_FALSE(admits(PhotoMetaLeftNode::withLocation, items[1], {}));

    PhotoMetaItem p = item("c"), q = item("c");
    q.locationCoord = platform::GeoCoordinate{0.0, 1};
    EXPECT_NE(p, q);
    // 0.0 and -0.0 compare equal but differ in their bits. Equal items must hash alike or lookups
    // in a QSet or QHash would miss them, so the hash can't be taken from the raw bits.
    p.locationCoord = platform::GeoCoordinate{-0.0, 1};
    EXPECT_EQ(p, q);
    EXPECT_EQ(qHash(p), qHash(q));
    // The same text as a file and as an asset must stay two different references.
    EXPECT_NE(PhotoMetaRef::file("x"), PhotoMetaRef::asset(QStringLiteral("x")));
}
