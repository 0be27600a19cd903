#include "scan/FileHashes.h"

#include "platform/HeifBounds.h"
#include "platform/SafeFile.h"
#include "platform/UniqueFd.h"
#include "tests/common/HeifPictures.h"
#include "tests/common/HostileImages.h"
#include "tests/common/LyingJpegs.h"
#include "tests/common/PreparedPictures.h"
#include "tests/common/TestSupport.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <libheif/heif.h>

#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <random>
#include <cstring>
#include <vector>

// Golden values come from FileHashesGolden.py next to this file, an
// independent reference with the same arithmetic order.

namespace {

using tw::test::FixtureTree;

QByteArray bytes(const QString& path) { return QFile::encodeName(path); }

int distance(std::uint64_t a, std::uint64_t b) { return std::popcount(a ^ b); }

TEST(Dct, GoldenValuesBitForBit) {
    EXPECT_TRUE(dctII({}).empty());
    const struct {
        std::vector<double> in;
        std::vector<double> out;
    } cases[] = {
        {{1.0, 2.0, 3.0, 4.0}, {0x1.4000000000000p+2, -0x1.1d7f23c6f1bcfp+1, -0x1.6a09e667f3bcdp-51, -0x1.44a24a20f8fafp-3}},
        {{255.0, 0.0, 17.5}, {0x1.3aa7e8d8bfe67p+7, 0x1.4fe02f41709fap+7, 0x1.bcfd9a5c4f51ap+6}},
        // 0 … 31: the near-zero even terms are rounding noise and must match too.
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31},
         {0x1.5eb99734b41efp+6, -0x1.9ed84240549f0p+5, -0x1.7000000000000p-46, -0x1.6f8e41032c1b6p+2,
          -0x1.8000000000000p-48, -0x1.06e24823e0804p+1, 0x0.0p+0, -0x1.0978368e97c6cp+0,
          -0x1.a000000000000p-47, -0x1.3c7d459fb0250p-1, 0x1.0000000000000p-50, -0x1.9f64d0d1638b0p-2,
          0x1.8000000000000p-46, -0x1.21b92ffa58ba0p-2, -0x1.6000000000000p-47, -0x1.a4979bef84040p-3,
          0x1.7c00000000000p-44, -0x1.3925074aaf520p-3, 0x1.4800000000000p-45, -0x1.d8c2c76c53500p-4,
          0x1.0000000000000p-46, -0x1.65c887aeb6ae0p-4, -0x1.8c00000000000p-45, -0x1.0be084e981520p-4,
          0x1.7000000000000p-47, -0x1.852400e128940p-5, -0x1.2800000000000p-45, -0x1.086c4eabecd80p-5,
          -0x1.d000000000000p-48, -0x1.331dbd66f8d40p-6, -0x1.3800000000000p-47, -0x1.92eeb886bbc00p-8}},
    };
    for (const auto& c : cases) {
        const std::vector<double> out = dctII(c.in);
        ASSERT_EQ(out.size(), c.out.size());
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(std::memcmp(&out[i], &c.out[i], sizeof(double)), 0)
                << "n=" << c.in.size() << " k=" << i << ": " << out[i] << " vs " << c.out[i];
    }
}

std::array<std::uint8_t, 1024> noiseRaster(std::uint64_t seed) {
    std::array<std::uint8_t, 1024> raster{};
    for (auto& byte : raster) {
        seed = (seed * 1103515245u + 12345u) % (std::uint64_t(1) << 31);
        byte = static_cast<std::uint8_t>((seed >> 16) & 255);
    }
    return raster;
}

TEST(PerceptualHash, GoldenValuesOnFixedRasters) {
    std::array<std::uint8_t, 1024> gradient{}, blocks{}, flat{}, leftBright{};
    const auto noise = noiseRaster(20240601);
    for (int r = 0; r < 32; ++r) {
        for (int c = 0; c < 32; ++c) {
            gradient[r * 32 + c] = static_cast<std::uint8_t>((r * 7 + c * 3) & 255);
            blocks[r * 32 + c] = ((r / 4 + c / 4) % 2) ? 255 : 0;
            flat[r * 32 + c] = 128;
            leftBright[r * 32 + c] = c < 16 ? 200 : 40;
        }
    }
    const struct {
        const char* name;
        const std::uint8_t* raster;
        std::uint64_t hash;
        int bits;
    } cases[] = {
        // 63 distinct coefficients: exactly 31 bits above the median.
        {"gradient", gradient.data(), 0x2d7244bb54b96e30ull, 31},
        {"noise", noise.data(), 0x3f68f320286fb509ull, 31},
        // Ties at the median lower the count.
        {"blocks", blocks.data(), 0x22d5a2eea2c72235ull, 30},
        {"flat", flat.data(), 0x64e4c48b648b0e64ull, 27},
        {"leftBright", leftBright.data(), 0x31b1b9ce31ceb031ull, 31},
    };
    for (const auto& c : cases) {
        const std::uint64_t hash = perceptualHash64OfRaster(c.raster);
        EXPECT_EQ(hash, c.hash) << c.name << std::hex << " got 0x" << hash;
        EXPECT_EQ(std::popcount(hash), c.bits) << c.name;
    }
}

TEST(PerceptualHash, NeverMoreThan31BitsAndNeverBit63) {
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        const auto raster = noiseRaster(seed * 7919);
        const std::uint64_t hash = perceptualHash64OfRaster(raster.data());
        EXPECT_EQ(hash >> 63, 0u) << seed;
        EXPECT_LE(std::popcount(hash), 31) << seed;
    }
}

// The hash by the full two-dimensional transform, every coefficient of it.
std::uint64_t hashByFullTransform(const std::uint8_t* raster) {
    std::vector<double> coefficients(1024), line(32);
    for (int r = 0; r < 32; ++r) {
        for (int c = 0; c < 32; ++c)
            line[size_t(c)] = raster[r * 32 + c];
        const std::vector<double> out = dctII(line);
        std::copy(out.begin(), out.end(), coefficients.begin() + r * 32);
    }
    for (int k = 0; k < 32; ++k) {
        for (int r = 0; r < 32; ++r)
            line[size_t(r)] = coefficients[size_t(r * 32 + k)];
        const std::vector<double> out = dctII(line);
        for (int u = 0; u < 32; ++u)
            coefficients[size_t(u * 32 + k)] = out[size_t(u)];
    }
    std::vector<double> block;
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v)
            if (u || v)
                block.push_back(coefficients[size_t(u * 32 + v)]);
    std::vector<double> sorted = block;
    std::sort(sorted.begin(), sorted.end());
    std::uint64_t hash = 0;
    for (int j = 0; j < 63; ++j)
        if (block[size_t(j)] > sorted[31])
            hash |= std::uint64_t(1) << j;
    return hash;
}

TEST(PerceptualHash, LowBlockGivesTheFullTransformsBits) {
    std::vector<std::array<std::uint8_t, 1024>> rasters;
    for (std::uint64_t seed : {1ull, 77ull, 4096ull, 987654321ull})
        rasters.push_back(noiseRaster(seed));
    std::array<std::uint8_t, 1024> ramp{}, stripes{}, dark{};
    for (int i = 0; i < 1024; ++i) {
        ramp[size_t(i)] = std::uint8_t(i / 4);
        stripes[size_t(i)] = (i % 32) % 3 ? 250 : 3;
        dark[size_t(i)] = std::uint8_t(i % 7 == 0);
    }
    rasters.insert(rasters.end(), {ramp, stripes, dark});
    for (size_t i = 0; i < rasters.size(); ++i)
        EXPECT_EQ(perceptualHash64OfRaster(rasters[i].data()), hashByFullTransform(rasters[i].data())) << i;
}

// A picture with structure at the scale the hash sees.
QImage scene(int width, int height, bool mirrored = false) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor(30, 60, 160));
    sky.setColorAt(1, QColor(240, 210, 120));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(20, 20, 20));
    p.drawEllipse(QRectF(width * 0.1, height * 0.2, width * 0.35, height * 0.5));
    p.setBrush(QColor(250, 250, 250));
    p.drawRect(QRectF(width * 0.6, height * 0.55, width * 0.3, height * 0.3));
    p.end();
    return mirrored ? image.mirrored(true, false) : image;
}

std::optional<std::uint64_t> hashOfSaved(FixtureTree& tree, const QString& name, const QImage& image,
                                         const char* format, int quality = -1) {
    const QString path = tree.path(name);
    EXPECT_TRUE(image.save(path, format, quality)) << name.toStdString();
    return perceptualHash64OfImage(bytes(path));
}

// The area average to 32 by 32 of a picture as shown, over black, grey by
// Rec. 601 luma, in plain floating point.
std::array<double, 1024> referenceRaster(const QImage& shown) {
    const QImage image = shown.convertToFormat(QImage::Format_ARGB32);
    const double sx = image.width() / 32.0, sy = image.height() / 32.0;
    std::array<double, 1024> out{};
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const double x0 = x * sx, x1 = (x + 1) * sx, y0 = y * sy, y1 = (y + 1) * sy;
            double sum = 0;
            for (int j = int(std::floor(y0)); j < int(std::ceil(y1)) && j < image.height(); ++j)
                for (int i = int(std::floor(x0)); i < int(std::ceil(x1)) && i < image.width(); ++i) {
                    const double w = (std::min(x1, i + 1.0) - std::max(x0, double(i)))
                        * (std::min(y1, j + 1.0) - std::max(y0, double(j)));
                    const QRgb c = image.pixel(i, j);
                    sum += w * (0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c)) * qAlpha(c) / 255.0;
                }
            out[size_t(y * 32 + x)] = sum / (sx * sy);
        }
    return out;
}

int largestDifference(const std::array<std::uint8_t, 1024>& raster, const std::array<double, 1024>& reference) {
    double most = 0;
    for (size_t i = 0; i < raster.size(); ++i)
        most = std::max(most, std::abs(raster[i] - reference[i]));
    return int(std::ceil(most));
}

QImage noisePicture(int width, int height, bool alpha, unsigned seed) {
    std::mt19937 rng(seed);
    QImage image(width, height, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(int(rng() % 256), int(rng() % 256), int(rng() % 256),
                                       alpha ? int(rng() % 256) : 255));
    return image;
}

// Fine detail is where a pick of some pixels or a filter over a few of
// them parts from the average of all: noise, stripes one pixel wide, sizes
// that do not divide by 32, and a picture smaller than the raster.
TEST(GreyRaster, IsTheAreaAverageOfEveryPixel) {
    QImage stripes(96, 96, QImage::Format_RGB32);
    for (int y = 0; y < 96; ++y)
        for (int x = 0; x < 96; ++x)
            stripes.setPixel(x, y, (x + y) % 2 ? qRgb(255, 40, 0) : qRgb(0, 90, 255));
    FixtureTree tree;
    const struct {
        QString name;
        QImage picture;
    } cases[] = {
        {QStringLiteral("rauschen-100×75.png"), noisePicture(100, 75, false, 1)},
        {QStringLiteral("kreuz-96.png"), stripes},
        {QStringLiteral("durchsichtig-203×61.png"), noisePicture(203, 61, true, 2)},
        {QStringLiteral("klein-20×13.png"), noisePicture(20, 13, false, 3)},
    };
    for (const auto& c : cases) {
        const QString path = tree.path(c.name);
        ASSERT_TRUE(c.picture.save(path, "PNG")) << c.name.toStdString();
        const auto raster = greyRasterOfImage(bytes(path));
        ASSERT_TRUE(raster) << c.name.toStdString();
        EXPECT_LE(largestDifference(*raster, referenceRaster(c.picture)), 1) << c.name.toStdString();
    }
}

// The decoder's exact area average, in whole numbers, of the pixels Qt's
// reader gives: what the raster of any picture must be, bit for bit,
// whichever library decoded it.
std::array<std::uint8_t, 1024> exactRasterOfQtRead(const QString& path) {
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
    std::array<std::uint8_t, 1024> out{};
    if (image.isNull())
        return out;
    const std::int64_t w = image.width(), h = image.height();
    auto overlap = [](std::int64_t source, std::int64_t target, std::int64_t length) {
        return std::max<std::int64_t>(0, std::min(source * 32 + 32, (target + 1) * length)
                                             - std::max(source * 32, target * length));
    };
    std::array<std::uint64_t, 1024> sums{};
    for (std::int64_t j = 0; j < h; ++j)
        for (std::int64_t i = 0; i < w; ++i) {
            const QRgb c = image.pixel(int(i), int(j));
            const std::uint64_t luma = std::uint64_t(299 * qRed(c) + 587 * qGreen(c) + 114 * qBlue(c)) * qAlpha(c);
            for (std::int64_t y = j * 32 / h; y < 32 && y * h < j * 32 + 32; ++y)
                for (std::int64_t x = i * 32 / w; x < 32 && x * w < i * 32 + 32; ++x)
                    sums[size_t(y * 32 + x)] += std::uint64_t(overlap(i, x, w) * overlap(j, y, h)) * luma;
        }
    const std::uint64_t whole = std::uint64_t(w * h) * 255000u;
    for (size_t k = 0; k < out.size(); ++k)
        out[k] = std::uint8_t((sums[k] + whole / 2) / whole);
    return out;
}

// The CRC a PNG chunk ends with, over its type and data.
std::uint32_t pngCrc(const QByteArray& data) {
    std::uint32_t c = 0xffffffffu;
    for (const char byte : data) {
        c ^= std::uint8_t(byte);
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xffffffffu;
}

// A PNG written by hand, so every colour type, bit depth and transparency
// the format has can be tried: rows of packed samples, filter 0, stored in
// one zlib stream.
QByteArray handMadePng(int width, int height, int depth, int colourType, const QByteArray& packedRows,
                       const QByteArray& palette = {}, const QByteArray& transparency = {}) {
    auto be32 = [](std::uint32_t v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        return QByteArray(b, 4);
    };
    auto chunk = [&](const char* type, const QByteArray& data) {
        const QByteArray typed = QByteArray(type) + data;
        return be32(std::uint32_t(data.size())) + typed + be32(pngCrc(typed));
    };
    QByteArray header = be32(std::uint32_t(width)) + be32(std::uint32_t(height));
    header += char(depth);
    header += char(colourType);
    header += QByteArray(3, '\0');
    QByteArray out("\x89PNG\r\n\x1a\n", 8);
    out += chunk("IHDR", header);
    if (!palette.isEmpty())
        out += chunk("PLTE", palette);
    if (!transparency.isEmpty())
        out += chunk("tRNS", transparency);
    out += chunk("IDAT", qCompress(packedRows).mid(4));  // Qt's 4-byte length off: a zlib stream
    out += chunk("IEND", {});
    return out;
}

// Every kind of PNG gives the raster of the pixels Qt's reader makes of it,
// bit for bit: palettes with and without transparency, grey of 1 to 16
// bits, grey and colour with a transparent colour or alpha, 16-bit colour.
TEST(GreyRaster, EveryKindOfPngIsQtsPixelsExactly) {
    std::mt19937 rng(5);
    auto rows = [&](int width, int height, int depth, int samples) {
        const int rowBytes = (width * depth * samples + 7) / 8;
        QByteArray out;
        for (int y = 0; y < height; ++y) {
            out += '\0';
            for (int b = 0; b < rowBytes; ++b)
                out += char(rng() % 256);
        }
        return out;
    };
    QByteArray palette, paletteAlpha;
    for (int i = 0; i < 256; ++i) {
        palette += char(i);
        palette += char(255 - i);
        palette += char(i * 7);
        paletteAlpha += char((i * 37) % 256);
    }
    const QByteArray greyKey("\0\x80", 2), colourKey("\0\x10\0\x20\0\x30", 6);
    // Samples that hit the transparent colour: grey 0x80 and colour (16, 32, 48) on every other pixel.
    QByteArray keyedGrey, keyedColour;
    for (int y = 0; y < 40; ++y) {
        keyedGrey += '\0';
        keyedColour += '\0';
        for (int x = 0; x < 70; ++x) {
            keyedGrey += x % 2 ? char(0x80) : char(rng() % 256);
            for (const char key : {'\x10', '\x20', '\x30'})
                keyedColour += x % 2 ? key : char(rng() % 256);
        }
    }
    FixtureTree tree;
    const struct {
        const char* name;
        QByteArray png;
    } cases[] = {
        {"palette", handMadePng(70, 40, 8, 3, rows(70, 40, 8, 1), palette)},
        {"palette-alpha", handMadePng(70, 40, 8, 3, rows(70, 40, 8, 1), palette, paletteAlpha)},
        {"palette-4bit", handMadePng(67, 41, 4, 3, rows(67, 41, 4, 1), palette.left(48))},
        {"grey-1bit", handMadePng(75, 33, 1, 0, rows(75, 33, 1, 1))},
        {"grey-2bit", handMadePng(75, 33, 2, 0, rows(75, 33, 2, 1))},
        {"grey-4bit", handMadePng(75, 33, 4, 0, rows(75, 33, 4, 1))},
        {"grey", handMadePng(70, 40, 8, 0, rows(70, 40, 8, 1))},
        {"grey-keyed", handMadePng(70, 40, 8, 0, keyedGrey, {}, greyKey)},
        {"grey-16bit", handMadePng(70, 40, 16, 0, rows(70, 40, 16, 1))},
        {"grey-alpha", handMadePng(70, 40, 8, 4, rows(70, 40, 8, 2))},
        {"colour", handMadePng(70, 40, 8, 2, rows(70, 40, 8, 3))},
        {"colour-keyed", handMadePng(70, 40, 8, 2, keyedColour, {}, colourKey)},
        {"colour-alpha", handMadePng(70, 40, 8, 6, rows(70, 40, 8, 4))},
        {"colour-16bit", handMadePng(70, 40, 16, 2, rows(70, 40, 16, 3))},
        {"colour-alpha-16bit", handMadePng(33, 97, 16, 6, rows(33, 97, 16, 4))},
        // Widths of 2 and 4 pixels to a raster pixel, and a file longer
        // than the decoder's first read.
        {"colour-64", handMadePng(64, 50, 8, 2, rows(64, 50, 8, 3))},
        {"colour-128", handMadePng(128, 96, 8, 2, rows(128, 96, 8, 3))},
        {"colour-128-long", handMadePng(128, 300, 8, 2, rows(128, 300, 8, 3))},
    };
    for (const auto& c : cases) {
        const QString path = tree.file(QString::fromUtf8(c.name) + QStringLiteral("-\u00e9.png"), c.png);
        const auto raster = greyRasterOfImage(bytes(path));
        ASSERT_TRUE(raster) << c.name;
        EXPECT_TRUE(*raster == exactRasterOfQtRead(path)) << c.name;
    }
    // Qt's own files, and one cut after its pixels: taken or refused as Qt's reader takes it.
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_Grayscale8}) {
        const QString path = tree.path(QStringLiteral("qt-%1.png").arg(int(format)));
        ASSERT_TRUE(noisePicture(101, 57, true, unsigned(format)).convertToFormat(format).save(path, "PNG"));
        const auto raster = greyRasterOfImage(bytes(path));
        ASSERT_TRUE(raster) << int(format);
        EXPECT_TRUE(*raster == exactRasterOfQtRead(path)) << int(format);
    }
    const QByteArray whole = handMadePng(70, 40, 8, 2, rows(70, 40, 8, 3));
    const QString cut = tree.file(QStringLiteral("ohne-ende.png"), whole.left(whole.size() - 12));
    EXPECT_EQ(greyRasterOfImage(bytes(cut)).has_value(), !QImageReader(cut).read().isNull());
}

// The decoder reads a file's first 64 KiB at once and goes on from there:
// files that end just before, at and just after that piece (padded by a
// private chunk or a comment near their start) give the raster of the same
// picture unpadded.
TEST(GreyRaster, FilesEndingAtTheEdgeOfTheFirstReadAreReadWhole) {
    tw::test::FixtureTree tree;
    std::mt19937 rng(11);
    QByteArray rows;
    for (int y = 0; y < 40; ++y) {
        rows += '\0';
        for (int b = 0; b < 70 * 3; ++b)
            rows += char(rng() % 256);
    }
    const QByteArray png = handMadePng(70, 40, 8, 2, rows);
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(scene(160, 120).save(&buffer, "JPEG", 90));
    }
    const auto pngRaster = greyRasterOfImage(bytes(tree.file(QStringLiteral("flach.png"), png)));
    const auto jpegRaster = greyRasterOfImage(bytes(tree.file(QStringLiteral("flach.jpg"), jpeg)));
    ASSERT_TRUE(pngRaster && jpegRaster);
    auto be = [](qint64 v, int n) {
        QByteArray out;
        for (int i = n - 1; i >= 0; --i)
            out += char((v >> (8 * i)) & 0xff);
        return out;
    };
    for (const qint64 end : {65535, 65536, 65537, 65538}) {
        SCOPED_TRACE(end);
        const QByteArray typed = "prVt" + QByteArray(int(end - png.size() - 12), 'p');
        const QByteArray paddedPng = png.left(33) + be(typed.size() - 4, 4) + typed + be(pngCrc(typed), 4) + png.mid(33);
        const QByteArray comment(int(end - jpeg.size() - 4), 'c');
        const QByteArray paddedJpeg = jpeg.left(2) + "\xff\xfe" + be(comment.size() + 2, 2) + comment + jpeg.mid(2);
        ASSERT_EQ(paddedPng.size(), end);
        ASSERT_EQ(paddedJpeg.size(), end);
        const auto fromPng = greyRasterOfImage(bytes(tree.file(QStringLiteral("rand-%1.png").arg(end), paddedPng)));
        const auto fromJpeg = greyRasterOfImage(bytes(tree.file(QStringLiteral("rand-%1.jpg").arg(end), paddedJpeg)));
        ASSERT_TRUE(fromPng && fromJpeg);
        EXPECT_TRUE(*fromPng == *pngRaster);
        EXPECT_TRUE(*fromJpeg == *jpegRaster);
    }
}

// A JPEG with its orientation tag (little-endian EXIF) after the start marker.
QByteArray withOrientation(const QByteArray& jpeg, int orientation) {
    QByteArray exif("Exif\0\0II\x2a\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
    exif += char(orientation);
    exif += QByteArray(7, '\0');
    QByteArray segment("\xff\xe1", 2);
    segment += char((exif.size() + 2) >> 8);
    segment += char((exif.size() + 2) & 0xff);
    return jpeg.left(2) + segment + exif + jpeg.mid(2);
}

// JPEG is read at a reduced size by the decoder itself and turned as its
// orientation tag says; the raster stays close to the exact average of the
// picture as shown.
TEST(GreyRaster, JpegIsReadScaledAndTurnedAsTagged) {
    FixtureTree tree;
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(scene(320, 200).save(&buffer, "JPEG", 95));
    }
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const QString path = tree.file(QStringLiteral("gedreht-%1.jpg").arg(orientation), withOrientation(jpeg, orientation));
        QImageReader reader(path);
        reader.setAutoTransform(true);
        const QImage shown = reader.read();
        ASSERT_FALSE(shown.isNull());
        ASSERT_EQ(shown.size(), orientation >= 5 ? QSize(200, 320) : QSize(320, 200)) << orientation;
        const auto raster = greyRasterOfImage(bytes(path));
        ASSERT_TRUE(raster) << orientation;
        const auto reference = referenceRaster(shown);
        double total = 0;
        for (size_t i = 0; i < raster->size(); ++i)
            total += std::abs((*raster)[i] - reference[i]);
        EXPECT_LT(total / 1024, 1.5) << orientation;
        EXPECT_LE(largestDifference(*raster, reference), 12) << orientation;
    }
    // A scene under fine noise at full quality: a file read in several pieces.
    QImage noisy = scene(512, 384).convertToFormat(QImage::Format_RGB32);
    const QImage noise = noisePicture(512, 384, false, 9);
    for (int y = 0; y < noisy.height(); ++y)
        for (int x = 0; x < noisy.width(); ++x) {
            const QRgb a = noisy.pixel(x, y), b = noise.pixel(x, y);
            auto mix = [](int v, int n) { return std::clamp(v + n / 4 - 32, 0, 255); };
            noisy.setPixel(x, y, qRgb(mix(qRed(a), qRed(b)), mix(qGreen(a), qGreen(b)), mix(qBlue(a), qBlue(b))));
        }
    const QString long_ = tree.path(QStringLiteral("rauschen-lang.jpg"));
    ASSERT_TRUE(noisy.save(long_, "JPEG", 100));
    ASSERT_GT(QFileInfo(long_).size(), 3 * 65536);
    const auto raster = greyRasterOfImage(bytes(long_));
    ASSERT_TRUE(raster);
    EXPECT_LE(largestDifference(*raster, referenceRaster(QImageReader(long_).read())), 12);
}

TEST(PerceptualHash, SimilarPicturesAreCloseAndOthersFar) {
    FixtureTree tree;
    const auto png = hashOfSaved(tree, QStringLiteral("scene.png"), scene(640, 480), "PNG");
    const auto jpeg = hashOfSaved(tree, QStringLiteral("scene.jpg"), scene(640, 480), "JPEG", 85);
    const auto small = hashOfSaved(tree, QStringLiteral("small.png"), scene(200, 150), "PNG");
    const auto tiny = hashOfSaved(tree, QStringLiteral("tiny.png"), scene(24, 18), "PNG");
    const auto mirrored = hashOfSaved(tree, QStringLiteral("mirrored.png"), scene(640, 480, true), "PNG");
    ASSERT_TRUE(png && jpeg && small && tiny && mirrored);
    EXPECT_EQ(*png >> 63, 0u);
    EXPECT_LE(distance(*png, *jpeg), 6);
    EXPECT_LE(distance(*png, *small), 6);
    EXPECT_LE(distance(*png, *tiny), 12);
    EXPECT_GE(distance(*png, *mirrored), 16);
}

// The grey context has no alpha: transparent parts come out black.
TEST(PerceptualHash, TransparencyIsDrawnOverBlack) {
    FixtureTree tree;
    QImage transparent = scene(320, 240).convertToFormat(QImage::Format_ARGB32);
    QImage black = scene(320, 240);
    QImage white = scene(320, 240);
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 160; ++x) {
            transparent.setPixel(x, y, qRgba(255, 255, 255, 0));
            black.setPixel(x, y, qRgb(0, 0, 0));
            white.setPixel(x, y, qRgb(255, 255, 255));
        }
    }
    const auto t = hashOfSaved(tree, QStringLiteral("t.png"), transparent, "PNG");
    const auto b = hashOfSaved(tree, QStringLiteral("b.png"), black, "PNG");
    const auto w = hashOfSaved(tree, QStringLiteral("w.png"), white, "PNG");
    ASSERT_TRUE(t && b && w);
    EXPECT_LE(distance(*t, *b), 2);
    EXPECT_GT(distance(*t, *w), distance(*t, *b));
}

TEST(PerceptualHash, NothingForWhatIsNotAnImage) {
    FixtureTree tree;
    QByteArray png;
    {
        const QString path = tree.path(QStringLiteral("whole.png"));
        ASSERT_TRUE(scene(64, 48).save(path, "PNG"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        png = f.readAll();
    }
    for (const auto& [name, contents] : std::initializer_list<std::pair<QString, QByteArray>>{
             {QStringLiteral("notes.txt"), "plain words, not pixels"},
             {QStringLiteral("fake.jpg"), "plain words, not pixels"},
             {QStringLiteral("fake.heic"), QByteArray("\0\0\0\x18" "ftypheic", 12) + QByteArray(64, '\0')},
             {QStringLiteral("empty.png"), QByteArray()},
             {QStringLiteral("cut.png"), png.left(png.size() / 3)},
         }) {
        EXPECT_FALSE(perceptualHash64OfImage(bytes(tree.file(name, contents)))) << name.toStdString();
    }
    // A link is read only when the scan follows links.
    const QByteArray link = bytes(tree.symlink(QStringLiteral("link.png"), tree.path(QStringLiteral("whole.png"))));
    EXPECT_TRUE(perceptualHash64OfImage(link, true));
    EXPECT_FALSE(perceptualHash64OfImage(link, false));
}

heif_image* heifImageOf(const QImage& source) {
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    heif_image* image = nullptr;
    if (heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code
            != heif_error_Ok
        || heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code != heif_error_Ok) {
        if (image)
            heif_image_release(image);
        return nullptr;
    }
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < rgb.height(); ++y)
        std::memcpy(plane + y * stride, rgb.constScanLine(y), static_cast<size_t>(rgb.width() * 3));
    return image;
}

// Writes a HEIF with libheif's own encoder, with a thumbnail made from
// thumbnailSource (which need not be the same picture) when given.
bool writeHeif(const QImage& source, const QString& path, heif_compression_format format,
               const QImage& thumbnailSource = QImage(), int thumbnailBox = 0) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = heifImageOf(source);
    heif_image* thumbnail = thumbnailSource.isNull() ? nullptr : heifImageOf(thumbnailSource);
    heif_image_handle* handle = nullptr;
    bool ok = image && (thumbnailSource.isNull() || thumbnail)
        && heif_context_get_encoder_for_format(ctx, format, &encoder).code == heif_error_Ok;
    if (ok) {
        heif_encoder_set_lossy_quality(encoder, 90);
        ok = heif_context_encode_image(ctx, image, encoder, nullptr, &handle).code == heif_error_Ok;
    }
    if (ok && thumbnail)
        ok = heif_context_encode_thumbnail(ctx, thumbnail, handle, encoder, nullptr, thumbnailBox, nullptr).code
            == heif_error_Ok;
    if (ok)
        ok = heif_context_write_to_file(ctx, QFile::encodeName(path).constData()).code == heif_error_Ok;
    if (handle)
        heif_image_handle_release(handle);
    if (thumbnail)
        heif_image_release(thumbnail);
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(ctx);
    return ok;
}

ImageHashOutcome outcomeOf(const QString& path, const std::function<bool()>& isCancelled = {}) {
    const platform::UniqueFd fd(platform::SafeFile::openRegular(bytes(path)));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0)
        return {};
    return perceptualHashOutcomeOfDescriptor(fd.get(), st.st_size, isCancelled);
}

class HeifTest : public ::testing::Test {
protected:
    void SetUp() override {
        heif_init(nullptr);
        hevc_ = heif_have_encoder_for_format(heif_compression_HEVC) != 0;
        const bool av1 = heif_have_encoder_for_format(heif_compression_AV1) != 0;
        if (!hevc_ && !av1)
            GTEST_SKIP() << "the installed libheif has no encoder to write a fixture with";
    }
    void TearDown() override { heif_deinit(); }
    heif_compression_format format() const { return hevc_ ? heif_compression_HEVC : heif_compression_AV1; }

    FixtureTree tree_;
    bool hevc_ = false;
};

TEST_F(HeifTest, HeifImagesAreHashed) {
    const auto png = hashOfSaved(tree_, QStringLiteral("scene.png"), scene(640, 480), "PNG");
    ASSERT_TRUE(png);
    const QString heic = tree_.path(QStringLiteral("photo.heic"));
    ASSERT_TRUE(writeHeif(scene(640, 480), heic, format()));
    const auto hash = perceptualHash64OfImage(bytes(heic));
    ASSERT_TRUE(hash);
    EXPECT_LE(distance(*hash, *png), 6);

    // A damaged file gives nothing, and the same file under another name is
    // still recognised by its contents.
    QFile whole(heic);
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray data = whole.readAll();
    EXPECT_FALSE(perceptualHash64OfImage(bytes(tree_.file(QStringLiteral("cut.heic"), data.left(data.size() / 2)))));
    EXPECT_EQ(perceptualHash64OfImage(bytes(tree_.file(QStringLiteral("renamed.bin"), data))), hash);
}

// libheif decodes the picture the coded stream names, whatever the image's
// properties state: a stream of 8192 by 4096, a third past the budget, that
// says 64 by 64 is refused as too large, before it is decoded. Each codec
// is a test of its own, as encoding the stream is most of the work.
void expectALyingStreamRefused(FixtureTree& tree, heif_compression_format f) {
    const QByteArray heif = f == heif_compression_HEVC
                                ? tw::test::preparedPicture(tw::test::Prepared::heif8192By4096, TW_TEST_PICTURES)
                                : tw::test::heifPicture(8192, 4096, f);
    if (heif.isEmpty())
        GTEST_SKIP() << "no encoder for it here";
    const ImageHashOutcome outcome =
        outcomeOf(tree.file(QStringLiteral("klein-%1.heic").arg(int(f)), tw::test::withStatedSize(heif, 64, 64)));
    EXPECT_FALSE(outcome.hash);
    EXPECT_EQ(outcome.failure, ImageHashFailure::tooMuchMemory);
}

TEST_F(HeifTest, AStreamLargerThanTheImageSaysIsRefusedAsTooLarge) {
    expectALyingStreamRefused(tree_, heif_compression_HEVC);
}

TEST_F(HeifTest, AnAv1StreamLargerThanTheImageSaysIsRefusedAsTooLarge) {
    expectALyingStreamRefused(tree_, heif_compression_AV1);
}

// An HEVC sequence parameter set naming width by height, as a NAL unit
// with its emulation prevention bytes.
QByteArray hevcSps(std::uint32_t width, std::uint32_t height) {
    std::vector<bool> bits;
    auto put = [&](std::uint64_t v, int n) {
        for (int i = n - 1; i >= 0; --i)
            bits.push_back((v >> i) & 1);
    };
    auto golomb = [&](std::uint64_t v) {
        const int n = std::bit_width(v + 1);
        put(0, n - 1);
        put(v + 1, n);
    };
    put(0, 4), put(0, 3), put(1, 1);       // vps id, one sub-layer, nesting
    put(0x01, 8), put(0x60000000, 32);      // profile (Main) and compatibility
    put(0, 48), put(0x5D, 8);               // constraints and level
    golomb(0), golomb(1), golomb(width), golomb(height);  // id, 4:2:0, size
    put(1, 1);
    while (bits.size() % 8)
        bits.push_back(false);
    QByteArray out("\x42\x01", 2);
    int zeros = 0;
    for (std::size_t i = 0; i < bits.size(); i += 8) {
        std::uint8_t byte = 0;
        for (int k = 0; k < 8; ++k)
            byte = std::uint8_t(byte << 1 | bits[i + std::size_t(k)]);
        if (zeros >= 2 && byte <= 3) {
            out.append('\x03');
            zeros = 0;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.append(char(byte));
    }
    return out;
}

// The coded sizes are read from every sequence header: a thumbnail's apart
// from the rest, and a header in an item's data (which replaces the one its
// configuration holds) as much as the configured one.
TEST_F(HeifTest, CodedSizesAreReadFromEveryHeader) {
    if (!hevc_)
        GTEST_SKIP() << "no HEVC encoder";
    const QString path = tree_.path(QStringLiteral("with-thumbnail.heic"));
    ASSERT_TRUE(writeHeif(scene(640, 480), path, heif_compression_HEVC, scene(640, 480), 160));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    const platform::HeifCodedFacts facts =
        platform::heifCodedFacts(reinterpret_cast<const std::uint8_t*>(data.constData()), std::size_t(data.size()));
    EXPECT_TRUE(facts.readable);
    EXPECT_EQ(facts.otherPixels, 640 * 480);
    EXPECT_EQ(facts.thumbnailPixels, 160 * 120);
    EXPECT_FALSE(platform::heifCodedFacts(reinterpret_cast<const std::uint8_t*>(data.constData()),
                                          std::size_t(data.size() / 2))
                     .readable);

    // Units as libheif hands them to the decoder, each after its length.
    QByteArray units;
    for (const QByteArray& unit : {QByteArray("\x40\x01\x0c", 3), hevcSps(16384, 12288), QByteArray("\x26\x01", 2)}) {
        for (int i = 3; i >= 0; --i)
            units.append(char(quint32(unit.size()) >> (8 * i)));
        units.append(unit);
    }
    EXPECT_EQ(platform::heif_bounds::hevcUnitsPixels(reinterpret_cast<const std::uint8_t*>(units.constData()),
                                                     std::size_t(units.size())),
              16384LL * 12288);
}

// A grid is judged by the output size its own data names: a lying one
// (its 'ispe' says 64 by 64) is told apart from one whose sizes agree, as a
// phone's grid of tiles does, and both by what they would make.
TEST_F(HeifTest, AGridIsJudgedByTheSizeItsDataNames) {
    if (!hevc_)
        GTEST_SKIP() << "no HEVC encoder";
    for (const quint32 stated : {64u, 1536u}) {
        const QByteArray grid = tw::test::heifLyingGrid(256, 6, stated);
        ASSERT_FALSE(grid.isEmpty());
        const platform::HeifCodedFacts facts =
            platform::heifCodedFacts(reinterpret_cast<const std::uint8_t*>(grid.constData()), std::size_t(grid.size()));
        EXPECT_TRUE(facts.readable) << stated;
        EXPECT_EQ(facts.otherPixels, 1536 * 1536) << stated;
        EXPECT_EQ(facts.derivedSizeDisagrees, stated != 1536) << stated;
        EXPECT_FALSE(facts.codedSizeExceedsStated) << stated;  // its tile is what it says
        const QString path = tree_.file(QStringLiteral("gitter %1.heic").arg(stated), grid);
        const ImageHashOutcome outcome = outcomeOf(path);
        EXPECT_EQ(outcome.hash.has_value(), stated == 1536) << stated;
        if (stated != 1536)
            EXPECT_EQ(outcome.failure, ImageHashFailure::tooMuchMemory);
    }
}

// The embedded thumbnail stands in for the full decode when it is large
// enough; a fixture whose thumbnail shows another picture tells which was read.
TEST_F(HeifTest, EmbeddedThumbnailIsTheScaledRead) {
    const auto png = hashOfSaved(tree_, QStringLiteral("scene.png"), scene(640, 480), "PNG");
    const auto mirrored = hashOfSaved(tree_, QStringLiteral("mirrored.png"), scene(640, 480, true), "PNG");
    ASSERT_TRUE(png && mirrored);

    const QString large = tree_.path(QStringLiteral("large-thumbnail.heic"));
    ASSERT_TRUE(writeHeif(scene(640, 480), large, format(), scene(640, 480, true), 160));
    const auto fromThumbnail = perceptualHash64OfImage(bytes(large));
    ASSERT_TRUE(fromThumbnail);
    EXPECT_LE(distance(*fromThumbnail, *mirrored), 6);

    // Smaller than the read size: the primary image is decoded.
    const QString tiny = tree_.path(QStringLiteral("tiny-thumbnail.heic"));
    ASSERT_TRUE(writeHeif(scene(640, 480), tiny, format(), scene(640, 480, true), 40));
    const auto fromPrimary = perceptualHash64OfImage(bytes(tiny));
    ASSERT_TRUE(fromPrimary);
    EXPECT_LE(distance(*fromPrimary, *png), 6);
}


// Header sizes lie: the decode is refused from the header, before libjpeg
// allocates what it asks (a refusal by libjpeg's own limit would only be
// "not decoded"), and a file of thousands of scans when the scan past the
// limit begins.
TEST(ImageBounds, LyingJpegsAreRefusedWithWhy) {
    FixtureTree tree;
    const QByteArray progressive = tw::test::smallJpeg(64);
    const struct {
        const char* name;
        QByteArray data;
        std::optional<ImageHashFailure> refused;
    } cases[] = {
        {"honest.jpg", progressive, std::nullopt},
        {"baseline.jpg", tw::test::smallJpeg(64, false), std::nullopt},
        {"a-few-hundred-scans.jpg", tw::test::withRepeatedFirstScan(progressive, 250), std::nullopt},
        {"claims-14000x14000.jpg", tw::test::withFrameSize(progressive, 14000, 14000), ImageHashFailure::tooMuchMemory},
        {"3000-scans.jpg", tw::test::withRepeatedFirstScan(progressive, 3000), ImageHashFailure::tooManyScans},
        {"not-a-picture.jpg", QByteArray("\xFF\xD8\xFFnothing more"), ImageHashFailure::notDecoded},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.data.isEmpty()) << c.name;
        const QString path = tree.file(QString::fromLatin1(c.name), c.data);
        const ImageHashOutcome outcome = outcomeOf(path);
        EXPECT_EQ(outcome.hash.has_value(), !c.refused) << c.name;
        if (c.refused)
            EXPECT_EQ(outcome.failure, *c.refused) << c.name;
        EXPECT_EQ(perceptualHash64OfImage(bytes(path)).has_value(), !c.refused) << c.name;
    }
}

// A picture refused for its size is told as too large to decode, in every
// format the scan reads, not counted as damaged.
TEST(ImageBounds, PicturesTooLargeToDecodeAreToldAsSuch) {
    FixtureTree tree;
    const QByteArray progressive = tw::test::smallJpeg(16, true);
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"8000.png", tw::test::pngHeader(8000, 8000)},
        {"16384.webp", tw::test::webpClaiming(16384, 16384)},
        {"65535.gif", tw::test::gifClaiming(65535, 65535)},
        {"7000.tiff", tw::test::tiffWrappingJpeg(tw::test::withFrameSize(progressive, 7000, 7000), 7000, 7000)},
        {"65000.jpg", tw::test::withFrameSize(tw::test::smallJpeg(16, false), 65000, 65000)},
        {"8000.bmp", tw::test::rleBmp(8000)},
        {"8000.ico", tw::test::icoOf(tw::test::pngHeader(8000, 8000), 1)},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.data.isEmpty()) << c.name;
        const ImageHashOutcome outcome = outcomeOf(tree.file(QString::fromLatin1(c.name), c.data));
        EXPECT_FALSE(outcome.hash) << c.name;
        EXPECT_EQ(outcome.failure, ImageHashFailure::tooMuchMemory) << c.name;
    }
}

TEST(ImageBounds, CancelIsHonouredBetweenScans) {
    FixtureTree tree;
    const QString path = tree.file(QStringLiteral("scans.jpg"), tw::test::withRepeatedFirstScan(tw::test::smallJpeg(64), 200));
    int asked = 0;
    ImageHashOutcome outcome = outcomeOf(path, [&] { return ++asked >= 5; });
    EXPECT_FALSE(outcome.hash);
    EXPECT_EQ(outcome.failure, ImageHashFailure::cancelled);
    EXPECT_EQ(asked, 5);  // nothing more is read once cancelled
    // Asked at every scan when never cancelled.
    asked = 0;
    outcome = outcomeOf(path, [&] { return ++asked < 0; });
    EXPECT_TRUE(outcome.hash);
    EXPECT_GT(asked, 200);
}

// The shared libraries the loaded image decoder module names as needed.
std::vector<std::string> decoderModuleNeeds() {
    std::string path;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const char* name = info->dlpi_name ? info->dlpi_name : "";
            if (std::strstr(name, "libtw_imagedecode.so"))
                *static_cast<std::string*>(out) = name;
            return 0;
        },
        &path);
    QFile file(QString::fromStdString(path));
    if (path.empty() || !file.open(QIODevice::ReadOnly))
        return {"(module not found)"};
    const QByteArray elf = file.readAll();
    auto at = [&](std::uint64_t offset, std::size_t size) -> const char* {
        return offset + size <= std::uint64_t(elf.size()) ? elf.constData() + offset : nullptr;
    };
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(at(0, sizeof(Elf64_Ehdr)));
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64)
        return {"(not a 64-bit ELF)"};
    std::vector<const Elf64_Phdr*> segments;
    for (int i = 0; i < header->e_phnum; ++i)
        if (const char* p = at(header->e_phoff + std::uint64_t(i) * header->e_phentsize, sizeof(Elf64_Phdr)))
            segments.push_back(reinterpret_cast<const Elf64_Phdr*>(p));
    auto offsetOf = [&](std::uint64_t address) -> std::uint64_t {
        for (const Elf64_Phdr* s : segments)
            if (s->p_type == PT_LOAD && address >= s->p_vaddr && address < s->p_vaddr + s->p_filesz)
                return address - s->p_vaddr + s->p_offset;
        return ~std::uint64_t(0);
    };
    std::vector<std::uint64_t> needed;
    std::uint64_t strings = 0;
    for (const Elf64_Phdr* s : segments) {
        if (s->p_type != PT_DYNAMIC)
            continue;
        for (std::uint64_t o = s->p_offset; o + sizeof(Elf64_Dyn) <= s->p_offset + s->p_filesz; o += sizeof(Elf64_Dyn)) {
            const auto* d = reinterpret_cast<const Elf64_Dyn*>(at(o, sizeof(Elf64_Dyn)));
            if (!d || d->d_tag == DT_NULL)
                break;
            if (d->d_tag == DT_NEEDED)
                needed.push_back(d->d_un.d_val);
            if (d->d_tag == DT_STRTAB)
                strings = offsetOf(d->d_un.d_ptr);
        }
    }
    std::vector<std::string> names;
    for (const std::uint64_t n : needed)
        if (const char* name = at(strings + n, 1))
            names.emplace_back(name, strnlen(name, std::size_t(elf.size()) - std::size_t(strings + n)));
    return names;
}

// libheif is opened at the first HEIF file, so a machine without it still
// loads the module and hashes every JPEG and PNG.
TEST(ImageDecoderModule, LoadsWithoutLibheif) {
    FixtureTree tree;
    ASSERT_TRUE(hashOfSaved(tree, QStringLiteral("scene.png"), scene(64, 48), "PNG"));
    const std::vector<std::string> needs = decoderModuleNeeds();
    ASSERT_FALSE(needs.empty());
    for (const std::string& library : needs)
        EXPECT_EQ(library.find("libheif"), std::string::npos) << library;
}

// Without the module no photo is hashed, and the outcome says so rather
// than passing each one off as no picture.
TEST(ImageDecoderModule, AModuleThatCannotLoadIsReportedAsSuch) {
    FixtureTree tree;
    const QString png = tree.path(QStringLiteral("scene.png"));
    ASSERT_TRUE(scene(64, 48).save(png, "PNG"));
    setImageDecoderPathForTesting("/nonexistent/libtw_imagedecode.so");
    EXPECT_FALSE(imageDecoderAvailable());
    const ImageHashOutcome outcome = outcomeOf(png);
    EXPECT_FALSE(outcome.hash);
    EXPECT_EQ(outcome.failure, ImageHashFailure::decoderUnavailable);
    setImageDecoderPathForTesting(nullptr);
    EXPECT_TRUE(imageDecoderAvailable());
    EXPECT_TRUE(outcomeOf(png).hash);
}

TEST_F(HeifTest, WithoutLibheifOtherFormatsStillHashAndHeifSaysWhy) {
    const QString heic = tree_.path(QStringLiteral("photo.heic"));
    ASSERT_TRUE(writeHeif(scene(320, 240), heic, format()));
    const QString png = tree_.path(QStringLiteral("scene.png"));
    const QString jpeg = tree_.path(QStringLiteral("scene.jpg"));
    ASSERT_TRUE(scene(320, 240).save(png, "PNG"));
    ASSERT_TRUE(scene(320, 240).save(jpeg, "JPEG", 90));
    setHeifLibraryForTesting("libheif-absent.so.1");
    EXPECT_TRUE(outcomeOf(png).hash);
    EXPECT_TRUE(outcomeOf(jpeg).hash);
    const ImageHashOutcome heif = outcomeOf(heic);
    EXPECT_FALSE(heif.hash);
    EXPECT_EQ(heif.failure, ImageHashFailure::heifUnavailable);
    setHeifLibraryForTesting(nullptr);
    EXPECT_TRUE(outcomeOf(heic).hash);
}

}  // namespace
