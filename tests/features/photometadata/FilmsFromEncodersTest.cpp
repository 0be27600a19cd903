// Ordinary films as real encoders write them (ffmpeg with its MPEG-4 part 2,
// x264, x265, libvpx and libopus encoders; exiftool for a phone's
// rotation), made while the test runs and cleaned in place: each keeps the
// kind of file it is and every video, audio and subtitle track with its
// language, every sample as it was, its timing and its rotation, and loses
// its place, dates, device, author and encoder tags. A timecode track goes
// with the metadata. A film no container can hold is refused with why.

#include "features/photometadata/ImageMetadataStripper.h"
#include "features/photometadata/MediaMetadataReader.h"
#include "tests/common/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

using namespace photometa;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool runTool(const QString& dir, const QString& program, const QStringList& arguments, QByteArray* out = nullptr) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("/usr/bin/") + program, arguments);
    if (!p.waitForStarted(60000) || !p.waitForFinished(300000)) {
        ADD_FAILURE() << program.toStdString() << " did not run";
        p.kill();
        p.waitForFinished();
        return false;
    }
    if (out)
        *out = p.readAllStandardOutput();
    const bool ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                      << p.readAllStandardError().toStdString();
    return ok;
}

// One sample as a player reads it: when it is decoded and shown, whether
// it starts a picture. How long each lasts follows from when the next one
// starts, and the track's end is compared apart: a sample before a gap may
// be written as lasting until the next one.
struct Sample {
    AVRational base{};
    int64_t pts = 0, dts = 0;
    bool key = false;
    friend bool operator==(const Sample& a, const Sample& b) {
        // The same instant, whatever the time scale each file counts in.
        const auto same = [&](int64_t x, int64_t y) {
            if (x == AV_NOPTS_VALUE || y == AV_NOPTS_VALUE)
                return x == y;
            return av_compare_ts(x, a.base, y, b.base) == 0;
        };
        return same(a.pts, b.pts) && same(a.dts, b.dts) && a.key == b.key;
    }
};

struct Track {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    uint32_t tag = 0;  // as stored: hvc1 stays hvc1
    QByteArray language;
    int disposition = 0;
    std::vector<int32_t> matrix;  // the display matrix, empty when none
    std::vector<Sample> samples;
    double end = 0;    // seconds: where the last sample ends
    QByteArray bytes;  // a digest of every sample's bytes, in order
};

// The tracks a person sees or hears (not a timecode or other data track,
// which goes with the metadata), each read to its end.
std::vector<Track> tracksOf(const QString& path) {
    std::vector<Track> tracks;
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return tracks;
    if (avformat_find_stream_info(f, nullptr) < 0) {
        avformat_close_input(&f);
        return tracks;
    }
    std::vector<int> slot(f->nb_streams, -1);
    std::vector<std::unique_ptr<QCryptographicHash>> digests;
    for (unsigned i = 0; i < f->nb_streams; ++i) {
        const AVStream* s = f->streams[i];
        const AVMediaType type = s->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE)
            continue;
        Track t;
        t.type = type;
        t.codec = s->codecpar->codec_id;
        t.tag = s->codecpar->codec_tag;
        if (const AVDictionaryEntry* e = av_dict_get(s->metadata, "language", nullptr, 0))
            t.language = qstrcmp(e->value, "und") ? QByteArray(e->value) : QByteArray();  // undetermined: none
        t.disposition = s->disposition;
        size_t size = 0;
        if (const uint8_t* m = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size); m && size >= 36)
            t.matrix.assign(reinterpret_cast<const int32_t*>(m), reinterpret_cast<const int32_t*>(m) + 9);
        slot[i] = int(tracks.size());
        tracks.push_back(t);
        digests.push_back(std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256));
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(f, packet) >= 0) {
        const int at = slot[size_t(packet->stream_index)];
        if (at >= 0) {
            const AVRational base = f->streams[packet->stream_index]->time_base;
            Track& t = tracks[size_t(at)];
            t.samples.push_back({base, packet->pts, packet->dts, (packet->flags & AV_PKT_FLAG_KEY) != 0});
            t.end = std::max(t.end, double(packet->pts + packet->duration) * av_q2d(base));
            digests[size_t(at)]->addData(QByteArrayView(packet->data, packet->size));
        }
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&f);
    for (size_t i = 0; i < tracks.size(); ++i)
        tracks[i].bytes = digests[i]->result();
    return tracks;
}

// The kind of file: "qt  " for a QuickTime movie, "isom" or another
// MPEG-4 brand, "3gp4" for a 3GPP film.
QByteArray brandOf(const QString& path) {
    QByteArray brand;
    AVFormatContext* f = nullptr;
    if (avformat_open_input(&f, QFile::encodeName(path).constData(), nullptr, nullptr) < 0)
        return brand;
    if (const AVDictionaryEntry* e = av_dict_get(f->metadata, "major_brand", nullptr, 0))
        brand = e->value;
    avformat_close_input(&f);
    return brand;
}

const char* const kPlace = "+48.8577+002.2950";

// How each film of the corpus is made: its encoders and container, and what
// is done to it after ffmpeg (a phone's rotation, as exiftool writes it).
struct Film {
    const char* name;
    const char* file;
    // After the picture and the sound as inputs 0 and 1; the subtitles are
    // at %subtitles.
    QStringList encode;
    bool rotate = false;
};

void PrintTo(const Film& film, std::ostream* os) { *os << film.name; }

QStringList args(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* a : list)
        out << QString::fromUtf8(a);
    return out;
}

// The person's metadata as ffmpeg writes it: the place in the user data, an
// author, a creation date in every header.
QStringList personal() {
    return args({"-metadata", "location=+48.8577+002.2950/", "-metadata", "artist=Ada Example", "-metadata",
                 "creation_time=2024-05-01T10:00:00Z"});
}

// As a phone writes them: QuickTime keys for the place, the maker and the
// model.
QStringList phoneKeys() {
    return args({"-movflags", "use_metadata_tags", "-metadata",
                 "com.apple.quicktime.location.ISO6709=+48.8577+002.2950+035.000/", "-metadata",
                 "com.apple.quicktime.make=Quelvo", "-metadata", "com.apple.quicktime.model=Tarn One",
                 "-metadata", "com.apple.quicktime.software=Ada Example 17.4"});
}

const std::vector<Film>& corpus() {
    static const std::vector<Film> films = {
        {"Mpeg4Part2InMp4", "Urlaub \u00e9.mp4", args({"-c:v", "mpeg4", "-c:a", "aac"}) + personal()},
        {"Mpeg4Part2InMov", "Urlaub \u00e9.mov", args({"-c:v", "mpeg4", "-c:a", "aac"}) + personal()},
        {"H264InMp4", "Kamera.mp4", args({"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac"}) + personal()},
        {"H264InMovWithPcm", "Kamera.mov",
         args({"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le"}) + personal()},
        {"HevcInMp4", "Telefon.mp4",
         args({"-c:v", "libx265", "-x265-params", "log-level=none", "-c:a", "aac"}) + personal()},
        {"HevcInMov", "Telefon.mov",
         args({"-c:v", "libx265", "-x265-params", "log-level=none", "-tag:v", "hvc1", "-c:a", "aac"}) + personal()},
        {"PhoneMovWithRotationAndPlace", "IMG_0001.MOV",
         args({"-c:v", "libx265", "-x265-params", "log-level=none", "-tag:v", "hvc1", "-c:a", "aac"}) + personal() +
             phoneKeys(),
         true},
        {"H263In3gpAsOldPhonesWrite", "Handy.3gp",
         args({"-s", "176x144", "-c:v", "h263", "-c:a", "aac", "-ar", "16000"}) + personal()},
        {"TimecodeTrack", "Band.mov",
         args({"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le", "-timecode", "01:00:00:00"}) +
             personal()},
        {"Vp9AndOpusInMp4", "Netz.mp4",
         args({"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "libopus"}) + personal()},
        {"TwoLanguagesAndSubtitles", "Vortrag.mp4",
         args({"-f", "lavfi", "-i", "sine=frequency=880:duration=2", "-i", "%subtitles", "-map", "0", "-map", "1",
               "-map", "2", "-map", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-c:s", "mov_text",
               "-metadata:s:a:0", "language=eng", "-metadata:s:a:1", "language=deu", "-metadata:s:s:0",
               "language=fra", "-disposition:a:1", "0", "-disposition:s:0", "forced"}) +
             personal()},
        {"FragmentedMp4", "Bildschirm.mp4",
         args({"-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"}) +
             personal()},
    };
    return films;
}

class Films : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"ffmpeg", "exiftool"})
            ASSERT_TRUE(QFileInfo(QStringLiteral("/usr/bin/") + QLatin1String(tool)).isExecutable())
                << tool << " (scripts/setup.sh installs the test packages)";
        dir = tree.root();
    }

    // Two seconds of a moving test picture at 15 frames a second with a
    // tone, as the case encodes them.
    bool make(const Film& film) {
        const QStringList inputs =
            args({"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=2", "-f",
                  "lavfi", "-i", "sine=frequency=440:duration=2"});
        QStringList encode = film.encode;
        encode.replaceInStrings(QStringLiteral("%subtitles"),
                                sources.file(QStringLiteral("Untertitel.srt"),
                                             "1\n00:00:00,000 --> 00:00:01,000\nGr\xc3\xbc\xc3\x9f dich\n\n"
                                             "2\n00:00:01,000 --> 00:00:02,000\nBis bald\n\n"));
        if (!runTool(dir, QStringLiteral("ffmpeg"), inputs + encode + QStringList{QString::fromUtf8(film.file)}))
            return false;
        return !film.rotate ||
               runTool(dir, QStringLiteral("exiftool"),
                       args({"-q", "-overwrite_original", "-Rotation=90"}) + QStringList{QString::fromUtf8(film.file)});
    }

    // exiftool's reading: nothing names the place, a date, the device, the
    // person or the program that wrote the container.
    void expectNoMetadata(const QString& name) {
        QByteArray tags;
        ASSERT_TRUE(runTool(dir, QStringLiteral("exiftool"), args({"-a", "-G1", "-s"}) + QStringList{name}, &tags));
        for (const QByteArray& line : tags.split('\n')) {
            const QList<QByteArray> words = line.simplified().split(' ');
            const QByteArray tag = words.size() > 1 ? words[1] : QByteArray();
            const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
            // The file system's own times are the file's, not the film's.
            const bool dated = tag.endsWith("Date") && value != "0000:00:00 00:00:00" && !line.startsWith("[System]");
            const bool left = tag.startsWith("GPS") || tag.contains("Location") || tag == "Make" ||
                              tag == "Model" || tag == "Artist" || tag == "Encoder" || tag == "Software" ||
                              tag == "TimeCode" || dated;
            EXPECT_FALSE(left) << name.toStdString() << " still has " << line.toStdString();
        }
        const QByteArray bytes = readAll(at(name));
        for (const char* trace : {kPlace, "Ada Example", "Quelvo", "Tarn One", "Lavf"})
            EXPECT_FALSE(bytes.contains(trace)) << name.toStdString() << " still holds " << trace;
        const auto reading = MediaMetadataReader::readVideoFile(QFile::encodeName(at(name)));
        EXPECT_FALSE(reading.coord);
        EXPECT_FALSE(reading.date);
    }

    QString at(const QString& name) const { return dir + QLatin1Char('/') + name; }

    tw::test::FixtureTree tree, sources;
    QString dir;
};

class FilmsFromEncoders : public Films, public ::testing::WithParamInterface<Film> {};

TEST_P(FilmsFromEncoders, IsCleanedWithEveryTrackSampleTimingAndRotation) {
    const Film& film = GetParam();
    ASSERT_TRUE(make(film));
    const QString name = QString::fromUtf8(film.file);
    const QByteArray brand = brandOf(at(name));
    ASSERT_TRUE(MediaMetadataReader::readVideoFile(QFile::encodeName(at(name))).coord);
    const std::vector<Track> before = tracksOf(at(name));
    ASSERT_GE(before.size(), 2u);
    if (film.rotate)
        ASSERT_FALSE(before[0].matrix.empty());

    const StripStatus status = ImageMetadataStripper::stripVideoMetadataInPlace(QFile::encodeName(at(name)), false);
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{name});
    ASSERT_FALSE(status) << status->description().toStdString();
    EXPECT_EQ(brandOf(at(name)).left(3), brand.left(3));  // an MPEG-4 file stays one, "qt" stays "qt"
    const std::vector<Track> after = tracksOf(at(name));
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "track " << i + 1);
        EXPECT_EQ(after[i].type, before[i].type);
        EXPECT_EQ(after[i].codec, before[i].codec);
        EXPECT_EQ(after[i].tag, before[i].tag);
        EXPECT_EQ(after[i].language, before[i].language);
        EXPECT_EQ(after[i].disposition, before[i].disposition);
        EXPECT_EQ(after[i].matrix, before[i].matrix);
        EXPECT_EQ(after[i].samples.size(), before[i].samples.size());
        EXPECT_TRUE(after[i].samples == before[i].samples) << "the samples' timing changed";
        EXPECT_NEAR(after[i].end, before[i].end, 1e-6);
        EXPECT_EQ(after[i].bytes, before[i].bytes) << "the samples' bytes changed";
    }
    expectNoMetadata(name);
}

INSTANTIATE_TEST_SUITE_P(Corpus, FilmsFromEncoders, ::testing::ValuesIn(corpus()),
                         [](const testing::TestParamInfo<Film>& info) { return std::string(info.param.name); });

// A film no container we write can hold as it is (VP9 pictures beside PCM
// sound: VP9 goes only into an MPEG-4 file, PCM only into a QuickTime
// movie) is refused untouched, saying so and naming its tracks, never with
// the writer's "Invalid argument". Made from ffmpeg's VP9 and AAC film,
// its sound entry renamed as PCM, as another program might write it.
TEST_F(Films, OneNoContainerCanHoldIsRefusedWithWhy) {
    const Film film{"Vp9WithPcm", "Mischung.mp4",
                    args({"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-c:a", "aac"}) +
                        personal()};
    ASSERT_TRUE(make(film));
    const QString name = QString::fromUtf8(film.file);
    QByteArray bytes = readAll(at(name));
    ASSERT_EQ(bytes.count("mp4a"), 1);
    bytes.replace("mp4a", "sowt").replace("esds", "free");
    QFile rewrite(at(name));
    ASSERT_TRUE(rewrite.open(QIODevice::WriteOnly) && rewrite.write(bytes) == bytes.size());
    rewrite.close();

    const StripStatus status = ImageMetadataStripper::stripVideoMetadataInPlace(QFile::encodeName(at(name)), false);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->description().toStdString(),
              "Neither a QuickTime movie nor an MPEG-4 file can hold its tracks as they are (video in Google VP9, "
              "audio in PCM signed 16-bit little-endian).");
    EXPECT_EQ(readAll(at(name)), bytes);
    EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{name});
}

}  // namespace
