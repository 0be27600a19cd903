// Decodes that run at once keep to one budget together: the scan's workers
// hashing large photos side by side hold no more than one decode may.

#include "tests/common/DecodePaths.h"
#include "tests/common/PreparedPictures.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

using namespace tw::test;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

struct WorkerCount {
    explicit WorkerCount(int workers) { TWScanOperation::setWorkerCountOverride(workers); }
    ~WorkerCount() { TWScanOperation::setWorkerCountOverride(0); }
};

}  // namespace

// Four real 50-megapixel progressive photos in four folders, hashed by four
// workers: each decode keeps the coefficients of its photo (some 150 MB),
// and they take their turns rather than all at once. Every photo is still
// hashed.
TEST(ParallelDecoding, ASimilarPhotosScanOfLargePhotosKeepsToOneBudget) {
    if (kSanitized)
        GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine";
    FixtureTree tree;
    const QByteArray photo = preparedPicture(Prepared::camera50, TW_TEST_PICTURES);
    const QString folder = tree.folder(QStringLiteral("Fotos é"));
    constexpr int kPhotos = 4;
    for (int i = 0; i < kPhotos; ++i)
        tree.file(QStringLiteral("Fotos é/%1/Kamera %2.jpg").arg(i).arg(i), photo);
    ASSERT_TRUE(imageDecoderAvailable());
    const WorkerCount workers(kPhotos);
    const Measured m = inChild([&] {
        const int hashed = photosHashedBySimilarPhotosWalk(folder);
        return Answer{hashed == kPhotos, QString::number(hashed)};
    });
    ASSERT_TRUE(m.failure.isEmpty()) << m.failure.toStdString();
    EXPECT_TRUE(m.answer.decoded) << m.answer.reason.toStdString() << " hashed";
    if (m.peakBytes < 0)
        GTEST_SKIP() << "the peak memory cannot be read here";
    EXPECT_LE(m.peakBytes, 256LL * 1000 * 1000) << "peak " << m.peakBytes / 1000000 << " MB";
}
