// A HEIF cleaned in place keeps every picture it had, byte for byte where
// they are decoded from: layouts made at run time from libheif's own files,
// judged by the pictures libheif decodes of them (the primary, its
// thumbnail, their auxiliary images) and by the metadata read before and
// after.

#include "MediaFixtures.h"

#include "features/photometadata/ImageMetadataStripper.h"
#include "features/photometadata/MediaMetadataReader.h"
#include "tests/common/HeifPictures.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <libheif/heif.h>

using namespace photometa;
using namespace phototest;
namespace layout = tw::test::heif_layout;

namespace {

QByteArray enc(const QString& s) { return QFile::encodeName(s); }

// What a viewer makes of a HEIF.
struct HeifView {
    bool opens = false;
    // The primary picture, then each thumbnail, then the auxiliary images
    // (alpha planes) of both.
    std::vector<QImage> pictures;
    QStringList metadata;  // the types of the primary's metadata blocks
};

// A picture as RGBA; an auxiliary image as the one plane it is coded in
// (its first, where libheif hands a derived one on as RGB).
QImage decoded(heif_image_handle* handle, bool plane) {
    heif_image* image = nullptr;
    QImage out;
    if (heif_decode_image(handle, &image, plane ? heif_colorspace_undefined : heif_colorspace_RGB,
                          plane ? heif_chroma_undefined : heif_chroma_interleaved_RGBA, nullptr)
            .code != heif_error_Ok)
        return out;
    const heif_channel channel = !plane ? heif_channel_interleaved
                                 : heif_image_has_channel(image, heif_channel_Y) ? heif_channel_Y
                                                                                 : heif_channel_R;
    int stride = 0;
    const uint8_t* data = heif_image_get_plane_readonly(image, channel, &stride);
    if (data)
        out = QImage(data, heif_image_get_width(image, channel), heif_image_get_height(image, channel), stride,
                     plane ? QImage::Format_Grayscale8 : QImage::Format_RGBA8888)
                  .copy();
    heif_image_release(image);
    return out;
}

void addAuxiliaries(heif_image_handle* handle, std::vector<QImage>& into) {
    const int count = heif_image_handle_get_number_of_auxiliary_images(handle, 0);
    std::vector<heif_item_id> ids(std::size_t(std::max(count, 0)));
    heif_image_handle_get_list_of_auxiliary_image_IDs(handle, 0, ids.data(), count);
    for (const heif_item_id id : ids) {
        heif_image_handle* aux = nullptr;
        if (heif_image_handle_get_auxiliary_image_handle(handle, id, &aux).code != heif_error_Ok)
            continue;
        into.push_back(decoded(aux, true));
        heif_image_handle_release(aux);
    }
}

HeifView viewOf(const QByteArray& file) {
    HeifView view;
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* primary = nullptr;
    if (heif_context_read_from_memory_without_copy(ctx, file.constData(), size_t(file.size()), nullptr).code ==
            heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &primary).code == heif_error_Ok) {
        view.opens = true;
        view.pictures.push_back(decoded(primary, false));
        std::vector<heif_image_handle*> thumbnails;
        const int count = heif_image_handle_get_number_of_thumbnails(primary);
        std::vector<heif_item_id> ids(std::size_t(std::max(count, 0)));
        heif_image_handle_get_list_of_thumbnail_IDs(primary, ids.data(), count);
        for (const heif_item_id id : ids) {
            heif_image_handle* thumbnail = nullptr;
            if (heif_image_handle_get_thumbnail(primary, id, &thumbnail).code != heif_error_Ok)
                continue;
            view.pictures.push_back(decoded(thumbnail, false));
            thumbnails.push_back(thumbnail);
        }
        addAuxiliaries(primary, view.pictures);
        for (heif_image_handle* thumbnail : thumbnails) {
            addAuxiliaries(thumbnail, view.pictures);
            heif_image_handle_release(thumbnail);
        }
        const int blocks = heif_image_handle_get_number_of_metadata_blocks(primary, nullptr);
        std::vector<heif_item_id> metadata(std::size_t(std::max(blocks, 0)));
        heif_image_handle_get_list_of_metadata_block_IDs(primary, nullptr, metadata.data(), blocks);
        for (const heif_item_id id : metadata)
            view.metadata << QString::fromLatin1(heif_image_handle_get_metadata_type(primary, id));
        heif_image_handle_release(primary);
    }
    heif_context_free(ctx);
    return view;
}

// The pictures a view holds, each decoded.
void expectEveryPictureDecoded(const HeifView& view) {
    ASSERT_TRUE(view.opens);
    ASSERT_EQ(view.pictures.size(), 4u);  // primary, thumbnail, an alpha plane of each
    for (const QImage& picture : view.pictures)
        EXPECT_FALSE(picture.isNull());
}

// The photo as it stands in a folder of its own, with a name that is not ASCII.
struct Photo {
    tw::test::FixtureTree tree;
    QString path;
    explicit Photo(const QByteArray& bytes) {
        path = tree.file(QStringLiteral("Urlaub été/IMG_0001.HEIC"), bytes);
    }
    QStringList folder() const {
        return QDir(tree.path(QStringLiteral("Urlaub été"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

// A photo refused with `reason` is the same file, byte for byte, alone in its folder.
void expectRefusedUntouched(const QByteArray& bytes, const QString& reason) {
    Photo photo(bytes);
    const StripStatus status = ImageMetadataStripper::stripImageMetadataInPlace(enc(photo.path));
    ASSERT_TRUE(status) << "cleaned";
    EXPECT_EQ(status->description(), reason);
    EXPECT_EQ(readFile(photo.path), bytes);
    EXPECT_EQ(photo.folder(), QStringList{QStringLiteral("IMG_0001.HEIC")});
    QByteArray copy;
    EXPECT_TRUE(ImageMetadataStripper::cleanImageBytes(bytes, QStringLiteral("heic"), &copy));
}

// A photo cleaned in place is the same pictures at the same size, with no
// metadata left to read and no trace of it in its bytes.
void expectCleanedKeepingEveryPicture(const QByteArray& bytes) {
    const HeifView before = viewOf(bytes);
    expectEveryPictureDecoded(before);
    ASSERT_EQ(before.metadata, (QStringList{QStringLiteral("Exif"), QStringLiteral("mime")}));
    ASSERT_TRUE(bytes.contains("Quelvo"));

    Photo photo(bytes);
    const StripStatus status = ImageMetadataStripper::stripImageMetadataInPlace(enc(photo.path));
    ASSERT_FALSE(status) << status->description().toStdString();
    const QByteArray out = readFile(photo.path);
    EXPECT_EQ(out.size(), bytes.size());
    const HeifView after = viewOf(out);
    expectEveryPictureDecoded(after);
    ASSERT_EQ(after.pictures.size(), before.pictures.size());
    for (std::size_t i = 0; i < before.pictures.size(); ++i)
        EXPECT_EQ(after.pictures[i], before.pictures[i]) << "picture " << i;
    EXPECT_TRUE(after.metadata.isEmpty());
    const auto left = MediaMetadataReader::readImageBytes(out);
    EXPECT_FALSE(left && (left->coord || left->device));
    EXPECT_FALSE(out.contains("Quelvo"));
    EXPECT_EQ(photo.folder(), QStringList{QStringLiteral("IMG_0001.HEIC")});
}

// A photo large enough that its coded pictures hold hundreds of bytes.
QByteArray photoWithMetadata() { return tw::test::heifWithMetadata(320, 240); }

}  // namespace

// The layout libheif writes, and the same items placed and named as other
// writers do: cleaned, every picture as it was.
TEST(HeifInPlace, HonestLayoutsLoseTheirMetadataAndKeepEveryPicture) {
    const QByteArray heif = photoWithMetadata();
    if (heif.isEmpty())
        GTEST_SKIP() << "the installed libheif cannot encode";
    using layout::Relayout;
    struct Case {
        const char* what;
        Relayout how;
    };
    const std::vector<Case> cases{
        {"locations of version 0, places as offsets", {0, 4, 4, 0}},
        {"locations of version 0, places as 8-byte bases", {0, 0, 4, 8}},
        {"locations of version 2, 8-byte fields with a base", {2, 8, 8, 8}},
        {"metadata in 'idat'", {1, 4, 4, 0, true}},
        {"metadata in two extents each", {1, 4, 4, 4, false, true}},
        {"metadata in two extents each in 'idat'", {1, 4, 4, 0, true, true}},
        {"a second Exif item on the same bytes", {1, 4, 4, 0, false, false, true}},
        {"the metadata's locations again in a second table", {1, 4, 4, 0, false, false, false, true}},
        {"'mdat' first, 64-bit sizes", {1, 4, 4, 0, false, false, false, false, true, true}},
    };
    {
        SCOPED_TRACE("as libheif writes it");
        expectCleanedKeepingEveryPicture(heif);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray file = layout::relaid(heif, c.how);
        ASSERT_FALSE(file.isEmpty());
        expectCleanedKeepingEveryPicture(file);
    }
}

// The Exif or XMP item names bytes that something kept owns too: the
// primary's coded data, the thumbnail's, an alpha plane's, the 'hvcC'
// property inside 'meta', the file's head. Zeroing them would change a
// picture or the file's structure, so the photo is refused and stays as it
// was.
TEST(HeifInPlace, MetadataNamingBytesSomethingKeptOwnsIsRefusedAndTheFileStays) {
    const QByteArray heif = photoWithMetadata();
    if (heif.isEmpty())
        GTEST_SKIP() << "the installed libheif cannot encode";
    const quint32 exif = layout::itemOfType(heif, "Exif"), xmp = layout::itemOfType(heif, "mime");
    const layout::Location primary = layout::locationOf(heif, layout::primaryItem(heif));
    const std::vector<quint32> thumbnail = layout::thumbnailItems(heif);
    ASSERT_FALSE(thumbnail.empty());
    const layout::Location tile = layout::locationOf(heif, thumbnail.front());
    const layout::Location alpha = layout::locationOf(heif, layout::auxiliaryOf(heif, layout::primaryItem(heif)));
    const layout::Box iprp = layout::inMeta(heif, "iprp");
    const layout::Box ipco = layout::child(heif, iprp.begin, iprp.end, "ipco");  // 'hvcC' first
    ASSERT_TRUE(exif && xmp && primary.length > 400 && tile.length > 40 && alpha.length > 8 && ipco.found());
    ASSERT_EQ(heif.mid(ipco.begin + 4, 4), "hvcC");
    const QString shared = QStringLiteral("Its metadata shares bytes with what the picture keeps, so it cannot be removed safely.");
    struct Case {
        const char* what;
        QByteArray file;
    };
    const std::vector<Case> cases{
        {"Exif inside the primary's data", layout::withLocation(heif, exif, primary.at + 100, std::min(600u, primary.length - 120))},
        {"Exif inside the thumbnail's data", layout::withLocation(heif, exif, tile.at + 10, tile.length - 20)},
        {"XMP inside an alpha plane's data", layout::withLocation(heif, xmp, alpha.at + 2, alpha.length - 4)},
        {"Exif over 'hvcC' inside 'meta'", layout::withLocation(heif, exif, quint32(ipco.begin + 8), 100)},
        {"Exif at the file's head", layout::withLocation(heif, exif, 0, 600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.file.isEmpty());
        ASSERT_TRUE(viewOf(c.file).opens);
        expectRefusedUntouched(c.file, shared);
    }
}

// The primary's, the thumbnail's and an alpha plane's coded data sit in a
// box inside 'meta' after its item tables, named by their place in the
// file, a layout the format allows. The tables grow shorter, and that box
// stays where the offsets say.
TEST(HeifInPlace, PictureDataInsideMetaAfterItsTablesKeepsItsPlace) {
    const QByteArray heif = photoWithMetadata();
    if (heif.isEmpty())
        GTEST_SKIP() << "the installed libheif cannot encode";
    std::vector<quint32> inMeta{layout::primaryItem(heif), layout::auxiliaryOf(heif, layout::primaryItem(heif))};
    for (const quint32 tile : layout::thumbnailItems(heif))
        inMeta.push_back(tile);
    const QByteArray moved = layout::withDataInMeta(heif, inMeta);
    ASSERT_FALSE(moved.isEmpty());
    expectCleanedKeepingEveryPicture(moved);
}

// A file the cleaner cannot read whole is refused with why: two top-level
// 'meta' boxes (the first with the metadata and the second a copy without
// it, which libheif reads, or the other way round), or two item lists in
// one (the Exif and XMP in the second, which libheif does not read).
TEST(HeifInPlace, AFileNotReadWholeIsRefusedWithItsReason) {
    const QByteArray heif = photoWithMetadata();
    const QByteArray without = tw::test::heifWithMetadata(320, 240, false);
    if (heif.isEmpty() || without.isEmpty())
        GTEST_SKIP() << "the installed libheif cannot encode";
    const QByteArray metadataFirst = layout::withTwoMetas(heif, without, false);
    const QByteArray metadataLast = layout::withTwoMetas(heif, without, true);
    ASSERT_FALSE(metadataFirst.isEmpty());
    ASSERT_TRUE(viewOf(metadataFirst).metadata.isEmpty());  // what libheif reads is the copy without it
    ASSERT_TRUE(metadataFirst.contains("Quelvo"));
    const QString two = QStringLiteral("This file holds two tables of its items, so its metadata cannot be removed safely.");
    {
        SCOPED_TRACE("metadata in the first 'meta'");
        expectRefusedUntouched(metadataFirst, two);
    }
    {
        SCOPED_TRACE("metadata in the second 'meta'");
        expectRefusedUntouched(metadataLast, two);
    }
    {
        // libheif reads the first list, which has none of it.
        SCOPED_TRACE("metadata in a second item list");
        const QByteArray twoLists = layout::withSecondItemList(heif);
        ASSERT_FALSE(twoLists.isEmpty());
        const HeifView view = viewOf(twoLists);
        ASSERT_TRUE(view.opens);
        ASSERT_TRUE(view.metadata.isEmpty());
        expectRefusedUntouched(twoLists, two);
    }
}

namespace {

QByteArray be32(quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}
QByteArray box(const char* type, const QByteArray& payload) { return be32(quint32(payload.size() + 8)) + type + payload; }
QByteArray fullBox(const char* type, const QByteArray& payload) { return box(type, QByteArray(4, '\0') + payload); }

// An image sequence's track after the photo: ten samples of 40 bytes in an
// 'mdat' of their own, named by a track's chunk table, and the film's user
// data naming where it was made.
struct Sequence {
    QByteArray file;
    quint32 samplesAt = 0;
    static constexpr int kSamples = 10, kSampleSize = 40;
};
Sequence withSequence(const QByteArray& photo) {
    Sequence s;
    QByteArray samples;
    for (int i = 0; i < Sequence::kSamples; ++i)
        samples += QByteArray(Sequence::kSampleSize, char('a' + i));
    s.samplesAt = quint32(photo.size() + 8);
    QByteArray sizes = be32(0) + be32(Sequence::kSamples), offsets = be32(Sequence::kSamples);
    for (int i = 0; i < Sequence::kSamples; ++i) {
        sizes += be32(Sequence::kSampleSize);
        offsets += be32(s.samplesAt + quint32(i * Sequence::kSampleSize));
    }
    const QByteArray stbl = box("stbl", fullBox("stsc", be32(1) + be32(1) + be32(1) + be32(1)) + fullBox("stsz", sizes) +
                                            fullBox("stco", offsets));
    const QByteArray trak = box("trak", box("mdia", box("minf", stbl)));
    const QByteArray udta = box("udta", box("\xA9xyz", QByteArray("\0\x13\0\0+48.8500+002.3500/", 22)));
    s.file = photo + box("mdat", samples) + box("moov", udta + trak);
    return s;
}

}  // namespace

// Metadata outside the items: XMP with a place in a top-level 'uuid' box,
// a camera maker's tags in Canon's 'uuid' of CMT boxes, and a sequence's
// user data in 'moov'. They leave with the items' metadata, every picture
// and every sample of the track as it was.
TEST(HeifInPlace, MetadataBoxesOutsideTheItemsGoAndTrackSamplesStay) {
    const QByteArray heif = photoWithMetadata();
    if (heif.isEmpty())
        GTEST_SKIP() << "the installed libheif cannot encode";
    const QByteArray xmp = QByteArray::fromHex("be7acfcb97a942e89c71999491e3afac") +
                           "<x:xmpmeta xmlns:x='adobe:ns:meta/'><exif:GPSLatitude>48,51.0N</exif:GPSLatitude></x:xmpmeta>";
    const QByteArray canon = QByteArray::fromHex("85c0b687820f11e08111f4ce462b6a48") +
                             box("CMT1", QByteArray("II*\0\x08\0\0\0", 8) + "Canon EOS of Ada") +
                             box("CMT3", "serial 0042 of Ada");
    const Sequence sequence = withSequence(heif + box("uuid", xmp) + box("uuid", canon));
    ASSERT_TRUE(viewOf(sequence.file).opens);
    expectCleanedKeepingEveryPicture(sequence.file);
    Photo photo(sequence.file);
    ASSERT_FALSE(ImageMetadataStripper::stripImageMetadataInPlace(enc(photo.path)));
    const QByteArray out = readFile(photo.path);
    for (const char* trace : {"48,51", "Ada", "+48.85", "serial"})
        EXPECT_FALSE(out.contains(trace)) << trace;
    EXPECT_EQ(out.mid(sequence.samplesAt, Sequence::kSamples * Sequence::kSampleSize),
              sequence.file.mid(sequence.samplesAt, Sequence::kSamples * Sequence::kSampleSize));
}

// An Exif item whose extent lies over a track's samples: zeroing it would
// change frames of the sequence, so the file is refused and stays as it was.
TEST(HeifInPlace, ExifOverATracksSamplesIsRefusedAndTheFileStays) {
    const QByteArray heif = photoWithMetadata();
    if (heif.isEmpty())
        GTEST_SKIP() << "the installed libheif cannot encode";
    const Sequence sequence = withSequence(heif);
    const QByteArray over = layout::withLocation(sequence.file, layout::itemOfType(sequence.file, "Exif"),
                                                 sequence.samplesAt + 30, 7 * Sequence::kSampleSize);
    ASSERT_FALSE(over.isEmpty());
    ASSERT_TRUE(viewOf(over).opens);
    expectRefusedUntouched(over,
                           QStringLiteral("Its metadata shares bytes with what the picture keeps, so it cannot be removed safely."));
}
