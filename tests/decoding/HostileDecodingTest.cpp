// Every path that decodes a picture from outside, fed a hostile set made at
// run time and real progressive photos. Each decode runs in a child process
// of its own, so its peak memory is its alone: a hostile file is refused
// with its reason, or decoded, within 256 MB and 10 s of processor time;
// every real photo decodes.

#include "tests/common/DecodePaths.h"
#include "tests/common/HeifPictures.h"
#include "tests/common/HostileImages.h"
#include "tests/common/PreparedPictures.h"
#include "tests/common/TestSupport.h"

#include <QFileInfo>
#include <QImageReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <ostream>

using namespace tw::test;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

constexpr qint64 kMostBytes = 256LL * 1000 * 1000;
constexpr double kMostSeconds = 10;

// What a path must make of a file: decode it, refuse it (with the reason
// where the path tells one), or either, within the bounds.
enum class Expect { decodes, refused, either };

bool tellsReasons(Path p) {
    return p == Path::scanDecoder || p == Path::thumbnail || p == Path::preview || p == Path::metadataRemoval ||
           p == Path::boundedReader || p == Path::similarPhotos;
}

struct Case {
    QString name;  // the file's name: its extension is what the paths see
    QByteArray data;
    std::map<Path, Expect> expect;  // paths not named: refused
    QString reason = kTooLarge;     // of a refusal; empty: not read, for whatever reason the path gives
    qint64 sparseTo = 0;            // made this long (sparse), its bytes at its head
};

// Similar Photos' note for one photo left out for `reason`.
QString similarNote(const QString& reason) {
    TWScanService::Result::ImagesLeftOut leftOut;
    (reason == kTooLarge ? leftOut.tooMuchMemory : leftOut.tooManyScans) = 1;
    return similarLeftOutText(leftOut);
}

void checkBounds(const Case& c, Path path, const Measured& m) {
    const std::string where = c.name.toStdString() + " through " + nameOf(path);
    ASSERT_TRUE(m.failure.isEmpty()) << where << ": " << m.failure.toStdString();
    if (!kSanitized) {
        if (m.peakBytes >= 0)
            EXPECT_LE(m.peakBytes, kMostBytes) << where << ": peak " << m.peakBytes / 1000000 << " MB";
        EXPECT_LE(m.cpuSeconds, kMostSeconds) << where;
    }
    const auto it = c.expect.find(path);
    const Expect expect = it == c.expect.end() ? Expect::refused : it->second;
    if (expect == Expect::decodes) {
        EXPECT_TRUE(m.answer.decoded) << where << ": " << m.answer.reason.toStdString();
        if (path != Path::similarPhotos)
            EXPECT_EQ(m.answer.reason.toStdString(), "") << where;
    } else if (expect == Expect::refused) {
        EXPECT_FALSE(m.answer.decoded) << where;
        // Metadata removal keeps no picture of these kinds: it refuses them
        // for their kind, before anything is decoded.
        const QString suffix = QFileInfo(c.name).suffix().toLower();
        const bool kindNeverCleaned =
            path == Path::metadataRemoval &&
            (suffix == QLatin1String("bmp") || suffix == QLatin1String("ico") || suffix == QLatin1String("icns"));
        const QString reason =
            kindNeverCleaned ? QStringLiteral("Metadata is not removed from this kind of picture here, so it was left as it was.")
                             : c.reason;
        if (tellsReasons(path) && !reason.isEmpty())
            EXPECT_EQ(m.answer.reason.toStdString(),
                      (path == Path::similarPhotos ? similarNote(reason) : reason).toStdString())
                << where;
    }
}

// Each case through one path, the file made once for it.
void runThrough(const std::vector<Case>& cases, Path path) {
    tw::test::FixtureTree tree;
    // What every child would load, loaded once.
    QImageReader::supportedImageFormats();
    ASSERT_TRUE(imageDecoderAvailable());
    int n = 0;
    for (const Case& c : cases) {
        ASSERT_FALSE(c.data.isEmpty()) << c.name.toStdString();
        const QString file = tree.file(QStringLiteral("in-%1/").arg(n++) + c.name, c.data);
        if (c.sparseTo > 0)
            ASSERT_TRUE(QFile::resize(file, c.sparseTo)) << c.name.toStdString();
        const QString work = tree.folder(QStringLiteral("work-%1-%2").arg(n).arg(int(path)));
        const Measured m = inChild([&] { return decodeBy(path, file, work); });
        checkBounds(c, path, m);
        // The figures of every decode, for whoever reads a failure.
        std::fprintf(stderr, "[decoding] %-24s %-17s %s %4lld MB %6.2f s %s\n", c.name.toUtf8().constData(),
                     nameOf(path), m.answer.decoded ? "decoded" : "refused", m.peakBytes / 1000000, m.cpuSeconds,
                     m.answer.reason.toUtf8().constData());
    }
}

std::map<Path, Expect> allDecode() {
    std::map<Path, Expect> all;
    for (const Path p : kAllPaths)
        all[p] = Expect::decodes;
    all[Path::metadataRead] = Expect::either;
    all[Path::screenshotSize] = Expect::either;
    return all;
}

// What the hostile files must come to where they are not refused.
std::vector<Case> hostileSet(std::vector<PictureFile> files) {
    const Expect E = Expect::either, D = Expect::decodes;
    // Paths that decode nothing, only look at headers or metadata.
    const std::map<Path, Expect> lookOnly = {{Path::metadataRead, E}, {Path::screenshotSize, E}};
    auto with = [&](std::map<Path, Expect> more) {
        more.insert(lookOnly.begin(), lookOnly.end());
        return more;
    };
    const std::map<QString, std::map<Path, Expect>> expect = {
        // Named as a film: only the paths that tell pictures by their content
        // take it as one.
        {QStringLiteral("film.mov"),
         with({{Path::thumbnail, E}, {Path::preview, E}, {Path::metadataRemoval, E}, {Path::similarPhotos, E}})},
        // Decoded at the size the strip claims within the bounds, or refused.
        {QStringLiteral("streifen lügt.tif"),
         with({{Path::scanDecoder, E}, {Path::thumbnail, E}, {Path::preview, E}, {Path::bundleIcon, E},
               {Path::metadataRemoval, E}, {Path::boundedReader, E}, {Path::desktopPicture, E}, {Path::similarPhotos, E}})},
        // One frame of it decodes within the bounds; all of them do not.
        // Metadata removal decodes none of it: its frames stay as coded.
        {QStringLiteral("100 bilder.gif"),
         with({{Path::scanDecoder, D}, {Path::thumbnail, D}, {Path::preview, D}, {Path::bundleIcon, D},
               {Path::boundedReader, D}, {Path::desktopPicture, D}, {Path::similarPhotos, D},
               {Path::metadataRemoval, E}})},
        // Bombs whose pictures metadata removal never decodes: it cleans
        // their container within the bounds.
        {QStringLiteral("bombe 8000.png"), with({{Path::metadataRemoval, E}})},
        {QStringLiteral("streifen.tiff"), with({{Path::metadataRemoval, E}})},
        // Decoded within the time (the file is larger than an icon file may be).
        {QStringLiteral("290 scans.jpg"),
         [&] {
             auto all = allDecode();
             all[Path::bundleIcon] = E;
             return all;
         }()},
        {QStringLiteral("260 scans 24 MP.jpg"), with({{Path::bundleIcon, E}})},
        // Drawn at the size asked, where the renderer can.
        {QStringLiteral("riesig 6900.svg"),
         with({{Path::thumbnail, E}, {Path::preview, E}, {Path::bundleIcon, E}, {Path::desktopPicture, E}})},
        // Not a photo by its name: the scan leaves it.
        {QStringLiteral("leinwand 6900.mng"), with({{Path::similarPhotos, E}})},
        // The scan reads a JPEG past its comments without keeping them.
        {QStringLiteral("kommentare.jpg"),
         with({{Path::scanDecoder, D}, {Path::similarPhotos, D}, {Path::metadataRemoval, E}})},
        // Qt reads no HEIF here; the scan's own decoder does.
        {QStringLiteral("riesig 8192.heic"),
         with({{Path::thumbnail, E}, {Path::preview, E}, {Path::bundleIcon, E}, {Path::metadataRemoval, E},
               {Path::boundedReader, E}, {Path::desktopPicture, E}})},
        // The same stream, its image saying 64 by 64: refused where it is
        // decoded, as its decoder makes what the stream names.
        {QStringLiteral("sagt 64 ist 8192.heic"),
         with({{Path::thumbnail, E}, {Path::preview, E}, {Path::bundleIcon, E}, {Path::boundedReader, E},
               {Path::desktopPicture, E}})},
        // 8 MB whose Exif block names them 32 times: refused before libheif
        // gathers them.
        {QStringLiteral("exif 32 mal.heic"),
         with({{Path::thumbnail, E}, {Path::preview, E}, {Path::bundleIcon, E}, {Path::boundedReader, E},
               {Path::desktopPicture, E}})},
        // Derived pictures judged by their own data, a canvas counted as the
        // reader keeps it, and an animation's thumbnail its first frame
        // alone (of the frames as large as their canvas, decoded within the
        // bounds, or not).
        {QStringLiteral("40 bilder.webp"), with({{Path::thumbnail, E}, {Path::metadataRemoval, E}})},
        {QStringLiteral("gitter lügt 12288.heic"),
         with({{Path::thumbnail, E}, {Path::preview, E}, {Path::bundleIcon, E}, {Path::boundedReader, E},
               {Path::desktopPicture, E}})},
        // Read whole, the canvas and one copy of it fit; a thumbnail is its
        // first frame alone; scaled whole, it does not fit.
        {QStringLiteral("40 kleine bilder.webp"),
         with({{Path::scanDecoder, E}, {Path::thumbnail, D}, {Path::preview, D}, {Path::boundedReader, E},
               {Path::similarPhotos, E}, {Path::metadataRemoval, E}})},
        // Cost inside one element, an end never reached, sizes only Qt knows:
        // the scan reads the JPEG without end as far as its picture can
        // need, and decodes it; whole-file readers refuse its 8 GB.
        {QStringLiteral("ohne ende.jpg"), with({{Path::scanDecoder, D}, {Path::similarPhotos, D}})},
        // Similar Photos takes none of Qt's own formats for a photo.
        {QStringLiteral("riesig 65535.tga"), with({{Path::similarPhotos, E}})},
        {QStringLiteral("riesig 60000.wbmp"), with({{Path::similarPhotos, E}})},
        {QStringLiteral("riesig 60000.pgm"), with({{Path::similarPhotos, E}})},
        {QStringLiteral("riesig 60000.pbm"), with({{Path::similarPhotos, E}})},
        {QStringLiteral("riesig 60000.xbm"), with({{Path::similarPhotos, E}})},
        {QStringLiteral("16 bit 4800.ppm"), with({{Path::similarPhotos, E}})},
    };
    std::vector<Case> cases;
    for (PictureFile& file : files) {
        const auto it = expect.find(file.name);
        Case c{file.name, std::move(file.data), it == expect.end() ? lookOnly : it->second, kTooLarge, file.sparseTo};
        if (c.name == QLatin1String("260 scans 24 MP.jpg"))
            c.reason = QStringLiteral("Too many scans to decode safely.");
        // MNG is not read: its decoder runs loops and keeps layers past any
        // bound its headers could tell.
        // The scan reads no compressed drawing.
        if (c.name.endsWith(QLatin1String(".svgz")))
            c.reason.clear();
        if (c.name.endsWith(QLatin1String(".mng")) || c.name == QLatin1String("schleife.png") ||
            c.name == QLatin1String("300 ebenen.png"))
            c.reason.clear();
        cases.push_back(std::move(c));
    }
    return cases;
}

// HEIF pictures that lie, made with libheif here: 32 megapixels in some
// 100 kilobytes (the scan decodes a HEIF whole, to 32-bit pixels, besides
// the planes its decoder keeps), the same saying 64 by 64, an Exif block
// named 32 times, and a grid of 1.9 KB whose 'ispe' says 64 by 64 and whose
// data asks for 12288 by 12288 of one 512 by 512 tile named 576 times.
std::vector<PictureFile> hostileHeifs() {
    std::vector<PictureFile> files;
    if (QByteArray heif = preparedPicture(Prepared::heif8192By4096, TW_TEST_PICTURES); !heif.isEmpty()) {
        files.push_back({QStringLiteral("sagt 64 ist 8192.heic"), withStatedSize(heif, 64, 64)});
        files.push_back({QStringLiteral("riesig 8192.heic"), std::move(heif)});
    }
    if (QByteArray heif = heifWithExifNamedOver(32, 8 << 20); !heif.isEmpty())
        files.push_back({QStringLiteral("exif 32 mal.heic"), std::move(heif)});
    if (QByteArray heif = heifLyingGrid(512, 24); !heif.isEmpty())
        files.push_back({QStringLiteral("gitter lügt 12288.heic"), std::move(heif)});
    return files;
}

// A real photo that every path decodes.
std::vector<Case> photo(const QString& name, Prepared which) {
    return {{name, preparedPicture(which, TW_TEST_PICTURES), allDecode()}};
}

// Larger than an icon file may be.
std::map<Path, Expect> allDecodeButIcons() {
    auto all = allDecode();
    all[Path::bundleIcon] = Expect::either;
    return all;
}

// A print workflow's 24 megapixel CMYK JPEG, and a phone's 12 megapixel
// HEIC (no picture Qt reads here: the scan and the removal do).
std::vector<Case> cmykAndPhonePhotos() {
    std::vector<Case> cases{
        {QStringLiteral("druck 24 MP cmyk.jpg"), preparedPicture(Prepared::cmyk24, TW_TEST_PICTURES), allDecodeButIcons()}};
    auto heic = allDecodeButIcons();
    for (const Path p : {Path::thumbnail, Path::preview, Path::boundedReader, Path::desktopPicture})
        heic[p] = Expect::either;
    if (QByteArray phone = preparedPicture(Prepared::phoneHeic, TW_TEST_PICTURES); !phone.isEmpty())
        cases.push_back({QStringLiteral("IMG_0001 12 MP.heic"), std::move(phone), heic});
    return cases;
}

// One path a test: each decode runs in a child of its own, so a test
// through one path proves of it what a test through all of them would.
class HostileDecoding : public ::testing::TestWithParam<Path> {};

}  // namespace

namespace tw::test {
// A path as a test's name ends: "scan decoder" as ScanDecoder.
void PrintTo(Path path, std::ostream* out) {
    bool upper = true;
    for (const char* at = nameOf(path); *at; ++at) {
        if (*at == ' ') {
            upper = true;
            continue;
        }
        *out << (upper ? char(std::toupper(static_cast<unsigned char>(*at))) : *at);
        upper = false;
    }
}
}  // namespace tw::test

// The hostile set, a section a test.
TEST_P(HostileDecoding, LyingJpegsAreRefusedOrDecodedWithinBounds) {
    runThrough(hostileSet(hostilePictures(HostileSection::lyingJpegs)), GetParam());
}

TEST_P(HostileDecoding, JpegsOfManyScansAreRefusedOrDecodedWithinBounds) {
    runThrough(hostileSet(jpegsOfManyScans(preparedPicture(Prepared::camera24Scans75, TW_TEST_PICTURES))),
               GetParam());
}

TEST_P(HostileDecoding, BombsInContainersAreRefusedOrDecodedWithinBounds) {
    runThrough(hostileSet(hostilePictures(HostileSection::containers)), GetParam());
}

// With 40 frames of 16 by 16 on a canvas of 5000 by 5000.
TEST_P(HostileDecoding, AnimationsAndCanvasesAreRefusedOrDecodedWithinBounds) {
    std::vector<PictureFile> files = hostilePictures(HostileSection::animations);
    files.push_back({QStringLiteral("40 kleine bilder.webp"), smallFramesOnALargeCanvasWebp(40, 5000)});
    runThrough(hostileSet(std::move(files)), GetParam());
}

TEST_P(HostileDecoding, DrawingsAreRefusedOrDecodedWithinBounds) {
    runThrough(hostileSet(hostilePictures(HostileSection::drawings)), GetParam());
}

TEST_P(HostileDecoding, QtsOwnFormatsAreRefusedOrDecodedWithinBounds) {
    runThrough(hostileSet(hostilePictures(HostileSection::qtFormats)), GetParam());
}

TEST_P(HostileDecoding, LyingHeifsAreRefusedOrDecodedWithinBounds) {
    std::vector<PictureFile> files = hostileHeifs();
    if (files.empty())
        GTEST_SKIP() << "the installed libheif cannot encode";
    runThrough(hostileSet(std::move(files)), GetParam());
}

// Real photos, one a test.
TEST_P(HostileDecoding, ARealProgressive24MegapixelPhotoDecodes) {
    runThrough(photo(QStringLiteral("kamera 24 MP.jpg"), Prepared::camera24), GetParam());
}

TEST_P(HostileDecoding, ARealProgressive24MegapixelPhotoOfWholeChromaDecodes) {
    runThrough(photo(QStringLiteral("kamera 24 MP 444.jpg"), Prepared::camera24WholeChroma), GetParam());
}

TEST_P(HostileDecoding, ARealProgressive50MegapixelPhotoDecodes) {
    runThrough(photo(QStringLiteral("kamera 50 MP.jpg"), Prepared::camera50), GetParam());
}

// As raw converters export them: 24 megapixels of 16 bits a sample.
TEST_P(HostileDecoding, ARealDeepPngDecodes) {
    runThrough({{QStringLiteral("raw 24 MP 16 bit.png"), preparedPicture(Prepared::deepPng, TW_TEST_PICTURES),
                 allDecodeButIcons()}},
               GetParam());
}

TEST_P(HostileDecoding, ARealDeepTiffDecodes) {
    runThrough({{QStringLiteral("raw 24 MP 16 bit.tif"), preparedPicture(Prepared::deepTiff, TW_TEST_PICTURES),
                 allDecodeButIcons()}},
               GetParam());
}

TEST_P(HostileDecoding, RealCmykAndPhonePhotosAreDecodedOrCleaned) { runThrough(cmykAndPhonePhotos(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(OnEveryPath, HostileDecoding, ::testing::ValuesIn(kAllPaths));

// Similar Photos waits on the scan's decoder: a cancel asked half way
// through a large photo's scans stops its decode within a fraction of a
// second (the processor time after the cancel is the answer's reason).
TEST_F(HostileDecoding, ACancelStopsADecodeOfPhotosWithinASecond) {
    tw::test::FixtureTree tree;
    const QString file = tree.file(QStringLiteral("kamera 200 scans.jpg"),
                                   tw::test::withRepeatedFirstScan(preparedPicture(Prepared::camera24Scans75, TW_TEST_PICTURES), 200));
    ASSERT_TRUE(imageDecoderAvailable());
    // Asked `cancelAt` times (never, with 0), it answers cancelled; the
    // answer's reason tells how often it was asked and the processor time
    // spent after the cancel.
    auto decode = [&](int cancelAt) {
        return inChild([&] {
            const int fd = ::open(enc(file).constData(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            ::fstat(fd, &st);
            int asked = 0;
            double cancelledAt = -1;
            const ImageHashOutcome outcome = perceptualHashOutcomeOfDescriptor(fd, st.st_size, [&] {
                if (++asked < cancelAt || cancelAt == 0)
                    return false;
                if (cancelledAt < 0)
                    cancelledAt = cpuSecondsSoFar();
                return true;
            });
            ::close(fd);
            const double after = cancelledAt < 0 ? 0 : cpuSecondsSoFar() - cancelledAt;
            return Answer{outcome.hash.has_value(), QStringLiteral("%1 %2 %3")
                                                        .arg(outcome.hash ? QStringLiteral("hashed") : reasonOf(outcome.failure))
                                                        .arg(asked)
                                                        .arg(after)};
        });
    };
    const Measured whole = decode(0);
    ASSERT_TRUE(whole.failure.isEmpty()) << whole.failure.toStdString();
    ASSERT_TRUE(whole.answer.decoded);
    const int asks = whole.answer.reason.split(QLatin1Char(' ')).value(1).toInt();
    ASSERT_GT(asks, 200);
    const Measured cancelled = decode(asks / 2);
    ASSERT_TRUE(cancelled.failure.isEmpty()) << cancelled.failure.toStdString();
    std::fprintf(stderr, "[decoding] whole: %.2f s; cancelled half way: %.2f s (%s)\n", whole.cpuSeconds,
                 cancelled.cpuSeconds, cancelled.answer.reason.toUtf8().constData());
    const QStringList said = cancelled.answer.reason.split(QLatin1Char(' '));
    EXPECT_FALSE(cancelled.answer.decoded);
    EXPECT_EQ(said.value(0), QStringLiteral("cancelled"));
    EXPECT_EQ(said.value(1).toInt(), asks / 2);  // nothing more is asked once cancelled
    if (!kSanitized) {
        EXPECT_GT(cancelled.cpuSeconds, whole.cpuSeconds / 4);  // it was well under way
        EXPECT_LT(said.value(2).toDouble(), 1.0);
    }
}

// Similar Photos waits on the scan's decoder too where a drawing is heavy
// inside one element, or a JPEG's end marker is cut and its file goes on
// with gigabytes of zeros: a cancel raised just after the last time the
// whole decode asks (the drawing: what follows is its drawing), or once the
// read is a megabyte past the picture's bytes (the JPEG), ends the decode
// within a second of processor time.
TEST_F(HostileDecoding, ACancelStopsAHeavyDrawingAndAJpegWithoutEndWithinASecond) {
    tw::test::FixtureTree tree;
    const QByteArray head = baselinePhoto(640, 480).chopped(2);
    const QString endless = tree.file(QStringLiteral("ohne ende.jpg"), head);
    ASSERT_TRUE(QFile::resize(endless, 8LL << 30));
    const QString drawing = tree.file(QStringLiteral("8 millionen punkte.svg"), svgOfPolygon(8000000));
    ASSERT_TRUE(imageDecoderAvailable());
    // Raised just after the `cancelAt`th ask (never, with 0), or once
    // `pastBytes` are read, the cancel is answered at every ask after; the
    // reason tells the outcome, how often it was asked and the processor
    // time spent after the cancel was raised.
    auto decode = [&](const QString& file, int cancelAt, qint64 pastBytes) {
        return inChild([&] {
            const int fd = ::open(enc(file).constData(), O_RDONLY | O_CLOEXEC);
            struct stat st {};
            ::fstat(fd, &st);
            int asked = 0;
            double cancelledAt = -1;
            const ImageHashOutcome outcome = perceptualHashOutcomeOfDescriptor(fd, st.st_size, [&] {
                ++asked;
                if (cancelAt > 0 && asked == cancelAt) {
                    cancelledAt = cpuSecondsSoFar();
                    return false;
                }
                const bool now = (cancelAt > 0 && asked > cancelAt) ||
                                 (pastBytes > 0 && ::lseek(fd, 0, SEEK_CUR) > pastBytes);
                if (now && cancelledAt < 0)
                    cancelledAt = cpuSecondsSoFar();
                return now;
            });
            ::close(fd);
            const double after = cancelledAt < 0 ? 0 : cpuSecondsSoFar() - cancelledAt;
            return Answer{outcome.hash.has_value(),
                          QStringLiteral("%1 %2 %3")
                              .arg(outcome.hash ? QStringLiteral("hashed") : reasonOf(outcome.failure))
                              .arg(asked)
                              .arg(after)};
        });
    };
    auto check = [&](const char* what, const Measured& m, const QStringList& outcomes) {
        ASSERT_TRUE(m.failure.isEmpty()) << what << ": " << m.failure.toStdString();
        std::fprintf(stderr, "[decoding] %s: %.2f s (%s)\n", what, m.cpuSeconds, m.answer.reason.toUtf8().constData());
        // The outcome, then the asks and the time after the cancel.
        const QStringList said = m.answer.reason.split(QLatin1Char(' '));
        EXPECT_TRUE(std::any_of(outcomes.begin(), outcomes.end(),
                                [&](const QString& o) { return m.answer.reason.startsWith(o + QLatin1Char(' ')); }))
            << what << ": " << m.answer.reason.toStdString();
        if (!kSanitized) {
            EXPECT_LT(said.value(said.size() - 1).toDouble(), 1.0) << what;
            EXPECT_LE(m.cpuSeconds, kMostSeconds) << what;
        }
    };
    const Measured whole = decode(drawing, 0, 0);
    ASSERT_TRUE(whole.failure.isEmpty()) << whole.failure.toStdString();
    const int asks = std::max(1, whole.answer.reason.split(QLatin1Char(' ')).value(1).toInt());
    // Refused from its text before anything is drawn, or cancelled.
    check("drawing cancelled after its last ask", decode(drawing, asks, 0),
          {QStringLiteral("cancelled"), reasonOf(ImageHashFailure::tooMuchMemory)});
    check("JPEG without end cancelled past its picture", decode(endless, 0, head.size() + (1 << 20)),
          {QStringLiteral("cancelled")});
}
