#include "platform/BoundedImage.h"

#include "tests/common/HostileImages.h"
#include "tests/common/LyingJpegs.h"
#include "tests/common/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>

using platform::ImageRefusal;

namespace {

ImageRefusal refusalOf(const QByteArray& jpeg) {
    return platform::jpegRefusal(reinterpret_cast<const std::uint8_t*>(jpeg.constData()), std::size_t(jpeg.size()));
}

}  // namespace

TEST(JpegBoundsTest, AJpegIsJudgedByWhatItsMarkersAsk) {
    const QByteArray progressive = tw::test::smallJpeg(16, true);
    const QByteArray baseline = tw::test::smallJpeg(16, false);
    ASSERT_FALSE(progressive.isEmpty());
    const struct {
        const char* name;
        QByteArray jpeg;
        ImageRefusal expected;
    } cases[] = {
        {"progressive", progressive, ImageRefusal::none},
        {"baseline", baseline, ImageRefusal::none},
        // A few hundred bytes that ask for 14000 by 14000: over half a gigabyte
        // of coefficients.
        {"progressive claiming 14000x14000", tw::test::withFrameSize(progressive, 14000, 14000),
         ImageRefusal::tooMuchMemory},
        // Within the budget: 2048 by 2048 takes some 12 MiB, a 50 megapixel
        // photo's 145.
        {"progressive claiming 2048x2048", tw::test::withFrameSize(progressive, 2048, 2048), ImageRefusal::none},
        {"progressive claiming 8688x5792", tw::test::withFrameSize(progressive, 8688, 5792), ImageRefusal::none},
        // Pixels past the cap, whatever the coding.
        {"baseline claiming 65000x65000", tw::test::withFrameSize(baseline, 65000, 65000), ImageRefusal::tooMuchMemory},
        // A baseline picture is decoded a row at a time; its pixels are Qt's
        // allocation limit's business.
        {"baseline claiming 14000x14000", tw::test::withFrameSize(baseline, 14000, 14000), ImageRefusal::none},
        {"thousands of scans", tw::test::withRepeatedFirstScan(progressive, 3000), ImageRefusal::tooManyScans},
        {"a few hundred scans", tw::test::withRepeatedFirstScan(progressive, platform::kMaxJpegScans - 20),
         ImageRefusal::none},
        // Fewer scans than that over a 24 megapixel photo: more passes over
        // its coefficients than a decode may make.
        {"250 scans over 6000x4000",
         tw::test::withFrameSize(tw::test::withRepeatedFirstScan(progressive, 250), 6000, 4000),
         ImageRefusal::tooManyScans},
        // Cut and damaged files are the decoder's to fail.
        {"cut in its header", tw::test::withFrameSize(progressive, 14000, 14000).left(40), ImageRefusal::none},
        {"not a JPEG", QByteArray("\x89PNG\r\n\x1a\n....", 12), ImageRefusal::none},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.jpeg.isEmpty()) << c.name;
        EXPECT_EQ(refusalOf(c.jpeg), c.expected) << c.name;
    }
}

TEST(BoundedImageTest, RefusesALyingJpegBeforeQtDecodesItAndSaysWhy) {
    const QByteArray huge = tw::test::withFrameSize(tw::test::smallJpeg(), 14000, 14000);
    const QByteArray scans = tw::test::withRepeatedFirstScan(tw::test::smallJpeg(), 3000);
    const platform::BoundedImageRead a = platform::readBoundedImage(huge);
    EXPECT_TRUE(a.image.isNull());
    EXPECT_EQ(a.refusal, ImageRefusal::tooMuchMemory);
    EXPECT_EQ(platform::describe(a.refusal), QStringLiteral("Too large to decode safely."));
    // Through a device, as a thumbnail reads a file.
    QBuffer device;
    device.setData(scans);
    device.open(QIODevice::ReadOnly);
    const platform::BoundedImageRead b = platform::readBoundedImage(device);
    EXPECT_TRUE(b.image.isNull());
    EXPECT_EQ(b.refusal, ImageRefusal::tooManyScans);

    // An honest one decodes, with the reader set up as asked.
    const platform::BoundedImageRead ok =
        platform::readBoundedImage(tw::test::smallJpeg(64), [](QImageReader& r) { r.setScaledSize(QSize(8, 8)); });
    EXPECT_EQ(ok.refusal, ImageRefusal::none);
    EXPECT_EQ(ok.image.size(), QSize(8, 8));
}

namespace {

QByteArray written(const char* format, int width = 40, int height = 30) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(qRgba(30, 140, 220, 255));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return out;
}

}  // namespace

// Each format's headers say what its decode holds: a few bytes that ask for
// more than the budget are refused before Qt's reader sees them, with why;
// honest pictures of every format still decode, scaled as asked.
TEST(BoundedImageTest, EveryFormatIsJudgedByItsHeadersBeforeQtDecodesIt) {
    using tw::test::withFrameSize;
    const QByteArray progressive = tw::test::smallJpeg(16, true);
    const QByteArray bomb = tw::test::pngHeader(8000, 8000);
    const struct {
        const char* name;
        QByteArray bytes;
        bool decodes;
    } cases[] = {
        {"png", written("png"), true},
        {"png claiming 8000x8000", bomb, false},
        {"ico", written("ico"), true},
        {"ico holding a png claiming 8000x8000", tw::test::icoOf(bomb, 2), false},
        {"icns of a png claiming 8000x8000", tw::test::icnsOf(bomb, 1), false},
        {"bmp", written("bmp"), true},
        {"run-length bmp of 8000x8000", tw::test::rleBmp(8000), false},
        {"gif", tw::test::manyFrameGif(3, 40), true},
        {"gif claiming 65535x65535", tw::test::gifClaiming(65535, 65535), false},
        {"webp", written("webp"), true},
        {"webp claiming 16384x16384", tw::test::webpClaiming(16384, 16384), false},
        {"webp of frames as large as their 5000x5000 canvas", tw::test::manyFrameWebp(2, 5000), false},
        {"tiff", written("tiff"), true},
        {"tiff whose strip is a progressive jpeg of 7000x7000",
         tw::test::tiffWrappingJpeg(withFrameSize(progressive, 7000, 7000), 7000, 7000), false},
        {"jpeg", tw::test::smallJpeg(40), true},
        {"baseline jpeg claiming 65000x65000", withFrameSize(tw::test::smallJpeg(16, false), 65000, 65000), false},
        // A drawing tells its size, not what Qt keeps and draws for it.
        {"svg of a group drawn three times", tw::test::svgOfUses(3), true},
        {"svg of 100,000 paths", tw::test::svgOfPaths(100000), false},
        {"svg of 20,000 uses of a group", tw::test::svgOfUses(20000), false},
        {"svgz of a 1 MB text", tw::test::svgzOfComment(1), true},
        {"svgz of a 100 MB text", tw::test::svgzOfComment(100), false},
        // Pixels that read as markup by chance are no drawing.
        {"ppm whose pixels spell <a", QByteArray("P6 3000 2000 255\n") + QByteArray("<a").repeated(3000 * 2000 * 3 / 2),
         true},
        // Nor does a run of tags that never end cost more than its length.
        {"svg of 18 MB of <image<image", QByteArray("<svg ") + QByteArray("<image").repeated(3000000), false},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.bytes.isEmpty()) << c.name;
        const platform::BoundedImageRead read =
            platform::readBoundedImage(c.bytes, [](QImageReader& r) { r.setScaledSize(QSize(20, 15)); });
        EXPECT_EQ(read.image.isNull(), !c.decodes) << c.name;
        EXPECT_EQ(read.refusal, c.decodes ? ImageRefusal::none : ImageRefusal::tooMuchMemory) << c.name;
        if (c.decodes)
            EXPECT_EQ(read.image.size(), QSize(20, 15)) << c.name;
    }
}

// Qt's SVG reader opens the file an <image> names as it reads the text: a
// drawing that names a file of its own is not read (a FIFO would hold the
// reader for ever); one whose pictures are in it is.
TEST(BoundedImageTest, ADrawingThatNamesOtherFilesIsNotRead) {
    tw::test::FixtureTree tree;
    const QString fifo = tree.fifo(QStringLiteral("röhre"));
    auto drawing = [](const QByteArray& href) {
        return QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                          R"(width="100" height="100"><rect width="50" height="50"/>)"
                          R"(<image width="10" height="10" xlink:href=")") +
               href + R"("/></svg>)";
    };
    const QByteArray dot = QByteArray::fromBase64(
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==");
    const struct {
        const char* name;
        QByteArray bytes;
        bool decodes;
    } cases[] = {
        {"a FIFO", drawing(QFile::encodeName(fifo)), false},
        {"a file beside it", drawing("bild.png"), false},
        {"a file by address, compressed", tw::test::gzipped(drawing("file://" + QFile::encodeName(fifo))), false},
        {"a picture in it", drawing("data:image/png;base64," + dot.toBase64()), true},
    };
    for (const auto& c : cases) {
        const platform::BoundedImageRead read = platform::readBoundedImage(c.bytes);
        EXPECT_EQ(read.image.isNull(), !c.decodes) << c.name;
        EXPECT_EQ(read.refusal, ImageRefusal::none) << c.name;
    }
}

// Read whole, a progressive photo's picture would not fit beside its
// coefficients: it comes at the largest eighth of its size that does.
TEST(BoundedImageTest, AJpegTooLargeToReadWholeIsReadAtAReducedSize) {
    const QByteArray photo = tw::test::progressivePhoto(6000, 4000, true);
    const platform::BoundedImageRead read = platform::readBoundedImage(photo);
    EXPECT_EQ(read.refusal, ImageRefusal::none);
    ASSERT_FALSE(read.image.isNull());
    EXPECT_LT(read.image.width(), 6000);
    EXPECT_GE(read.image.width(), 6000 / 8);
    EXPECT_EQ(read.image.width() * 2, read.image.height() * 3);
    // One that fits is read whole.
    EXPECT_EQ(platform::readBoundedImage(tw::test::progressivePhoto(1200, 800)).image.size(), QSize(1200, 800));
}

// A deep picture (16 bits a sample) is read a row at a time at 8 bits, not
// by Qt's reader: the same pixels Qt would give, whole or at the size asked.
TEST(BoundedImageTest, ADeepPictureIsReadARowAtATimeAsQtsPixels) {
    auto deep = [](const char* format, QImage::Format pixels) {
        QImage image(67, 41, pixels);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixelColor(x, y, QColor::fromRgba64(quint16(x * 977 + y * 13), quint16(y * 1601 + 7),
                                                             quint16((x * y * 331) & 0xFFFF),
                                                             pixels == QImage::Format_RGBX64 ? 0xFFFF
                                                                                             : quint16(x * 900 + 2000)));
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter(&buffer, format).write(image);
        return out;
    };
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"png", deep("png", QImage::Format_RGBX64)},
        {"png with alpha", deep("png", QImage::Format_RGBA64)},
        {"tiff", deep("tiff", QImage::Format_RGBX64)},
    };
    for (const auto& c : cases) {
        const platform::ImageFacts facts = platform::imageFacts(c.bytes);
        ASSERT_FALSE(facts.parts.empty()) << c.name;
        ASSERT_TRUE(facts.parts.front().rows) << c.name;
        QBuffer buffer;
        buffer.setData(c.bytes);
        buffer.open(QIODevice::ReadOnly);
        const QImage byQt = QImageReader(&buffer).read().convertToFormat(QImage::Format_ARGB32);
        const platform::BoundedImageRead read = platform::readBoundedImage(c.bytes);
        ASSERT_EQ(read.refusal, ImageRefusal::none) << c.name;
        EXPECT_EQ(read.image.convertToFormat(QImage::Format_ARGB32), byQt) << c.name;
        const platform::BoundedImageRead small =
            platform::readBoundedImage(c.bytes, [](QImageReader& r) { r.setScaledSize(QSize(20, 15)); });
        EXPECT_EQ(small.image.size(), QSize(20, 15)) << c.name;
    }
}
