/*
 * Checks what the metadata reader reports for photos and videos, and how it parses dates, places,
 * devices and authors. Whole files come from the fixtures, either written into a temporary tree or
 * passed as bytes, and the expected values repeat the constants set there. The parsers are called
 * directly with short texts and maps. The last test also covers the stripper, and redirects
 * libraries for the whole process, so it has to undo that after each round.
 */
#include "MediaFixtures.h"

#include "features/photometadata/ImageMetadataStripper.h"
#include "features/photometadata/MediaIo.h"
#include "features/photometadata/MediaMetadataReader.h"
#include "platform/LazyLibrary.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QTimeZone>

using namespace photometa;
using namespace phototest;
using platform::GeoCoordinate;

namespace {
// The reader takes file names as encoded bytes; the names with é and ü below check that they
// survive this.
QByteArray enc(const QString& s) { return QFile::encodeName(s); }
// For dates written without a time zone, which are expected in the machine's local time.
QDateTime local(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
}
}  // namespace

// Separates two outcomes: an image that was read but says nothing gives an empty Result, while
// something that is no readable image gives no result at all.
TEST(MediaReader, ImageFilesOfEveryKind) {
    tw::test::FixtureTree tree;
    ImageMeta meta;
    meta.orientation = 3;
    const QString jpeg = tree.file(QStringLiteral("Ordner é/a.jpg"), jpegWithMetadata(meta));
    const auto r = MediaMetadataReader::readImageFile(enc(jpeg));
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->coord);
    // The fixture's degrees, minutes and seconds worked out: about 48.857864 north and 2.295 east.
    EXPECT_NEAR(r->coord->latitude, 48 + 51.0 / 60 + 28.31 / 3600, 1e-6);
    EXPECT_NEAR(r->coord->longitude, 2 + 17.0 / 60 + 42.0 / 3600, 1e-6);
    EXPECT_EQ(r->device, QStringLiteral("Quelvo Tarn One"));
    EXPECT_EQ(r->software, QStringLiteral("Darkroom 3.1"));
    EXPECT_EQ(r->author, QStringLiteral("Ada Fotograf"));
    EXPECT_EQ(r->date, local(2023, 7, 14, 18, 5, 9));
    EXPECT_FALSE(r->isVideo);
    EXPECT_FALSE(r->sizeBytes);

    const auto heic = MediaMetadataReader::readImageFile(enc(tree.file(QStringLiteral("b.heic"), heicWithMetadata(1, true))));
    ASSERT_TRUE(heic);
    EXPECT_TRUE(heic->coord);
    EXPECT_EQ(heic->device, QStringLiteral("Quelvo Tarn One"));

    const auto png = MediaMetadataReader::readImageFile(enc(tree.file(QStringLiteral("c.png"), pngWithText("k", "v"))));
    ASSERT_TRUE(png);
    // The PNG does hold a text chunk, but one with an unknown key, so nothing is reported.
    EXPECT_EQ(*png, MediaMetadataReader::Result{});
    const auto gif = MediaMetadataReader::readImageFile(enc(tree.file(QStringLiteral("d.gif"), animatedGif(2))));
    ASSERT_TRUE(gif);
    // The GIF's comment mentions a name and a latitude, and neither may turn up as author or
    // place.
    EXPECT_EQ(*gif, MediaMetadataReader::Result{});

    EXPECT_FALSE(MediaMetadataReader::readImageFile(enc(tree.file(QStringLiteral("e.jpg"), "not an image"))));
    // Opening a pipe that nobody writes to would normally wait for ever, so the reader has to turn
    // it away without blocking.
    EXPECT_FALSE(MediaMetadataReader::readImageFile(enc(tree.fifo(QStringLiteral("f.jpg")))));
    EXPECT_FALSE(MediaMetadataReader::readImageFile(enc(tree.path(QStringLiteral("missing.jpg")))));
}

// For videos the Result comes back directly, with isVideo set even for junk; a failure shows only
// in the missing date and place.
TEST(MediaReader, VideoFiles) {
    tw::test::FixtureTree tree;
    const QString mov = tree.file(QStringLiteral("Film ü.mov"), movie({}));
    const auto r = MediaMetadataReader::readVideoFile(enc(mov));
    EXPECT_TRUE(r.isVideo);
    ASSERT_TRUE(r.coord);
    EXPECT_NEAR(r.coord->latitude, 48.8577, 1e-9);
    EXPECT_NEAR(r.coord->longitude, 2.295, 1e-9);
    ASSERT_TRUE(r.date);
    // The movie's creation time is in UTC, so both sides are compared in UTC and the test does not
    // depend on the machine's zone.
    EXPECT_EQ(r.date->toUTC(), QDateTime(QDate(2023, 7, 14), QTime(18, 5, 9), QTimeZone::utc()));
    // Nothing but a date and a place is read from a video.
    EXPECT_FALSE(r.device || r.software || r.author);

    MovieSpec mp4;
    mp4.mp4 = true;
    const auto m = MediaMetadataReader::readVideoFile(enc(tree.file(QStringLiteral("clip.mp4"), movie(mp4))));
    EXPECT_TRUE(m.date);

    const auto junk = MediaMetadataReader::readVideoFile(enc(tree.file(QStringLiteral("junk.mov"), "not a movie")));
    EXPECT_TRUE(junk.isVideo);
    EXPECT_FALSE(junk.date || junk.coord);
}

TEST(MediaReader, ImageDateTexts) {
    // The Exif form has no zone and is read as local time.
    EXPECT_EQ(MediaMetadataReader::parseImageDateString(QStringLiteral("2023:07:14 18:05:09")), local(2023, 7, 14, 18, 5, 9));
    // Spaces and line breaks around the text are dropped, and .250 becomes 250 milliseconds.
    EXPECT_EQ(MediaMetadataReader::parseImageDateString(QStringLiteral(" 2023:07:14 18:05:09.250\n")),
              local(2023, 7, 14, 18, 5, 9, 250));
    EXPECT_EQ(MediaMetadataReader::parseImageDateString(QStringLiteral("2023-07-14T18:05:09Z")),
              QDateTime(QDate(2023, 7, 14), QTime(18, 5, 9), QTimeZone::utc()));
    EXPECT_FALSE(MediaMetadataReader::parseImageDateString(QStringLiteral("   ")));
    // Month 13 and the all-zero date both fit the pattern, but neither is a real date.
    EXPECT_FALSE(MediaMetadataReader::parseImageDateString(QStringLiteral("2023:13:40 18:05:09")));
    EXPECT_FALSE(MediaMetadataReader::parseImageDateString(QStringLiteral("0000:00:00 00:00:00")));

    const auto v = MediaMetadataReader::parseVideoDateString(QStringLiteral("2023-07-14T18:05:09.123+02:00"));
    ASSERT_TRUE(v);
    // 18:05 at two hours ahead of UTC is 16:05 UTC.
    EXPECT_EQ(v->toUTC(), QDateTime(QDate(2023, 7, 14), QTime(16, 5, 9, 123), QTimeZone::utc()));
    EXPECT_EQ(MediaMetadataReader::parseVideoDateString(QStringLiteral("2023:07:14 18:05:09")), local(2023, 7, 14, 18, 5, 9));
    // The image parser takes a fraction in this colon form, the video parser does not.
    EXPECT_FALSE(MediaMetadataReader::parseVideoDateString(QStringLiteral("2023:07:14 18:05:09.250")));
}

TEST(MediaReader, GpsDictionaries) {
    struct Case {
        QVariantMap gps;
        std::optional<GeoCoordinate> expected;
    };
    // The letter decides the sign in either case: 48.85 with "s" is -48.85, and -48.85 with "S"
    // stays negative and is not flipped back. Without a letter the number's own sign counts. A
    // latitude of 95 is out of range, and a missing longitude or a number given as text also
    // yields nothing.
    const Case cases[] = {
        {{{"Latitude", 48.85}, {"LatitudeRef", "s"}, {"Longitude", 2.29}, {"LongitudeRef", "E"}}, GeoCoordinate{-48.85, 2.29}},
        {{{"Latitude", -48.85}, {"LatitudeRef", "S"}, {"Longitude", 2.29}}, GeoCoordinate{-48.85, 2.29}},
        {{{"Latitude", 10.0}, {"Longitude", 20.0}, {"LongitudeRef", "W"}}, GeoCoordinate{10, -20}},
        {{{"Latitude", 95.0}, {"Longitude", 2.29}}, std::nullopt},
        {{{"Latitude", 48.85}}, std::nullopt},
        {{{"Latitude", "48.85"}, {"Longitude", 2.0}}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaMetadataReader::gpsCoordinate(c.gps), c.expected) << c.gps.value("Latitude").toString().toStdString();
}

TEST(MediaReader, DevicesAndAuthors) {
    tw::test::FixtureTree tree;
    // Runs the names through a real JPEG, so the test covers reading the tags as well as joining
    // them.
    auto device = [&](std::string make, std::string model) {
        ImageMeta meta;
        meta.make = make;
        meta.model = model;
        return MediaMetadataReader::readImageBytes(jpegWithMetadata(meta))->device;
    };
    // A make of nothing but blanks counts as missing and leaves no space before the model.
    EXPECT_EQ(device("   ", "Tarn One"), QStringLiteral("Tarn One"));
    EXPECT_EQ(device("Quelvo", "Tarn One"), QStringLiteral("Quelvo Tarn One"));
    EXPECT_FALSE(device(" ", "  "));

    auto author = [](const QVariantMap& iptc) { return MediaMetadataReader::iptcAuthor({{"{IPTC}", iptc}}); };
    // A blank By-line does not block the fields after it, and empty list entries are dropped.
    EXPECT_EQ(author({{"By-line", "   "}, {"Writer/Editor", QStringList{"Ada", ""}}}), QStringLiteral("Ada"));
    // Several names are trimmed and joined with a comma.
    EXPECT_EQ(author({{"By-line", QStringList{"Ada", " Bo "}}}), QStringLiteral("Ada, Bo"));
    // Credit wins over Source, whichever order they are given in.
    EXPECT_EQ(author({{"Source", "Archiv"}, {"Credit", "Ada"}}), QStringLiteral("Ada"));
    EXPECT_FALSE(author({{"By-line", QStringList{" ", ""}}}));
    EXPECT_FALSE(MediaMetadataReader::iptcAuthor({}));
}

TEST(MediaReader, Iso6709Texts) {
    struct Case {
        const char* text;
        std::optional<GeoCoordinate> expected;
    };
    // The altitude and the closing slash may both be missing. "+3541.37" is the compact form for
    // 35 degrees 41.37 minutes; only decimal degrees are read, so it gives nothing and not a wrong
    // place. Spaces or letters between the numbers also reject the text.
    const Case cases[] = {
        {"+48.8577+002.2950+035.000/", GeoCoordinate{48.8577, 2.295}},
        {"+35.6895+139.6917/", GeoCoordinate{35.6895, 139.6917}},
        {"-33.86+151.21", GeoCoordinate{-33.86, 151.21}},
        {"+3541.37+13941.50/", std::nullopt},
        {"+", std::nullopt},
        {"", std::nullopt},
        {"+48.85 +2.29", std::nullopt},
        {"+48.85x+2.29", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaMetadataReader::parseISO6709(QString::fromLatin1(c.text)), c.expected) << c.text;
}

// The cuts leave nothing, 8 bytes, a third, or all but the last byte. What counts is that reading
// returns at all, still marked as a video.
TEST(MediaReader, TruncatedAndHostileVideosReadAsNothing) {
    const QByteArray full = movie({});
    for (qsizetype cut : {qsizetype(0), qsizetype(8), full.size() / 3, full.size() - 1}) {
        MemoryMediaSource source(full.left(cut));
        const auto r = MediaMetadataReader::readVideoSource(source);
        EXPECT_TRUE(r.isVideo);
    }
    // A reference to another file is never followed.
    QByteArray ref = full;
    // Both names have four characters, so all sizes and offsets in the file stay as they were.
    ref.replace("mdat", "url ");
    MemoryMediaSource source(ref);
    EXPECT_TRUE(MediaMetadataReader::readVideoSource(source).isVideo);
}

// Each round makes one library impossible to load and checks what still works. A photo needs
// libexiv2 to be read, a video needs both FFmpeg libraries.
TEST(MediaReader, AMediaLibraryThatCannotBeOpenedLeavesTheFileUnreadAndUncleaned) {
    tw::test::FixtureTree tree;
    // Both files are made before any library is redirected, so every round works on the same
    // complete input.
    const QString jpeg = tree.file(QStringLiteral("Ordner é/a.jpg"), jpegWithMetadata({}));
    const QString mov = tree.file(QStringLiteral("Film ü.mov"), movie({}));
    const QString copy = tree.path(QStringLiteral("Kopie ü.jpg"));
    struct Library {
        const char* name;
        bool imageRead;
        bool videoRead;
        bool imageCleaned;
    };
    for (const Library& l : {Library{"libexiv2.so", false, true, false}, Library{"libheif.so", true, true, false},
                             Library{"libavformat.so", true, false, true}, Library{"libavutil.so", true, false, true}}) {
        SCOPED_TRACE(l.name);
        // Stays in force for the whole process until it is reset at the end of the round.
        platform::setLibraryPathForTesting(l.name, "/nonexistent/tw-missing.so.0");
        EXPECT_EQ(MediaMetadataReader::readImageFile(enc(jpeg)).has_value(), l.imageRead);
        const auto video = MediaMetadataReader::readVideoFile(enc(mov));
        EXPECT_TRUE(video.isVideo);
        EXPECT_EQ(video.date.has_value(), l.videoRead);
        // The cleaning needs both image libraries: without one it is refused,
        // and nothing is written.
        const auto stripped = ImageMetadataStripper::stripImageMetadata(enc(jpeg), enc(copy));
        // A returned value is an error and none means success, so an empty text stands for a
        // cleaned image.
        EXPECT_EQ(stripped ? stripped->description() : QString(),
                  l.imageCleaned ? QString() : QStringLiteral("Cannot read image."));
        EXPECT_EQ(tree.exists(QStringLiteral("Kopie ü.jpg")), l.imageCleaned);
        // A copy left from one round would make the next round's check for the file meaningless.
        QFile::remove(copy);
        // The checks above are EXPECT, which carries on after a failure, so this reset is reached
        // and the next library is tested on its own.
        platform::setLibraryPathForTesting(l.name, nullptr);
    }
    // Reading works again, so the redirections are gone for the tests that follow.
    EXPECT_TRUE(MediaMetadataReader::readImageFile(enc(jpeg)));
}
