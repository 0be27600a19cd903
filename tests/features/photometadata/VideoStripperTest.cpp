#include "MediaFixtures.h"

#include "features/photometadata/CleanedCopies.h"
#include "features/photometadata/ImageMetadataStripper.h"
#include "features/photometadata/MediaMetadataReader.h"
#include "platform/ProcessMemory.h"
#include "tests/common/LyingJpegs.h"
#include "tests/common/TestSupport.h"
#include "tests/ui/Films.h"


#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>
#include <QProcess>
#include <QStandardPaths>

extern "C" {
#include <libavformat/avformat.h>
}

#include <sys/resource.h>
#include <sys/stat.h>

using namespace photometa;
using namespace phototest;

namespace {

QByteArray enc(const QString& s) { return QFile::encodeName(s); }

QStringList entries(const QString& dir) {
    QStringList list = QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    std::sort(list.begin(), list.end());
    return list;
}

QString failure(const StripStatus& s) { return s ? s->description() : QString(); }

// The process's CPU time, all threads: a busy machine stretches the wall
// clock, not the work done.
double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

// Location, date, make, model, title and handler names are gone; the picture
// keeps its rotation, and every sample comes across.
TEST(VideoStripper, StrictCopyDropsMetadataAndKeepsRotation) {
    tw::test::FixtureTree tree;
    const QByteArray original = movie({});
    const QString src = tree.file(QStringLiteral("Reise ö/clip.mov"), original);
    ASSERT_TRUE(MediaMetadataReader::readVideoFile(enc(src)).coord);
    const QString dst = tree.path(QStringLiteral("Reise ö/clean.mov"));
    ASSERT_EQ(failure(ImageMetadataStripper::stripVideoMetadata(enc(src), enc(dst), false)), QString());

    const QByteArray out = readFile(dst);
    const auto r = MediaMetadataReader::readVideoFile(enc(dst));
    EXPECT_FALSE(r.coord);
    EXPECT_FALSE(r.date);
    for (const char* trace : {"Quelvo", "Tarn One", "Ada", "+48.8577", "Lavf"})
        EXPECT_FALSE(out.contains(trace)) << trace;
    const MovieFacts before = movieFacts(original);
    const MovieFacts after = movieFacts(out);
    EXPECT_EQ(after.video, 1);
    EXPECT_EQ(after.audio, 1);
    EXPECT_EQ(after.videoPackets, before.videoPackets);
    EXPECT_DOUBLE_EQ(movieRotation(out), movieRotation(original));
    EXPECT_NE(movieRotation(out), 0.0);
}

namespace {

struct TrackFacts {
    AVMediaType type;
    AVCodecID codec;
    int packets;
    friend bool operator==(const TrackFacts&, const TrackFacts&) = default;
};

// Every track of a film with its codec and the packets read from it.
std::vector<TrackFacts> trackFacts(const QString& path) {
    std::vector<TrackFacts> tracks;
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, enc(path).constData(), nullptr, nullptr) < 0)
        return tracks;
    if (avformat_find_stream_info(f, nullptr) >= 0) {
        for (unsigned i = 0; i < f->nb_streams; ++i)
            tracks.push_back({f->streams[i]->codecpar->codec_type, f->streams[i]->codecpar->codec_id, 0});
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(f, packet) >= 0) {
            ++tracks[size_t(packet->stream_index)].packets;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&f);
    return tracks;
}

}  // namespace

// A film as a screen recorder or a camera with a second microphone saves
// it: two sound tracks and subtitles beside the picture, made by ffmpeg.
// Cleaned in place and into a copy, it keeps every track with its codec and
// every packet, and loses its metadata.
TEST(VideoStripper, EveryVideoAudioAndSubtitleTrackIsKept) {
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    if (ffmpeg.isEmpty())
        GTEST_SKIP() << "needs ffmpeg (scripts/setup.sh installs it for the tests)";
    tw::test::FixtureTree tree;
    const QString subtitles = tree.file(QStringLiteral("Untertitel.srt"),
                                        "1\n00:00:00,000 --> 00:00:00,500\nGr\xc3\xbc\xc3\x9f dich\n\n"
                                        "2\n00:00:00,500 --> 00:00:01,000\nBis bald\n\n");
    const QString film = tree.path(QStringLiteral("Aufnahme \u00e9.mp4"));
    QProcess make;
    make.setProcessChannelMode(QProcess::MergedChannels);
    make.start(ffmpeg, {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("testsrc=size=64x48:rate=10:duration=1"),
                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=frequency=440:duration=1"),
                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                        QStringLiteral("sine=frequency=880:duration=1"),
                        QStringLiteral("-i"), subtitles,
                        QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"),
                        QStringLiteral("-map"), QStringLiteral("2"), QStringLiteral("-map"), QStringLiteral("3"),
                        QStringLiteral("-c:v"), QStringLiteral("libx264"),
                        QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                        QStringLiteral("-c:s"), QStringLiteral("mov_text"),
                        QStringLiteral("-metadata"), QStringLiteral("location=+48.8577+002.2950/"),
                        QStringLiteral("-metadata"), QStringLiteral("artist=Ada Quelvo"), film});
    ASSERT_TRUE(make.waitForFinished(120000) && make.exitCode() == 0) << make.readAll().constData();
    const std::vector<TrackFacts> before = trackFacts(film);
    ASSERT_EQ(before.size(), 4u);
    ASSERT_EQ(before[1].type, AVMEDIA_TYPE_AUDIO);
    ASSERT_EQ(before[2].type, AVMEDIA_TYPE_AUDIO);
    ASSERT_EQ(before[3].type, AVMEDIA_TYPE_SUBTITLE);
    const QByteArray original = readFile(film);

    const QString copy = tree.path(QStringLiteral("Kopie.mp4"));
    ASSERT_EQ(failure(ImageMetadataStripper::stripVideoMetadata(enc(film), enc(copy), false)), QString());
    EXPECT_EQ(trackFacts(copy), before);
    ASSERT_EQ(failure(ImageMetadataStripper::stripVideoMetadataInPlace(enc(film), false)), QString());
    EXPECT_EQ(trackFacts(film), before);
    for (const QString& cleaned : {copy, film}) {
        const QByteArray bytes = readFile(cleaned);
        EXPECT_FALSE(bytes.contains("Ada Quelvo"));
        EXPECT_FALSE(bytes.contains("+48.8577"));
    }
    EXPECT_TRUE(original.contains("Ada Quelvo"));
    EXPECT_EQ(entries(tree.root()), (QStringList{QStringLiteral("Aufnahme \u00e9.mp4"), QStringLiteral("Kopie.mp4"),
                                                 QStringLiteral("Untertitel.srt")}));
}

// A film re-encoded for a more thorough cleanup is encoded again as one
// picture and one sound track: one with more tracks is refused untouched
// with why, never shortened.
TEST(VideoStripper, AReencodedFilmThatWouldLoseATrackIsRefused) {
    tw::test::FixtureTree tree;
    MovieSpec spec;
    spec.subtitle = true;
    spec.frames = 4;
    const QByteArray original = movie(spec);
    const QString path = tree.file(QStringLiteral("Untertitel \u00e9.mov"), original);
    const StripStatus status = ImageMetadataStripper::stripVideoMetadataInPlace(enc(path), true);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->description(), QStringLiteral("Cleaning would keep 2 of its 3 video, audio and subtitle tracks."));
    EXPECT_EQ(readFile(path), original);
    EXPECT_EQ(entries(tree.root()), QStringList{QStringLiteral("Untertitel \u00e9.mov")});
}

TEST(VideoStripper, ACoverPictureIsNeverTakenForTheFilm) {
    tw::test::FixtureTree tree;
    MovieSpec spec;
    spec.mp4 = true;
    spec.coverArt = true;
    const QByteArray covered = movie(spec);
    ASSERT_EQ(movieFacts(covered).video, 2);
    const QString withCover = tree.file(QStringLiteral("cover.mp4"), covered);
    ASSERT_EQ(failure(ImageMetadataStripper::stripVideoMetadata(enc(withCover), enc(tree.path("c2.mp4")), false)), QString());
    const MovieFacts c2 = movieFacts(readFile(tree.path("c2.mp4")));
    EXPECT_EQ(c2.video, 1);
    EXPECT_EQ(c2.videoPackets, spec.frames);
    EXPECT_NE(movieRotation(readFile(tree.path("c2.mp4"))), 0.0);

    spec = {};
    spec.audio = false;
    const QString silent = tree.file(QStringLiteral("silent.mov"), movie(spec));
    ASSERT_EQ(failure(ImageMetadataStripper::stripVideoMetadata(enc(silent), enc(tree.path("s2.mov")), false)), QString());
    EXPECT_EQ(movieFacts(readFile(tree.path("s2.mov"))).audio, 0);
}

// A copy is the kind its name says; a film cleaned in place stays the kind
// it was, whatever its name: an MPEG-4 file named .mov stays MPEG-4.
TEST(VideoStripper, ContainerFollowsTheTargetNameForCopiesAndTheFileInPlace) {
    tw::test::FixtureTree tree;
    MovieSpec spec;
    spec.mp4 = true;
    const QString src = tree.file(QStringLiteral("clip.mp4"), movie(spec));
    ASSERT_EQ(failure(ImageMetadataStripper::stripVideoMetadata(enc(src), enc(tree.path("copy.mp4")), false)), QString());
    EXPECT_EQ(movieFacts(readFile(tree.path("copy.mp4"))).muxer, QStringLiteral("isom"));
    ASSERT_EQ(failure(ImageMetadataStripper::stripVideoMetadata(enc(src), enc(tree.path("copy.mov")), false)), QString());
    EXPECT_EQ(movieFacts(readFile(tree.path("copy.mov"))).muxer, QStringLiteral("qt"));

    ::chmod(enc(src).constData(), 0604);
    ASSERT_EQ(failure(ImageMetadataStripper::stripVideoMetadataInPlace(enc(src), false)), QString());
    EXPECT_EQ(movieFacts(readFile(src)).muxer, QStringLiteral("isom"));
    EXPECT_FALSE(MediaMetadataReader::readVideoFile(enc(src)).date);
    struct stat st {};
    ::stat(enc(src).constData(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    const QString named = tree.file(QStringLiteral("named.mov"), movie(spec));
    const QString quickTime = tree.file(QStringLiteral("quicktime.mp4"), movie({}));
    ASSERT_EQ(failure(ImageMetadataStripper::stripVideoMetadataInPlace(enc(named), false)), QString());
    ASSERT_EQ(failure(ImageMetadataStripper::stripVideoMetadataInPlace(enc(quickTime), false)), QString());
    EXPECT_EQ(movieFacts(readFile(named)).muxer, QStringLiteral("isom"));
    EXPECT_EQ(movieFacts(readFile(quickTime)).muxer, QStringLiteral("qt"));
    EXPECT_EQ(entries(tree.root()),
              (QStringList{"clip.mp4", "copy.mov", "copy.mp4", "named.mov", "quicktime.mp4"}));

    // A cleaned copy is named as the film is, and keeps the kind it is.
    const QString copies = tree.folder(QStringLiteral("Kopien"));
    const QString misnamed = tree.file(QStringLiteral("falsch.mov"), movie(spec));
    QByteArray written;
    ASSERT_EQ(failure(writeCleanedVideoCopy(enc(misnamed), enc(copies), false, nullptr, &written)), QString());
    EXPECT_TRUE(written.endsWith("falsch (cleaned).mov"));
    EXPECT_EQ(movieFacts(readFile(QFile::decodeName(written))).muxer, QStringLiteral("isom"));
}

TEST(VideoStripper, FailuresNameTheirCause) {
    tw::test::FixtureTree tree;
    const QString noVideo = tree.file(QStringLiteral("a.mov"), "not a movie at all");
    EXPECT_EQ(failure(ImageMetadataStripper::stripVideoMetadata(enc(noVideo), enc(tree.path("b.mov")), false)),
              QStringLiteral("Reader start failed"));
    EXPECT_FALSE(tree.exists(QStringLiteral("b.mov")));  // a failed copy leaves nothing behind

    std::atomic<bool> cancelled{true};
    const QString src = tree.file(QStringLiteral("c.mov"), movie({}));
    EXPECT_EQ(failure(ImageMetadataStripper::stripVideoMetadata(enc(src), enc(tree.path("d.mov")), false, &cancelled)),
              QStringLiteral("Export cancelled"));
    EXPECT_FALSE(tree.exists(QStringLiteral("d.mov")));

    // An existing file at a copy's target is replaced.
    tree.file(QStringLiteral("e.mov"), "old");
    EXPECT_EQ(failure(ImageMetadataStripper::stripVideoMetadata(enc(src), enc(tree.path("e.mov")), false)), QString());
    EXPECT_GT(readFile(tree.path("e.mov")).size(), 100);
}

// A file cut at a sample boundary reads like one that just ends early, and
// one cut inside a sample like a short sample: both fail with why (a
// download not finished, a card pulled), and the original stays byte for
// byte with no temporary left beside it.
TEST(VideoStripper, CutFilesFailAndLeaveTheOriginalUntouched) {
    const QByteArray full = movie({});
    const auto samples = samplePositions(full);
    ASSERT_GT(samples.size(), 10u);
    const auto& last = samples[samples.size() - 3];
    struct Case {
        const char* name;
        qsizetype length;
        const char* reason;
    };
    const Case cases[] = {
        {"at a boundary", static_cast<qsizetype>(last.first),
         "The film is cut short: its track 1 (video) ends before its last sample."},
        {"inside a sample", static_cast<qsizetype>(last.first + last.second / 2),
         "The film is cut short: it ends inside a sample."},
    };
    for (const auto& c : cases) {
        tw::test::FixtureTree tree;
        const QByteArray cut = full.left(c.length);
        const QString path = tree.file(QStringLiteral("Urlaub ä/cut.mov"), cut);
        const auto status = ImageMetadataStripper::stripVideoMetadataInPlace(enc(path), false);
        EXPECT_EQ(failure(status).toStdString(), c.reason) << c.name;
        EXPECT_EQ(readFile(path), cut) << c.name;
        EXPECT_EQ(entries(tree.path(QStringLiteral("Urlaub ä"))), QStringList{"cut.mov"}) << c.name;
        EXPECT_TRUE(ImageMetadataStripper::stripVideoMetadata(enc(path), enc(tree.path("copy.mov")), false)) << c.name;
        EXPECT_FALSE(tree.exists(QStringLiteral("copy.mov"))) << c.name;
    }
}

// A damaged index whose picture samples all start at one instant (every
// sample lasting nothing) cannot be written again in order: the film is
// refused untouched with that, never with the muxer's "Invalid argument".
TEST(VideoStripper, SamplesOutOfOrderAreRefusedWithWhy) {
    tw::test::FixtureTree tree;
    QByteArray damaged = movie({});
    const qsizetype stts = damaged.indexOf("stts");  // the picture track's, the first
    ASSERT_GT(stts, 0);
    const quint32 runs = qFromBigEndian<quint32>(damaged.constData() + stts + 8);
    ASSERT_LT(stts + 12 + qsizetype(runs) * 8, damaged.size());
    for (quint32 run = 0; run < runs; ++run)
        qToBigEndian<quint32>(0, damaged.data() + stts + 16 + run * 8);
    const QString path = tree.file(QStringLiteral("Besch\u00e4digt.mov"), damaged);
    EXPECT_EQ(failure(ImageMetadataStripper::stripVideoMetadataInPlace(enc(path), false)).toStdString(),
              "The samples of its track 1 (video) are out of order.");
    EXPECT_EQ(readFile(path), damaged);
    EXPECT_EQ(entries(tree.root()), QStringList{QStringLiteral("Besch\u00e4digt.mov")});
}

TEST(VideoStripper, InPlaceRefusesLinks) {
    tw::test::FixtureTree tree;
    const QByteArray original = movie({});
    const QString target = tree.file(QStringLiteral("real.mov"), original);
    const QString link = tree.symlink(QStringLiteral("link.mov"), target);
    EXPECT_TRUE(ImageMetadataStripper::stripVideoMetadataInPlace(enc(link), false));
    EXPECT_EQ(readFile(target), original);
    EXPECT_EQ(entries(tree.root()).size(), 2);
}

// The re-encoding way: new pictures, no metadata, no encoder tag, the same
// rotation; a cut file fails as it does for the remux.
TEST(VideoStripper, ReencodedCopyCarriesNoMetadata) {
    tw::test::FixtureTree tree;
    const QByteArray original = movie({});
    const QString src = tree.file(QStringLiteral("Reise ö/clip.mp4"), original);
    const QString dst = tree.path(QStringLiteral("Reise ö/clean.mp4"));
    ASSERT_EQ(failure(ImageMetadataStripper::stripVideoMetadata(enc(src), enc(dst), true)), QString());
    const QByteArray out = readFile(dst);
    const MovieFacts facts = movieFacts(out);
    EXPECT_EQ(facts.muxer, QStringLiteral("qt"));  // always a QuickTime movie
    EXPECT_EQ(facts.video, 1);
    EXPECT_EQ(facts.audio, 1);
    EXPECT_EQ(facts.videoPackets, movieFacts(original).videoPackets);
    EXPECT_FALSE(MediaMetadataReader::readVideoFile(enc(dst)).coord);
    for (const char* trace : {"Quelvo", "Ada", "+48.8577", "Lavc", "Lavf"})
        EXPECT_FALSE(out.contains(trace)) << trace;
    EXPECT_DOUBLE_EQ(movieRotation(out), movieRotation(original));

    const auto samples = samplePositions(original);
    const QString cut = tree.file(QStringLiteral("cut.mov"), original.left(samples[samples.size() - 2].first));
    EXPECT_TRUE(ImageMetadataStripper::stripVideoMetadataInPlace(enc(cut), true));
    EXPECT_EQ(entries(tree.root()), (QStringList{"Reise ö", "cut.mov"}));
}

// A film whose pictures are JPEGs that lie (a frame header of 14000 by
// 14000 on a 64-pixel progressive picture, or thousands of scans) is not
// decoded: the bounds of every JPEG the app decodes hold for its frames,
// when it is re-encoded and when the remux reads its first frames to learn
// what only they name. The copy fails with the reason, soon and within the
// memory bound, and leaves nothing behind.
TEST(VideoStripper, FramesThatLieAreRefusedWithTheirReasonByBothWays) {
    const QByteArray progressive = tw::test::smallJpeg(64);
    const struct {
        const char* name;
        QByteArray frame;
        const char* reason;
    } cases[] = {
        {"frame claiming 14000 by 14000", tw::test::withFrameSize(progressive, 14000, 14000),
         "Too large to decode safely."},
        {"frame of 3000 scans", tw::test::withRepeatedFirstScan(progressive, 3000), "Too many scans to decode safely."},
    };
    for (const auto& c : cases)
        for (const bool reencode : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (reencode ? ", re-encoded" : ", remuxed"));
            tw::test::FixtureTree tree;
            MovieSpec spec;
            spec.frames = 3;
            spec.frameBytes = c.frame;
            const QString src = tree.file(QStringLiteral("Lüge.mov"), movie(spec));
            const QString dst = tree.path(QStringLiteral("sauber.mov"));
            const bool peakKnown = platform::ProcessMemory::resetPeak();
            const qint64 before = platform::ProcessMemory::statusBytes("VmRSS:");
            const double cpu = cpuSeconds();
            EXPECT_EQ(failure(ImageMetadataStripper::stripVideoMetadata(enc(src), enc(dst), reencode)).toStdString(),
                      c.reason);
            EXPECT_LT(cpuSeconds() - cpu, 10.0);
#if !defined(__SANITIZE_ADDRESS__)
            if (peakKnown) {
                const qint64 peak = platform::ProcessMemory::statusBytes("VmHWM:") - before;
                EXPECT_LT(peak, 256LL << 20) << (peak >> 20) << " MB at the peak";
            }
#endif
            EXPECT_EQ(entries(tree.root()), QStringList{"Lüge.mov"});
        }
}

// What a video decoder keeps is bounded in bytes, not only each frame in
// pixels: a film of 4096 by 2304 at 4:4:4 and 10 bits whose frames each
// stay a reference for six more holds 54 MB for each frame it keeps. Its
// re-encoding stays within the memory bound, and a refusal says why. The
// film's five frames kept together would pass the bound; it is written
// once a build, its encoding taking seconds.
TEST(VideoStripper, ReencodingHoldsTheDecodersFramesWithinTheBound) {
    tw::test::FixtureTree tree;
    const QString src = tree.path(QStringLiteral("Tiefe ö.mov"));
    if (!QFile::copy(QStringLiteral(TW_TEST_FILMS "/deep-references.mov"), src))
        GTEST_SKIP() << "no H.264 encoder wrote the film at build time";
    const QString dst = tree.path(QStringLiteral("sauber.mov"));
    const bool peakKnown = platform::ProcessMemory::resetPeak();
    const qint64 before = platform::ProcessMemory::statusBytes("VmRSS:");
    const QString said = failure(ImageMetadataStripper::stripVideoMetadata(enc(src), enc(dst), true));
#if !defined(__SANITIZE_ADDRESS__)
    if (peakKnown) {
        const qint64 peak = platform::ProcessMemory::statusBytes("VmHWM:") - before;
        EXPECT_LT(peak, 256LL << 20) << (peak >> 20) << " MB at the peak";
    }
#endif
    EXPECT_EQ(said.toStdString(), "Too large to decode safely.");
    EXPECT_EQ(entries(tree.root()), QStringList{QStringLiteral("Tiefe ö.mov")});
}

// The bound leaves room for what phones record: a portrait 4K film of
// 10-bit HEVC, with B-frames, is re-encoded. Four frames (I, P and two B)
// hold what a longer film's decoder holds; even these take seconds to
// encode, so the film is written once a build.
TEST(VideoStripper, APhonesPortrait4kFilmIsReencodedWithinTheBound) {
    tw::test::FixtureTree tree;
    const QString phone = tree.path(QStringLiteral("Telefon.mov"));
    const QString dst = tree.path(QStringLiteral("sauber.mov"));
    if (!QFile::copy(QStringLiteral(TW_TEST_FILMS "/portrait-4k-sideways.mov"), phone))
        GTEST_SKIP() << "no HEVC encoder wrote the phone's film at build time";
    EXPECT_EQ(failure(ImageMetadataStripper::stripVideoMetadata(enc(phone), enc(dst), true)).toStdString(), "");
    EXPECT_TRUE(QFileInfo(dst).size() > 0);
}

