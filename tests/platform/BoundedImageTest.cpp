#include "platform/BoundedImage.h"

#include "tests/common/LyingJpegs.h"
#include "tests/common/TestSupport.h"

#include <QBuffer>
#include <QImageReader>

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
        // Within the budget: 2048 by 2048 takes some 12 MiB.
        {"progressive claiming 2048x2048", tw::test::withFrameSize(progressive, 2048, 2048), ImageRefusal::none},
        // A baseline picture is decoded a row at a time; its pixels are Qt's
        // allocation limit's business.
        {"baseline claiming 14000x14000", tw::test::withFrameSize(baseline, 14000, 14000), ImageRefusal::none},
        {"thousands of scans", tw::test::withRepeatedFirstScan(progressive, 3000), ImageRefusal::tooManyScans},
        {"a few hundred scans", tw::test::withRepeatedFirstScan(progressive, platform::kMaxJpegScans - 20),
         ImageRefusal::none},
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
