// Ordinary files as real encoders make them (ImageMagick, cjpeg, cwebp,
// ffmpeg, avifenc, exiftool for their metadata), made while the test runs,
// cleaned in place: each keeps its pixels with their alpha, colour space,
// depth and profile, every page, frame and picture, and a JPEG its coded
// data, read back by the format's own library; and no metadata is left, as
// exiftool reads it.

#include "MediaFixtures.h"

#include "features/photometadata/CleanedCopies.h"
#include "features/photometadata/ContainerCleaning.h"
#include "features/photometadata/ImageMetadataStripper.h"
#include "features/photometadata/MediaMetadataReader.h"
#include "platform/ProcessMemory.h"
#include "platform/TypeRegistry.h"
#include "tests/common/LoopVolume.h"
#include "tests/common/TestSupport.h"

#include <QBuffer>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryFile>

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

using namespace photometa;

namespace {

// The ICC profiles that the TIFF, PNG and JPEG tests embed. File names are appended straight to
// this string, so it must keep its closing slash.
const QString kGhostscriptProfiles = QStringLiteral("/usr/share/color/icc/ghostscript/");

// A file that cannot be opened gives an empty array, the same as an empty file. Tests that rely on
// the content therefore first look for a known text in it or assert that it is not empty.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a tool of the corpus in `dir`; its output, or why it failed.
struct Run {
    // Stays false unless the tool started, ended by itself and returned 0, so a caller need not
    // tell a crash from a refusal.
    bool ok = false;
    // Standard output only. What the tool writes to standard error goes into the failure message
    // and never mixes with bytes a test compares.
    QByteArray out;
};
// Arguments may be bare file names, because the tool runs with `dir` as its working directory. A
// failure is recorded here without ending the test; a caller that cannot go on must check `ok`, as
// the ASSERT_TRUE around make() does.
Run run(const QString& dir, const QString& program, const QStringList& arguments) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, arguments);
    Run r;
    // One minute to start and five to finish. Waiting also drains the tool's pipes into QProcess's
    // buffers, so a tool with much output does not block on a full pipe. After a timeout the
    // process is killed and waited for, so that it is gone before `p` is destroyed.
    if (!p.waitForStarted(60000) || !p.waitForFinished(300000)) {
        ADD_FAILURE() << program.toStdString() << " did not run";
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.out = p.readAllStandardOutput();
    // The exit code means something only after a normal exit, so the exit status is tested first;
    // a crashed tool counts as failed whatever its code.
    r.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!r.ok)
        ADD_FAILURE() << program.toStdString() << " " << arguments.join(QLatin1Char(' ')).toStdString() << ": "
                      << p.readAllStandardError().toStdString();
    return r;
}

// Gives each test a folder of its own and the steps they share: make a file with a real tool,
// tag() it with known personal data, then clean it and look for that data. The order matters,
// because cleaned() expects the tag to be there before it cleans.
class RealEncoders : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test's body from running, so a missing tool shows up once
    // under its own name and not as a chain of failed conversions.
    void SetUp() override {
        for (const char* tool : {"convert", "cjpeg", "cwebp", "ffmpeg", "avifenc", "heif-enc", "exiftool"})
            ASSERT_TRUE(QFileInfo(QStringLiteral("/usr/bin/") + QLatin1String(tool)).isExecutable())
                << tool << " (scripts/setup.sh installs the test packages)";
        // The helpers below read `dir`, not `tree`, when they run, so a test may point them to
        // another folder by setting `dir`.
        dir = tree.root();
    }
    // True only when the tool returned 0. Tests wrap it in ASSERT_TRUE, since the later steps need
    // the file it makes.
    bool make(const QString& program, const QStringList& arguments) {
        return run(dir, QStringLiteral("/usr/bin/") + program, arguments).ok;
    }
    bool convert(const QStringList& arguments) { return make(QStringLiteral("convert"), arguments); }
    // The person's metadata as a camera and an editor leave it.
    bool tag(const QString& name, const QStringList& more = {}) {
        // Puts the same person into EXIF, GPS and XMP, so that cleaning just one of them does not
        // pass. Without -overwrite_original exiftool would leave a second, tagged file beside the
        // first. The extra arguments go before the name, and the names "Ada Example" and "Quelvo"
        // are what the checks search for later.
        return make(QStringLiteral("exiftool"),
                    QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                QStringLiteral("-Artist=Ada Example"), QStringLiteral("-Make=Quelvo"),
                                QStringLiteral("-GPSLatitude=48.85"), QStringLiteral("-GPSLatitudeRef=N"),
                                QStringLiteral("-XMP-dc:Creator=Ada Example")} +
                        more + QStringList{name});
    }
    QString at(const QString& name) const { return dir + QLatin1Char('/') + name; }
    // Cleans the file in place and gives what it was and what it is.
    std::pair<QByteArray, QByteArray> cleaned(const QString& name) {
        // Read before the cleaning, which writes over the same path; afterwards these bytes are
        // the only record of the tagged file.
        const QByteArray before = readAll(at(name));
        // Keeps the test from passing emptily: if tagging had not put the name into the file as
        // plain text, its absence afterwards would prove nothing.
        EXPECT_TRUE(before.contains("Ada Example")) << name.toStdString();
        // The status holds a value only when cleaning failed, so false is success. The message
        // after EXPECT_FALSE is evaluated only when the expectation fails, which is why the status
        // may be dereferenced there.
        const StripStatus status = ImageMetadataStripper::stripImageMetadataInPlace(QFile::encodeName(at(name)));
        EXPECT_FALSE(status) << name.toStdString() << ": " << status->description().toStdString();
        const QByteArray after = readAll(at(name));
        expectNoMetadata(name);
        return {before, after};
    }
    // Nothing exiftool finds names the person, the camera or the place.
    void expectNoMetadata(const QString& name) {
        // -a lists repeated tags too, -G1 puts the exact group first, and -s prints tag names
        // instead of descriptions. A line then reads like "[IFD0]   Artist   : Ada Example".
        const QByteArray tags = run(dir, QStringLiteral("/usr/bin/exiftool"),
                                    {QStringLiteral("-a"), QStringLiteral("-G1"), QStringLiteral("-s"), name})
                                    .out;
        for (const QByteArray& line : tags.split('\n')) {
            // simplified() folds the padding between columns into single spaces, so the split
            // gives "[IFD0]", "Artist", ":", "Ada", "Example" and the tag's name is the second
            // word. The size check on the next line covers the empty piece after the last newline.
            const QList<QByteArray> words = line.simplified().split(' ');
            const QByteArray tagName = words.size() > 1 ? words[1] : QByteArray();
            // Matched by name as well as by value, so that a GPS tag or comment with other content
            // counts as left too. The prefix "GPS" takes in the latitude, its reference and
            // whatever exiftool derives from them.
            const bool left = tagName.startsWith("GPS") || tagName == "Artist" || tagName == "Creator" ||
                              tagName == "By-line" || tagName == "Make" || tagName == "Comment" ||
                              line.contains("Ada Example") || line.contains("Quelvo");
            EXPECT_FALSE(left) << name.toStdString() << " still has " << line.toStdString();
        }
        // Searches the raw bytes as well, because exiftool lists only what it can reach by the
        // format's structure; a block merely unlinked from the file would still hold the name.
        EXPECT_FALSE(readAll(at(name)).contains("Ada Example")) << name.toStdString();
    }

    // The fixture's member, so its folder exists for the whole body of the test and the helpers
    // can use paths within it.
    tw::test::FixtureTree tree;
    QString dir;
};

// ---- what each format's own library reads

QImage decoded(const QByteArray& bytes, int index = 0) {
    // The buffer must outlive the reader, which pulls from it while decoding. With no file name
    // and no format given, Qt tells the kind from the bytes, so a misnamed picture decodes as what
    // it is.
    QBuffer b;
    b.setData(bytes);
    b.open(QIODevice::ReadOnly);
    QImageReader r(&b);
    // Pixels are wanted as they are stored. If the reader turned them by the orientation tag, a
    // lost tag would look like changed pixels instead of being caught by the check made for it.
    r.setAutoTransform(false);
    // Index 0 is where a new reader already stands, so only later pictures need the jump. One that
    // cannot be reached gives a null image.
    if (index > 0 && !r.jumpToImage(index))
        return {};
    return r.read();
}

// Every frame of an animation as Qt draws it, with how long it lasts.
struct Frames {
    std::vector<QImage> images;
    std::vector<int> delays;
    int loops = 0;
};
Frames framesOf(const QByteArray& bytes) {
    QBuffer b;
    b.setData(bytes);
    b.open(QIODevice::ReadOnly);
    QImageReader r(&b);
    Frames f;
    QImage image;
    while (r.read(&image)) {
        f.images.push_back(image);
        f.delays.push_back(r.nextImageDelay());
    }
    f.loops = r.loopCount();
    return f;
}

// libtiff's reading of each page: its kind of pixels, profile and decoded
// strips.
struct TiffPage {
    // Starts from zeros, so a tag that libtiff does not find and has no default for reads the same
    // in both files compared.
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, samples = 0, photometric = 0;
    QByteArray profile, strips;
    // Compares member by member. Comparing two vectors of pages thus checks their number, their
    // order, the profile and the decoded pixels in one step.
    bool operator==(const TiffPage&) const = default;
};
std::vector<TiffPage> tiffPages(const QString& path) {
    std::vector<TiffPage> pages;
    // A file that libtiff cannot open gives no pages, so a test has to check that the pages read
    // before cleaning are not empty, or compare their number.
    TIFF* t = TIFFOpen(QFile::encodeName(path).constData(), "r");
    if (!t)
        return pages;
    // TIFFOpen already stands on the first directory, so a page is read before the first move to
    // the next one. TIFFReadDirectory returns 0 after the last page, which ends the loop.
    do {
        TiffPage p;
        TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &p.width);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &p.height);
        // The defaulted call fills in the TIFF standard's value when the tag is absent, 1 for both
        // bits and samples, where the plain call would leave the variable untouched.
        TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &p.bits);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &p.samples);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &p.photometric);
        std::uint32_t size = 0;
        void* profile = nullptr;
        // The pointer refers to memory libtiff owns for the current directory, so the profile is
        // copied before the loop moves to the next page.
        if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &size, &profile))
            p.profile = QByteArray(static_cast<const char*>(profile), qsizetype(size));
        // Sized for a full strip and used again for each one. The last strip of a page may hold
        // fewer rows, so what is kept goes by the count returned and not by this size.
        QByteArray strip(qsizetype(TIFFStripSize(t)), '\0');
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
            const tmsize_t n = TIFFReadEncodedStrip(t, s, strip.data(), strip.size());
            // TIFFReadEncodedStrip returns -1 on an error. Raised to 0, it adds nothing, so a
            // strip that became unreadable shows as missing bytes in the comparison.
            p.strips += strip.left(qsizetype(std::max<tmsize_t>(n, 0)));
        }
        pages.push_back(p);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return pages;
}

// libpng's reading, without transformations: the header, the profile, the
// rows as stored.
struct PngPicture {
    png_uint_32 width = 0, height = 0;
    int depth = 0, colourType = 0;
    QByteArray profile, rows;
    bool operator==(const PngPicture&) const = default;
};
PngPicture pngPicture(const QByteArray& bytes) {
    PngPicture p;
    struct Reader {
        const QByteArray* bytes;
        // Reading starts after the eight signature bytes, which are not fed to libpng;
        // png_set_sig_bytes below has to be given the same number.
        qsizetype at = 8;
    } reader{&bytes};
    // Anything that is not a PNG gives the empty picture with depth 0, so the tests' check for
    // depth 16 also shows that the file really was read.
    if (!bytes.startsWith("\x89PNG"))
        return p;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back here, where setjmp then returns non-zero. A fresh
    // empty picture is returned instead of `p`, which may be half filled at that point.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return PngPicture{};
    }
    // Feeds libpng from memory. Asking for more than is left is an error, as it is for a file cut
    // short; png_error does not return, so the copy below it never runs past the end of the bytes.
    png_set_read_fn(png, &reader, [](png_structp ptr, png_bytep into, size_t count) {
        auto* r = static_cast<Reader*>(png_get_io_ptr(ptr));
        if (r->at + qsizetype(count) > r->bytes->size())
            png_error(ptr, "short");
        std::memcpy(into, r->bytes->constData() + r->at, count);
        r->at += qsizetype(count);
    });
    // Says that the signature has been consumed. Without it libpng would take the first chunk's
    // length and type for the signature and refuse the file.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    p.width = png_get_image_width(png, info);
    p.height = png_get_image_height(png, info);
    p.depth = png_get_bit_depth(png, info);
    p.colourType = png_get_color_type(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    // The profile belongs to `info` and is released with it, so it is copied here, before
    // png_destroy_read_struct. A PNG without an iCCP chunk leaves it empty.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length))
        p.profile = QByteArray(reinterpret_cast<const char*>(profile), qsizetype(length));
    // No transformation has been asked for, so this is the size of a row as stored: 48 RGB pixels
    // at 16 bits take 48 * 3 * 2 = 288 bytes. A cleaner that cut the depth to 8 bits would
    // therefore change both `depth` and the length of `rows`.
    std::vector<png_byte> row(png_get_rowbytes(png, info));
    for (png_uint_32 y = 0; y < p.height; ++y) {
        png_read_row(png, row.data(), nullptr);
        p.rows.append(reinterpret_cast<const char*>(row.data()), qsizetype(row.size()));
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return p;
}

// A JPEG's coded picture: every segment but application data and comments,
// and the scans, as they lie.
QByteArray codedJpeg(const QByteArray& b) {
    QByteArray coded;
    // Steps over the two bytes of the start marker, which carry no length. From here each segment
    // is a marker followed by its length.
    qsizetype at = 2;
    while (at + 4 <= b.size() && uchar(b[at]) == 0xFF) {
        const int marker = uchar(b[at + 1]);
        // The scans run from the first start-of-scan to the end-of-image marker, so the further
        // scans of a progressive file and the tables between them are included. Bytes after the
        // first end marker, such as a second picture or a film, are not part of the result.
        if (marker == 0xDA)
            return coded + b.mid(at, b.indexOf("\xFF\xD9", at) + 2 - at);
        // Big-endian, and it counts its own two bytes but not the marker's. A segment with the
        // length bytes 00 10 says 16 and takes 2 + 16 = 18 bytes in the file.
        const qsizetype length = (uchar(b[at + 2]) << 8) | uchar(b[at + 3]);
        // 0xE0 to 0xEF are the application segments, where EXIF, XMP, ICC and the MPF index live,
        // and 0xFE is the comment. Cleaning may rewrite these, so they are left out of what must
        // stay equal.
        if (!((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE))
            coded += b.mid(at, 2 + length);
        at += 2 + length;
    }
    // Reached when the segments end without a scan. Two such results would be equal to each other,
    // so a test that compares them first asserts that one is not empty.
    return {};
}

int orientationOf(const QByteArray& bytes) {
    // Exiv2 fills the EXIF data in readMetadata(), so the key is looked up only after that call.
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()), long(bytes.size()));
    image->readMetadata();
    const auto it = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    // EXIF orientations run from 1 to 8, so 0 can stand for a missing tag without being taken for
    // a real one.
    return it == image->exifData().end() ? 0 : int(it->toLong());
}

// Goes through Qt's decoding, so it also shows that a reader still applies the profile to the
// picture. It is empty for a JPEG without one.
QByteArray iccOfJpeg(const QByteArray& bytes) { return decoded(bytes).colorSpace().iccProfile(); }

// A value of a photo's XMP, as exiv2 reads it; empty where it has none.
std::string xmpValue(const QByteArray& photo, const char* key) {
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(photo.constData()), long(photo.size()));
    image->readMetadata();
    // The key is built after the read, because XmpKey throws for a prefix that Exiv2 does not
    // know, and reading the packet makes the packet's own prefixes known to it.
    const auto it = image->xmpData().findKey(Exiv2::XmpKey(key));
    return it == image->xmpData().end() ? std::string() : it->toString();
}

// Every packet of a film as ffprobe lists it: its track, times, flags and
// a digest of its bytes.
QByteArray packetsOf(const QByteArray& film) {
    QTemporaryFile file;
    // ffprobe opens the film by its name as another process, so the bytes must have left Qt's
    // buffer before it starts; hence the flush. A failed or short write gives an empty list.
    if (!file.open() || file.write(film) != film.size() || !file.flush())
        return {};
    QProcess p;
    // Position in the file is deliberately not among the entries listed: a film whose header
    // shrank has its packets elsewhere, yet gives the same list as long as their bytes, times and
    // flags are the same. "csv=p=0" drops the section name from each line.
    p.start(QStringLiteral("/usr/bin/ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_data_hash"), QStringLiteral("md5"),
             QStringLiteral("-show_entries"), QStringLiteral("packet=stream_index,pts,dts,duration,flags,data_hash"),
             QStringLiteral("-of"), QStringLiteral("csv=p=0"), file.fileName()});
    p.waitForFinished(120000);
    return p.readAllStandardOutput();
}

// A HEIF's primary picture as libheif decodes it: its planes as stored and
// its depth.
QByteArray heifPlanes(const QByteArray& file) {
    QByteArray all;
    heif_context* ctx = heif_context_alloc();
    // Both pointers start as null, so that the clean-up at the end can tell how far the chain of
    // calls below got and release only what was made.
    heif_image_handle* handle = nullptr;
    heif_image* img = nullptr;
    // The context reads straight from `file` without copying it, so the bytes must stay alive
    // until the context is freed, which happens before this function returns. The calls are
    // chained so that each runs only if the one before it succeeded.
    if (heif_context_read_from_memory_without_copy(ctx, file.constData(), size_t(file.size()), nullptr).code ==
            heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok &&
        heif_decode_image(handle, &img, heif_colorspace_undefined, heif_chroma_undefined, nullptr).code ==
            heif_error_Ok) {
        // Asking for an undefined colour space and chroma leaves the planes as the decoder made
        // them, with no conversion to RGB that could hide or add a difference. A channel the
        // picture lacks, such as alpha, has no plane and is skipped.
        for (heif_channel c : {heif_channel_Y, heif_channel_Cb, heif_channel_Cr, heif_channel_Alpha}) {
            int stride = 0;
            const uint8_t* p = heif_image_get_plane_readonly(img, c, &stride);
            if (p)
                all += QByteArray(reinterpret_cast<const char*>(p), stride * heif_image_get_height(img, c));
        }
        // Added inside the branch of success, so a failed decoding gives an empty result and not
        // one that holds just the depth. Tests rely on this when they assert that the planes are
        // not empty.
        all += QByteArray::number(heif_image_handle_get_luma_bits_per_pixel(handle));
    }
    if (img)
        heif_image_release(img);
    if (handle)
        heif_image_handle_release(handle);
    heif_context_free(ctx);
    return all;
}

}  // namespace

// A transparent GIF keeps its transparent colour; a lossless WebP whose
// extended header does not say it has alpha (as exiftool leaves it) keeps
// the alpha its picture holds.
TEST_F(RealEncoders, TransparentGifAndWebpKeepTheirAlpha) {
    // On a fully transparent canvas the circle has its centre at 32,24 and passes through 32,8, a
    // radius of 16. The corner pixel is therefore transparent and the centre opaque, and those are
    // the two pixels looked at after cleaning.
    ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("xc:none"),
                         QStringLiteral("-fill"), QStringLiteral("red"), QStringLiteral("-draw"),
                         QStringLiteral("circle 32,24 32,8"), QStringLiteral("-comment"), QStringLiteral("Ada Example"),
                         QStringLiteral("round.gif")}));
    // The WebP is made by way of a PNG, because cwebp does not take GIF as input.
    ASSERT_TRUE(convert({QStringLiteral("round.gif"), QStringLiteral("round.png")}));
    ASSERT_TRUE(make(QStringLiteral("cwebp"), {QStringLiteral("-quiet"), QStringLiteral("-lossless"),
                                               QStringLiteral("round.png"), QStringLiteral("-o"),
                                               QStringLiteral("round.webp")}));
    ASSERT_TRUE(tag(QStringLiteral("round.gif")));
    ASSERT_TRUE(tag(QStringLiteral("round.webp")));
    const QByteArray webp = readAll(at(QStringLiteral("round.webp")));
    // A WebP begins with "RIFF", four bytes of size and "WEBP", so its first chunk's name is at
    // 12. That chunk's data starts at 20, after its name and size, and for VP8X the first byte
    // holds the flags, with 0x10 for alpha. Both asserts make sure that exiftool left the very
    // case this test is about.
    ASSERT_EQ(webp.mid(12, 4), "VP8X");
    ASSERT_EQ(webp[20] & 0x10, 0) << "the header says it has alpha: not the case looked for";

    {
        const auto [before, after] = cleaned(QStringLiteral("round.gif"));
        // Both are brought to one pixel format, since QImage's comparison also looks at the format
        // and the decoder may choose another one for the cleaned file.
        const QImage was = decoded(before).convertToFormat(QImage::Format_ARGB32);
        const QImage is = decoded(after).convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(is.isNull());
        EXPECT_EQ(qAlpha(is.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(is.pixel(32, 24)), 255);
        EXPECT_EQ(is, was);
    }
    // libwebp's own reading (Qt's takes the header's word for it): the same
    // pixels and alpha.
    const QByteArray after = cleaned(QStringLiteral("round.webp")).second;
    int w = 0, h = 0, w2 = 0, h2 = 0;
    // libwebp allocates the pixels it returns, so they are released with WebPFree. A file it
    // cannot decode gives null, which the assert below catches before the pixels are touched.
    std::unique_ptr<uint8_t, decltype(&WebPFree)> a(WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(webp.constData()),
                                                                   size_t(webp.size()), &w, &h),
                                                    WebPFree);
    std::unique_ptr<uint8_t, decltype(&WebPFree)> b(WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(after.constData()),
                                                                   size_t(after.size()), &w2, &h2),
                                                    WebPFree);
    ASSERT_TRUE(a && b);
    // Checked before the comparison: equal sizes are what keeps memcmp inside both buffers, here
    // 64 * 48 * 4 = 12288 bytes each.
    ASSERT_EQ(QSize(w, h), QSize(w2, h2));
    EXPECT_EQ(std::memcmp(a.get(), b.get(), size_t(w) * size_t(h) * 4), 0);
    EXPECT_EQ(b.get()[3], 0);  // the corner is transparent
}

// CMYK stays CMYK with its profile, grey stays grey, 16 bits stay 16, and
// every page stays, as libtiff reads them.
TEST_F(RealEncoders, TiffsKeepTheirInksGreyDepthAndPages) {
    const QString srgb = kGhostscriptProfiles + QStringLiteral("srgb.icc");
    const QString cmyk = kGhostscriptProfiles + QStringLiteral("default_cmyk.icc");
    for (const char* depth : {"8", "16"}) {
        const QString bits = QLatin1String(depth);
        // The gradient has no profile of its own, so the first -profile only assigns sRGB and the
        // second converts the pixels from it to CMYK. The result has four inks and carries the
        // CMYK profile.
        ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("48x32"), QStringLiteral("gradient:orange-navy"),
                             QStringLiteral("-profile"), srgb, QStringLiteral("-profile"), cmyk, QStringLiteral("-depth"),
                             bits, QStringLiteral("cmyk") + bits + QStringLiteral(".tif")}));
        // The part in parentheses is a second picture of another size. convert writes both into
        // one TIFF, so the grey files have two pages, 48x32 and 30x20.
        ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("48x32"), QStringLiteral("gradient:white-black"),
                             QStringLiteral("-colorspace"), QStringLiteral("Gray"), QStringLiteral("-depth"), bits,
                             QStringLiteral("("), QStringLiteral("-size"), QStringLiteral("30x20"),
                             QStringLiteral("gradient:gray-black"), QStringLiteral("-colorspace"), QStringLiteral("Gray"),
                             QStringLiteral("-depth"), bits, QStringLiteral(")"),
                             QStringLiteral("grey") + bits + QStringLiteral(".tif")}));
    }
    for (const char* name : {"cmyk8.tif", "cmyk16.tif", "grey8.tif", "grey16.tif"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(tag(QLatin1String(name), {QStringLiteral("-IPTC:By-line=Ada Example")}));
        // Read after tagging and before cleaning, so that a difference found later can come only
        // from the cleaning and not from what exiftool did.
        const std::vector<TiffPage> was = tiffPages(at(QLatin1String(name)));
        ASSERT_FALSE(was.empty());
        // Shows that convert made the kind of file wanted. Had it written RGB, the comparison at
        // the end would pass without having tried CMYK or grey at all.
        EXPECT_EQ(was.front().photometric, QByteArray(name).startsWith("cmyk") ? PHOTOMETRIC_SEPARATED : PHOTOMETRIC_MINISBLACK);
        EXPECT_EQ(was.front().bits, QByteArray(name).contains("16") ? 16 : 8);
        // The returned bytes are not needed, since libtiff reads the file by its path; the checks
        // inside cleaned() still run.
        cleaned(QLatin1String(name));
        const std::vector<TiffPage> is = tiffPages(at(QLatin1String(name)));
        // Stated as numbers besides the comparison below, so that a file which had already lost
        // its second page before cleaning is noticed too.
        EXPECT_EQ(is.size(), QByteArray(name).startsWith("grey") ? 2u : 1u);
        EXPECT_TRUE(is == was);
    }
}

// A PNG of 16 bits a sample stays one, grey stays grey, and its profile
// stays with it.
TEST_F(RealEncoders, DeepPngsKeepTheirDepthAndProfile) {
    const QString grey = kGhostscriptProfiles + QStringLiteral("sgray.icc");
    const QString adobe = kGhostscriptProfiles + QStringLiteral("a98.icc");
    ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("48x32"), QStringLiteral("gradient:orange-navy"),
                         QStringLiteral("-depth"), QStringLiteral("16"), QStringLiteral("plain.png")}));
    // With no profile in the gradient to convert from, -profile only embeds the one given. This is
    // the colour file that must still have a profile afterwards, while plain.png must not gain
    // one.
    ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("48x32"), QStringLiteral("gradient:orange-navy"),
                         QStringLiteral("-depth"), QStringLiteral("16"), QStringLiteral("-profile"), adobe,
                         QStringLiteral("adobe.png")}));
    ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("48x32"), QStringLiteral("gradient:white-black"),
                         QStringLiteral("-colorspace"), QStringLiteral("Gray"), QStringLiteral("-depth"),
                         QStringLiteral("16"), QStringLiteral("-profile"), grey, QStringLiteral("grey.png")}));
    for (const char* name : {"plain.png", "adobe.png", "grey.png"}) {
        SCOPED_TRACE(name);
        // Adds a PNG text chunk, so that cleaning has to remove plain text as well as EXIF and
        // XMP.
        ASSERT_TRUE(tag(QLatin1String(name), {QStringLiteral("-PNG:Comment=Ada Example at 48.85N")}));
        const auto [before, after] = cleaned(QLatin1String(name));
        const PngPicture was = pngPicture(before), is = pngPicture(after);
        EXPECT_EQ(was.depth, 16);
        // Only plain.png was made without a profile. The line fails both when a profile was lost
        // from the other two and when one was added to the plain picture.
        EXPECT_EQ(is.profile.isEmpty(), QByteArray(name) == "plain.png");
        EXPECT_TRUE(is == was);
    }
}

// A JPEG's coded picture stays as it was coded, at its own quality, baseline
// or progressive, with its orientation and colour profile.
TEST_F(RealEncoders, JpegsKeepTheirCodedPicture) {
    ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("96x64"), QStringLiteral("plasma:fractal"),
                         QStringLiteral("-seed"), QStringLiteral("3"), QStringLiteral("picture.ppm")}));
    // One baseline and one progressive file at different qualities. A cleaner that encoded again
    // would write other tables and scans, which codedJpeg() would show.
    ASSERT_TRUE(make(QStringLiteral("cjpeg"), {QStringLiteral("-quality"), QStringLiteral("88"), QStringLiteral("-outfile"),
                                               QStringLiteral("q88.jpg"), QStringLiteral("picture.ppm")}));
    ASSERT_TRUE(make(QStringLiteral("cjpeg"), {QStringLiteral("-quality"), QStringLiteral("95"), QStringLiteral("-progressive"),
                                               QStringLiteral("-outfile"), QStringLiteral("q95.jpg"),
                                               QStringLiteral("picture.ppm")}));
    for (const char* name : {"q88.jpg", "q95.jpg"}) {
        SCOPED_TRACE(name);
        // "#" makes exiftool take 6 as the stored number instead of looking for it among its
        // descriptions, and "<=" loads the tag's value from a file. Orientation and profile are
        // set here because they sit in the same kind of segments as the personal data, yet have to
        // stay.
        ASSERT_TRUE(tag(QLatin1String(name),
                        {QStringLiteral("-IPTC:By-line=Ada Example"), QStringLiteral("-Comment=Ada Example"),
                         QStringLiteral("-Orientation#=6"),
                         QStringLiteral("-ICC_Profile<=") + kGhostscriptProfiles + QStringLiteral("a98.icc")}));
        const auto [before, after] = cleaned(QLatin1String(name));
        // codedJpeg() returns nothing for a file it cannot walk, and two empty results would be
        // equal, so the comparison below counts only once this holds.
        ASSERT_FALSE(codedJpeg(before).isEmpty());
        EXPECT_EQ(codedJpeg(after), codedJpeg(before));
        EXPECT_EQ(decoded(after), decoded(before));
        EXPECT_EQ(orientationOf(after), 6);
        EXPECT_FALSE(iccOfJpeg(after).isEmpty());
        EXPECT_EQ(iccOfJpeg(after), iccOfJpeg(before));
    }
}

namespace {

// Most significant byte first: the shifts are 24, 16, 8 and 0, so 0x20030000 becomes the bytes 20
// 03 00 00.
QByteArray be32(std::uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char(v >> (24 - 8 * i));
    return b;
}
// Takes the lower two of the four bytes, so be16(7) is 00 07. Anything above 65535 loses its upper
// half, so values must fit in 16 bits.
QByteArray be16(std::uint32_t v) { return be32(v).mid(2); }

// A JPEG of two pictures as a stereo camera writes it: the first carries an
// MPF index (big-endian) naming both, the second follows its end.
QByteArray withMpf(const QByteArray& first, const QByteArray& second) {
    // Builds the whole index segment from the two numbers that depend on its own length. Each
    // field has a fixed width, so its size is the same whatever numbers are given.
    auto index = [&](std::uint32_t firstSize, std::uint32_t secondOffset) {
        // A TIFF directory: the number of entries, then 12 bytes for each, holding tag, type,
        // count and value. A value of up to four bytes stands in the entry itself, as the version
        // and the number of pictures do.
        QByteArray ifd = be16(3);
        ifd += be16(0xB000) + be16(7) + be32(4) + QByteArray("0100");
        ifd += be16(0xB001) + be16(4) + be32(1) + be32(2);
        // The picture list is 2 * 16 = 32 bytes, too long for the entry, so its offset is given
        // instead: 8 for the TIFF header, 2 for the count, 36 for three entries and 4 for the next
        // directory, 50 in all. Adding an entry above would move the list and needs this sum
        // changed.
        ifd += be16(0xB002) + be16(7) + be32(32) + be32(8 + 2 + 3 * 12 + 4);
        ifd += be32(0);
        // Each picture has 16 bytes: attributes, size, offset and two further fields that are zero
        // here. The first picture's offset is 0, as it is the one holding the index.
        QByteArray entries = be32(0x20030000) + be32(firstSize) + be32(0) + be32(0);
        entries += be32(0x00020002) + be32(std::uint32_t(second.size())) + be32(secondOffset) + be32(0);
        // The lengths are given explicitly, because both strings hold a zero byte at which a plain
        // C string would end. "MM" and "*" (42) open a big-endian TIFF header, and the 8 after
        // them says that the directory follows at once.
        const QByteArray payload = QByteArray("MPF\0", 4) + QByteArray("MM\0*", 4) + be32(8) + ifd + entries;
        // The segment's length counts its own two bytes but not the marker. The payload is 4 + 50
        // + 32 = 86 bytes, so the length says 88 and the whole segment takes 90.
        return QByteArray("\xFF\xE2") + be16(std::uint32_t(payload.size() + 2)) + payload;
    };
    // A first pass with zeros, only to measure. The first picture's final size includes the
    // segment, so it cannot be known before the segment's length is.
    const qsizetype segmentSize = index(0, 0).size();
    const std::uint32_t firstSize = std::uint32_t(first.size() + segmentSize);
    // After the start of the picture; the index counts from its TIFF header.
    const std::uint32_t base = 2 + 8;
    const QByteArray segment = index(firstSize, firstSize - base);
    // The segment goes right after the start marker, where the base above takes it to be; put
    // anywhere else, the offsets would point to the wrong place.
    return first.left(2) + segment + first.mid(2) + second;
}

}  // namespace

// A stereo camera's second picture (named by the MPF index) is kept and
// cleaned too, the index set right for the sizes that changed; a motion
// photo's film after the picture's end stays byte for byte, and its XMP
// keeps where the film lies, nothing else.
TEST_F(RealEncoders, OtherPicturesAndAMotionPhotosFilmAreKept) {
    ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("96x64"), QStringLiteral("plasma:fractal"),
                         QStringLiteral("-seed"), QStringLiteral("5"), QStringLiteral("left.ppm")}));
    ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("96x64"), QStringLiteral("plasma:fractal"),
                         QStringLiteral("-seed"), QStringLiteral("6"), QStringLiteral("right.ppm")}));
    for (const char* eye : {"left", "right"}) {
        const QString name = QLatin1String(eye);
        ASSERT_TRUE(make(QStringLiteral("cjpeg"), {QStringLiteral("-quality"), QStringLiteral("90"), QStringLiteral("-outfile"),
                                                   name + QStringLiteral(".jpg"), name + QStringLiteral(".ppm")}));
        ASSERT_TRUE(tag(name + QStringLiteral(".jpg")));
    }
    const QByteArray left = readAll(at(QStringLiteral("left.jpg"))), right = readAll(at(QStringLiteral("right.jpg")));
    ASSERT_TRUE(phototest::writeFile(at(QStringLiteral("stereo.jpg")), withMpf(left, right)));
    // Takes the second picture out by way of the index before anything is cleaned, which proves
    // that withMpf() built an index another reader follows.
    const QByteArray secondBefore =
        run(dir, QStringLiteral("/usr/bin/exiftool"), {QStringLiteral("-b"), QStringLiteral("-MPImage2"), QStringLiteral("stereo.jpg")}).out;
    ASSERT_EQ(secondBefore, right) << "exiftool does not find the second picture where the index says";

    const auto [before, after] = cleaned(QStringLiteral("stereo.jpg"));
    // Compared with `left` alone: codedJpeg() skips the MPF segment and stops at the first
    // picture's end, so neither the index nor the second picture enters into it.
    EXPECT_EQ(codedJpeg(after), codedJpeg(left));
    const QByteArray second =
        run(dir, QStringLiteral("/usr/bin/exiftool"), {QStringLiteral("-b"), QStringLiteral("-MPImage2"), QStringLiteral("stereo.jpg")}).out;
    ASSERT_FALSE(second.isEmpty());
    // exiftool finds the picture through the rewritten index, so this fails when the offset or
    // size was not adjusted, as well as when the picture itself was changed.
    EXPECT_EQ(codedJpeg(second), codedJpeg(right));
    EXPECT_FALSE(second.contains("Ada Example"));
    EXPECT_FALSE(second.contains("Quelvo"));

    // The motion photo: a film after the picture, found by its XMP.
    ASSERT_TRUE(make(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                      QStringLiteral("-i"), QStringLiteral("testsrc=size=64x48:rate=10"), QStringLiteral("-t"),
                      QStringLiteral("1"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:v"),
                      QStringLiteral("mpeg4"), QStringLiteral("film.mp4")}));
    const QByteArray film = readAll(at(QStringLiteral("film.mp4")));
    ASSERT_FALSE(film.isEmpty());
    const QString length = QString::number(film.size());
    // "%1" stands in two places, and arg() fills both with the film's length: the older
    // MicroVideoOffset, counted back from the file's end, and the directory's Item:Length. The
    // creator is the part that cleaning has to remove from this packet.
    const QString xmp = QStringLiteral(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" "
        "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
        "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "GCamera:MotionPhoto=\"1\" GCamera:MotionPhotoVersion=\"1\" GCamera:MotionPhotoPresentationTimestampUs=\"0\" "
        "GCamera:MicroVideo=\"1\" GCamera:MicroVideoOffset=\"%1\"><Container:Directory><rdf:Seq>"
        "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"image/jpeg\" Item:Semantic=\"Primary\" "
        "Item:Length=\"0\" Item:Padding=\"0\"/></rdf:li><rdf:li rdf:parseType=\"Resource\"><Container:Item "
        "Item:Mime=\"video/mp4\" Item:Semantic=\"MotionPhoto\" Item:Length=\"%1\" Item:Padding=\"0\"/></rdf:li>"
        "</rdf:Seq></Container:Directory><dc:creator><rdf:Seq><rdf:li>Ada Example</rdf:li></rdf:Seq></dc:creator>"
        "</rdf:Description></rdf:RDF></x:xmpmeta>").arg(length);
    ASSERT_TRUE(phototest::writeFile(at(QStringLiteral("motion.xmp")), xmp.toUtf8()));
    ASSERT_TRUE(QFile::copy(at(QStringLiteral("left.jpg")), at(QStringLiteral("motion.jpg"))));
    ASSERT_TRUE(make(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                  QStringLiteral("-xmp<=motion.xmp"), QStringLiteral("motion.jpg")}));
    // The film is added last, after exiftool has rewritten the JPEG. Both lengths in the XMP are
    // the film's own, so they hold however long the picture before it became.
    ASSERT_TRUE(phototest::writeFile(at(QStringLiteral("motion.jpg")), readAll(at(QStringLiteral("motion.jpg"))) + film));

    const auto [photo, cleanedPhoto] = cleaned(QStringLiteral("motion.jpg"));
    // Gives where the film starts and how long it is, found from the cleaned photo alone. Without
    // a value the photo no longer leads to its film.
    const auto filmAt = detail::motionPhotoFilm(cleanedPhoto);
    ASSERT_TRUE(filmAt);
    // Packets are compared instead of whole files, and the length expected below is taken from the
    // cleaned photo, so the film's header may change as long as its coded pictures and their times
    // do not.
    EXPECT_EQ(packetsOf(cleanedPhoto.mid(filmAt->first)), packetsOf(film));
    EXPECT_EQ(codedJpeg(cleanedPhoto), codedJpeg(photo));
    const QString newLength = QString::number(filmAt->second);
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(cleanedPhoto.constData()),
                                           long(cleanedPhoto.size()));
    image->readMetadata();
    const Exiv2::XmpData& kept = image->xmpData();
    // A missing key reads as an empty string, so one helper serves both for values that must stay
    // and for the creator that must be gone.
    auto value = [&](const char* key) {
        const auto it = kept.findKey(Exiv2::XmpKey(key));
        return it == kept.end() ? std::string() : it->toString();
    };
    EXPECT_EQ(value("Xmp.GCamera.MotionPhoto"), "1");
    EXPECT_EQ(value("Xmp.GCamera.MicroVideoOffset"), newLength.toStdString());
    // XMP arrays count from 1, so [2] is the directory's second item, the film. Both ways of
    // giving its length have to agree with where it was found.
    EXPECT_EQ(value("Xmp.Container.Directory[2]/Container:Item/Item:Length"), newLength.toStdString());
    EXPECT_EQ(value("Xmp.Container.Directory[2]/Container:Item/Item:Semantic"), "MotionPhoto");
    EXPECT_EQ(value("Xmp.dc.creator"), "");
}

// An AVIF is cleaned as a HEIF is: its metadata items leave, its coded
// picture stays, and it decodes to the same planes.
TEST_F(RealEncoders, AnAvifIsCleanedInPlace) {
    ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("48x32"), QStringLiteral("gradient:orange-navy"),
                         QStringLiteral("flat.png")}));
    ASSERT_TRUE(tag(QStringLiteral("flat.png")));
    // The tagged PNG serves as the source of a real EXIF block: -b writes it as raw bytes, which
    // avifenc can then embed in the AVIF.
    const QByteArray exif =
        run(dir, QStringLiteral("/usr/bin/exiftool"), {QStringLiteral("-b"), QStringLiteral("-Exif"), QStringLiteral("flat.png")}).out;
    ASSERT_FALSE(exif.isEmpty());
    ASSERT_TRUE(phototest::writeFile(at(QStringLiteral("camera.exif")), exif));
    ASSERT_TRUE(phototest::writeFile(
        at(QStringLiteral("person.xmp")),
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:creator><rdf:Seq>"
        "<rdf:li>Ada Example</rdf:li></rdf:Seq></dc:creator></rdf:Description></rdf:RDF></x:xmpmeta>"));
    ASSERT_TRUE(make(QStringLiteral("avifenc"), {QStringLiteral("-s"), QStringLiteral("10"), QStringLiteral("--exif"),
                                                 QStringLiteral("camera.exif"), QStringLiteral("--xmp"),
                                                 QStringLiteral("person.xmp"), QStringLiteral("flat.png"),
                                                 QStringLiteral("flat.avif")}));
    const auto [before, after] = cleaned(QStringLiteral("flat.avif"));
    // heifPlanes() is empty when decoding fails, so this makes sure that the comparison after it
    // is one of real pictures.
    ASSERT_FALSE(heifPlanes(before).isEmpty());
    EXPECT_EQ(heifPlanes(after), heifPlanes(before));
}

// Ten seconds of a 640 by 360 animation, 300 frames, as ffmpeg makes one:
// every frame kept with its timing and loop, never decoded to be cleaned.
TEST_F(RealEncoders, ALongAnimatedWebpKeepsEveryFrame) {
    // 10 seconds at 30 frames a second give the 300 frames expected below, and "-loop 0" stands
    // for playing without end. Low quality and no compression effort only keep the making short.
    ASSERT_TRUE(make(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                      QStringLiteral("-i"), QStringLiteral("testsrc2=size=640x360:rate=30"), QStringLiteral("-t"),
                      QStringLiteral("10"), QStringLiteral("-c:v"), QStringLiteral("libwebp_anim"), QStringLiteral("-loop"),
                      QStringLiteral("0"), QStringLiteral("-quality"), QStringLiteral("20"),
                      QStringLiteral("-compression_level"), QStringLiteral("0"), QStringLiteral("long.webp")}));
    ASSERT_TRUE(tag(QStringLiteral("long.webp")));
    const auto [before, after] = cleaned(QStringLiteral("long.webp"));
    // Frame by frame through libwebp's animation decoder, one canvas each.
    WebPData was{reinterpret_cast<const uint8_t*>(before.constData()), size_t(before.size())};
    WebPData is{reinterpret_cast<const uint8_t*>(after.constData()), size_t(after.size())};
    std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> a(WebPAnimDecoderNew(&was, nullptr),
                                                                         WebPAnimDecoderDelete);
    std::unique_ptr<WebPAnimDecoder, decltype(&WebPAnimDecoderDelete)> b(WebPAnimDecoderNew(&is, nullptr),
                                                                         WebPAnimDecoderDelete);
    ASSERT_TRUE(a && b);
    WebPAnimInfo infoA{}, infoB{};
    ASSERT_TRUE(WebPAnimDecoderGetInfo(a.get(), &infoA) && WebPAnimDecoderGetInfo(b.get(), &infoB));
    EXPECT_EQ(infoA.frame_count, 300u);
    EXPECT_EQ(infoB.frame_count, infoA.frame_count);
    EXPECT_EQ(infoB.loop_count, infoA.loop_count);
    int differing = 0;
    // Driven by the file from before cleaning. Should the cleaned one have fewer frames, its
    // GetNext fails and the assertion ends the test there.
    while (WebPAnimDecoderHasMoreFrames(a.get())) {
        uint8_t *pa = nullptr, *pb = nullptr;
        int ta = 0, tb = 0;
        // The canvas belongs to the decoder and is overwritten by its next call, so the two frames
        // are compared at once instead of being collected.
        ASSERT_TRUE(WebPAnimDecoderGetNext(a.get(), &pa, &ta));
        ASSERT_TRUE(WebPAnimDecoderGetNext(b.get(), &pb, &tb));
        // Adds 1 for a frame whose time or pixels differ. The decoder gives whole canvases of four
        // bytes a pixel, here 640 * 360 * 4 = 921600 bytes, so frames stored as partial updates
        // are compared as they are shown.
        differing += ta != tb || std::memcmp(pa, pb, size_t(infoA.canvas_width) * infoA.canvas_height * 4) != 0;
    }
    EXPECT_EQ(differing, 0);
}

// Where the other pictures cannot be kept right, the photo is refused with
// why and stays as it was: an index naming a picture past the file's end.
// An XMP directory listing by its size a second picture that cleaning makes
// smaller is written anew.
TEST_F(RealEncoders, AJpegWhoseOtherPicturesCannotBeKeptRightIsRefused) {
    ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("plasma:fractal"),
                         QStringLiteral("eye.ppm")}));
    ASSERT_TRUE(make(QStringLiteral("cjpeg"), {QStringLiteral("-outfile"), QStringLiteral("eye.jpg"), QStringLiteral("eye.ppm")}));
    ASSERT_TRUE(tag(QStringLiteral("eye.jpg")));
    const QByteArray eye = readAll(at(QStringLiteral("eye.jpg")));
    const QByteArray stereo = withMpf(eye, eye);
    // The second entry's offset (big-endian, after "MPF", the header, the
    // directory and the first entry) moved past the end.
    const qsizetype offsetAt = 2 + 4 + 4 + 8 + 2 + 3 * 12 + 4 + 16 + 8;
    QByteArray pastTheEnd = stereo;
    // Offsets count from the TIFF header at byte 10, so the file's full size points 10 bytes
    // beyond its end. Four bytes replace four, and the rest of the file stays as it was.
    pastTheEnd.replace(offsetAt, 4, be32(quint32(stereo.size())));
    // The second item is given by its length alone, which is the tagged picture's size and so is
    // right before cleaning and too large after it.
    const QString directory = QStringLiteral(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
        "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\"><Container:Directory><rdf:Seq>"
        "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"image/jpeg\" Item:Semantic=\"Primary\"/></rdf:li>"
        "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"image/jpeg\" Item:Semantic=\"GainMap\" "
        "Item:Length=\"%1\"/></rdf:li></rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>")
                                  .arg(eye.size());
    ASSERT_TRUE(phototest::writeFile(at(QStringLiteral("directory.xmp")), directory.toUtf8()));
    ASSERT_TRUE(QFile::copy(at(QStringLiteral("eye.jpg")), at(QStringLiteral("primary.jpg"))));
    ASSERT_TRUE(make(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                  QStringLiteral("-xmp<=directory.xmp"), QStringLiteral("primary.jpg")}));
    // The XMP is put into the first picture before the index is built, because withMpf() works out
    // its offsets from the first picture's final size.
    const QByteArray listed = withMpf(readAll(at(QStringLiteral("primary.jpg"))), eye);
    const struct {
        const char* name;
        QByteArray data;
        QString reason;
    } cases[] = {
        {"past the end.jpg", pastTheEnd,
         QStringLiteral("Parts of this file cannot be read, so its metadata cannot be removed safely.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(phototest::writeFile(at(QLatin1String(c.name)), c.data));
        const StripStatus status = ImageMetadataStripper::stripImageMetadataInPlace(QFile::encodeName(at(QLatin1String(c.name))));
        ASSERT_TRUE(status);
        EXPECT_EQ(status->description(), c.reason);
        // A refusal must not leave a half-cleaned file, so the bytes are read again and compared
        // with what was written.
        EXPECT_EQ(readAll(at(QLatin1String(c.name))), c.data);
    }
    // A directory that lists its second picture by its size is written anew
    // for the size cleaning gives that picture, and read back.
    ASSERT_TRUE(phototest::writeFile(at(QStringLiteral("listed.jpg")), listed));
    const StripStatus status = ImageMetadataStripper::stripImageMetadataInPlace(QFile::encodeName(at(QStringLiteral("listed.jpg"))));
    ASSERT_FALSE(status) << status->description().toStdString();
    const QByteArray second =
        run(dir, QStringLiteral("/usr/bin/exiftool"), {QStringLiteral("-b"), QStringLiteral("-MPImage2"), QStringLiteral("listed.jpg")}).out;
    ASSERT_FALSE(second.isEmpty());
    // The second picture has lost its own metadata, so it must be smaller. That is also what makes
    // the length listed in the XMP wrong unless it is rewritten.
    EXPECT_LT(second.size(), eye.size());
    EXPECT_EQ(codedJpeg(second), codedJpeg(eye));
    // The number in the directory has to equal the size of the picture that the MPF index leads
    // to, so the two ways of finding it still agree.
    EXPECT_EQ(xmpValue(readAll(at(QStringLiteral("listed.jpg"))), "Xmp.Container.Directory[2]/Container:Item/Item:Length"),
              std::to_string(second.size()));
}

// Downloads are often misnamed. A picture whose name says another kind is
// cleaned as what its bytes say, in place and as a copy, keeping its kind,
// its name, its pixels and its size: a WebP and a lossless PNG named .jpg,
// a JPEG named .webp, a HEIC named .jpg.
TEST_F(RealEncoders, APictureNamedAsAnotherKindIsCleanedAsWhatItIs) {
    ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("640x480"), QStringLiteral("plasma:fractal"),
                         QStringLiteral("-seed"), QStringLiteral("7"), QStringLiteral("photo.png")}));
    ASSERT_TRUE(convert({QStringLiteral("photo.png"), QStringLiteral("photo.ppm")}));
    ASSERT_TRUE(make(QStringLiteral("cwebp"), {QStringLiteral("-quiet"), QStringLiteral("-q"), QStringLiteral("80"),
                                               QStringLiteral("photo.png"), QStringLiteral("-o"), QStringLiteral("web.webp")}));
    // The PNG gets a second name because photo.png is the source for the other encoders, while
    // this copy is tagged, renamed and cleaned.
    ASSERT_TRUE(QFile::copy(at(QStringLiteral("photo.png")), at(QStringLiteral("screen.png"))));
    ASSERT_TRUE(make(QStringLiteral("cjpeg"), {QStringLiteral("-quality"), QStringLiteral("90"), QStringLiteral("-outfile"),
                                               QStringLiteral("camera.jpg"), QStringLiteral("photo.ppm")}));
    ASSERT_TRUE(make(QStringLiteral("heif-enc"), {QStringLiteral("-q"), QStringLiteral("80"), QStringLiteral("-o"),
                                                  QStringLiteral("phone.heic"), QStringLiteral("photo.png")}));
    const struct {
        const char* made;
        const char* named;
        const char* kind;
    } cases[] = {
        {"web.webp", "web \u00e9.jpg", "org.webmproject.webp"},
        {"screen.png", "screen \u00e9.jpg", "public.png"},
        {"camera.jpg", "camera \u00e9.webp", "public.jpeg"},
        {"phone.heic", "phone \u00e9.jpg", "public.heic"},
    };
    // Looks at the first bytes only and never at the name, which is the point of the test. Content
    // that is not recognised gives an empty string, which matches none of the kinds listed.
    auto kindOf = [](const QByteArray& bytes) {
        return platform::TypeRegistry::identifierForContent(bytes.left(platform::TypeRegistry::kContentHeadBytes))
            .value_or(QString());
    };
    // What the picture shows: libheif's planes for a HEIC, Qt's pixels
    // (told by the content) for the others.
    auto shown = [&](const QByteArray& bytes) {
        if (kindOf(bytes) == QLatin1String("public.heic"))
            return heifPlanes(bytes);
        // One fixed format of four bytes a pixel leaves no padding at the ends of rows, so equal
        // pictures give equal bytes. The array copies them, as the image is gone when the lambda
        // returns.
        const QImage image = decoded(bytes).convertToFormat(QImage::Format_RGBA8888);
        return QByteArray(reinterpret_cast<const char*>(image.constBits()), qsizetype(image.sizeInBytes()));
    };
    const QString copies = tree.folder(QStringLiteral("Kopien"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        const QString name = QString::fromUtf8(c.named);
        ASSERT_TRUE(tag(QLatin1String(c.made)));
        // Renamed only after tagging, so exiftool still works on a file whose name and content
        // agree.
        ASSERT_TRUE(QFile::rename(at(QLatin1String(c.made)), at(name)));
        const QByteArray before = readAll(at(name));
        ASSERT_EQ(kindOf(before), QLatin1String(c.kind));
        ASSERT_FALSE(shown(before).isEmpty());

        QByteArray copyPath;
        // The copy is made first, while the original still carries its metadata; once the file is
        // cleaned in place, a copy of it would prove nothing.
        const StripStatus copied =
            writeCleanedImageCopy(QFile::encodeName(at(name)), QFile::encodeName(copies), &copyPath);
        ASSERT_FALSE(copied) << copied->description().toStdString();
        EXPECT_TRUE(copyPath.endsWith(QFile::encodeName(QFileInfo(name).completeBaseName() + QStringLiteral(" (cleaned).") +
                                                        QFileInfo(name).suffix())));
        const auto [was, after] = cleaned(name);
        // Holds the file cleaned in place and the copy to the same rules, against the same bytes
        // from before.
        for (const QByteArray& result : {after, readAll(QFile::decodeName(copyPath))}) {
            EXPECT_EQ(kindOf(result), QLatin1String(c.kind));
            EXPECT_EQ(shown(result), shown(before));
            // The same size but for the metadata: never encoded again.
            EXPECT_LE(result.size(), before.size());
            // Metadata is a small part of these pictures, so at least 70 percent must remain: a
            // file of 100000 bytes may not fall below 70000. A second encoding could keep the look
            // and still miss these bounds.
            EXPECT_GE(result.size(), before.size() * 7 / 10);
            EXPECT_FALSE(result.contains("Ada Example"));
        }
        if (kindOf(before) == QLatin1String("public.jpeg"))
            EXPECT_EQ(codedJpeg(after), codedJpeg(before));
    }
}

// A scan's page name, the path of the picture it stands for, and where a
// GeoTIFF lies (its tie point, scale, keys and GDAL's texts) are listed by
// the page's reader and gone after cleaning; every page keeps its pixels.
TEST_F(RealEncoders, ATiffLosesItsPageNameImageIdAndPosition) {
    // convert stores the label as the TIFF's page name, which is how this personal text gets into
    // the scan.
    ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("96x64"), QStringLiteral("gradient:navy-orange"),
                         QStringLiteral("-set"), QStringLiteral("label"), QStringLiteral("Ada Example scan 3"),
                         QStringLiteral("scan.tif")}));
    // exiftool writes ImageID once told how (it reads it only).
    ASSERT_TRUE(phototest::writeFile(at(QStringLiteral("imageid.config")),
                                     "%Image::ExifTool::UserDefined = ('Image::ExifTool::Exif::Main' => "
                                     "{ 0x800d => { Name => 'ImageID', Writable => 'string', WriteGroup => 'IFD0' } });\n1;\n"));
    // The tie point sets the raster's point 0,0 to longitude 2.3522 and latitude 48.8566, and the
    // scale makes a pixel 0.001 degrees wide and high.
    ASSERT_TRUE(make(QStringLiteral("exiftool"),
                     {QStringLiteral("-config"), QStringLiteral("imageid.config"), QStringLiteral("-q"),
                      QStringLiteral("-overwrite_original"), QStringLiteral("-ImageID=/home/ada/Scans/3.tif"),
                      QStringLiteral("-ModelTiePoint=0 0 0 2.3522 48.8566 0"), QStringLiteral("-PixelScale=0.001 0.001 0"),
                      QStringLiteral("-GeoTiffAsciiParams=WGS 84|"),
                      QStringLiteral("-GDALMetadata=<GDALMetadata><Item name=\"place\">Ada home</Item></GDALMetadata>"),
                      QStringLiteral("scan.tif")}));
    // Reads the file through the application's own reader first, so that its silence after
    // cleaning means the data is gone and not that it never looked there.
    const auto before = MediaMetadataReader::readImageFile(QFile::encodeName(at(QStringLiteral("scan.tif"))));
    ASSERT_TRUE(before);
    ASSERT_TRUE(before->texts);
    EXPECT_TRUE(before->texts->contains(QLatin1String("Page name: Ada Example scan 3"))) << before->texts->toStdString();
    EXPECT_TRUE(before->texts->contains(QLatin1String("Image ID: /home/ada/Scans/3.tif")));
    EXPECT_TRUE(before->texts->contains(QLatin1String("GeoTIFF")));
    ASSERT_TRUE(before->coord);
    // The tolerance is narrow enough to show that the tie point itself is reported. The picture's
    // middle, 32 rows further down, would be off by 0.032 degrees.
    EXPECT_NEAR(before->coord->latitude, 48.8566, 1e-6);
    const std::vector<TiffPage> pages = tiffPages(at(QStringLiteral("scan.tif")));

    cleaned(QStringLiteral("scan.tif"));
    EXPECT_EQ(tiffPages(at(QStringLiteral("scan.tif"))), pages);
    const QByteArray tags = run(dir, QStringLiteral("/usr/bin/exiftool"),
                                {QStringLiteral("-a"), QStringLiteral("-G1"), QStringLiteral("-s"), QStringLiteral("scan.tif")})
                                .out;
    // Tag names as well as values, because a tag left behind with an emptied value would still
    // show that the scan had a place.
    for (const char* gone : {"PageName", "ImageID", "ModelTiePoint", "PixelScale", "GeoTiff", "GDAL", "/home/ada", "Ada home"})
        EXPECT_FALSE(tags.contains(gone)) << gone << " is left:\n" << tags.constData();
    const auto after = MediaMetadataReader::readImageFile(QFile::encodeName(at(QStringLiteral("scan.tif"))));
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->texts);
    EXPECT_FALSE(after->coord);
}

// A 48-bit A4 scan of 200 MB is cleaned in place a buffer at a time: its
// container is cleaned, nothing is decoded, and the cleaner's peak memory
// stays far below the file's size.
TEST_F(RealEncoders, A200MegabyteDeepScanIsCleanedInBoundedMemory) {
    // The big files go into a tree held in memory, and `dir` is pointed there so that convert(),
    // tag() and at() work in it. It is local to this test and is released when the body ends.
    tw::test::FixtureTree memory{tw::test::FixtureTree::InMemory{}};
    dir = memory.root();
    // Uncompressed on purpose: 5800 * 5800 pixels at 3 samples of 2 bytes are 201,840,000 bytes,
    // which is over the 200 million asserted below and gives the cleaner a truly large file to go
    // through.
    ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("5800x5800"), QStringLiteral("gradient:navy-orange"),
                         QStringLiteral("-depth"), QStringLiteral("16"), QStringLiteral("-type"), QStringLiteral("TrueColor"),
                         QStringLiteral("-compress"), QStringLiteral("none"), QStringLiteral("scan.tif")}));
    ASSERT_TRUE(tag(QStringLiteral("scan.tif")));
    const QString path = at(QStringLiteral("scan.tif"));
    ASSERT_GT(QFileInfo(path).size(), 200'000'000);
    ASSERT_TRUE(QFile::copy(path, at(QStringLiteral("original.tif"))));
    // Resets the process's high-water mark, which would otherwise still hold the peak of earlier
    // work. The tools that made the file ran as processes of their own and do not count towards
    // it.
    const bool peakKnown = platform::ProcessMemory::resetPeak();
    const qint64 rss = platform::ProcessMemory::statusBytes("VmRSS:");
    const StripStatus status = ImageMetadataStripper::stripImageMetadataInPlace(QFile::encodeName(path));
    // What the cleaning added on top of the memory already in use when it began. It is taken right
    // after the call, before the checks below read the whole file into memory.
    const qint64 peak = platform::ProcessMemory::statusBytes("VmHWM:") - rss;
    ASSERT_FALSE(status) << status->description().toStdString();
#if !defined(__SANITIZE_ADDRESS__)
    // The limit is 48 MiB, about a quarter of the file. It is checked only when the mark could be
    // reset, and not under AddressSanitizer, whose own bookkeeping adds to the memory used.
    if (peakKnown)
        EXPECT_LT(peak, 48LL << 20) << (peak >> 20) << " MB at the peak";
#endif
    expectNoMetadata(QStringLiteral("scan.tif"));
    // Every strip as it was, compared a strip at a time.
    TIFF* was = TIFFOpen(QFile::encodeName(at(QStringLiteral("original.tif"))).constData(), "r");
    TIFF* is = TIFFOpen(QFile::encodeName(path).constData(), "r");
    ASSERT_TRUE(was && is);
    std::uint16_t bits = 0, samples = 0;
    TIFFGetFieldDefaulted(is, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(is, TIFFTAG_SAMPLESPERPIXEL, &samples);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(samples, 3);
    // A fatal check, since the loop below goes by one file's number of strips and reads both files
    // with it.
    ASSERT_EQ(TIFFNumberOfStrips(is), TIFFNumberOfStrips(was));
    QByteArray a(qsizetype(TIFFStripSize(was)), '\0'), b(qsizetype(TIFFStripSize(is)), '\0');
    int differing = 0;
    // The operands of || run from left to right, so both strips are read before the buffers are
    // compared. A strip counts as different when its decoded length or its bytes differ, and just
    // two strips are in memory at a time.
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(was); ++s)
        differing += TIFFReadEncodedStrip(was, s, a.data(), a.size()) != TIFFReadEncodedStrip(is, s, b.data(), b.size()) || a != b;
    TIFFClose(was);
    TIFFClose(is);
    EXPECT_EQ(differing, 0);
}

// An animated AVIF (an image sequence, as avifenc makes one of several
// pictures) is cleaned as the still one is: its metadata items leave and
// every frame's samples stay.
TEST_F(RealEncoders, AnAnimatedAvifIsCleaned) {
    for (const char* seed : {"1", "2", "3"})
        ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("64x48"), QStringLiteral("plasma:fractal"),
                             QStringLiteral("-seed"), QLatin1String(seed), QStringLiteral("frame%1.png").arg(QLatin1String(seed))}));
    // Only the first frame's picture is tagged, because it is needed just as the source of the
    // EXIF block that avifenc embeds.
    ASSERT_TRUE(tag(QStringLiteral("frame1.png")));
    const QByteArray exif =
        run(dir, QStringLiteral("/usr/bin/exiftool"), {QStringLiteral("-b"), QStringLiteral("-Exif"), QStringLiteral("frame1.png")}).out;
    ASSERT_TRUE(phototest::writeFile(at(QStringLiteral("camera.exif")), exif));
    ASSERT_TRUE(make(QStringLiteral("avifenc"),
                     {QStringLiteral("-s"), QStringLiteral("10"), QStringLiteral("--exif"), QStringLiteral("camera.exif"),
                      QStringLiteral("frame1.png"), QStringLiteral("frame2.png"), QStringLiteral("frame3.png"),
                      QStringLiteral("moving.avif")}));
    const QByteArray before = readAll(at(QStringLiteral("moving.avif")));
    ASSERT_TRUE(before.contains("Ada Example"));
    const StripStatus status = ImageMetadataStripper::stripImageMetadataInPlace(QFile::encodeName(at(QStringLiteral("moving.avif"))));
    ASSERT_FALSE(status) << status->description().toStdString();
    const QByteArray after = readAll(at(QStringLiteral("moving.avif")));
    EXPECT_FALSE(after.contains("Ada Example"));
    EXPECT_FALSE(after.contains("Quelvo"));
    // The size must not change: the metadata is overwritten where it lies instead of being cut
    // out, so the offsets of the frames stay right.
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(heifPlanes(after), heifPlanes(before));
    // The frames' samples, where the track's chunks lie: what changed in
    // the media data is the metadata, zeroed where it lay.
    const qsizetype mdat = before.indexOf("mdat");
    ASSERT_GT(mdat, 0);
    qsizetype zeroed = 0, other = 0;
    // Sorts each changed byte by what it became: zero counts as wiped, anything else as a change
    // that should not be. This goes through both arrays with one index, which is why their sizes
    // are compared first.
    for (qsizetype i = mdat; i < before.size(); ++i)
        if (before[i] != after[i])
            ++(after[i] == 0 ? zeroed : other);
    EXPECT_EQ(other, 0);
    // Without some wiped bytes the check above would also pass on a file whose media data was not
    // touched and still held the metadata.
    EXPECT_GT(zeroed, 0);
}

// A full disk is said as such: a JPEG and a PNG (as a film is) are refused
// with "No space left on device" and stay as they were.
TEST_F(RealEncoders, OnAFullDiskThePhotoIsLeftAndTheDiskSaidToBeFull) {
    // A disk of its own, 8 MiB in size, can be filled to the last block without taking space from
    // the machine that runs the tests.
    const QString volume = tree.folder(QStringLiteral("Disk"));
    tw::test::LoopVolume disk(tree.path(QStringLiteral("disk.img")), 8 << 20, volume, {QStringLiteral("-m"), QStringLiteral("0")});
    // Mounting may not be possible where the tests run, so the test is then skipped with the
    // reason instead of failing.
    if (!disk.mounted())
        GTEST_SKIP() << disk.why().toStdString();
    ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("320x240"), QStringLiteral("plasma:fractal"),
                         QStringLiteral("full.png")}));
    ASSERT_TRUE(convert({QStringLiteral("full.png"), QStringLiteral("full.jpg")}));
    const QStringList names{QStringLiteral("full.jpg"), QStringLiteral("full.png")};
    for (const QString& name : names) {
        ASSERT_TRUE(tag(name));
        // The pictures are put on the volume while there is room, and what is left is filled only
        // afterwards.
        ASSERT_TRUE(QFile::copy(at(name), volume + QLatin1Char('/') + name));
    }
    // The rest of the disk taken, a block at a time.
    {
        QFile filler(volume + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        // Flushing after each block hands it to the system at once, so a full disk shows on the
        // block that no longer fits and not later from Qt's buffer. The block around the file
        // closes it before the cleaning starts.
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    }
    ::sync();
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString path = volume + QLatin1Char('/') + name;
        const QByteArray was = readAll(path);
        const StripStatus status = ImageMetadataStripper::stripImageMetadataInPlace(QFile::encodeName(path));
        ASSERT_TRUE(status);
        // The cause has to reach the person: a general failure to clean would send them looking at
        // the photo instead of the disk.
        EXPECT_TRUE(status->description().contains(QLatin1String("No space left on device")))
            << status->description().toStdString();
        EXPECT_EQ(readAll(path), was);
    }
    // Hidden files are listed too, so a temporary file left behind by the failed attempt would be
    // found, whatever its name. Sorting makes the order independent of the file system.
    QStringList left = QDir(volume).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, (QStringList{QStringLiteral("filler"), QStringLiteral("full.jpg"), QStringLiteral("full.png")}));
}

// A film of two chapters, as ffmpeg writes one (a chapter track and Nero's
// list), keeps both with their times and names, in place and as a copy;
// its own title and place go.
TEST_F(RealEncoders, AFilmsTwoChaptersAreKept) {
    // ffmpeg's metadata text, where a time base of 1/1000 makes START and END milliseconds: the
    // chapters run from 0 to 1 and from 1 to 2 seconds. The title above them belongs to the film
    // and must go, while the two chapter titles must stay.
    ASSERT_TRUE(phototest::writeFile(at(QStringLiteral("chapters.txt")),
                                     ";FFMETADATA1\ntitle=Ada Example holiday\n"
                                     "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=Arrival\n"
                                     "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Beach\n"));
    // The inputs count from 0, so 1 is the text file: the film's title and its chapters come from
    // there, and the pictures from the generated source.
    ASSERT_TRUE(make(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                      QStringLiteral("-i"), QStringLiteral("testsrc=size=64x48:rate=10"), QStringLiteral("-i"),
                      QStringLiteral("chapters.txt"), QStringLiteral("-t"), QStringLiteral("2"),
                      QStringLiteral("-map_metadata"), QStringLiteral("1"), QStringLiteral("-map_chapters"),
                      QStringLiteral("1"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-metadata"),
                      QStringLiteral("location=+48.8566+002.3522/"), QStringLiteral("trip.mp4")}));
    // Prints one line per chapter with its start, end and title, so comparing the text compares
    // all three. An absolute path works as well as a bare name, because `dir` is only the working
    // directory.
    auto chapters = [&](const QString& name) {
        return run(dir, QStringLiteral("/usr/bin/ffprobe"),
                   {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                    QStringLiteral("chapter=start_time,end_time:chapter_tags=title"), QStringLiteral("-of"),
                    QStringLiteral("csv=p=0"), name})
            .out;
    };
    const QByteArray listed = chapters(QStringLiteral("trip.mp4"));
    ASSERT_EQ(listed.count('\n'), 2) << listed.constData();
    ASSERT_TRUE(listed.contains("Arrival") && listed.contains("Beach"));
    const QString copies = tree.folder(QStringLiteral("Kopien"));
    QByteArray copy;
    // Made before the film itself is cleaned, so that the copy starts from a film which still has
    // its title and place.
    const StripStatus copied = writeCleanedVideoCopy(QFile::encodeName(at(QStringLiteral("trip.mp4"))),
                                                     QFile::encodeName(copies), false, nullptr, &copy);
    ASSERT_FALSE(copied) << copied->description().toStdString();
    const StripStatus status =
        ImageMetadataStripper::stripVideoMetadataInPlace(QFile::encodeName(at(QStringLiteral("trip.mp4"))), false);
    ASSERT_FALSE(status) << status->description().toStdString();
    for (const QString& name : {QStringLiteral("trip.mp4"), QFile::decodeName(copy)}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(chapters(name), listed);
        // The copy's path is already absolute, while the film is named relative to the test's
        // folder; only the latter needs at().
        const QByteArray bytes = readAll(name.startsWith(QLatin1Char('/')) ? name : at(name));
        EXPECT_FALSE(bytes.contains("Ada Example"));
        EXPECT_FALSE(bytes.contains("+48.8566"));
        const QByteArray tags = run(dir, QStringLiteral("/usr/bin/exiftool"), {QStringLiteral("-a"), QStringLiteral("-G1"), name}).out;
        // -s is left out here, so exiftool prints descriptions, and "Chapter List" is looked for
        // with its space. This checks for the list itself, besides the chapters that ffprobe
        // reports.
        EXPECT_TRUE(tags.contains("Chapter List")) << tags.constData();
    }
}

// A motion photo whose film carries a place, a time and a title: the page's
// reader finds them in the film, and after cleaning the film has none, its
// samples are the same, and the XMP directory and MicroVideoOffset give the
// film's new length, where it lies.
TEST_F(RealEncoders, AMotionPhotosFilmLosesItsPlaceTimeAndTitle) {
    ASSERT_TRUE(make(QStringLiteral("ffmpeg"),
                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                      QStringLiteral("-i"), QStringLiteral("testsrc=size=64x48:rate=10"), QStringLiteral("-t"),
                      QStringLiteral("1"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-c:v"),
                      QStringLiteral("mpeg4"), QStringLiteral("-metadata"), QStringLiteral("location=+48.8566+002.3522/"),
                      QStringLiteral("-metadata"), QStringLiteral("creation_time=2024-07-14T10:00:00Z"),
                      QStringLiteral("-metadata"), QStringLiteral("title=Ada Example in Paris"), QStringLiteral("film.mp4")}));
    const QByteArray film = readAll(at(QStringLiteral("film.mp4")));
    // The box that holds the place must be in the film to begin with; its absence after cleaning
    // is checked further down.
    ASSERT_TRUE(film.contains("loci"));
    ASSERT_TRUE(convert({QStringLiteral("-size"), QStringLiteral("96x64"), QStringLiteral("plasma:fractal"),
                         QStringLiteral("still.ppm")}));
    ASSERT_TRUE(make(QStringLiteral("cjpeg"), {QStringLiteral("-outfile"), QStringLiteral("motion.jpg"), QStringLiteral("still.ppm")}));
    const QString xmp = QStringLiteral(
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:GCamera=\"http://ns.google.com/photos/1.0/camera/\" "
        "xmlns:Container=\"http://ns.google.com/photos/1.0/container/\" "
        "xmlns:Item=\"http://ns.google.com/photos/1.0/container/item/\" "
        "GCamera:MotionPhoto=\"1\" GCamera:MotionPhotoVersion=\"1\" GCamera:MotionPhotoPresentationTimestampUs=\"0\" "
        "GCamera:MicroVideo=\"1\" GCamera:MicroVideoOffset=\"%1\"><Container:Directory><rdf:Seq>"
        "<rdf:li rdf:parseType=\"Resource\"><Container:Item Item:Mime=\"image/jpeg\" Item:Semantic=\"Primary\" "
        "Item:Length=\"0\" Item:Padding=\"0\"/></rdf:li><rdf:li rdf:parseType=\"Resource\"><Container:Item "
        "Item:Mime=\"video/mp4\" Item:Semantic=\"MotionPhoto\" Item:Length=\"%1\" Item:Padding=\"0\"/></rdf:li>"
        "</rdf:Seq></Container:Directory></rdf:Description></rdf:RDF></x:xmpmeta>").arg(film.size());
    ASSERT_TRUE(phototest::writeFile(at(QStringLiteral("motion.xmp")), xmp.toUtf8()));
    ASSERT_TRUE(make(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                  QStringLiteral("-xmp<=motion.xmp"), QStringLiteral("motion.jpg")}));
    // Kept in memory as well as written, since the file is cleaned in place and the coded picture
    // is compared with this afterwards.
    const QByteArray photo = readAll(at(QStringLiteral("motion.jpg"))) + film;
    ASSERT_TRUE(phototest::writeFile(at(QStringLiteral("motion.jpg")), photo));

    // The still came from cjpeg without EXIF, and its XMP names no person, place or date. What the
    // reader reports here must therefore come from the film.
    const auto before = MediaMetadataReader::readImageFile(QFile::encodeName(at(QStringLiteral("motion.jpg"))));
    ASSERT_TRUE(before);
    ASSERT_TRUE(before->coord);
    EXPECT_NEAR(before->coord->latitude, 48.8566, 1e-6);
    EXPECT_TRUE(before->date);
    ASSERT_TRUE(before->texts);
    EXPECT_TRUE(before->texts->contains(QLatin1String("Ada Example in Paris")));

    const StripStatus status = ImageMetadataStripper::stripImageMetadataInPlace(QFile::encodeName(at(QStringLiteral("motion.jpg"))));
    ASSERT_FALSE(status) << status->description().toStdString();
    const QByteArray after = readAll(at(QStringLiteral("motion.jpg")));
    EXPECT_EQ(codedJpeg(after), codedJpeg(photo));
    const auto filmAt = detail::motionPhotoFilm(after);
    ASSERT_TRUE(filmAt);
    // The film has to reach exactly to the end of the file. Otherwise MicroVideoOffset, which
    // counts back from the end, would not lead to its start.
    ASSERT_EQ(filmAt->first + filmAt->second, after.size());
    const QByteArray cleanedFilm = after.mid(filmAt->first);
    for (const char* trace : {"loci", "Ada Example"})
        EXPECT_FALSE(cleanedFilm.contains(trace)) << trace;
    // A control on the film as it was made: it shows that ffprobe does print a "location" key for
    // such a film, so not finding one in the cleaned film means something.
    const QByteArray tags = run(dir, QStringLiteral("/usr/bin/ffprobe"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                 QStringLiteral("format_tags"), QStringLiteral("-of"), QStringLiteral("flat"),
                                 QStringLiteral("film.mp4")}).out;
    ASSERT_TRUE(tags.contains("location")) << tags.constData();
    ASSERT_TRUE(phototest::writeFile(at(QStringLiteral("cleaned film.mp4")), cleanedFilm));
    // Asks for the tracks' tags besides the film's own, because a creation time can be kept for
    // each track as well.
    const QByteArray tagsAfter = run(dir, QStringLiteral("/usr/bin/ffprobe"),
                                     {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                      QStringLiteral("format_tags:stream_tags"), QStringLiteral("-of"), QStringLiteral("flat"),
                                      QStringLiteral("cleaned film.mp4")}).out;
    for (const char* key : {"location", "creation_time", "title"})
        EXPECT_FALSE(tagsAfter.contains(key)) << key << " is left:\n" << tagsAfter.constData();
    // The container was rewritten around the pictures, so the packets are what must be equal, not
    // the files.
    EXPECT_EQ(packetsOf(cleanedFilm), packetsOf(film));
    // The cleaned film may be shorter than the one listed before, so both numbers are compared
    // with its actual size; a value left from the old film would point into the picture or past
    // the film's start.
    EXPECT_EQ(xmpValue(after, "Xmp.GCamera.MicroVideoOffset"), std::to_string(cleanedFilm.size()));
    EXPECT_EQ(xmpValue(after, "Xmp.Container.Directory[2]/Container:Item/Item:Length"), std::to_string(cleanedFilm.size()));
    // The same reader that found the place, the date and the title before now has to find none of
    // them, in the picture or in the film.
    const auto reading = MediaMetadataReader::readImageFile(QFile::encodeName(at(QStringLiteral("motion.jpg"))));
    ASSERT_TRUE(reading);
    EXPECT_FALSE(reading->coord);
    EXPECT_FALSE(reading->date);
    EXPECT_FALSE(reading->texts);
}
