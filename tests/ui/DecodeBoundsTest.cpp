// Video frames and PDF pages from files nobody here made: each decode stays
// within its memory bound and its deadline or is refused with its reason,
// and real films, pages and photos still decode.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QtEndian>
#include <QImageWriter>
#include <QPainter>
#include <QPdfWriter>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include <zlib.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>

#include <csignal>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include "platform/MainThread.h"
#include "platform/ProcessMemory.h"
#include "platform/Process.h"
#include "tests/common/LyingJpegs.h"
#include "tests/common/TestSupport.h"
#include "tests/ui/Films.h"
#include "ui/ThumbnailGate.h"
#include "ui/ThumbnailGenerators.h"
#include "ui/ThumbnailProvider.h"
#include "ui/ThumbnailView.h"

using tw::test::FixtureTree;
using tw::test::heavyPdf;
using tw::test::writeJpegFilm;

namespace {

constexpr qint64 MiB = 1024 * 1024;
constexpr qint64 kBound = 256 * MiB;
// A child decoding for a test that measures something other than its
// deadline is given two minutes, as a busy machine may need, and an answer
// through the provider three.
constexpr double kPatientChildSeconds = 120;
constexpr int kAnswerMs = 180000;

ui::thumbs::GenerateOptions patient() {
    ui::thumbs::GenerateOptions options;
    options.childDeadlineSeconds = kPatientChildSeconds;
    return options;
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#else
    return false;
#endif
}

QString writePdf(FixtureTree& tree, const QString& name, QColor colour) {
    const QString path = tree.path(name);
    QPdfWriter writer(path);
    QPainter p(&writer);
    p.fillRect(QRect(0, 0, writer.width(), writer.height()), colour);
    p.setPen(Qt::black);
    p.drawText(QRect(0, 0, writer.width(), writer.height() / 4), Qt::AlignCenter, QStringLiteral("Prüfung"));
    return path;
}

// A real photo's size: 6000 by 4000 of smooth gradients, progressive.
QString writePhoto(FixtureTree& tree, const QString& name) {
    QImage image(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(x * 255 / image.width(), y * 255 / image.height(), (x + y) & 255);
    }
    const QString path = tree.path(name);
    QImageWriter writer(path, "jpeg");
    writer.setProgressiveScanWrite(true);
    writer.setQuality(90);
    EXPECT_TRUE(writer.write(image));
    return path;
}

using Generate = ui::thumbs::Generated (*)(const QString&, QSize, const ui::thumbs::GenerateOptions&);

// A file through one of the decoders in a child: refused with its reason,
// or given up on at the deadline, within the memory bound; or, with no
// refusal named, decoded to a picture within the size asked.
struct DecodeCase {
    const char* name;
    QString path;
    Generate generate;
    const char* refusal;  // null: must decode
};

void expectAnsweredWithinTheBounds(const DecodeCase& c) {
    SCOPED_TRACE(c.name);
    // Only the case that never ends in time runs to the app's deadline;
    // the others are given time enough to show their reason on a busy
    // machine.
    const bool endsAtTheDeadline = c.refusal && QLatin1String(c.refusal).startsWith(QLatin1String("Took too long"));
    const ui::thumbs::Generated got =
        c.generate(c.path, QSize(256, 256), endsAtTheDeadline ? ui::thumbs::GenerateOptions() : patient());
    if (c.refusal) {
        EXPECT_TRUE(got.image.isNull());
        EXPECT_TRUE(got.refusal.startsWith(QLatin1String(c.refusal))) << got.refusal.toStdString();
    } else {
        EXPECT_FALSE(got.image.isNull()) << got.refusal.toStdString();
        EXPECT_LE(std::max(got.image.width(), got.image.height()), 256);
    }
    // A child ended at its deadline tells nothing: its address-space
    // limit held it to the bound.
    if (!sanitized() && !got.refusal.startsWith(QLatin1String("Took too long"))) {
        EXPECT_GT(got.decoderPeakBytes, 0);
        EXPECT_LE(got.decoderPeakBytes, ui::thumbs::childMemoryBytes)
            << (got.decoderPeakBytes >> 20) << " MB at the peak";
    }
}

}  // namespace

// Hostile films through the film decoder in a child: each refused with its
// reason within the memory bound.
TEST(DecodeBounds, HostileFilmsAreRefusedWithTheirReasonWithinTheBound) {
    FixtureTree tree;
    const QByteArray progressive = tw::test::smallJpeg(64);
    const QByteArray lying = tw::test::withFrameSize(progressive, 14000, 14000);
    ASSERT_LT(lying.size(), 4096);
    ASSERT_TRUE(writeJpegFilm(tree.path("Motion lügt.avi"), lying));
    ASSERT_TRUE(writeJpegFilm(tree.path("scans.avi"), tw::test::withRepeatedFirstScan(progressive, 3000)));
    const DecodeCase cases[] = {
        {"lying JPEG named .mov", tree.file("x.mov", lying), ui::thumbs::generateVideoFrame, "A picture, not a video."},
        {"lying JPEG named .mp4", tree.file("x.mp4", lying), ui::thumbs::generateVideoFrame, "A picture, not a video."},
        {"motion JPEG frame claiming 14000 square", tree.path("Motion lügt.avi"), ui::thumbs::generateVideoFrame,
         "Too large to decode safely."},
        {"motion JPEG frame of 3000 scans", tree.path("scans.avi"), ui::thumbs::generateVideoFrame,
         "Too many scans to decode safely."},
    };
    for (const DecodeCase& c : cases)
        expectAnsweredWithinTheBounds(c);
}

// A page of four million fills, at the app's own deadline: given up on.
TEST(DecodeBounds, AHeavyPageIsGivenUpOnAtTheDeadline) {
    FixtureTree tree;
    expectAnsweredWithinTheBounds({"page of four million fills", tree.file("Schwer.pdf", heavyPdf(4000000)),
                                   ui::thumbs::generatePdf, "Took too long to decode"});
}

// The children that refuse hostile files still give a real film and page
// their picture, within the memory bound.
TEST(DecodeBounds, ARealFilmAndPageStillDecodeWithinTheBound) {
    FixtureTree tree;
    ASSERT_TRUE(tw::test::writeFilm(tree.path("Ferien Film.avi"), QSize(1280, 720), 81, 90, 240, 20));
    const DecodeCase cases[] = {
        {"real film", tree.path("Ferien Film.avi"), ui::thumbs::generateVideoFrame, nullptr},
        {"real page", writePdf(tree, "Brief é.pdf", Qt::blue), ui::thumbs::generatePdf, nullptr},
    };
    for (const DecodeCase& c : cases)
        expectAnsweredWithinTheBounds(c);
}

// A phone's film stored on its side with a display matrix that turns it
// upright: its thumbnail stands as it is shown, the band along its stored
// top on the right.
TEST(DecodeBounds, ASidewaysPhoneFilmDecodesUpright) {
    FixtureTree tree;
    const QString turned = tree.path("Hochkant gedreht.mov");
    ASSERT_TRUE(tw::test::writePhoneFilm(turned, "mpeg4", QSize(640, 360), AV_PIX_FMT_YUV420P, 10, 90));
    // What is measured here is the picture, not the child's deadline: a
    // sanitized build or a loaded machine may take longer.
    const ui::thumbs::Generated upright = ui::thumbs::generateVideoFrame(turned, QSize(256, 256), patient());
    ASSERT_FALSE(upright.image.isNull()) << upright.refusal.toStdString();
    EXPECT_EQ(upright.image.size(), QSize(144, 256));
    const QImage shown = upright.image;
    EXPECT_GT(qGray(shown.pixel(shown.width() - 4, shown.height() / 2)), 180) << "the band, now on the right";
    EXPECT_LT(qGray(shown.pixel(4, shown.height() / 2)), 60);
}

// A phone's portrait 4K film of 10-bit HEVC: it decodes, and its child
// stays within what the provider reserves for a child, so that the
// children it runs at once stay within the budget. The child stops at the
// first frame out, which the decoder gives within the film's first four
// packets (I, P and two B): a longer film holds no more. The film is
// written once a build, its encoding taking seconds.
TEST(DecodeBounds, APortrait4kPhoneFilmDecodesWithinWhatTheProviderReservesForItsChild) {
    FixtureTree tree;
    const QString portrait = tree.path("Hochformat 4K.mp4");
    if (!QFile::copy(QStringLiteral(TW_TEST_FILMS "/portrait-4k.mp4"), portrait))
        GTEST_SKIP() << "no HEVC encoder wrote the 4K film at build time";
    const ui::thumbs::Generated tall = ui::thumbs::generateVideoFrame(portrait, QSize(256, 256), patient());
    ASSERT_FALSE(tall.image.isNull()) << tall.refusal.toStdString();
    EXPECT_EQ(tall.image.size(), QSize(144, 256));
    if (!sanitized()) {
        EXPECT_GT(tall.decoderPeakBytes, 0);
        EXPECT_LE(tall.decoderPeakBytes, ui::thumbs::childReservationBytes)
            << (tall.decoderPeakBytes >> 20) << " MB at the child's peak";
    }
}

// The 784-byte JPEG that claims 14000 by 14000, as two films asked at once
// through the provider: both refused with their reason, and what both cost
// together stays within the bound.
TEST(DecodeBounds, TwoLyingFilmsAtOnceThroughTheProviderStayWithinTheBound) {
    if (sanitized())
        GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine";
    FixtureTree tree;
    const QByteArray lying = tw::test::withFrameSize(tw::test::smallJpeg(64), 14000, 14000);
    const QStringList films = {tree.file("x.mov", lying), tree.file("x.mp4", lying)};
    ThumbnailGate gate;
    ThumbnailProvider provider(gate);
    provider.setChildDeadlineForTesting(kPatientChildSeconds);
    QSignalSpy refused(&provider, &ThumbnailProvider::refused);
    if (!platform::ProcessMemory::resetPeak() || platform::ProcessMemory::statusBytes("VmHWM:") < 0)
        GTEST_SKIP() << "the process's peak memory cannot be read here";
    const qint64 before = platform::ProcessMemory::statusBytes("VmRSS:");
    int answered = 0;
    for (const QString& film : films)
        provider.thumbnail(film, QSizeF(128, 128), nullptr, [&](const QImage&) { ++answered; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered == 2; }, kAnswerMs));
    const qint64 here = platform::ProcessMemory::statusBytes("VmHWM:") - before;
    // What one such child holds at its peak, as it tells it.
    const qint64 child = ui::thumbs::generateVideoFrame(films[0], QSize(256, 256), patient()).decoderPeakBytes;
    EXPECT_GT(child, 0);
    EXPECT_LE(here + 2 * child, kBound) << (here >> 20) << " MB here, " << (child >> 20) << " MB in each child";
    ASSERT_EQ(refused.count(), 2);
    for (const QList<QVariant>& r : refused)
        EXPECT_EQ(r.at(1).toString(), QStringLiteral("A picture, not a video."));
    EXPECT_EQ(provider.cache().totalCost(), 0) << "both show their icon";
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.running() == 0; }, kAnswerMs));
    platform::MainThread::drain();
}

// Four large pictures asked at once (a small PNG behind 100 MB of a chunk
// nobody reads): a picture's bytes are read only once the budget holds
// room for them, so what the four hold together stays within it.
TEST(DecodeBounds, LargePicturesAskedAtOnceAreReadOnlyWithinTheBudget) {
    if (sanitized())
        GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine";
    FixtureTree tree;
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(small.save(&buffer, "PNG"));
    // The chunk's bytes are zeros left as a hole in the file: nothing here
    // makes or writes 100 MB, and the provider reads them as any others.
    constexpr quint32 kFiller = 100 * 1000 * 1000;
    QByteArray head(8, '\0');
    qToBigEndian<quint32>(kFiller, head.data());
    std::memcpy(head.data() + 4, "prVt", 4);
    uLong sum = crc32(0, reinterpret_cast<const Bytef*>(head.constData() + 4), 4);
    const QByteArray zeros(1 << 20, '\0');
    for (quint32 left = kFiller; left > 0;) {
        const uInt piece = std::min<quint32>(left, quint32(zeros.size()));
        sum = crc32(sum, reinterpret_cast<const Bytef*>(zeros.constData()), piece);
        left -= piece;
    }
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(quint32(sum), crc.data());
    const QString file = tree.path("Groß.png");
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // After the signature and the header chunk.
        ASSERT_TRUE(out.write(png.left(33)) == 33 && out.write(head) == head.size());
        ASSERT_TRUE(out.resize(out.size() + kFiller) && out.seek(out.size()));
        ASSERT_TRUE(out.write(crc) == 4 && out.write(png.mid(33)) == png.size() - 33);
    }
    ThumbnailGate gate;
    ThumbnailProvider provider(gate);
    if (!platform::ProcessMemory::resetPeak() || platform::ProcessMemory::statusBytes("VmHWM:") < 0)
        GTEST_SKIP() << "the process's peak memory cannot be read here";
    const qint64 before = platform::ProcessMemory::statusBytes("VmRSS:");
    QList<QImage> images;
    for (int side = 60; side < 64; ++side)
        provider.thumbnail(file, QSizeF(side, side), nullptr, [&](const QImage& image) { images.append(image); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return images.size() == 4; }, 60000));
    const qint64 here = platform::ProcessMemory::statusBytes("VmHWM:") - before;
    EXPECT_LE(here, kBound) << (here >> 20) << " MB at the peak";
    EXPECT_EQ(provider.cache().count(), 4);
    EXPECT_GT(provider.cache().totalCost(), 0) << "thumbnails, not icons";
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.running() == 0 && gate.reservedMemory() == 0; }, 10000));
    platform::MainThread::drain();
}

// A 24-megapixel progressive photo, a film and a page asked at once: each
// decodes, and the reservations they run under never pass the budget.
TEST(DecodeBounds, ARealPhotoFilmAndPageDecodeTogetherWithinTheBudget) {
    FixtureTree tree;
    const QString photo = writePhoto(tree, "Strand 24 MP é.jpg");
    ASSERT_TRUE(tw::test::writeFilm(tree.path("Ferien.avi"), QSize(1280, 720), 81, 90, 240, 10));
    const QStringList files = {photo, tree.path("Ferien.avi"), writePdf(tree, "Brief.pdf", Qt::blue)};
    ThumbnailGate gate;
    ThumbnailProvider provider(gate);
    provider.setChildDeadlineForTesting(kPatientChildSeconds);
    std::atomic<bool> watching{true};
    std::atomic<qint64> mostReserved{0};
    std::thread watcher([&] {
        while (watching) {
            mostReserved = std::max<qint64>(mostReserved, gate.reservedMemory());
            std::this_thread::yield();
        }
    });
    const qint64 before = platform::ProcessMemory::statusBytes("VmRSS:");
    const bool peakKnown = platform::ProcessMemory::resetPeak();
    QList<QImage> images;
    for (const QString& file : files)
        provider.thumbnail(file, QSizeF(200, 200), nullptr, [&](const QImage& image) { images.append(image); });
    const bool done = QTest::qWaitFor([&] { return images.size() == files.size(); }, kAnswerMs);
    watching = false;
    watcher.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(provider.cache().count(), 3);
    EXPECT_GT(provider.cache().totalCost(), 3 * 100 * 100 * 4) << "three thumbnails, no icon";
    EXPECT_GT(mostReserved.load(), 0);
    EXPECT_LE(mostReserved.load(), ThumbnailGate::memoryBudget);
    if (peakKnown && !sanitized()) {
        const qint64 here = platform::ProcessMemory::statusBytes("VmHWM:") - before;
        EXPECT_LE(here, kBound) << (here >> 20) << " MB here for the photo";
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.running() == 0; }, kAnswerMs));
    platform::MainThread::drain();
}

// A load whose view goes runs to its end and is cached for the view's next
// appearance (the row that leaves the screen likewise); only the provider's
// stop, at the process's end, ends a child that still decodes.
TEST(DecodeBounds, ALoadWhoseViewGoesIsCachedAndOnlyTheStopEndsAChild) {
    FixtureTree tree;
    const QString page = writePdf(tree, "Brief ü.pdf", Qt::blue);
    const std::function<void(ThumbnailProvider&, std::function<void()>&)> ways[] = {
        [&](ThumbnailProvider& provider, std::function<void()>& leave) {
            auto* view = new ThumbnailView(page, QSizeF(120, 120), nullptr, &provider);
            view->show();
            leave = [view] { delete view; };
        },
        [&](ThumbnailProvider& provider, std::function<void()>& leave) {
            auto* rows = new ThumbnailRowLoader(QSizeF(120, 120), &provider);
            rows->imageFor(QStringLiteral("row 1"), page);
            leave = [rows] {
                rows->retainOnly({});
                rows->deleteLater();
            };
        },
    };
    for (const auto& ask : ways) {
        ThumbnailGate gate;
        ThumbnailProvider provider(gate);
        provider.setChildDeadlineForTesting(kPatientChildSeconds);
        std::function<void()> leave;
        ask(provider, leave);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return gate.reservedMemory() == ui::thumbs::childReservationBytes; }, kAnswerMs));
        leave();
        ASSERT_TRUE(QTest::qWaitFor([&] { return gate.running() == 0 && gate.reservedMemory() == 0; }, kAnswerMs));
        platform::MainThread::drain();
        QCoreApplication::processEvents();
        ASSERT_TRUE(provider.cached(page, QSizeF(120, 120)).has_value()) << "the finished load is kept";
        EXPECT_FALSE(provider.cached(page, QSizeF(120, 120))->isNull());
    }

    // A page that never ends: only the stop or the deadline ends its child.
    const QString endless = tree.file("Endlos.pdf", tw::test::endlessPdf(40));
    ThumbnailGate gate;
    ThumbnailProvider provider(gate);
    provider.setChildDeadlineForTesting(kPatientChildSeconds);
    provider.thumbnail(endless, QSizeF(120, 120), nullptr, [](const QImage&) {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.reservedMemory() == ui::thumbs::childReservationBytes; }, kAnswerMs));
    QElapsedTimer clock;
    clock.start();
    provider.stopWorkers();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.running() == 0 && gate.reservedMemory() == 0; }, kAnswerMs));
    // Left alone, the child would run until its deadline or the 20 s of
    // processor time it gives itself; the stop ends it in a fraction of that.
    EXPECT_LT(clock.elapsed(), 15000) << "stopped, not run to its deadline";
    platform::MainThread::drain();
}

// Ten pages that never end and one photo, asked in that order: the photo
// fits beside the one child that runs, so it is neither held behind the
// pages' slots nor behind their memory, and comes first. A page ended at
// its deadline is not tried again: asked once more (here with no
// thumbnailer to run at all), it is refused as it was.
TEST(DecodeBounds, APictureComesBeforeTenEndlessPagesAndAPageEndedAtItsDeadlineIsNotTriedAgain) {
    FixtureTree tree;
    QList<QString> pages;
    for (int i = 0; i < 10; ++i)
        pages.append(tree.file(QStringLiteral("Endlos %1 ü.pdf").arg(i), tw::test::endlessPdf(40)));
    QImage photo(640, 480, QImage::Format_RGB32);
    photo.fill(QColor(30, 120, 200));
    const QString picture = tree.path("Foto é.png");
    ASSERT_TRUE(photo.save(picture, "PNG"));

    ThumbnailGate gate;
    ThumbnailProvider provider(gate);
    QStringList answered;
    for (const QString& page : pages)
        provider.thumbnail(page, QSizeF(64, 64), nullptr, [&answered, page](const QImage&) { answered.append(page); });
    provider.thumbnail(picture, QSizeF(64, 64), nullptr, [&](const QImage&) { answered.append(picture); });
    // Generous: the first page ends at its deadline.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answered.isEmpty(); }, 60000));
    EXPECT_EQ(answered.first().toStdString(), picture.toStdString()) << "the photo waited behind a page";
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered.size() >= 2; }, 60000));
    const QString ended = answered.at(answered.first() == picture ? 1 : 0);
    provider.stopWorkers();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.running() == 0 && gate.reservedMemory() == 0; }, 20000));
    platform::MainThread::drain();

    platform::ScopedToolOverride gone(ui::thumbs::thumbnailerPath(), "/nonexistent/tarnwick-thumbnailer");
    const ui::thumbs::Generated again = ui::thumbs::generatePdf(ended, QSize(128, 128));
    EXPECT_TRUE(again.image.isNull());
    EXPECT_TRUE(again.refusal.startsWith(QLatin1String("Took too long"))) << again.refusal.toStdString();
}

// The app killed while its thumbnailer draws a page that never ends: the
// child ends with it, rather than running on under init until its own
// limit of processor time ends it. The app is this test program again, run
// with the page to ask for.
TEST(DecodeBounds, AThumbnailerChildEndsWhenTheAppIsKilled) {
    if (const QByteArray page = qgetenv("TW_TEST_APP_ASKS_PAGE"); !page.isEmpty()) {
        ui::thumbs::generatePdf(QFile::decodeName(page), QSize(128, 128));
        return;
    }
    FixtureTree tree;
    const QString page = tree.file("Endlos ü.pdf", tw::test::endlessPdf(40));
    // Orphans of the app come to this process, which can then tell when
    // one ends.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto notSubreaper = qScopeGuard([] { ::prctl(PR_SET_CHILD_SUBREAPER, 0); });
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TW_TEST_APP_ASKS_PAGE"), page);
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=DecodeBounds.AThumbnailerChildEndsWhenTheAppIsKilled")});
    ASSERT_TRUE(app.waitForStarted(kAnswerMs));
    const pid_t appPid = pid_t(app.processId());
    // The app's thumbnailer, once it runs.
    auto thumbnailerOf = [](pid_t parent) -> pid_t {
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const int pid = entry.toInt(&number);
            if (!number)
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = stat.readAll();
            const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
            if (open < 0 || close < open)
                continue;
            const QList<QByteArray> rest = line.mid(close + 2).split(' ');
            if (line.mid(open + 1, close - open - 1) == "tarnwick-thumbn" && rest.size() > 1 &&
                rest[1].toInt() == parent)
                return pid;
        }
        return 0;
    };
    pid_t child = 0;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (child = thumbnailerOf(appPid)) != 0; }, kAnswerMs));
    ASSERT_EQ(::kill(appPid, SIGKILL), 0);
    app.waitForFinished(kAnswerMs);
    // Reaped here once it ends, which tells how: killed with the app, or
    // gone at once because the app had gone before it asked to end with it.
    // A child that ran on would end only by its limit of processor time
    // (SIGXCPU); the bound is generous, long past that on a busy machine.
    int status = 0;
    bool reaped = false, gone = false;
    rusage usage{};
    const bool ended = QTest::qWaitFor(
        [&] {
            const pid_t got = ::wait4(child, &status, WNOHANG, &usage);
            reaped = got == child;
            gone = got < 0 && errno == ECHILD && !QFileInfo::exists(QStringLiteral("/proc/%1").arg(child));
            return reaped || gone;
        },
        kAnswerMs);
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
    ASSERT_TRUE(ended) << "the thumbnailer ran on after the app was killed";
    if (reaped) {
        EXPECT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 3))
            << "ended by " << (WIFSIGNALED(status) ? WTERMSIG(status) : -1) << ", not with the app";
        EXPECT_LT(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec, 20) << "it ran to its own limit";
    }
}

// The memory budget is handed out in arrival order: a large reservation
// that waits is not passed by smaller ones, and one that is cancelled
// leaves the line without holding anything.
TEST(ThumbnailGate, MemoryIsReservedInArrivalOrderAndACancelLeavesTheLine) {
    ThumbnailGate gate;
    const platform::CancelToken never;
    ASSERT_TRUE(gate.reserveMemory(200 * MiB, never));
    const platform::CancelToken cancelLarge;
    std::atomic<bool> largeGot{true}, smallAfterCancel{false};
    std::thread large([&] { largeGot = gate.reserveMemory(100 * MiB, cancelLarge); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.memoryWaiting() == 1; }, 10000));
    std::thread small([&] {
        EXPECT_TRUE(gate.reserveMemory(10 * MiB, never));
        // Granted only once the large one left the line.
        smallAfterCancel = cancelLarge.isCancelled();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return gate.memoryWaiting() == 2; }, 10000));
    EXPECT_EQ(gate.reservedMemory(), 200 * MiB) << "10 MB would fit, but the large one came first";
    cancelLarge.cancel();
    large.join();
    small.join();
    EXPECT_FALSE(largeGot.load());
    EXPECT_TRUE(smallAfterCancel.load());
    EXPECT_EQ(gate.reservedMemory(), 210 * MiB);
    gate.releaseMemory(200 * MiB);
    gate.releaseMemory(10 * MiB);
    EXPECT_EQ(gate.reservedMemory(), 0);
    // More than the whole budget is the whole budget: it runs alone.
    ASSERT_TRUE(gate.reserveMemory(10 * ThumbnailGate::memoryBudget, never));
    EXPECT_EQ(gate.reservedMemory(), ThumbnailGate::memoryBudget);
    gate.releaseMemory(10 * ThumbnailGate::memoryBudget);
    EXPECT_EQ(gate.reservedMemory(), 0);
}
