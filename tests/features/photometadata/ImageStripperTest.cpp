#include "MediaFixtures.h"

#include "features/photometadata/CleanedCopies.h"
#include "features/photometadata/ImageMetadataStripper.h"
#include "features/photometadata/MediaMetadataReader.h"
#include "features/photometadata/ReplaceInPlace.h"
#include "platform/BoundedImage.h"
#include "platform/ProcessMemory.h"
#include "tests/common/HeifPictures.h"
#include "tests/common/HostileImages.h"
#include "tests/common/LyingJpegs.h"
#include "tests/common/PreparedPictures.h"
#include "tests/common/RealPhotos.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <QBuffer>
#include <QColorSpace>
#include <QProcess>
#include <QtEndian>

#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <atomic>
#include <climits>
#include <cstdio>
#include <thread>
#include <unistd.h>

using namespace photometa;
using namespace phototest;

namespace {

QByteArray enc(const QString& s) { return QFile::encodeName(s); }

int orientationOf(const QByteArray& bytes) {
    const auto props = MediaMetadataReader::imageProperties(bytes);
    return props ? props->value(QStringLiteral("Orientation"), 1).toInt() : -1;
}

bool isHeic(const QByteArray& b) {
    return heif_check_filetype(reinterpret_cast<const uint8_t*>(b.constData()), static_cast<int>(b.size())) ==
           heif_filetype_yes_supported;
}

QStringList entries(const QString& dir) {
    QStringList list = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    std::sort(list.begin(), list.end());
    return list;
}

int frameCount(const QByteArray& bytes) {
    QBuffer b;
    b.setData(bytes);
    b.open(QIODevice::ReadOnly);
    QImageReader r(&b);
    return r.imageCount();
}

const MediaMetadataReader::Result kNothing{};

}  // namespace

// The cleaned copy carries the orientation and nothing else the reader looks
// for; no trace of the GPS, author, XMP or comment texts is left in its bytes.
TEST(ImageStripper, JpegCopyKeepsOnlyTheOrientation) {
    tw::test::FixtureTree tree;
    ImageMeta meta;
    meta.orientation = 6;
    meta.comment = "Ada's secret spot";
    const QString src = tree.file(QStringLiteral("Ferien Å/bild.jpg"), jpegWithMetadata(meta));
    const auto before = MediaMetadataReader::readImageFile(enc(src));
    ASSERT_TRUE(before);
    ASSERT_TRUE(before->coord && before->device && before->date && before->software && before->author);

    const QString dst = tree.path(QStringLiteral("Ferien Å/sauber.jpg"));
    ASSERT_FALSE(ImageMetadataStripper::stripImageMetadata(enc(src), enc(dst)));
    const QByteArray out = readFile(dst);
    EXPECT_EQ(orientationOf(out), 6);
    const auto after = MediaMetadataReader::readImageBytes(out);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, kNothing);
    for (const char* trace : {"Ada", "secret", "Quelvo", "Darkroom", "GPS", "xmp", "2023:07"})
        EXPECT_FALSE(out.contains(trace)) << trace;
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(out));
    EXPECT_EQ(decoded.size(), testPicture().size());
}

TEST(ImageStripper, ImageWithoutOrientationIsWrittenWithOrientationOne) {
    tw::test::FixtureTree tree;
    const QString src = tree.file(QStringLiteral("a.jpg"), jpegWithMetadata({}));
    const QString dst = tree.path(QStringLiteral("b.jpg"));
    ASSERT_FALSE(ImageMetadataStripper::stripImageMetadata(enc(src), enc(dst)));
    const auto props = MediaMetadataReader::imageProperties(readFile(dst));
    ASSERT_TRUE(props);
    EXPECT_EQ(props->value(QStringLiteral("Orientation")).toInt(), 1);
}

TEST(ImageStripper, PngTextChunksAreGone) {
    tw::test::FixtureTree tree;
    const QString src = tree.file(QStringLiteral("ü.png"), pngWithText("Comment", "GPS 48.85N by Ada"));
    ASSERT_TRUE(readFile(src).contains("Ada"));
    const QString dst = tree.path(QStringLiteral("clean.png"));
    ASSERT_FALSE(ImageMetadataStripper::stripImageMetadata(enc(src), enc(dst)));
    const QByteArray out = readFile(dst);
    EXPECT_FALSE(out.contains("Ada"));
    EXPECT_FALSE(out.contains("tEXt"));
    EXPECT_FALSE(out.contains("eXIf"));  // no Exif in a format without it
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(out, "PNG"));
    EXPECT_EQ(decoded.pixel(0, 0), testPicture().pixel(0, 0));
}

// Its frames are kept as they were coded, with their timing and its loop;
// its comment goes.
TEST(ImageStripper, AnimatedGifKeepsEveryFrameAndItsLoopButNoComment) {
    tw::test::FixtureTree tree;
    const QByteArray gif = animatedGif(3);
    const QString src = tree.file(QStringLiteral("anim.gif"), gif);
    ASSERT_EQ(frameCount(gif), 3);
    ASSERT_TRUE(gif.contains("Ada"));
    const QString dst = tree.path(QStringLiteral("anim-clean.gif"));
    ASSERT_FALSE(ImageMetadataStripper::stripImageMetadata(enc(src), enc(dst)));
    const QByteArray out = readFile(dst);
    EXPECT_EQ(frameCount(out), 3);
    EXPECT_TRUE(out.contains("NETSCAPE2.0"));
    EXPECT_FALSE(out.contains("Ada"));
    QBuffer a, b;
    a.setData(gif);
    b.setData(out);
    a.open(QIODevice::ReadOnly);
    b.open(QIODevice::ReadOnly);
    QImageReader was(&a), is(&b);
    EXPECT_EQ(is.loopCount(), was.loopCount());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(is.read(), was.read()) << i;
        EXPECT_EQ(is.nextImageDelay(), was.nextImageDelay()) << i;
    }
}

TEST(ImageStripper, HeicInPlaceWithUpperCaseExtensionStaysHeic) {
    tw::test::FixtureTree tree;
    const QString path = tree.file(QStringLiteral("Fotos ß/IMG_0001.HEIC"), heicWithMetadata(6, true));
    const auto before = MediaMetadataReader::readImageFile(enc(path));
    ASSERT_TRUE(before && before->coord);
    ASSERT_FALSE(ImageMetadataStripper::stripImageMetadataInPlace(enc(path)));
    EXPECT_EQ(entries(tree.path(QStringLiteral("Fotos ß"))), QStringList{QStringLiteral("IMG_0001.HEIC")});
    const QByteArray out = readFile(path);
    EXPECT_TRUE(isHeic(out));
    const auto after = MediaMetadataReader::readImageBytes(out);
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->coord);
    EXPECT_FALSE(after->device);
    EXPECT_FALSE(out.contains("Quelvo"));
}

// The rewrite works beside the file: a current folder where nothing can be
// created (here one that was removed) plays no part, and nothing is left over.
TEST(ImageStripper, InPlaceNeverUsesTheCurrentFolder) {
    tw::test::FixtureTree tree;
    const QByteArray original = jpegWithMetadata({});
    const QString path = tree.file(QStringLiteral("Bilder ä/strand.jpg"), original);
    const QString gone = tree.folder(QStringLiteral("weg ö"));
    char saved[PATH_MAX];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    struct Back {
        const char* to;
        ~Back() { (void)::chdir(to); }
    } back{saved};
    ASSERT_EQ(::chdir(enc(gone).constData()), 0);
    ASSERT_EQ(::rmdir(enc(gone).constData()), 0);

    const auto failure = ImageMetadataStripper::stripImageMetadataInPlace(enc(path));
    EXPECT_FALSE(failure) << (failure ? failure->description().toStdString() : std::string());
    EXPECT_EQ(entries(tree.path(QStringLiteral("Bilder ä"))), QStringList{QStringLiteral("strand.jpg")});
    EXPECT_EQ(entries(tree.root()), QStringList{QStringLiteral("Bilder ä")});
    EXPECT_NE(readFile(path), original);
}

// Errors, destination types and the in-place rules, case by case.
TEST(ImageStripper, ErrorsAndDestinationTypes) {
    tw::test::FixtureTree tree;
    const QString text = tree.file(QStringLiteral("notes.jpg"), "just some words, no picture");
    const QString empty = tree.file(QStringLiteral("empty.png"));
    const QString jpeg = tree.file(QStringLiteral("ok.jpg"), jpegWithMetadata({}));
    auto copy = [&](const QString& from, const QString& toName) {
        const auto s = ImageMetadataStripper::stripImageMetadata(enc(from), enc(tree.path(toName)));
        return s ? s->description() : QString();
    };
    EXPECT_EQ(copy(text, QStringLiteral("x.jpg")), QStringLiteral("Cannot read image."));
    EXPECT_EQ(copy(empty, QStringLiteral("y.jpg")), QStringLiteral("Cannot read image."));
    EXPECT_EQ(copy(jpeg, QStringLiteral("out.txt")), QStringLiteral("Cannot create image writer."));
    EXPECT_FALSE(tree.exists(QStringLiteral("out.txt")));
    // No extension, or one no type uses: JPEG.
    EXPECT_EQ(copy(jpeg, QStringLiteral("noext")), QString());
    EXPECT_TRUE(readFile(tree.path(QStringLiteral("noext"))).startsWith("\xFF\xD8"));
    EXPECT_EQ(copy(jpeg, QStringLiteral("odd.zzqx")), QString());
    EXPECT_TRUE(readFile(tree.path(QStringLiteral("odd.zzqx"))).startsWith("\xFF\xD8"));
    // A file already at the destination is replaced.
    const QString existing = tree.file(QStringLiteral("there.png"), "old content");
    EXPECT_EQ(copy(jpeg, QStringLiteral("there.png")), QString());
    EXPECT_TRUE(readFile(existing).startsWith("\x89PNG"));
}

// A JPEG whose header lies fails with why, and nothing is written.
TEST(ImageStripper, LyingJpegsFailWithTheirReason) {
    tw::test::FixtureTree tree;
    const QByteArray progressive = tw::test::smallJpeg(64);
    const QString huge = tree.file(QStringLiteral("riesig \u00e9t\u00e9.jpg"), tw::test::withFrameSize(progressive, 14000, 14000));
    const QString scans = tree.file(QStringLiteral("scans.jpg"), tw::test::withRepeatedFirstScan(progressive, 3000));
    auto copy = [&](const QString& from, const QString& toName) {
        const auto s = ImageMetadataStripper::stripImageMetadata(enc(from), enc(tree.path(toName)));
        return s ? s->description() : QString();
    };
    EXPECT_EQ(copy(huge, QStringLiteral("a.jpg")), QStringLiteral("Too large to decode safely."));
    EXPECT_EQ(copy(scans, QStringLiteral("b.jpg")), QStringLiteral("Too many scans to decode safely."));
    EXPECT_FALSE(tree.exists(QStringLiteral("a.jpg")));
    EXPECT_FALSE(tree.exists(QStringLiteral("b.jpg")));
}

// libheif decodes the picture the coded stream names, not the size its
// properties state: 76 kilobytes that say 64 by 64 over a stream of 8192
// by 4096, more than a decode may take, are refused before they are
// decoded, and nothing is written.
TEST(ImageStripper, AHeifWhoseStreamIsLargerThanItSaysFailsWithTheReason) {
    const QByteArray heif = tw::test::preparedPicture(tw::test::Prepared::heif8192By4096, TW_TEST_PICTURES);
    if (heif.isEmpty())
        GTEST_SKIP() << "the installed libheif cannot encode";
    tw::test::FixtureTree tree;
    const QString lying = tree.file(QStringLiteral("klein \u00e9t\u00e9.heic"), tw::test::withStatedSize(heif, 64, 64));
    const auto status = ImageMetadataStripper::stripImageMetadata(enc(lying), enc(tree.path(QStringLiteral("a.heic"))));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->description(), QStringLiteral("Too large to decode safely."));
    EXPECT_FALSE(tree.exists(QStringLiteral("a.heic")));
}

// A phone's HEIC is cleaned without decoding or encoding it: its Exif and
// XMP items go, their bytes with them, and what is left is the same file,
// byte for byte, outside its list of items: the picture, its turn and its
// thumbnail stand as they were.
TEST(ImageStripper, APhonesHeicLosesItsMetadataItemsAndKeepsItsPictures) {
    const QByteArray phone = tw::test::phoneHeic(640, 480);
    if (phone.isEmpty())
        GTEST_SKIP() << "the installed libheif cannot encode";
    ASSERT_TRUE(phone.contains("Quelvo"));
    QByteArray out;
    ASSERT_FALSE(ImageMetadataStripper::cleanImageBytes(phone, QStringLiteral("heic"), &out));
    EXPECT_FALSE(out.contains("Quelvo"));
    ASSERT_EQ(out.size(), phone.size());
    const qsizetype mdat = phone.indexOf("mdat");
    ASSERT_GT(mdat, 0);
    // The coded pictures are where they were; only the metadata's bytes differ.
    qsizetype differing = 0;
    for (qsizetype i = mdat; i < phone.size(); ++i)
        differing += phone[i] != out[i] ? 1 : 0;
    EXPECT_LT(differing, 1024);

    auto pictureOf = [](const QByteArray& file, int* thumbnails, int* metadata) {
        heif_context* ctx = heif_context_alloc();
        heif_image_handle* handle = nullptr;
        QImage picture;
        if (heif_context_read_from_memory_without_copy(ctx, file.constData(), size_t(file.size()), nullptr).code ==
                heif_error_Ok &&
            heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok) {
            *thumbnails = heif_image_handle_get_number_of_thumbnails(handle);
            *metadata = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
            heif_image* image = nullptr;
            if (heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code ==
                heif_error_Ok) {
                int stride = 0;
                const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
                picture = QImage(plane, heif_image_get_width(image, heif_channel_interleaved),
                                 heif_image_get_height(image, heif_channel_interleaved), stride, QImage::Format_RGB888)
                              .copy();
                heif_image_release(image);
            }
            heif_image_handle_release(handle);
        }
        heif_context_free(ctx);
        return picture;
    };
    int thumbnailsBefore = 0, metadataBefore = 0, thumbnailsAfter = 0, metadataAfter = 0;
    const QImage before = pictureOf(phone, &thumbnailsBefore, &metadataBefore);
    const QImage after = pictureOf(out, &thumbnailsAfter, &metadataAfter);
    ASSERT_FALSE(before.isNull());
    EXPECT_EQ(metadataBefore, 2);
    EXPECT_EQ(metadataAfter, 0);
    EXPECT_EQ(thumbnailsAfter, 1);
    EXPECT_EQ(after, before);
    EXPECT_EQ(after.size(), QSize(480, 640));  // turned a quarter, as it was shown
}

// A deep PNG or TIFF is cleaned at 8 bits a sample a row at a time, and a
// CMYK JPEG stays CMYK: each without its texts.
// Their coded pictures stay as they are: 16 bits a sample stay 16, inks
// stay inks, and every pixel is the same.
TEST(ImageStripper, DeepAndCmykPicturesAreCleanedAsTheirOwnKind) {
    const struct {
        const char* extension;
        QByteArray source;
    } cases[] = {
        {"png", tw::test::deepPng(300, 200)},
        {"tiff", tw::test::deepTiff(300, 200)},
        {"jpg", tw::test::cmykJpeg(300, 200)},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.source.isEmpty()) << c.extension;
        QByteArray out;
        const StripStatus status = ImageMetadataStripper::cleanImageBytes(c.source, QLatin1String(c.extension), &out);
        ASSERT_FALSE(status) << c.extension << ": " << status->description().toStdString();
        EXPECT_FALSE(out.contains("Quelvo")) << c.extension;
        const platform::ImageFacts facts = platform::imageFacts(out);
        ASSERT_EQ(facts.parts.size(), 1u) << c.extension;
        EXPECT_EQ(facts.parts.front().width, 300) << c.extension;
        EXPECT_EQ(facts.parts.front().height, 200) << c.extension;
        EXPECT_EQ(facts.parts.front().rows, c.source.startsWith("\xFF\xD8") ? false : true) << c.extension;  // 16 bits
        if (facts.format == platform::ImageFormat::jpeg)
            EXPECT_EQ(facts.jpeg.components, 4);
        QBuffer before, after;
        before.setData(c.source);
        after.setData(out);
        before.open(QIODevice::ReadOnly);
        after.open(QIODevice::ReadOnly);
        const QImage was = QImageReader(&before).read().convertToFormat(QImage::Format_RGB32);
        const QImage is = QImageReader(&after).read().convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(is.isNull()) << c.extension;
        EXPECT_EQ(is, was) << c.extension;
    }
}

namespace {

// The colour profile a file carries, as its format's own reader reads it:
// libjpeg for a JPEG (its APP2 markers joined), the ICCP chunk of a WebP,
// Qt's for the rest.
QByteArray profileOf(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xD8")) {
        jpeg_decompress_struct info{};
        jpeg_error_mgr error{};
        info.err = jpeg_std_error(&error);
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()), static_cast<unsigned long>(bytes.size()));
        jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&info, TRUE);
        JOCTET* profile = nullptr;
        unsigned int size = 0;
        QByteArray out;
        if (jpeg_read_icc_profile(&info, &profile, &size))
            out = QByteArray(reinterpret_cast<const char*>(profile), qsizetype(size));
        std::free(profile);
        jpeg_destroy_decompress(&info);
        return out;
    }
    if (bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WEBP") {
        for (qsizetype at = 12; at + 8 <= bytes.size();) {
            const qsizetype length = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
            if (bytes.mid(at, 4) == "ICCP")
                return bytes.mid(at + 8, length);
            at += 8 + length + (length & 1);
        }
        return {};
    }
    return QImage::fromData(bytes).colorSpace().iccProfile();
}

QByteArray systemProfile(const char* name) {
    QFile file(QStringLiteral("/usr/share/color/icc/ghostscript/") + QLatin1String(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A picture of light and grain in `format`, carrying the profile.
QByteArray profiledPicture(const char* format, const QByteArray& icc) {
    QImage picture = testPicture(600, 400);
    picture.setColorSpace(QColorSpace::fromIccProfile(icc));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    return writer.write(picture) ? out : QByteArray();
}

}  // namespace

// A cleaned photo keeps its colour profile byte for byte, in every format
// that carries one (a print workflow's CMYK profile spans three markers of
// a JPEG), while its location and camera go.
TEST(ImageStripper, EveryCleanedPhotoKeepsItsColourProfile) {
    const QByteArray cmyk = systemProfile("default_cmyk.icc"), adobe = systemProfile("a98.icc"),
                     srgb = systemProfile("srgb.icc");
    if (cmyk.isEmpty() || adobe.isEmpty() || srgb.isEmpty())
        GTEST_SKIP() << "no colour profiles here (libgs-common)";
    ASSERT_GT(cmyk.size(), 2 * 65519);
    tw::test::FixtureTree tree;
    const ImageMeta meta;
    QImage texts = testPicture(600, 400);
    texts.setColorSpace(QColorSpace::fromIccProfile(adobe));
    texts.setText(QStringLiteral("Author"), QStringLiteral("Ada at 48.85N"));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(QImageWriter(&buffer, "png").write(texts));
    }
    const struct {
        const char* name;
        QByteArray source;
        QByteArray profile;
    } cases[] = {
        {"Druck CMYK.jpg", withMetadata(tw::test::profiledJpeg(600, 400, JCS_CMYK, cmyk), meta), cmyk},
        {"Druck YCCK.jpg", withMetadata(tw::test::profiledJpeg(600, 400, JCS_YCCK, cmyk), meta), cmyk},
        {"Adobe RGB.jpg", withMetadata(tw::test::profiledJpeg(600, 400, JCS_YCbCr, adobe), meta), adobe},
        {"sRGB.jpg", withMetadata(tw::test::profiledJpeg(600, 400, JCS_YCbCr, srgb), meta), srgb},
        {"Adobe RGB.webp", withMetadata(profiledPicture("webp", adobe), meta), adobe},
        {"Adobe RGB.tiff", withMetadata(profiledPicture("tiff", adobe), meta), adobe},
        {"Adobe RGB.png", png, adobe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(profileOf(c.source), c.profile);
        const QString path = tree.file(QStringLiteral("Farben \u00e9/") + QString::fromUtf8(c.name), c.source);
        ASSERT_TRUE(c.source.contains("Quelvo") || c.source.contains("Ada"));
        const StripStatus status = ImageMetadataStripper::stripImageMetadataInPlace(enc(path));
        ASSERT_FALSE(status) << status->description().toStdString();
        const QByteArray out = readFile(path);
        EXPECT_EQ(profileOf(out), c.profile);
        const auto after = MediaMetadataReader::readImageBytes(out);
        ASSERT_TRUE(after);
        EXPECT_EQ(*after, kNothing);
        EXPECT_FALSE(out.contains("Quelvo"));
        EXPECT_FALSE(out.contains("Ada"));
        const QImage was = QImage::fromData(c.source).convertToFormat(QImage::Format_RGB32);
        const QImage is = QImage::fromData(out).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(is.size(), was.size());
        int worst = 0;
        for (int y = 0; y < is.height(); y += 7)
            for (int x = 0; x < is.width(); x += 7)
                worst = std::max(worst, std::abs(qGray(is.pixel(x, y)) - qGray(was.pixel(x, y))));
        EXPECT_LE(worst, 24);
    }
}

// A copy that must change kind is encoded again: as a HEIC, a JPEG's pixels
// would change, so it is refused and nothing is written.
TEST(ImageStripper, ACopyAsAHeicOfAJpegIsRefusedForItsPixels) {
    if (!isHeic(heicWithMetadata(1, false)))
        GTEST_SKIP() << "the installed libheif cannot encode";
    tw::test::FixtureTree tree;
    const QString jpeg = tree.file(QStringLiteral("Foto \u00e9.jpg"), jpegWithMetadata({}));
    const QString heic = tree.path(QStringLiteral("Foto \u00e9.heic"));
    const StripStatus refusedCopy = ImageMetadataStripper::stripImageMetadata(enc(jpeg), enc(heic));
    ASSERT_TRUE(refusedCopy);
    EXPECT_TRUE(refusedCopy->description().contains(QLatin1String("some of its pixels")))
        << refusedCopy->description().toStdString();
    EXPECT_FALSE(QFileInfo::exists(heic));
}

namespace {

// Every picture of a file as Qt's reader gives them, each with how long it
// shows (an animation's frames, a TIFF's pages).
struct Pictures {
    std::vector<QImage> images;
    std::vector<int> delays;
    int loops = 0;
};
Pictures picturesOf(const QByteArray& bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(false);
    Pictures out;
    out.loops = reader.loopCount();
    const int count = std::max(reader.imageCount(), 1);
    for (int i = 0; i < count; ++i) {
        if (!reader.supportsAnimation() && !reader.jumpToImage(i))
            break;
        QImage image;
        if (!reader.read(&image))
            break;
        out.images.push_back(image.convertToFormat(QImage::Format_ARGB32));
        out.delays.push_back(reader.nextImageDelay());
    }
    return out;
}

// The mean difference of two pictures of one size, over every channel.
double meanDifference(const QImage& a, const QImage& b) {
    qint64 sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) +
                   std::abs(qAlpha(p) - qAlpha(q));
        }
    return double(sum) / (4.0 * a.width() * a.height());
}

// What libtiff reads of each page of a TIFF: its orientation and profile.
struct TiffPageTags {
    int orientation = 1;
    QByteArray iccProfile;
    friend bool operator==(const TiffPageTags&, const TiffPageTags&) = default;
};
std::vector<TiffPageTags> tiffPages(const QString& path) {
    std::vector<TiffPageTags> pages;
    TIFF* tiff = TIFFOpen(enc(path).constData(), "r");
    if (!tiff)
        return pages;
    do {
        TiffPageTags page;
        uint16_t orientation = 1;
        if (TIFFGetField(tiff, TIFFTAG_ORIENTATION, &orientation))
            page.orientation = orientation;
        uint32_t size = 0;
        void* profile = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &size, &profile) && profile)
            page.iccProfile = QByteArray(static_cast<const char*>(profile), qsizetype(size));
        pages.push_back(page);
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return pages;
}

}  // namespace

// An animated WebP keeps every frame, each lasting as long and looping as
// often, and a TIFF every page, each with its own orientation and profile;
// their metadata goes.
TEST(ImageStripper, AnAnimatedWebpAndAMultiPageTiffKeepEveryFrameAndPage) {
    tw::test::FixtureTree tree;
    const QByteArray adobe = QColorSpace(QColorSpace::AdobeRgb).iccProfile();
    const QByteArray webp = animatedWebp({100, 250, 400}, 3, 120, 90, adobe);
    ASSERT_FALSE(webp.isEmpty());
    ASSERT_TRUE(webp.contains("Quelvo"));
    // Cleaned in place, without a trace of the camera or the photographer.
    auto cleanedInPlace = [&](const QString& name, const QByteArray& bytes) {
        const QString path = tree.file(name, bytes);
        const StripStatus status = ImageMetadataStripper::stripImageMetadataInPlace(enc(path));
        EXPECT_FALSE(status) << name.toStdString() << ": " << status->description().toStdString();
        const QByteArray cleaned = readFile(path);
        EXPECT_FALSE(cleaned.contains("Quelvo")) << name.toStdString();
        EXPECT_FALSE(cleaned.contains("Ada")) << name.toStdString();
        return cleaned;
    };
    const QByteArray cleanedWebp = cleanedInPlace(QStringLiteral("Tanz \u00e9t\u00e9.webp"), webp);
    EXPECT_EQ(profileOf(cleanedWebp), adobe);
    const Pictures was = picturesOf(webp), is = picturesOf(cleanedWebp);
    ASSERT_EQ(was.images.size(), 3u);
    ASSERT_EQ(is.images.size(), 3u);
    EXPECT_EQ(is.delays, (std::vector<int>{100, 250, 400}));
    EXPECT_EQ(is.loops, was.loops);
    // The same frames in the same order, as they were coded.
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_EQ(is.images[i].size(), QSize(120, 90)) << i;
        EXPECT_EQ(is.images[i], was.images[i]) << "frame " << i;
    }

    const QByteArray tiff = multiPageTiff({{64, 48, false, false, 1, adobe}, {40, 30, true, false, 6, {}},
                                           {32, 32, false, true, 1, {}}});
    ASSERT_FALSE(tiff.isEmpty());
    const QString scan = tree.path(QStringLiteral("Seiten \u00e9t\u00e9.tiff"));
    const QString before = tree.file(QStringLiteral("Seiten vorher.tiff"), tiff);
    const std::vector<TiffPageTags> tags = tiffPages(before);
    ASSERT_EQ(tags.size(), 3u);
    const QByteArray cleanedTiff = cleanedInPlace(QStringLiteral("Seiten \u00e9t\u00e9.tiff"), tiff);
    EXPECT_EQ(tiffPages(scan), tags);
    const Pictures pages = picturesOf(tiff), cleanedPages = picturesOf(cleanedTiff);
    ASSERT_EQ(pages.images.size(), 3u);
    ASSERT_EQ(cleanedPages.images.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(cleanedPages.images[i], pages.images[i]) << "page " << i;
}

// A file of several pictures that its format is not written with here (an
// icon file of three sizes, pages or an animated PNG copied as a JPEG) is
// refused with why and left as it was; an animated PNG kept as PNG keeps
// every frame.
TEST(ImageStripper, AFileOfSeveralPicturesItsFormatCannotKeepIsRefusedAndLeftAsItWas) {
    tw::test::FixtureTree tree;
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(QImageWriter(&buffer, "png").write(testPicture(16, 16)));
    }
    // An animated PNG: its acTL chunk names two frames before the picture.
    QByteArray actl;
    actl.append(char(0)).append(char(0)).append(char(0)).append(char(2)).append(QByteArray(4, '\0'));
    const QByteArray apng = png.left(33) + tw::test::hostile_detail::pngChunk("acTL", actl) + png.mid(33);
    const QByteArray deep = tw::test::deepPng(40, 30);
    const QByteArray deepApng = deep.left(33) + tw::test::hostile_detail::pngChunk("acTL", actl) + deep.mid(33);
    const QByteArray pages = multiPageTiff({{}, {}});
    const QString several = QStringLiteral("The image has several pictures, and its format here keeps only one.");
    const struct {
        const char* name;
        QByteArray data;
        const char* copyAs;  // nullptr: cleaned in place
        QString reason;
    } cases[] = {
        // An icon file is kept as what it is, and it holds nothing to take out.
        {"drei.ico", tw::test::icoOf(png, 3), nullptr,
         QStringLiteral("Metadata is not removed from this kind of picture here, so it was left as it was.")},
        {"bewegt tief kopiert.png", deepApng, "bewegt.jpg", several},
        {"seiten.tiff", pages, "seiten.jpg", several},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString relative = QStringLiteral("Viele \u00e9 ") + QLatin1String(c.name);
        const QString folder = tree.folder(relative);
        const QString path = tree.file(relative + QLatin1Char('/') + QLatin1String(c.name), c.data);
        const QString copy = tree.folder(QStringLiteral("Kopien")) + QLatin1Char('/') + QLatin1String(c.copyAs ? c.copyAs : "");
        const StripStatus status = c.copyAs ? ImageMetadataStripper::stripImageMetadata(enc(path), enc(copy))
                                            : ImageMetadataStripper::stripImageMetadataInPlace(enc(path));
        ASSERT_TRUE(status);
        EXPECT_EQ(status->description(), c.reason);
        EXPECT_EQ(readFile(path), c.data);
        EXPECT_EQ(entries(folder), QStringList{QLatin1String(c.name)});
        if (c.copyAs)
            EXPECT_FALSE(QFileInfo::exists(copy));
    }
    for (const QByteArray& animated : {apng, deepApng}) {
        const QString path = tree.file(QStringLiteral("bewegt.png"), animated);
        ASSERT_FALSE(ImageMetadataStripper::stripImageMetadataInPlace(enc(path)));
        const QByteArray out = readFile(path);
        EXPECT_EQ(out.mid(out.indexOf("acTL") - 4, 20), animated.mid(animated.indexOf("acTL") - 4, 20));
        const qsizetype data = out.indexOf("IDAT") - 4, was = animated.indexOf("IDAT") - 4;
        EXPECT_EQ(out.mid(data, animated.size() - was), animated.mid(was));
        EXPECT_FALSE(out.contains("Quelvo"));
    }
}

namespace {

// A PNG file read a row at a time by libpng, 16-bit samples scaled to the
// nearest of 255 steps.
class PngRows {
public:
    explicit PngRows(const QString& path) : file_(std::fopen(enc(path).constData(), "rb")) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        info_ = png_create_info_struct(png_);
        if (!file_ || setjmp(png_jmpbuf(png_)))
            return;
        png_init_io(png_, file_);
        png_read_info(png_, info_);
        png_set_scale_16(png_);
        png_read_update_info(png_, info_);
        width = int(png_get_image_width(png_, info_));
        height = int(png_get_image_height(png_, info_));
        row.resize(png_get_rowbytes(png_, info_));
    }
    ~PngRows() {
        png_destroy_read_struct(&png_, &info_, nullptr);
        if (file_)
            std::fclose(file_);
    }
    PngRows(const PngRows&) = delete;
    PngRows& operator=(const PngRows&) = delete;
    bool next() {
        if (setjmp(png_jmpbuf(png_)))
            return false;
        png_read_row(png_, row.data(), nullptr);
        return true;
    }
    int width = 0, height = 0;
    std::vector<png_byte> row;

private:
    std::FILE* file_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

}  // namespace

// A raw converter's 24 megapixel PNG of 16 bits a sample (well over a
// hundred megabytes) cleaned as a copy or in place, a row at a time: within
// the memory bound, the same picture row for row, without its texts, and
// nothing else left in its folder.
void expectADeepPngCleanedWithinTheMemoryBound(bool inPlace) {
    // In memory: the three files of well over a hundred megabytes each are
    // what a loaded machine's disk would make slow, not what is tested.
    tw::test::FixtureTree tree{tw::test::FixtureTree::InMemory{}};
    const QString photo = tree.path(QStringLiteral("Raw 24 MP \u00e9.png"));
    {
        const QByteArray deep = tw::test::preparedPicture(tw::test::Prepared::deepPngOfSensorNoise, TW_TEST_PICTURES);
        ASSERT_GT(deep.size(), 120LL << 20);
        ASSERT_TRUE(deep.contains("Quelvo"));
        ASSERT_TRUE(writeFile(photo, deep));
    }
    const QString original = tree.path(QStringLiteral("Original.png"));
    ASSERT_TRUE(QFile::copy(photo, original));
    const QString copy = tree.path(QStringLiteral("Kopien/sauber.png"));
    if (!inPlace)
        tree.folder(QStringLiteral("Kopien"));
    const bool peakKnown = platform::ProcessMemory::resetPeak();
    const qint64 before = platform::ProcessMemory::statusBytes("VmRSS:");
    const StripStatus status = inPlace ? ImageMetadataStripper::stripImageMetadataInPlace(enc(photo))
                                       : ImageMetadataStripper::stripImageMetadata(enc(photo), enc(copy));
#if !defined(__SANITIZE_ADDRESS__)
    if (peakKnown) {
        const qint64 peak = platform::ProcessMemory::statusBytes("VmHWM:") - before;
        EXPECT_LT(peak, 256LL << 20) << (peak >> 20) << " MB at the peak";
        std::fprintf(stderr, "[photometadata] deep PNG cleaned %s: %.1f MB at the peak\n",
                     inPlace ? "in place" : "as a copy", double(peak) / (1 << 20));
    }
#endif
    ASSERT_FALSE(status) << status->description().toStdString();
    const QString cleanedPath = inPlace ? photo : copy;
    EXPECT_FALSE(readFile(cleanedPath).contains("Quelvo"));
    // The original's picture, row for row.
    PngRows was(original), cleaned(cleanedPath);
    ASSERT_EQ(cleaned.width, 6000);
    ASSERT_EQ(cleaned.height, 4000);
    ASSERT_EQ(cleaned.row.size(), was.row.size());
    int differing = 0;
    for (int y = 0; y < was.height; ++y) {
        ASSERT_TRUE(was.next() && cleaned.next()) << y;
        differing += cleaned.row == was.row ? 0 : 1;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(entries(tree.root()),
              inPlace ? (QStringList{QStringLiteral("Original.png"), QStringLiteral("Raw 24 MP \u00e9.png")})
                      : (QStringList{QStringLiteral("Kopien"), QStringLiteral("Original.png"),
                                     QStringLiteral("Raw 24 MP \u00e9.png")}));
    if (!inPlace)
        EXPECT_EQ(entries(tree.path(QStringLiteral("Kopien"))), QStringList{QStringLiteral("sauber.png")});
}

TEST(ImageStripper, ARawConvertersDeepPngOf24MegapixelsIsCopiedCleanWithinTheMemoryBound) {
    expectADeepPngCleanedWithinTheMemoryBound(false);
}

TEST(ImageStripper, ARawConvertersDeepPngOf24MegapixelsIsCleanedInPlaceWithinTheMemoryBound) {
    expectADeepPngCleanedWithinTheMemoryBound(true);
}

// An animation kept as its own kind is never decoded: every frame stays,
// however large. Written as another kind, every frame it keeps is held
// until it is written: frames are bounded by the bytes they take, not by
// their count, and past the bound the file is refused with why, before
// anything is decoded or written.
TEST(ImageStripper, AnimationsAreKeptWithinABudgetInBytesNotInFrames) {
    tw::test::FixtureTree tree;
    const QByteArray large = tw::test::manyFrameGif(100, 2000);
    const struct {
        const char* name;
        QByteArray data;
        int frames;  // kept; 0: refused
        const char* copyAs = nullptr;
    } cases[] = {
        {"viele kleine.gif", tw::test::manyFrameGif(400, 64), 400},
        {"100 auf 2000.gif", large, 100},
        {"40 auf 5000.webp", tw::test::manyFrameWebp(40, 5000), 40},
        {"100 auf 2000 neu.gif", large, 0, "100 auf 2000.heic"},
    };
    for (const auto& c : cases) {
        const QString src = tree.file(QStringLiteral("Fotos \u00e9t\u00e9/") + QLatin1String(c.name), c.data);
        const QString dst = tree.path(QStringLiteral("sauber-") + QLatin1String(c.copyAs ? c.copyAs : c.name));
        const auto status = ImageMetadataStripper::stripImageMetadata(enc(src), enc(dst));
        if (c.frames > 0) {
            ASSERT_FALSE(status) << c.name << ": " << status->description().toStdString();
            EXPECT_EQ(frameCount(readFile(dst)), c.frames) << c.name;
        } else {
            ASSERT_TRUE(status) << c.name;
            EXPECT_EQ(status->description(), QStringLiteral("Too large to decode safely.")) << c.name;
            EXPECT_FALSE(QFileInfo::exists(dst)) << c.name;
        }
    }
}

// Nothing was written when nothing could be decoded: the file could not be
// read, and says so.
TEST(ImageStripper, AFileNoFrameOfWhichDecodesCannotBeRead) {
    tw::test::FixtureTree tree;
    for (const auto& [name, data] : {std::pair{"leer.png", tw::test::pngHeader(10, 10)},
                                     std::pair{"ohne bilder.gif", QByteArray("GIF89a\x0A\x00\x0A\x00\x00\x00\x00;", 14)}}) {
        const QString src = tree.file(QString::fromUtf8(name), data);
        const auto status = ImageMetadataStripper::stripImageMetadata(enc(src), enc(src + QStringLiteral(".out.png")));
        ASSERT_TRUE(status) << name;
        EXPECT_EQ(status->description(), QStringLiteral("Cannot read image.")) << name;
    }
}

// A progressive photo keeps its scans as they were coded: the same photo,
// never encoded again.
TEST(ImageStripper, AProgressivePhotoKeepsItsCodedScans) {
    tw::test::FixtureTree tree;
    const QByteArray photo = tw::test::progressivePhoto(1600, 1200, true);
    const QString src = tree.file(QStringLiteral("Kamera \u00e9t\u00e9.jpg"), photo);
    const QString dst = tree.path(QStringLiteral("sauber.jpg"));
    ASSERT_FALSE(ImageMetadataStripper::stripImageMetadata(enc(src), enc(dst)));
    const QByteArray out = readFile(dst);
    const qsizetype scans = photo.indexOf("\xFF\xC2");
    ASSERT_GT(scans, 0);
    EXPECT_TRUE(out.endsWith(photo.mid(scans)));  // from its frame header on, byte for byte
    QImage before, after;
    ASSERT_TRUE(before.loadFromData(photo));
    ASSERT_TRUE(after.loadFromData(out));
    EXPECT_EQ(after, before);
    EXPECT_EQ(orientationOf(out), 1);
}

// A file without an extension is cleaned as what its bytes say it is.
TEST(ImageStripper, InPlaceWithoutExtensionKeepsItsKindUnderTheSameName) {
    tw::test::FixtureTree tree;
    const QString path = tree.file(QStringLiteral("dir/ohne"), pngWithText("Author", "Ada"));
    ASSERT_FALSE(ImageMetadataStripper::stripImageMetadataInPlace(enc(path)));
    EXPECT_TRUE(readFile(path).startsWith("\x89PNG"));
    EXPECT_FALSE(readFile(path).contains("Ada"));
    EXPECT_EQ(entries(tree.path(QStringLiteral("dir"))), QStringList{QStringLiteral("ohne")});
}

// The rewrite keeps the file's mode; a failed rewrite leaves the file as it
// was and no temporary beside it; a link is never rewritten.
TEST(ImageStripper, InPlaceKeepsModeAndNeverHarmsOnFailure) {
    tw::test::FixtureTree tree;
    const QString photo = tree.file(QStringLiteral("d/photo.jpg"), jpegWithMetadata({}));
    ::chmod(enc(photo).constData(), 0640);
    ASSERT_FALSE(ImageMetadataStripper::stripImageMetadataInPlace(enc(photo)));
    struct stat st {};
    ASSERT_EQ(::stat(enc(photo).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    const QByteArray garbage = "GIF89a but then nothing at all";
    const QString broken = tree.file(QStringLiteral("d/broken.gif"), garbage);
    const auto failed = ImageMetadataStripper::stripImageMetadataInPlace(enc(broken));
    ASSERT_TRUE(failed);
    EXPECT_EQ(readFile(broken), garbage);

    const QByteArray original = jpegWithMetadata({});
    const QString target = tree.file(QStringLiteral("elsewhere/ziel.jpg"), original);
    const QString link = tree.symlink(QStringLiteral("d/link.jpg"), target);
    ASSERT_TRUE(ImageMetadataStripper::stripImageMetadataInPlace(enc(link)));
    EXPECT_EQ(readFile(target), original);
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
    EXPECT_EQ(entries(tree.path(QStringLiteral("d"))).size(), 3);  // photo, broken, link: no temporaries
}

// Cleaning in place replaces the file by a new inode: another name of it
// would keep the location and the camera, so such a file is refused and both
// names stay as they were. A cleaned copy of it is still made.
TEST(ImageStripper, AFileWithOtherHardLinksIsNotCleanedInPlaceButCopied) {
    tw::test::FixtureTree tree;
    const QByteArray original = jpegWithMetadata({});
    const QString photo = tree.file(QStringLiteral("Ausflug/Gipfel é.jpg"), original);
    const QString other = tree.hardlink(QStringLiteral("Ausflug/Kopie.jpg"), QStringLiteral("Ausflug/Gipfel é.jpg"));

    const auto failed = ImageMetadataStripper::stripImageMetadataInPlace(enc(photo));
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->description(),
              QStringLiteral("The file has other hard links; cleaning it would leave the metadata under another name."));
    EXPECT_EQ(readFile(photo), original);
    EXPECT_EQ(readFile(other), original);
    EXPECT_EQ(entries(tree.path(QStringLiteral("Ausflug"))), (QStringList{QStringLiteral("Gipfel é.jpg"), QStringLiteral("Kopie.jpg")}));

    const QString copy = tree.path(QStringLiteral("sauber.jpg"));
    ASSERT_FALSE(ImageMetadataStripper::stripImageMetadata(enc(photo), enc(copy)));
    const auto cleaned = MediaMetadataReader::readImageBytes(readFile(copy));
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(*cleaned, kNothing);
    EXPECT_EQ(readFile(photo), original);
}

// Another process that can write the folder exchanges the photo with its
// neighbour in a loop while the photo is cleaned in place: the cleaned copy
// never takes the neighbour's place, and a temporary is left only where the
// failure names it.
TEST(ImageStripper, ARacerExchangingThePhotoWithItsNeighbourNeverMakesTheNeighbourGo) {
    tw::test::FixtureTree tree;
    const QByteArray original = jpegWithMetadata({});
    int cleaned = 0;
    for (int run = 0; run < 150; ++run) {
        const QString dir = QStringLiteral("Lauf %1").arg(run);
        const QString photo = tree.file(dir + QStringLiteral("/Gipfel é.jpg"), original);
        const QString neighbour = tree.file(dir + QStringLiteral("/Nachbar.txt"), "neighbour");
        std::atomic<bool> stop{false};
        std::atomic<bool> racing{false};
        std::thread racer([&] {
            racing = true;
            while (!stop.load(std::memory_order_relaxed))
                ::renameat2(AT_FDCWD, enc(photo).constData(), AT_FDCWD, enc(neighbour).constData(), RENAME_EXCHANGE);
        });
        while (!racing)
            std::this_thread::yield();
        const auto failed = ImageMetadataStripper::stripImageMetadataInPlace(enc(photo));
        stop = true;
        racer.join();
        cleaned += failed ? 0 : 1;
        QByteArrayList held;
        for (const QString& name : entries(tree.path(dir))) {
            held << readFile(tree.path(dir + QLatin1Char('/') + name));
            if (name.startsWith(QLatin1Char('.')))
                EXPECT_TRUE(failed && failed->description().contains(name)) << run << ' ' << name.toStdString();
        }
        EXPECT_GE(held.size(), 2) << run;
        EXPECT_TRUE(held.contains("neighbour")) << run;
    }
    EXPECT_GT(cleaned, 0);
}

namespace {

// An ext2 image mounted by fuse2fs: a file system that cannot exchange two
// names, where another process still can swap them in two plain renames.
class NoExchangeVolume {
public:
    explicit NoExchangeVolume(tw::test::FixtureTree& tree)
        : image_(tree.path(QStringLiteral("volume.img"))), folder_(tree.folder(QStringLiteral("Stick"))) {
        if (QProcess::execute(QStringLiteral("mke2fs"), {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ext2"),
                                                         QStringLiteral("-F"), image_, QStringLiteral("16M")}) != 0 ||
            QProcess::execute(QStringLiteral("fuse2fs"), {image_, folder_, QStringLiteral("-o"), QStringLiteral("fakeroot")}) != 0)
            return;
        struct statfs fs {};
        mounted_ = ::statfs(enc(folder_).constData(), &fs) == 0 && fs.f_type == 0x65735546;  // fuse
    }
    ~NoExchangeVolume() {
        if (mounted_ && QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), folder_}) != 0)
            ::umount2(enc(folder_).constData(), MNT_DETACH);
    }
    NoExchangeVolume(const NoExchangeVolume&) = delete;
    NoExchangeVolume& operator=(const NoExchangeVolume&) = delete;
    bool mounted() const { return mounted_; }
    const QString& folder() const { return folder_; }

private:
    QString image_;
    QString folder_;
    bool mounted_ = false;
};

}  // namespace

// Where names cannot be exchanged, another process can still swap two in
// plain renames: the neighbour put under the photo's name just before the
// cleaned copy takes it is never replaced, and the photo is left as it was.
TEST(ImageStripper, OnAVolumeWithoutExchangeANeighbourSwappedInIsNeverReplaced) {
    tw::test::FixtureTree tree;
    const NoExchangeVolume volume(tree);
    if (!volume.mounted())
        GTEST_SKIP() << "no fuse2fs volume here";
    const QByteArray original = jpegWithMetadata({});
    const QString dir = volume.folder() + QStringLiteral("/Fotos");
    ASSERT_TRUE(QDir().mkpath(dir));
    const QByteArray photo = enc(dir + QStringLiteral("/Gipfel \u00e9.jpg"));
    const QByteArray neighbour = enc(dir + QStringLiteral("/Nachbar.txt"));
    for (const auto& [file, bytes] : {std::pair{photo, original}, std::pair{neighbour, QByteArray("neighbour")}}) {
        QFile f(QFile::decodeName(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
    }
    ASSERT_NE(::renameat2(AT_FDCWD, photo.constData(), AT_FDCWD, neighbour.constData(), RENAME_EXCHANGE), 0);
    detail::setBeforeReplaceHookForTesting([&](const QByteArray&) {
        EXPECT_EQ(::rename(photo.constData(), enc(dir + QStringLiteral("/aside.jpg")).constData()), 0);
        EXPECT_EQ(::rename(neighbour.constData(), photo.constData()), 0);
    });
    const auto failed = ImageMetadataStripper::stripImageMetadataInPlace(photo);
    detail::setBeforeReplaceHookForTesting({});
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->description().contains(QLatin1String("changed"))) << failed->description().toStdString();
    EXPECT_EQ(entries(dir), (QStringList{QStringLiteral("Gipfel \u00e9.jpg"), QStringLiteral("aside.jpg")}));
    EXPECT_EQ(readFile(QFile::decodeName(photo)), "neighbour");
    EXPECT_EQ(readFile(dir + QStringLiteral("/aside.jpg")), original);
}

TEST(ImageStripper, DestinationTypeIdentifiers) {
    EXPECT_EQ(ImageMetadataStripper::destinationTypeIdentifier(QStringLiteral("jpg")), QStringLiteral("public.jpeg"));
    EXPECT_EQ(ImageMetadataStripper::destinationTypeIdentifier(QStringLiteral("heic")), QStringLiteral("public.heic"));
    EXPECT_EQ(ImageMetadataStripper::destinationTypeIdentifier(QString()), QStringLiteral("public.jpeg"));
    EXPECT_EQ(ImageMetadataStripper::destinationTypeIdentifier(QStringLiteral("zzqx")), QStringLiteral("public.jpeg"));
}

// Copies take the first free name, never write through a link that holds a
// name, fail on any other error, and a failed copy leaves nothing behind.
TEST(CleanedCopies, NamesAreReservedExclusively) {
    tw::test::FixtureTree tree;
    const QString src = tree.file(QStringLiteral("in/beach.jpg"), jpegWithMetadata({}));
    const QString noExt = tree.file(QStringLiteral("in/notes"), jpegWithMetadata({}));
    const QString out = tree.folder(QStringLiteral("Tarnwick Cleaned"));
    const QString elsewhere = tree.file(QStringLiteral("elsewhere/victim.jpg"), "keep me");
    // A dangling link holds a name as much as a file does.
    tree.symlink(QStringLiteral("Tarnwick Cleaned/beach (cleaned 2).jpg"), tree.path(QStringLiteral("elsewhere/planted.jpg")));

    QByteArray written;
    ASSERT_FALSE(writeCleanedImageCopy(enc(src), enc(out), &written));
    EXPECT_EQ(QFile::decodeName(written), out + QStringLiteral("/beach (cleaned).jpg"));
    ASSERT_FALSE(writeCleanedImageCopy(enc(src), enc(out), &written));
    EXPECT_EQ(QFile::decodeName(written), out + QStringLiteral("/beach (cleaned 3).jpg"));
    ASSERT_FALSE(writeCleanedImageCopy(enc(noExt), enc(out), &written));
    EXPECT_EQ(QFile::decodeName(written), out + QStringLiteral("/notes (cleaned)"));
    EXPECT_EQ(readFile(elsewhere), QByteArray("keep me"));
    EXPECT_FALSE(tree.exists(QStringLiteral("elsewhere/planted.jpg")));

    // A name the file system refuses is an error, not a reason to go on.
    const QString longName = tree.file(QStringLiteral("in/") + QString(123, QChar(u'é')) + QStringLiteral(".jpg"),
                                       jpegWithMetadata({}));
    const auto status = writeCleanedImageCopy(enc(longName), enc(out));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->description().contains(QStringLiteral("Cannot create the copy")));

    // A failing writer removes the file it reserved, and only that.
    const auto failed = writeCleanedCopy(enc(out), QStringLiteral("clip"), QStringLiteral(".mov"), [](int, const QString&) {
        return StripStatus(StripFailure{StripError::videoExportFailed(QStringLiteral("Export failed"))});
    });
    ASSERT_TRUE(failed);
    EXPECT_EQ(entries(out), (QStringList{"beach (cleaned 2).jpg", "beach (cleaned 3).jpg", "beach (cleaned).jpg",
                                         "notes (cleaned)"}));
}

// A copy written as another kind than its source is decoded again before it
// is given: one that would lose transparency, depth or inks is refused with
// what it would lose, and nothing is written; one that keeps them all is
// the same pixels.
TEST(ImageStripper, ACopyAsAnotherKindIsRefusedWhereItWouldLoseWhatThePictureKeeps) {
    tw::test::FixtureTree tree;
    QImage transparent = testPicture(40, 30).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            transparent.setPixel(x, y, qRgba(0, 0, 0, 0));
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(QImageWriter(&buffer, "png").write(transparent));
    }
    const QString lose = QStringLiteral("Written as the type its name asks for, the picture would lose %1, so it was left as it was.");
    const struct {
        const char* from;
        QByteArray data;
        const char* to;
        QString refusal;  // empty: copied
    } cases[] = {
        {"durchsichtig.png", png, "durchsichtig.jpg", lose.arg(QStringLiteral("its transparency"))},
        {"tief.png", tw::test::deepPng(40, 30), "tief.jpg", lose.arg(QStringLiteral("its depth"))},
        {"druck.jpg", tw::test::cmykJpeg(40, 30), "druck.png", lose.arg(QStringLiteral("its inks (CMYK)"))},
        {"foto.jpg", jpegWithMetadata({}), "foto.png", QString()},
        {"durchsichtig als bmp.png", png, "durchsichtig.bmp", lose.arg(QStringLiteral("its transparency"))},
        {"durchsichtig kopiert.png", png, "durchsichtig.tiff", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from);
        const QString src = tree.file(QLatin1String(c.from), c.data);
        const QString dst = tree.path(QStringLiteral("Kopien/") + QLatin1String(c.to));
        tree.folder(QStringLiteral("Kopien"));
        const StripStatus status = ImageMetadataStripper::stripImageMetadata(enc(src), enc(dst));
        if (!c.refusal.isEmpty()) {
            ASSERT_TRUE(status);
            EXPECT_EQ(status->description(), c.refusal);
            EXPECT_FALSE(QFileInfo::exists(dst));
            continue;
        }
        ASSERT_FALSE(status) << status->description().toStdString();
        const QImage was = QImage::fromData(c.data).convertToFormat(QImage::Format_ARGB32);
        const QImage is = QImage::fromData(readFile(dst)).convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(is, was);
    }
}
