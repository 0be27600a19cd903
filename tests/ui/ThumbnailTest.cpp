/*
 * Tests the thumbnail pipeline from the slot gate and the image cache up to the provider, the view
 * widget and the row loader. A request has its key and facts resolved on a worker, is answered
 * from the cache if it can be, and otherwise takes a gate slot for a generator or gets the file's
 * icon; the answer arrives through the GUI thread's event loop. The provider tests share one gate
 * and one provider through a fixture. Several fill the gate's six slots, to hold loads back or to
 * show that an answer needed none, and must return them, because teardown waits for an idle gate.
 */
#include <gtest/gtest.h>

#include <QMutex>
#include <QSemaphore>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QScopeGuard>

#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

#include "platform/LazyLibrary.h"
#include "platform/MainThread.h"
#include "tests/common/LyingJpegs.h"
#include "tests/ui/Films.h"
#include "tests/common/TestSupport.h"
#include "ui/FileIcons.h"
#include "ui/ThumbnailCache.h"
#include "ui/ThumbnailGate.h"
#include "ui/ThumbnailGenerators.h"
#include "ui/ThumbnailProvider.h"
#include "ui/ThumbnailView.h"
#include "ui/thumbnailer/FrameDecoders.h"

using tw::test::FixtureTree;
using tw::test::writeFilm;

// A callback runs inside acquire() while a slot is free and otherwise inside the release() that
// frees one, which is why the list can be checked without an event loop. A release with waiters
// hands the slot on, so the running count stays at six.
TEST(ThumbnailGate, SixRunTheRestWaitInArrivalOrder) {
    ThumbnailGate gate;
    std::vector<int> started;
    for (int i = 0; i < 9; ++i)
        gate.acquire([&started, i] { started.push_back(i); });
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(gate.running(), 6);
    EXPECT_EQ(gate.waiting(), 3);

    gate.release();
    EXPECT_EQ(started.back(), 6) << "the oldest waiter gets the slot";
    EXPECT_EQ(gate.running(), 6);
    // A newcomer queues behind the waiters already there.
    gate.acquire([&started] { started.push_back(99); });
    // Three releases start 7, 8 and then 99: the newcomer came last and goes last, and the queue
    // is empty afterwards.
    gate.release();
    gate.release();
    gate.release();
    EXPECT_EQ(started, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 99}));
    EXPECT_EQ(gate.running(), 6);
    EXPECT_EQ(gate.waiting(), 0);

    // Eight releases meet six running jobs, so two are surplus. Were they counted, the next
    // acquire would leave the count at -1 rather than 1, and the gate would let too many jobs run.
    for (int i = 0; i < 8; ++i)
        gate.release();
    EXPECT_EQ(gate.running(), 0) << "never below zero";
    gate.acquire([] {});
    EXPECT_EQ(gate.running(), 1);
}

// Two limits work side by side: 1000 entries and 268435456 bytes, which is 256 MiB. The cost is
// whatever the caller states, so a one-pixel image can stand for 100 MiB here.
TEST(ThumbnailCache, EvictsByCountAndByBytesOldestFirst) {
    QImage tiny(1, 1, QImage::Format_RGB32);
    ThumbnailCache cache;
    EXPECT_EQ(cache.countLimit(), 1000);
    EXPECT_EQ(cache.costLimit(), 268435456);
    // At cost 0 the byte limit never comes into play. The 1001st insert goes over the entry limit
    // and pushes out "0", the oldest.
    for (int i = 0; i < 1001; ++i)
        cache.insert(QString::number(i), tiny, 0);
    EXPECT_EQ(cache.count(), 1000);
    EXPECT_FALSE(cache.contains("0"));
    EXPECT_TRUE(cache.contains("1000"));

    ThumbnailCache bytes;
    constexpr qint64 MiB = 1024 * 1024;
    bytes.insert("a", tiny, 100 * MiB);
    bytes.insert("b", tiny, 100 * MiB);
    bytes.insert("icon", tiny, 0);
    EXPECT_TRUE(bytes.find("a"));  // a is now the most recent
    // After the lookup of "a" the order from oldest is b, icon, a. The insert would bring the
    // total to 300 MiB; dropping "b" makes it 200, which is under 256, so eviction stops before it
    // gets to "icon".
    bytes.insert("c", tiny, 100 * MiB);
    EXPECT_FALSE(bytes.contains("b")) << "the least recently used costly entry goes";
    EXPECT_TRUE(bytes.contains("icon")) << "only as much goes as the limit needs";
    EXPECT_TRUE(bytes.contains("a"));
    EXPECT_TRUE(bytes.contains("c"));
    EXPECT_EQ(bytes.totalCost(), 200 * MiB);

    // Replacing a key does not count twice; an entry dearer than the limit is not kept.
    bytes.insert("a", tiny, 10 * MiB);
    // The old cost of "a" is taken off before the new one is added: 200 - 100 + 10 = 110 MiB.
    EXPECT_EQ(bytes.totalCost(), 110 * MiB);
    // One MiB over the limit. The count of 3 afterwards shows that the entries already there were
    // not evicted to make room for something that could not stay.
    bytes.insert("huge", tiny, 257 * MiB);
    EXPECT_FALSE(bytes.contains("huge"));
    EXPECT_EQ(bytes.count(), 3);
}

// The key is the resolved path, then width, height and scale as whole numbers. A link and a path
// with ".." in it share the key of the real file, so one picture serves them all.
TEST(ThumbnailProvider, CacheKey) {
    FixtureTree tree;
    const QString real = tree.file("Fotos/Strand é.jpg", "x");
    const QString link = tree.symlink("link.jpg", real);
    EXPECT_EQ(ThumbnailProvider::cacheKey(real, 64, 64, 2), real + "|64x64@2");
    EXPECT_EQ(ThumbnailProvider::cacheKey(real, 63.9, 63.9, 2), ThumbnailProvider::cacheKey(real, 63, 63, 2));
    EXPECT_EQ(ThumbnailProvider::cacheKey(link, 48, 48, 1), ThumbnailProvider::cacheKey(real, 48, 48, 1));
    EXPECT_EQ(ThumbnailProvider::cacheKey(tree.root() + "/Fotos/../Fotos/Strand é.jpg", 48, 48, 1),
              ThumbnailProvider::cacheKey(real, 48, 48, 1));
    // Fractions are cut toward zero, not rounded down: -3.7 becomes -3, and a scale of 1.9 becomes
    // 1.
    EXPECT_EQ(ThumbnailProvider::cacheKey(real, -3.7, 2.5, 1.9), real + "|-3x2@1");

    // Numbers that have no 64-bit integer value give no key at all. Besides NaN and the
    // infinities, these are values past about 9.22e18 in either direction; 9223372036854775808.0
    // is 2 to the 63rd, the first one too large.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (auto [w, h, s] : {std::tuple{nan, 10.0, 1.0}, {10.0, inf, 1.0}, {10.0, 10.0, -inf},
                           {9.3e18, 10.0, 1.0}, {10.0, -9.3e18, 1.0}, {10.0, 10.0, 9223372036854775808.0}})
        EXPECT_FALSE(ThumbnailProvider::cacheKey(real, w, h, s)) << w << ' ' << h << ' ' << s;
}

namespace {

// The default format is JPEG, which is lossy, so tests compare the colours that come back with
// near() and not for equality.
QString writeImage(FixtureTree& tree, const QString& name, QSize size, QColor color, const char* format = "JPG") {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    const QString path = tree.path(name);
    EXPECT_TRUE(image.save(path, format));
    return path;
}

// Each channel may differ by up to 39. That absorbs the shifts of JPEG and of the video colour
// conversion, yet keeps red, green and blue well apart.
bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 && std::abs(a.blue() - b.blue()) < 40;
}

// These tests measure what a thumbnail shows, not the child's deadline: a
// child on a busy machine is given two minutes, and an answer three.
constexpr double kPatientChildSeconds = 120;
constexpr int kAnswerMs = 180000;

// Gives each test a fresh file tree, gate and provider. A test that fills the gate itself has to
// release as often as it acquired, or TearDown waits out its three minutes and fails.
class ThumbnailProviderTest : public ::testing::Test {
protected:
    void SetUp() override { provider->setChildDeadlineForTesting(kPatientChildSeconds); }

    // The order matters: first the slots come back, then the calls queued for the main thread are
    // run while the provider still exists, and only then is it destroyed.
    void TearDown() override {
        // Let every job finish and hand its slot back before the gate goes.
        EXPECT_TRUE(QTest::qWaitFor([this] { return gate.running() == 0 && gate.waiting() == 0; }, kAnswerMs));
        platform::MainThread::drain();
        provider.reset();
    }

    // Requests and waits for the answer. An answer that comes after the
    // wait goes to a context that is gone, never into this frame.
    QImage request(const QString& path, QSizeF size) {
        QObject asking;
        std::optional<QImage> result;
        provider->thumbnail(path, size, &asking, [&](const QImage& image) { result = image; });
        // Waiting this way keeps the event loop turning, which the answer needs to be delivered.
        // After a timeout the expectation fails and the caller gets a null image.
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kAnswerMs));
        return result.value_or(QImage());
    }

    FixtureTree tree;
    ThumbnailGate gate;
    // Declared after the gate it is built on, so that it would also be destroyed before it if
    // TearDown had not reset it.
    std::unique_ptr<ThumbnailProvider> provider = std::make_unique<ThumbnailProvider>(gate);
};

}  // namespace

TEST_F(ThumbnailProviderTest, ImageIsDecodedSmallAndCachedWithItsCost) {
    const QString path = writeImage(tree, "wide.jpg", QSize(400, 200), Qt::red);
    const double s = provider->scale();
    const QImage image = request(path, QSizeF(64, 64));
    // The 2:1 picture is fitted into the square with its shape kept: 64 by 32 at scale 1, 128 by
    // 64 at scale 2. The sides are rounded up when the scale is a fraction.
    EXPECT_EQ(image.size(), QSize(qCeil(64 * s), qCeil(32 * s)));
    EXPECT_TRUE(near(image.pixelColor(image.width() / 2, image.height() / 2), Qt::red));
    EXPECT_EQ(provider->cache().count(), 1);
    // Four bytes a pixel: at scale 1 that is 64 * 32 * 4 = 8192.
    EXPECT_EQ(provider->cache().totalCost(), qint64(image.width()) * image.height() * 4);

    // The second request is answered from the cache, without a generator:
    // every slot is taken, so one that needed a slot would never answer.
    ASSERT_TRUE(QTest::qWaitFor([this] { return gate.running() == 0; }, 30000));
    for (int i = 0; i < ThumbnailGate::maxConcurrent; ++i)
        gate.acquire([] {});
    // The key cuts 64.5 and 64.9 down to 64, so this is the entry made by the first request.
    const QImage again = request(path, QSizeF(64.5, 64.9));
    EXPECT_EQ(again.size(), image.size());
    EXPECT_EQ(gate.waiting(), 0);
    for (int i = 0; i < ThumbnailGate::maxConcurrent; ++i)
        gate.release();
}

TEST_F(ThumbnailProviderTest, PdfFirstPage) {
    const QString pdf = tree.path("doc.pdf");
    {
        // The inner block ends the painter and then the writer, which completes the file before it
        // is requested.
        QPdfWriter writer(pdf);
        writer.setPageSize(QPageSize(QPageSize::A4));
        QPainter p(&writer);
        p.fillRect(QRect(0, 0, writer.width(), writer.height()), Qt::blue);
    }
    const QImage page = request(pdf, QSizeF(100, 100));
    ASSERT_FALSE(page.isNull());
    EXPECT_GT(page.height(), page.width()) << "portrait page";
    // On a portrait page the height is the side that meets the 100-unit box; the width follows
    // from the page's shape.
    EXPECT_LE(page.height(), qCeil(100 * provider->scale()));
    EXPECT_TRUE(near(page.pixelColor(page.width() / 2, page.height() / 2), Qt::blue));
}

TEST_F(ThumbnailProviderTest, VideoFrame) {
    const QString film = tree.path("Ferien Film.avi");
    // Pure red in BT.601: Y 81, Cb 90, Cr 240.
    ASSERT_TRUE(writeFilm(film, QSize(320, 160), 81, 90, 240, 30));
    const QImage frame = request(film, QSizeF(64, 64));
    ASSERT_FALSE(frame.isNull());
    const double s = provider->scale();
    // The film is 320 by 160, so a frame fitted into 64 by 64 comes out 64 by 32 before scaling.
    EXPECT_EQ(frame.size(), QSize(qCeil(64 * s), qCeil(32 * s)));
    EXPECT_TRUE(near(frame.pixelColor(frame.width() / 2, frame.height() / 2), Qt::red))
        << frame.pixelColor(frame.width() / 2, frame.height() / 2).name().toStdString();
    EXPECT_GT(provider->cache().totalCost(), 0) << "a real thumbnail, not the icon";
}

// ".ts" names both a translation source and an MPEG transport stream: the
// first bytes tell them apart, so the film reaches the thumbnailer and the
// translation source keeps its icon.
TEST_F(ThumbnailProviderTest, ATransportStreamNamedTsGetsItsFrame) {
    const QString film = tree.path("Urlaub Ära.ts");
    ASSERT_TRUE(writeFilm(film, QSize(320, 160), 81, 90, 240, 10, "mpegts"));
    const QString source = tree.file("app_de.ts", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE TS>\n"
                                                  "<TS version=\"2.1\" language=\"de\"></TS>\n");
    // The kind is checked on its own first, so that a failure tells a wrong classification from a
    // film that could not be read.
    EXPECT_EQ(ui::thumbs::resolveKind(film), ui::thumbs::ContentKind::movie);
    EXPECT_EQ(ui::thumbs::resolveKind(source), ui::thumbs::ContentKind::none);
    const QImage frame = request(film, QSizeF(64, 64));
    ASSERT_FALSE(frame.isNull());
    EXPECT_TRUE(near(frame.pixelColor(frame.width() / 2, frame.height() / 2), Qt::red))
        << frame.pixelColor(frame.width() / 2, frame.height() / 2).name().toStdString();
    EXPECT_GT(provider->cache().totalCost(), 0) << "a real thumbnail, not the icon";
}

TEST_F(ThumbnailProviderTest, FilesWithoutAThumbnailGetTheirIconWithoutASlot) {
    // A FIFO named like an image must never reach a generator (it would block
    // the open) nor hold a slot.
    const QString fifo = tree.fifo("x.jpg");
    const QString text = tree.file("notes.txt", "hello");
    const QString bare = tree.file("README", "hello");
    // The folder carries an image's extension: the name alone must not send it to a generator.
    const QString folder = tree.folder("Album.jpg");
    // Every slot taken: a request that needed one would never answer.
    for (int i = 0; i < ThumbnailGate::maxConcurrent; ++i)
        gate.acquire([] {});
    for (const QString& path : {fifo, text, bare, folder}) {
        const QImage result = request(path, QSizeF(48, 48));
        EXPECT_FALSE(result.isNull()) << path.toStdString();
        EXPECT_EQ(gate.waiting(), 0) << path.toStdString();
    }
    for (int i = 0; i < ThumbnailGate::maxConcurrent; ++i)
        gate.release();
    // Icons are cached under each path's own key, so four files make four entries, though at cost
    // 0.
    EXPECT_EQ(provider->cache().count(), 4);
    EXPECT_EQ(provider->cache().totalCost(), 0) << "icons count only toward the entry limit";
}

TEST_F(ThumbnailProviderTest, UnreadableImageFreesItsSlotAndCachesTheIcon) {
    const QString broken = tree.file("broken.png", "not a png at all");
    const QImage image = request(broken, QSizeF(40, 40));
    EXPECT_FALSE(image.isNull());
    // The answer can arrive a little before the slot is returned, so the gate is waited for and
    // not read at once.
    EXPECT_TRUE(QTest::qWaitFor([this] { return gate.running() == 0; }, 30000));
    // The icon is stored under the key a thumbnail would have had, so the next request of this
    // size finds it there and does not try the broken file again.
    EXPECT_TRUE(provider->cache().contains(*ThumbnailProvider::cacheKey(broken, 40, 40, provider->scale())));
    EXPECT_EQ(provider->cache().totalCost(), 0);
}

TEST_F(ThumbnailProviderTest, SizesThatCannotFormAKeyGetTheDefaultIconUncached) {
    const QString path = writeImage(tree, "a.jpg", QSize(20, 20), Qt::green);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // 1e19 is finite but beyond the 64-bit range, so it fails to form a key just as NaN and
    // infinity do.
    for (QSizeF size : {QSizeF(nan, 10), QSizeF(10, inf), QSizeF(-inf, -inf), QSizeF(1e19, 1e19)}) {
        const QImage result = request(path, size);
        EXPECT_EQ(gate.running(), 0);
        // The requested size is unusable, so the icon has the default side. Comparing in
        // device-independent units makes the check hold at any screen scale.
        EXPECT_EQ(result.deviceIndependentSize().toSize(),
                  QSize(ThumbnailProvider::defaultIconSide, ThumbnailProvider::defaultIconSide));
    }
    EXPECT_EQ(provider->cache().count(), 0);
}

TEST_F(ThumbnailProviderTest, AThumbnailerThatCannotRunGivesTheIconAsAnUnreadableFileDoes) {
    const QString pdf = tree.path("Prüfung.pdf");
    {
        QPdfWriter writer(pdf);
        QPainter p(&writer);
        p.fillRect(QRect(0, 0, writer.width(), writer.height()), Qt::blue);
    }
    const QString film = tree.path("Ferien Film.avi");
    ASSERT_TRUE(writeFilm(film, QSize(32, 16), 81, 90, 240, 2));
    ASSERT_FALSE(ui::thumbs::thumbnailerPath().isEmpty()) << "the build's thumbnailer is found";
    for (const QString& path : {pdf, film}) {
        {
            // Points the tool's path at a file that does not exist until the block ends, after
            // which the real thumbnailer is used again.
            platform::ScopedToolOverride gone(ui::thumbs::thumbnailerPath(), "/nonexistent/tarnwick-thumbnailer");
            const QImage image = request(path, QSizeF(40, 40));
            EXPECT_FALSE(image.isNull());
            EXPECT_TRUE(QTest::qWaitFor([this] { return gate.running() == 0; }, 30000));
            EXPECT_TRUE(provider->cache().contains(*ThumbnailProvider::cacheKey(path, 40, 40, provider->scale())));
            EXPECT_EQ(provider->cache().totalCost(), 0) << "the icon, not a thumbnail";
        }
        // The icon cached above would answer the next request too. Only with an empty cache does
        // that request reach the thumbnailer again.
        provider->cache().clear();
        EXPECT_GT(request(path, QSizeF(40, 40)).width(), 0);
        EXPECT_GT(provider->cache().totalCost(), 0) << "read once the thumbnailer is back";
        // Cleared for the next file as well, whose first check expects a total cost of 0.
        provider->cache().clear();
    }
}

// A JPEG whose header lies is refused before Qt's decoder allocates what it
// claims or walks its scans; an honest one is still drawn.
TEST(ThumbnailGenerators, LyingJpegsAreNotDecoded) {
    FixtureTree tree;
    const QByteArray progressive = tw::test::smallJpeg(64);
    // The header claims 14000 by 14000 pixels over data made for a small picture, so the decision
    // has to come from the claim, before memory is set aside for it.
    const QString huge = tree.file("riesig \u00e9t\u00e9.jpg", tw::test::withFrameSize(progressive, 14000, 14000));
    const QString scans = tree.file("scans.jpg", tw::test::withRepeatedFirstScan(progressive, 3000));
    const QString honest = tree.file("gut.jpg", progressive);
    EXPECT_TRUE(ui::thumbs::generateImage(huge, QSize(64, 64)).image.isNull());
    EXPECT_TRUE(ui::thumbs::generateImage(scans, QSize(64, 64)).image.isNull());
    // The unaltered base file is drawn and scaled down, which shows that the two refusals above
    // come from the changed header and the repeated scans.
    EXPECT_EQ(ui::thumbs::generateImage(honest, QSize(32, 32)).image.size(), QSize(32, 32));
}

TEST(ThumbnailGenerators, PlaylistsAndConcatListsAreNeverFollowed) {
    FixtureTree tree;
    // Both files have a film's extension but hold a text list that names another source: the first
    // a network stream, the second the file beside it. Opening either must not lead on to what it
    // names.
    const QString hls = tree.file("clip.mp4", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nhttp://127.0.0.1:9/a.ts\n");
    const QString concat = tree.file("film.mov", "ffconcat version 1.0\nfile 'clip.mp4'\n");
    EXPECT_TRUE(ui::thumbs::generateVideoFrame(hls, QSize(64, 64)).image.isNull());
    EXPECT_TRUE(ui::thumbs::generateVideoFrame(concat, QSize(64, 64)).image.isNull());
    for (const char* name : {"hls", "concat", "dash", "sdp", "rtsp"})
        EXPECT_TRUE(ui::thumbs::isRefusedDemuxer(name)) << name;
    // FFmpeg gives one demuxer several names in a single comma-separated string. The whole string
    // is passed in, and ordinary containers must not be refused.
    for (const char* name : {"mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm", "avi"})
        EXPECT_FALSE(ui::thumbs::isRefusedDemuxer(name)) << name;
}

TEST_F(ThumbnailProviderTest, ViewKeepsItsOldImageAndDropsStaleResults) {
    const QString red = writeImage(tree, "red.jpg", QSize(30, 30), Qt::red);
    const QString blue = writeImage(tree, "blue.jpg", QSize(30, 30), Qt::blue);
    const QString green = writeImage(tree, "green.jpg", QSize(30, 30), Qt::green);
    // Hold every slot, so the loads queue until we let them through.
    for (int i = 0; i < 6; ++i)
        gate.acquire([] {});

    ThumbnailView view(red, QSizeF(40, 40), nullptr, provider.get());
    view.show();
    EXPECT_TRUE(view.isLoading());
    // The red load is not called off by the change of path. Both loads reach the gate from a
    // worker, hence the wait until two are queued.
    view.setPath(blue);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.waiting() == 2; }, 30000));

    // Five slots stay held, so the two loads share the sixth: red runs first, and its release lets
    // blue start.
    gate.release();  // red runs; its answer comes for a path no longer shown
    const QString redKey = *ThumbnailProvider::cacheKey(red, 40, 40, provider->scale());
    ASSERT_TRUE(QTest::qWaitFor([&] { return provider->cache().contains(redKey); }, 30000));
    platform::MainThread::drain();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.image().isNull(); }, 30000));
    EXPECT_EQ(view.lastLoadedPath(), blue);
    EXPECT_TRUE(near(view.image().pixelColor(10, 10), Qt::blue));

    // Taken before the path changes, so the green load has to queue and the state in between can
    // be looked at.
    gate.acquire([] {});  // full again
    view.setPath(green);
    EXPECT_TRUE(view.isLoading());
    platform::MainThread::drain();
    EXPECT_TRUE(near(view.image().pixelColor(10, 10), Qt::blue)) << "the old image stays until the new one is there";
    gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.lastLoadedPath() == green; }, 30000));
    EXPECT_TRUE(near(view.image().pixelColor(10, 10), Qt::green));
    EXPECT_FALSE(view.isLoading());
    // This evens out the count: seven slots were acquired in this test and two released on the
    // way, so five are left.
    for (int i = 0; i < 5; ++i)
        gate.release();
}

TEST_F(ThumbnailProviderTest, RowLoaderKeepsTheRowsOldImageUntilTheNewOneArrives) {
    const QString red = writeImage(tree, "r.jpg", QSize(30, 30), Qt::red);
    const QString blue = writeImage(tree, "b.jpg", QSize(30, 30), Qt::blue);
    ThumbnailRowLoader rows(QSizeF(32, 32), provider.get());
    QSignalSpy changed(&rows, &ThumbnailRowLoader::rowChanged);
    // The first call has no picture to give and returns a null image, but it notes the row's path.
    // The rowChanged signal, carrying the row's id, tells when asking again is worthwhile.
    EXPECT_TRUE(rows.imageFor("row-1", red).isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() == 1; }, 30000));
    EXPECT_EQ(changed[0][0].toString(), "row-1");
    EXPECT_TRUE(near(rows.imageFor("row-1", red).pixelColor(5, 5), Qt::red));

    for (int i = 0; i < 6; ++i)
        gate.acquire([] {});
    EXPECT_TRUE(near(rows.imageFor("row-1", blue).pixelColor(5, 5), Qt::red)) << "old image kept";
    // The row is back on red before the event loop has run again, so whatever becomes of the blue
    // request, its picture must not appear in this row.
    EXPECT_TRUE(rows.imageFor("row-1", red).isNull() == false);  // back to red: served from the cache
    for (int i = 0; i < 6; ++i)
        gate.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.running() == 0; }, 30000));
    platform::MainThread::drain();
    EXPECT_TRUE(near(rows.imageFor("row-1", red).pixelColor(5, 5), Qt::red)) << "the stale blue result was dropped";
}

// A paint asks for its rows' thumbnails, which go out after the paint: only
// what the rows show then is asked for, once.
TEST_F(ThumbnailProviderTest, RowLoaderAsksAfterThePaintForWhatTheRowsStillShow) {
    const QString first = writeImage(tree, "première.jpg", QSize(30, 30), Qt::red);
    const QString second = writeImage(tree, "zweite Datei.jpg", QSize(30, 30), Qt::blue);
    const QString dropped = writeImage(tree, "한글.jpg", QSize(30, 30), Qt::green);
    // The resolver runs on a worker while the test reads the list on the GUI thread, so each
    // access to the list takes the lock.
    QMutex lock;
    QStringList asked;
    // Records the path and then calls the real resolver, so requests go through as usual and the
    // list shows which files were asked about.
    provider->setFactsResolverForTesting([&](const QString& p, const QMimeType& type, double w, double h, double s) {
        QMutexLocker locked(&lock);
        asked << p;
        return ThumbnailProvider::resolveFacts(p, type, w, h, s);
    });
    ThumbnailRowLoader rows(QSizeF(32, 32), provider.get());
    QSignalSpy changed(&rows, &ThumbnailRowLoader::rowChanged);
    rows.imageFor("row-1", first);
    rows.imageFor("row-1", second);  // the row shows another file before the requests go
    rows.imageFor("row-1", second);
    rows.imageFor("row-2", dropped);
    // The row is forgotten before control returns to the event loop, so its pending request has to
    // be dropped and the file never shows up in the list.
    rows.forget("row-2");
    {
        QMutexLocker locked(&lock);
        EXPECT_TRUE(asked.isEmpty()) << "nothing is asked for inside the paint";
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return changed.count() == 1; }, 30000));
    EXPECT_EQ(changed[0][0].toString(), "row-1");
    EXPECT_TRUE(near(rows.imageFor("row-1", second).pixelColor(5, 5), Qt::blue));
    QMutexLocker locked(&lock);
    // One entry covers three things: the path the row showed first was replaced, the repeated call
    // for the second was merged, and the forgotten row asked for nothing.
    EXPECT_EQ(asked, QStringList{second});
}

// Resolving the key and finding the icon touch the file, which may sit on a
// dead mount: that happens on a worker while the GUI thread goes on, and
// cached() answers from what an earlier request learnt without touching it.
TEST_F(ThumbnailProviderTest, TheFileIsTouchedOnlyOffTheGuiThread) {
    const QString path = tree.file("notes on a slow disk.txt", "x");
    // Starts with no permits, so the resolver stops at tryAcquire until the test releases one. The
    // time limit there keeps the worker from hanging for good.
    QSemaphore disk;
    std::atomic<int> touches{0};
    std::atomic<bool> onGuiThread{false};
    provider->setFactsResolverForTesting([&](const QString& p, const QMimeType& type, double w, double h, double s) {
        ++touches;
        onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        disk.tryAcquire(1, kAnswerMs);  // the slow disk answers when the test says so
        return ThumbnailProvider::resolveFacts(p, type, w, h, s);
    });
    QObject asking;
    std::optional<QImage> result;
    // Should the test end early, the disk answers and the worker is done
    // before what it uses goes.
    const auto letGo = qScopeGuard([&] {
        // Releasing comes before stopping, since a worker still waiting for the disk could not
        // finish. After a full run the extra permit goes unused, because the file is touched only
        // once.
        disk.release();
        provider->stopWorkers();
    });
    provider->thumbnail(path, QSizeF(32, 32), &asking, [&](const QImage& i) { result = i; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return touches == 1; }, kAnswerMs)) << "the GUI thread runs while the disk hangs";
    EXPECT_FALSE(onGuiThread);
    // No key has been learnt for this path yet, so cached() has to say that it has nothing and
    // must not go and find out.
    EXPECT_FALSE(provider->cached(path, QSizeF(32, 32)));
    EXPECT_FALSE(result);
    disk.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, kAnswerMs));
    EXPECT_FALSE(result->isNull());
    const auto hit = provider->cached(path, QSizeF(32, 32));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->size(), result->size());
    EXPECT_EQ(touches, 1) << "cached() never touches the file";
}

TEST_F(ThumbnailProviderTest, IconMadeOnAWorkerIsTheOneTheGuiThreadDraws) {
    using Kind = ui::WorkspaceIconFacts::Kind;
    // Common types, a type no theme knows, and the kinds that are not ordinary files, so that the
    // worker's choice of icon name and its fallbacks are compared too.
    const std::vector<ui::WorkspaceIconFacts> facts = {
        {Kind::file, QStringLiteral("application/octet-stream")},
        {Kind::file, QStringLiteral("text/plain")},
        {Kind::file, QStringLiteral("application/pdf")},
        {Kind::file, QStringLiteral("image/png")},
        {Kind::file, QStringLiteral("audio/mpeg")},
        {Kind::file, QStringLiteral("application/x-executable")},
        {Kind::file, QStringLiteral("application/x-no-such-type")},
        {Kind::folder, QString()},
        {Kind::missing, QStringLiteral("application/pdf")},
        {Kind::special, QStringLiteral("inode/fifo")},
    };
    // The theme's exact sizes, between them, above the largest file and odd.
    const std::vector<qreal> sides = {96, 48, 44, 32, 16, 13, 57, 600};
    // Read on the GUI thread and handed to the worker as plain data, so the worker does not have
    // to ask QIcon for it.
    const ui::IconThemeSettings theme = ui::iconThemeSettings();
    const double scale = provider->scale();

    struct Made {
        size_t fact;
        qreal side;
        std::optional<ui::ThemeIconImage> image;
    };
    std::vector<Made> made;
    std::thread worker([&] {
        for (size_t f = 0; f < facts.size(); ++f)
            for (const qreal side : sides)
                made.push_back({f, side, ThumbnailProvider::iconOnWorker(theme, scale, facts[f], QSizeF(side, side))});
    });
    // The list is filled by the worker alone and read only after the join, so it needs no lock.
    worker.join();

    // Ten facts at eight sides make 80 answers. Where the Adwaita theme is in use and installed,
    // more than 40 of them must be comparable.
    int drawn = 0;
    for (const Made& m : made) {
        // An empty answer means the worker declined, and one that drawsAs() turns down does not
        // fit these facts. Neither claims to be the GUI thread's icon, so neither is compared.
        if (!m.image || !ui::drawsAs(*m.image, facts[m.fact]))
            continue;
        ++drawn;
        const QImage onGui = provider->icon(facts[m.fact], QSizeF(m.side, m.side));
        EXPECT_EQ(m.image->image, onGui) << facts[m.fact].mimeName.toStdString() << " at " << m.side;
        EXPECT_EQ(m.image->image.devicePixelRatio(), onGui.devicePixelRatio());
    }
    // The machine's theme has pictures for the common types: without any
    // answer from the worker this would prove nothing.
    if (theme.theme == QLatin1String("Adwaita") && QFileInfo::exists(QStringLiteral("/usr/share/icons/Adwaita/index.theme")))
        EXPECT_GT(drawn, int(made.size()) / 2);
}

TEST_F(ThumbnailProviderTest, AScreenfulAskedAtOnceGetsTheIconsTheGuiThreadDraws) {
    // More requests than are answered in one turn, of many types: icons made
    // on workers, one after a generator gave up, and a folder.
    const QStringList paths = {
        tree.file("Notizen \u00fcber \u00df.txt", "x"), tree.file("Song.mp3", "x"),   tree.file("Archiv \u00e9.zip", "x"),
        tree.file("Disk.dmg", "x"),                     tree.file("Talk.key", "x"),   tree.file("README", "x"),
        tree.file("broken.jpg", "not a jpeg"),          tree.folder("Ordner"),        tree.file("Film.mov", "x"),
        tree.file("Paper.pdf", "not a pdf"),
    };
    // Guards the test's own premise: if the limit for one turn grew to ten or more, the answers
    // would no longer be spread over several turns.
    ASSERT_GT(paths.size(), ThumbnailProvider::answersPerTurn);
    const QSizeF size(32, 32);
    // Sized before the first request, because the callbacks hold a reference to it and write by
    // index; answers may come in any order.
    std::vector<std::optional<QImage>> answers(paths.size());
    for (qsizetype i = 0; i < paths.size(); ++i)
        provider->thumbnail(paths[i], size, nullptr, [&answers, i](const QImage& image) { answers[i] = image; });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); }); },
        30000));
    // The files that are not really a JPEG or a PDF must end with the same icon as the rest,
    // though a generator was tried on them first.
    for (qsizetype i = 0; i < paths.size(); ++i)
        EXPECT_EQ(*answers[i], provider->icon(ui::workspaceIconFacts(paths[i]), size)) << paths[i].toStdString();
}

TEST(FileIcons, IconOnAWorkerDeclinesWhatOnlyQIconCanDrawAndRefusesWhatNobodyMay) {
    const ui::WorkspaceIconFacts file{ui::WorkspaceIconFacts::Kind::file, QStringLiteral("text/plain")};
    ui::IconThemeSettings settings = ui::iconThemeSettings();

    ui::IconThemeSettings hiDpi = settings;
    // At a pixel ratio of 2 the worker gives no answer, whatever the theme holds.
    hiDpi.pixelRatio = 2;
    EXPECT_FALSE(ui::themeIconImage(hiDpi, file, QSize(96, 96)));

    // A theme of one folder with a scalable file and one with two pictures
    // of equal standing.
    FixtureTree tree;
    tree.file("themes/Vector/index.theme",
              "[Icon Theme]\nName=Vector\nDirectories=scalable/mimetypes\n\n"
              "[scalable/mimetypes]\nSize=64\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    tree.file("themes/Vector/scalable/mimetypes/text-plain.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
    tree.file("themes/Twins/index.theme",
              "[Icon Theme]\nName=Twins\nDirectories=a/mimetypes,b/mimetypes\n\n"
              "[a/mimetypes]\nSize=64\nType=Fixed\n\n[b/mimetypes]\nSize=64\nType=Fixed\n");
    QImage red(64, 64, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QImage blue(64, 64, QImage::Format_ARGB32);
    blue.fill(Qt::blue);
    ASSERT_TRUE(QDir().mkpath(tree.path(QStringLiteral("themes/Twins/a/mimetypes"))));
    ASSERT_TRUE(QDir().mkpath(tree.path(QStringLiteral("themes/Twins/b/mimetypes"))));
    ASSERT_TRUE(red.save(tree.path(QStringLiteral("themes/Twins/a/mimetypes/text-plain.png"))));
    ASSERT_TRUE(blue.save(tree.path(QStringLiteral("themes/Twins/b/mimetypes/text-plain.png"))));
    // Only the themes built here may answer. With the machine's search paths or its fallback theme
    // still set, a picture from elsewhere could hide a decline.
    settings.searchPaths = {tree.path(QStringLiteral("themes"))};
    settings.fallbackTheme.clear();
    for (const char* name : {"Vector", "Twins"}) {
        settings.theme = QString::fromLatin1(name);
        // An empty optional means "declined, let QIcon draw it". That differs from an answer
        // marked refused, which the piped theme below has to give.
        EXPECT_FALSE(ui::themeIconImage(settings, file, QSize(64, 64))) << name;
    }
    // A FIFO named like an icon (a theme in the home folder is anyone's) is
    // never read: it would hold the worker for good.
    tree.file("themes/Piped/index.theme",
              "[Icon Theme]\nName=Piped\nDirectories=48/mimetypes\n\n[48/mimetypes]\nSize=48\nType=Fixed\n");
    ASSERT_TRUE(QDir().mkpath(tree.path(QStringLiteral("themes/Piped/48/mimetypes"))));
    const QString pipe = tree.fifo(QStringLiteral("themes/Piped/48/mimetypes/text-plain.png"));
    settings.theme = QStringLiteral("Piped");
    std::atomic<bool> answered{false};
    std::optional<ui::ThemeIconImage> piped;
    std::thread reader([&] {
        piped = ui::themeIconImage(settings, file, QSize(48, 48));
        answered = true;
    });
    const bool inTime = QTest::qWaitFor([&] { return answered.load(); }, 10000);
    if (!inTime) {  // lets a reader stuck in open() go, so the test ends
        // Opening a FIFO for writing lets a reader blocked in open() go on, and closing it gives
        // that reader the end of the file. With O_NONBLOCK the call fails at once if nobody is
        // reading.
        const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }
    reader.join();
    EXPECT_TRUE(inTime);
    // The answer is present but marked refused and has no picture, so a caller can tell that the
    // file must not be passed on to QIcon either.
    ASSERT_TRUE(piped);
    EXPECT_TRUE(piped->refused);
    EXPECT_TRUE(piped->image.isNull());

    // One picture alone is made, scaled down to the size asked for.
    ASSERT_TRUE(QFile::remove(tree.path(QStringLiteral("themes/Twins/b/mimetypes/text-plain.png"))));
    settings.theme = QStringLiteral("Twins");
    // With the blue twin gone the choice is no longer ambiguous: the 64-pixel red picture is
    // scaled to 40, and its centre is still pure red.
    const auto one = ui::themeIconImage(settings, file, QSize(40, 40));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->name, QStringLiteral("text-plain"));
    EXPECT_EQ(one->image.size(), QSize(40, 40));
    EXPECT_EQ(one->image.pixelColor(20, 20), QColor(Qt::red));
}

// An icon file of a theme in the home folder that is unfit to draw (a FIFO
// named like an icon, a drawing beyond the decoding bounds) is never handed
// to QIcon, which would read it on the GUI thread: the kit's symbol stands
// for it.
TEST_F(ThumbnailProviderTest, AnIconFileUnfitToDrawIsNeverDrawnOnTheGuiThread) {
    const ui::WorkspaceIconFacts file{ui::WorkspaceIconFacts::Kind::file, QStringLiteral("text/plain")};
    // Forty thousand copies of a path that fills the whole view box: under a megabyte of text, but
    // a great deal of drawing.
    QByteArray bomb = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 48 48'>";
    for (int i = 0; i < 40000; ++i)
        bomb += "<path d='M0 0h48v48z'/>";
    bomb += "</svg>";
    // Both themes share this index. Piped has a file only in the fixed 48 folder and Bomb only in
    // the scalable one, so each leads to its one unfit file.
    const QString index = QStringLiteral(
        "[Icon Theme]\nName=%1\nDirectories=48/mimetypes,scalable/mimetypes\n\n[48/mimetypes]\nSize=48\nType=Fixed\n\n"
        "[scalable/mimetypes]\nSize=48\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    tree.file("themes/Piped/index.theme", index.arg(QStringLiteral("Piped")).toUtf8());
    ASSERT_TRUE(QDir().mkpath(tree.path(QStringLiteral("themes/Piped/48/mimetypes"))));
    const QString pipe = tree.fifo(QStringLiteral("themes/Piped/48/mimetypes/text-plain.png"));
    tree.file("themes/Bomb/index.theme", index.arg(QStringLiteral("Bomb")).toUtf8());
    tree.file("themes/Bomb/scalable/mimetypes/text-plain.svg", bomb);

    // The theme settings of QIcon belong to the whole process. They are saved here and put back by
    // the guard even when an ASSERT leaves the test early, so later tests see the machine's theme.
    const QString theme = QIcon::themeName();
    const QString fallback = QIcon::fallbackThemeName();
    const QStringList searchPaths = QIcon::themeSearchPaths();
    const auto restore = qScopeGuard([&] {
        QIcon::setThemeSearchPaths(searchPaths);
        QIcon::setFallbackThemeName(fallback);
        QIcon::setThemeName(theme);
    });
    QIcon::setThemeSearchPaths({tree.path(QStringLiteral("themes"))});
    QIcon::setFallbackThemeName(QString());
    for (const char* name : {"Piped", "Bomb"}) {
        SCOPED_TRACE(name);
        QIcon::setThemeName(QString::fromLatin1(name));
        // Read after the theme name is set, because the settings have to describe the theme of
        // this round.
        const ui::IconThemeSettings settings = ui::iconThemeSettings();
        std::optional<ui::ThemeIconImage> made;
        std::thread worker([&] { made = ThumbnailProvider::iconOnWorker(settings, 1, file, QSizeF(48, 48)); });
        worker.join();
        ASSERT_TRUE(made);
        EXPECT_TRUE(made->refused);

        // Should QIcon read the FIFO after all, a writer lets it go so that
        // the test ends, and says so.
        std::atomic<bool> drawn{false}, unblocked{false};
        // Polls 500 times at 20 ms, about ten seconds, and leaves early once the drawing is done.
        // It has to be a thread of its own, since the GUI thread is the one that would be stuck.
        std::thread unblocker([&] {
            for (int i = 0; i < 500 && !drawn; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (drawn)
                return;
            unblocked = true;
            const int fd = ::open(QFile::encodeName(pipe).constData(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0)
                ::close(fd);
        });
        // The worker's refused answer is passed in, which tells the provider not to ask QIcon for
        // this file but to draw the symbol in its place.
        const QImage image = provider->iconFor(file, QSizeF(48, 48), made);
        // Every other view draws the icon QIcon gives, as the review sheet does.
        const QPixmap sheets = ui::workspaceIcon(file).pixmap(QSize(48, 48));
        // Set only after both drawings, so the watcher covers the provider's icon and the shared
        // workspace icon alike. Joining before the flag is read makes its value final.
        drawn = true;
        unblocker.join();
        EXPECT_FALSE(unblocked) << "the GUI thread read the theme's file";
        EXPECT_EQ(image.size(), QSize(48, 48) * provider->scale());
        // Counts the pixels that are not fully clear. More of them than one row holds, 48 at scale
        // 1, rules out an empty picture of the right size.
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                inked += image.pixelColor(x, y).alpha() > 0;
        EXPECT_GT(inked, image.width()) << "no symbol was drawn";
        EXPECT_FALSE(sheets.isNull());
    }
}
