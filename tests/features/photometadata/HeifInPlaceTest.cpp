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
