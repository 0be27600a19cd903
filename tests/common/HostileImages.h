#pragma once

// Picture files whose headers ask a decoder for more than they hold, made at
// run time and small whatever they claim, and real photos to set beside
// them. A test that includes this links libjpeg and zlib.

#include "tests/common/LyingJpegs.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>
#include <QString>
#include <QtEndian>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>
#include <zlib.h>

namespace tw::test {

namespace hostile_detail {

inline void putLe16(QByteArray& out, quint32 v) {
    out.append(char(v & 0xFF));
    out.append(char((v >> 8) & 0xFF));
}
inline void putLe24(QByteArray& out, quint32 v) {
    putLe16(out, v & 0xFFFF);
    out.append(char((v >> 16) & 0xFF));
}
inline void putLe32(QByteArray& out, quint32 v) {
    putLe16(out, v & 0xFFFF);
    putLe16(out, v >> 16);
}
inline void putBe32(QByteArray& out, quint32 v) {
    out.append(char(v >> 24));
    out.append(char((v >> 16) & 0xFF));
    out.append(char((v >> 8) & 0xFF));
    out.append(char(v & 0xFF));
}
inline QByteArray pngChunk(const char* type, const QByteArray& body) {
    QByteArray out;
    putBe32(out, quint32(body.size()));
    QByteArray typed = QByteArray(type, 4) + body;
    out += typed;
    putBe32(out, quint32(crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), uInt(typed.size()))));
    return out;
}
inline QByteArray riffChunk(const char* type, const QByteArray& body) {
    QByteArray out(type, 4);
    putLe32(out, quint32(body.size()));
    out += body;
    if (body.size() & 1)
        out.append('\0');
    return out;
}

}  // namespace hostile_detail

// The signature and header of a PNG of width by height (RGBA, 8 bits)
// and no pixels: all a check of its header reads.
inline QByteArray pngHeader(int width, int height) {
    using namespace hostile_detail;
    QByteArray header;
    putBe32(header, quint32(width));
    putBe32(header, quint32(height));
    header.append(char(8)).append(char(6)).append('\0').append('\0').append('\0');
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IEND", {});
}

// A PNG of side by side transparent pixels (RGBA, 8 bits) whose compressed
// rows are a few hundred kilobytes: a quarter of a gigabyte when decoded.
inline QByteArray pngBomb(int side) {
    using namespace hostile_detail;
    QByteArray header;
    putBe32(header, quint32(side));
    putBe32(header, quint32(side));
    header.append(char(8)).append(char(6)).append('\0').append('\0').append('\0');
    z_stream z{};
    deflateInit(&z, 9);
    const std::vector<Bytef> row(std::size_t(side) * 4 + 1, 0);
    QByteArray data;
    std::vector<Bytef> out(1 << 16);
    for (int y = 0; y <= side; ++y) {
        const bool last = y == side;
        z.next_in = const_cast<Bytef*>(row.data());
        z.avail_in = last ? 0 : uInt(row.size());
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            data.append(reinterpret_cast<const char*>(out.data()), qsizetype(out.size() - z.avail_out));
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header) + pngChunk("IDAT", data) +
           pngChunk("IEND", {});
}

// An icon file (ICO) of `count` entries, each the given PNG.
inline QByteArray icoOf(const QByteArray& png, int count) {
    using namespace hostile_detail;
    QByteArray out;
    putLe16(out, 0);
    putLe16(out, 1);
    putLe16(out, quint32(count));
    const quint32 first = 6 + 16 * quint32(count);
    for (int i = 0; i < count; ++i) {
        out.append('\0').append('\0').append('\0').append('\0');  // 256 by 256, as the directory says
        putLe16(out, 1);
        putLe16(out, 32);
        putLe32(out, quint32(png.size()));
        putLe32(out, first + quint32(i) * quint32(png.size()));
    }
    for (int i = 0; i < count; ++i)
        out += png;
    return out;
}

// An icon family (ICNS) of `count` elements of 512 by 512 at twice the
// density, each the given PNG.
inline QByteArray icnsOf(const QByteArray& png, int count) {
    using namespace hostile_detail;
    QByteArray elements;
    for (int i = 0; i < count; ++i) {
        elements += "ic10";
        putBe32(elements, quint32(png.size() + 8));
        elements += png;
    }
    QByteArray out("icns");
    putBe32(out, quint32(elements.size() + 8));
    return out + elements;
}

// A TIFF of width by height whose one strip is the given JPEG (YCbCr 4:2:0,
// as Qt writes it), compressed as TIFF's JPEG compression says.
inline QByteArray tiffWrappingJpeg(const QByteArray& jpeg, int width, int height) {
    using namespace hostile_detail;
    struct Entry {
        quint16 tag, type;
        quint32 count, value;
    };
    const quint32 entries = 11;
    const quint32 directory = 8, extra = directory + 2 + entries * 12 + 4;
    const quint32 bits = extra, strip = extra + 6;
    const Entry list[entries] = {
        {256, 4, 1, quint32(width)},  {257, 4, 1, quint32(height)}, {258, 3, 3, bits},
        {259, 3, 1, 7},               {262, 3, 1, 6},               {273, 4, 1, strip},
        {277, 3, 1, 3},               {278, 4, 1, quint32(height)}, {279, 4, 1, quint32(jpeg.size())},
        {284, 3, 1, 1},               {530, 3, 2, 2 | 2 << 16},
    };
    QByteArray out("II*\0", 4);
    putLe32(out, directory);
    putLe16(out, entries);
    for (const Entry& e : list) {
        putLe16(out, e.tag);
        putLe16(out, e.type);
        putLe32(out, e.count);
        putLe32(out, e.value);
    }
    putLe32(out, 0);
    putLe16(out, 8);
    putLe16(out, 8);
    putLe16(out, 8);
    return out + jpeg;
}

// A BMP of side by side pixels, 8 bits run-length encoded, whose runs end
// at once: a few bytes that a reader fills out to the whole picture.
inline QByteArray rleBmp(int side) {
    using namespace hostile_detail;
    QByteArray info;
    putLe32(info, 40);
    putLe32(info, quint32(side));
    putLe32(info, quint32(side));
    putLe16(info, 1);
    putLe16(info, 8);
    putLe32(info, 1);  // RLE8
    putLe32(info, 2);
    putLe32(info, 2835);
    putLe32(info, 2835);
    putLe32(info, 256);
    putLe32(info, 0);
    QByteArray palette;
    for (int i = 0; i < 256; ++i)
        putLe32(palette, quint32(i) * 0x010101u);
    const QByteArray pixels("\x00\x01", 2);
    QByteArray out("BM");
    putLe32(out, quint32(14 + info.size() + palette.size() + pixels.size()));
    putLe32(out, 0);
    putLe32(out, quint32(14 + info.size() + palette.size()));
    return out + info + palette + pixels;
}

// A GIF of `frames` frames, each covering the whole canvas of side by side
// pixels with an empty picture: a few bytes a frame.
inline QByteArray manyFrameGif(int frames, int side) {
    using namespace hostile_detail;
    QByteArray out("GIF89a");
    putLe16(out, quint32(side));
    putLe16(out, quint32(side));
    out.append('\0').append('\0').append('\0');
    for (int i = 0; i < frames; ++i) {
        out += QByteArray("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);  // 100 ms, no transparency
        out.append(',');
        putLe16(out, 0);
        putLe16(out, 0);
        putLe16(out, quint32(side));
        putLe16(out, quint32(side));
        out.append(char(0x80));                           // a local table of two colours
        out += QByteArray("\x00\x00\x00\xFF\xFF\xFF", 6);
        out += QByteArray("\x02\x01\x2C\x00", 4);         // code size 2: clear, end
    }
    out.append(';');
    return out;
}

// A GIF whose canvas is width by height, holding one pixel.
inline QByteArray gifClaiming(int width, int height) {
    using namespace hostile_detail;
    QByteArray out("GIF89a");
    putLe16(out, quint32(width));
    putLe16(out, quint32(height));
    out += QByteArray("\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF", 9);
    out += QByteArray(",\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);
    out += QByteArray("\x02\x02\x44\x01\x00;", 6);
    return out;
}

// The image data chunk ("VP8 " or "VP8L", header and all) of a small WebP
// Qt writes, and its side.
inline QByteArray smallWebpBitstream(int side = 16) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(qRgba(200, 80, 40, 255));
    QByteArray webp;
    QBuffer buffer(&webp);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "webp");
    writer.setQuality(100);
    if (!writer.write(image) || webp.size() < 20)
        return {};
    return webp.mid(12);  // after RIFF, its size and WEBP: the one chunk
}

// A lossless bitstream chunk ("VP8L") that claims width by height: its
// data runs out long before.
inline QByteArray webpBitstreamClaiming(int width, int height) {
    QByteArray bitstream = smallWebpBitstream(16);
    if (!bitstream.startsWith("VP8L"))
        return {};
    quint32 bits = qFromLittleEndian<quint32>(bitstream.constData() + 9);
    bits = (bits & ~0x0FFFFFFFu) | quint32(width - 1) | quint32(height - 1) << 14;
    qToLittleEndian<quint32>(bits, bitstream.data() + 9);
    return bitstream;
}

// An animated WebP of `frames` frames on a canvas of side by side pixels,
// each claiming the whole canvas.
inline QByteArray manyFrameWebp(int frames, int side) {
    using namespace hostile_detail;
    const QByteArray bitstream = webpBitstreamClaiming(side, side);
    if (bitstream.isEmpty())
        return {};
    QByteArray canvas;
    canvas.append(char(0x02)).append('\0').append('\0').append('\0');  // animation
    putLe24(canvas, quint32(side - 1));
    putLe24(canvas, quint32(side - 1));
    QByteArray anim;
    putLe32(anim, 0xFFFFFFFF);
    putLe16(anim, 0);
    QByteArray body = riffChunk("VP8X", canvas) + riffChunk("ANIM", anim);
    for (int i = 0; i < frames; ++i) {
        QByteArray frame;
        putLe24(frame, 0);
        putLe24(frame, 0);
        putLe24(frame, quint32(side - 1));
        putLe24(frame, quint32(side - 1));
        putLe24(frame, 100);
        frame.append('\0');
        body += riffChunk("ANMF", frame + bitstream);
    }
    QByteArray out("RIFF");
    putLe32(out, quint32(body.size() + 4));
    return out + "WEBP" + body;
}

// An animated WebP of `frames` frames of 16 by 16 pixels, each a real
// picture, on a canvas of side by side pixels: a couple of kilobytes whose
// reader keeps the whole canvas.
inline QByteArray smallFramesOnALargeCanvasWebp(int frames, int side) {
    using namespace hostile_detail;
    const QByteArray bitstream = smallWebpBitstream(16);
    if (bitstream.isEmpty())
        return {};
    QByteArray canvas;
    canvas.append(char(0x02)).append('\0').append('\0').append('\0');  // animation
    putLe24(canvas, quint32(side - 1));
    putLe24(canvas, quint32(side - 1));
    QByteArray anim;
    putLe32(anim, 0xFFFFFFFF);
    putLe16(anim, 0);
    QByteArray body = riffChunk("VP8X", canvas) + riffChunk("ANIM", anim);
    for (int i = 0; i < frames; ++i) {
        QByteArray frame;
        putLe24(frame, quint32(i * 8 % (side / 2)));  // offsets in halves
        putLe24(frame, quint32(i * 8 % (side / 2)));
        putLe24(frame, 15);
        putLe24(frame, 15);
        putLe24(frame, 100);
        frame.append('\0');
        body += riffChunk("ANMF", frame + bitstream);
    }
    QByteArray out("RIFF");
    putLe32(out, quint32(body.size() + 4));
    return out + "WEBP" + body;
}

// A still WebP whose lossless bitstream claims width by height.
inline QByteArray webpClaiming(int width, int height) {
    using namespace hostile_detail;
    const QByteArray bitstream = webpBitstreamClaiming(width, height);
    if (bitstream.isEmpty())
        return {};
    QByteArray out("RIFF");
    putLe32(out, quint32(bitstream.size() + 4));
    return out + "WEBP" + bitstream;
}

// An SVG whose picture is side by side points, one rectangle over all of it.
inline QByteArray svgClaiming(int side) {
    const QByteArray n = QByteArray::number(side);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + n + "\" height=\"" + n + "\"><rect width=\"" + n +
           "\" height=\"" + n + "\" fill=\"#c04020\"/></svg>";
}

// An MNG whose canvas is side by side pixels, holding one picture of one
// pixel.
inline QByteArray mngClaiming(int side) {
    using namespace hostile_detail;
    QByteArray header;
    for (const quint32 v : {quint32(side), quint32(side), 1u, 0u, 1u, 0u, 1u})
        putBe32(header, v);
    QByteArray picture;
    putBe32(picture, 1);
    putBe32(picture, 1);
    picture.append(char(8)).append(char(6)).append('\0').append('\0').append('\0');
    const QByteArray row(5, '\0');
    QByteArray packed(64, '\0');
    uLongf packedSize = uLongf(packed.size());
    compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(row.constData()),
             uLong(row.size()));
    packed.truncate(qsizetype(packedSize));
    return QByteArray("\x8aMNG\r\n\x1a\n", 8) + pngChunk("MHDR", header) + pngChunk("IHDR", picture) +
           pngChunk("IDAT", packed) + pngChunk("IEND", {}) + pngChunk("MEND", {});
}

// An MNG of one frame drawn from `layers` layers of side by side pixels,
// each the same picture, inside a loop of `loops` rounds (none when 0): a
// few kilobytes that keep a decoder drawing for as long as it is let.
inline QByteArray mngLayers(int side, int layers, quint32 loops) {
    using namespace hostile_detail;
    QByteArray header;
    for (const quint32 v : {quint32(side), quint32(side), 1000u, 0u, 0u, 0u, 0u})
        putBe32(header, v);
    QByteArray picture;
    putBe32(picture, quint32(side));
    putBe32(picture, quint32(side));
    picture.append(char(8)).append(char(6)).append('\0').append('\0').append('\0');
    QByteArray rows;
    for (int y = 0; y < side; ++y)
        rows += '\0' + QByteArray(side * 4, char(y & 0xFF));
    QByteArray packed(qsizetype(compressBound(uLong(rows.size()))), '\0');
    uLongf packedSize = uLongf(packed.size());
    compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, reinterpret_cast<const Bytef*>(rows.constData()),
              uLong(rows.size()), 9);
    packed.truncate(qsizetype(packedSize));
    const QByteArray layer = pngChunk("IHDR", picture) + pngChunk("IDAT", packed) + pngChunk("IEND", {});
    QByteArray body = pngChunk("FRAM", QByteArray(1, '\x04'));  // every layer one frame
    QByteArray loop(1, '\0');
    putBe32(loop, loops);
    if (loops > 0)
        body += pngChunk("LOOP", loop);
    for (int i = 0; i < layers; ++i)
        body += layer;
    if (loops > 0)
        body += pngChunk("ENDL", QByteArray(1, '\0'));
    return QByteArray("\x8aMNG\r\n\x1a\n", 8) + pngChunk("MHDR", header) + body + pngChunk("MEND", {});
}

// A small JPEG carrying about `megabytes` of marker segments of the given
// kind before its frame (0xFE comments, 0xE1 Exif or XMP blocks): segments
// decoders keep in memory as they read past them.
inline QByteArray jpegWithSegments(int megabytes, char marker = '\xFE') {
    QByteArray segment("\xFF", 1);
    segment.append(marker).append('\xFF').append('\xFF');
    segment += QByteArray(65533, 'x');
    const int count = int((qint64(megabytes) << 20) / segment.size()) + 1;
    QByteArray segments;
    segments.reserve(qsizetype(count) * segment.size());
    for (int i = 0; i < count; ++i)
        segments += segment;
    QByteArray jpeg = smallJpeg(16, false);
    jpeg.insert(2, segments);
    return jpeg;
}

// A photo as a camera or an editor saves it: width by height, progressive,
// its chroma halved both ways (4:2:0) or kept whole (4:4:4). Smooth light
// with a little grain, so it weighs what a real one of its size does.
inline QByteArray progressivePhoto(int width, int height, bool fullChroma = false, int quality = 90) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    if (fullChroma)
        info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(std::size_t(width) * 3);
    std::uint32_t seed = 0x9E3779B9u;
    while (info.next_scanline < info.image_height) {
        const int y = int(info.next_scanline);
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 29);
            row[std::size_t(x) * 3] = JSAMPLE(std::int64_t(x) * 247 / width + grain);
            row[std::size_t(x) * 3 + 1] = JSAMPLE(std::int64_t(y) * 247 / height + grain);
            row[std::size_t(x) * 3 + 2] = JSAMPLE(std::int64_t(x + y) * 127 / (width + height) + 64 + grain);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    QByteArray out(reinterpret_cast<const char*>(buffer), qsizetype(size));
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

// A drawing of `count` one-line paths, and one of `uses` uses of a group of
// a thousand squares: Qt keeps a node for every element, and draws the
// group once for each use.
inline QByteArray svgOfPaths(int count) {
    QByteArray out(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100">)");
    for (int i = 0; i < count; ++i)
        out += R"(<path d="M0 0L1 1"/>)";
    return out + "</svg>";
}

inline QByteArray svgOfUses(int uses) {
    QByteArray out(R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" )"
                   R"(width="100" height="100"><defs><g id="g">)");
    for (int i = 0; i < 1000; ++i)
        out += R"(<rect x="1" y="1" width="50" height="50" fill="red"/>)";
    out += "</g></defs>";
    for (int i = 0; i < uses; ++i)
        out += R"(<use xlink:href="#g"/>)";
    return out + "</svg>";
}

// A gzip stream of `head`, `megabytes` of blanks, then `tail`.
inline QByteArray gzipped(const QByteArray& head, int megabytes = 0, const QByteArray& tail = {}) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    QByteArray out;
    const QByteArray blank(1 << 20, ' ');
    auto feed = [&](const QByteArray& text, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.constData()));
        stream.avail_in = uInt(text.size());
        do {
            char chunk[1 << 16];
            stream.next_out = reinterpret_cast<Bytef*>(chunk);
            stream.avail_out = sizeof chunk;
            deflate(&stream, flush);
            out.append(chunk, qsizetype(sizeof chunk - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    feed(head, Z_NO_FLUSH);
    for (int i = 0; i < megabytes; ++i)
        feed(blank, Z_NO_FLUSH);
    feed(tail, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// A compressed drawing whose text is `megabytes` of a comment.
inline QByteArray svgzOfComment(int megabytes) {
    return gzipped(R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100"><!--)", megabytes, "--></svg>");
}

// A drawing of one polygon of `points` points (four bytes each), and one
// of one text of `glyphs` letters: what they cost is inside one element.
inline QByteArray svgOfPolygon(int points) {
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="1000"><polygon points=")" +
           QByteArray("9,0 ").repeated(points) + R"("/></svg>)";
}

inline QByteArray svgOfText(int glyphs) {
    return R"(<svg xmlns="http://www.w3.org/2000/svg" width="1000" height="1000"><text x="0" y="50">)" +
           QByteArray(glyphs, 'W') + "</text></svg>";
}

// A baseline JPEG of width by height, of smooth light, as an editor saves it.
inline QByteArray baselinePhoto(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x + y) & 255));
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return out;
}

// Pictures in formats whose sizes only Qt's own readers know, each with a
// header naming width by height and a few bytes of pixels.
inline QByteArray tgaClaiming(int width, int height) {
    using namespace hostile_detail;
    QByteArray out(12, '\0');
    out[2] = 2;  // uncompressed, true colour
    putLe16(out, quint32(width));
    putLe16(out, quint32(height));
    out.append(char(24)).append(char(0x20));
    return out + QByteArray(64, '\x40');
}

inline QByteArray wbmpClaiming(int side) {
    // Its sizes as numbers of seven bits each, the first ones flagged.
    QByteArray number;
    for (int shift = 14; shift > 0; shift -= 7)
        number.append(char(0x80 | ((side >> shift) & 0x7F)));
    number.append(char(side & 0x7F));
    return QByteArray(2, '\0') + number + number + QByteArray(64, '\0');
}

inline QByteArray netpbmClaiming(const char* magic, int side, int maxValue) {
    QByteArray out = QByteArray(magic) + '\n' + QByteArray::number(side) + ' ' + QByteArray::number(side) + '\n';
    if (maxValue > 0)
        out += QByteArray::number(maxValue) + '\n';
    return out + QByteArray(64, '\x40');
}

inline QByteArray xbmClaiming(int side) {
    const QByteArray n = QByteArray::number(side);
    return "#define bild_width " + n + "\n#define bild_height " + n + "\nstatic char bild_bits[] = {\n0x00, 0x00 };\n";
}

// A picture file as the paths that decode see it: its name (its
// extension is what some of them go by) and its bytes; a sparse file as
// long as `sparseTo` when it is set, its bytes at its head.
struct PictureFile {
    QString name;
    QByteArray data;
    qint64 sparseTo = 0;
};

// The hostile set: files of a few bytes to a few megabytes whose headers
// ask a decoder for far more, in every format the app reads, and two that
// push the scans of a JPEG to their bounds. In sections, each made only
// when it is asked for, so that a test of one section makes only its own.
enum class HostileSection {
    lyingJpegs,   // JPEGs whose frames, comments or end lie, one named as a film
    jpegScans,    // scans just under their limit, and too many passes
    containers,   // a PNG bomb in the containers that carry one, TIFF strips, RLE
    animations,   // many frames, and canvases far past what they hold
    drawings,     // drawings that tell a small size and hold a large one
    qtFormats,    // formats whose sizes only Qt's own readers know
};
inline constexpr HostileSection kHostileSections[] = {
    HostileSection::lyingJpegs, HostileSection::jpegScans,  HostileSection::containers,
    HostileSection::animations, HostileSection::drawings, HostileSection::qtFormats};

// The JPEGs of many scans, the heavier over `photo24`, a 6000 by 4000
// progressive photo at quality 75 (made once by a caller that has it).
inline std::vector<PictureFile> jpegsOfManyScans(const QByteArray& photo24) {
    return {
        // Scans just under their limit, each a pass over a photo's
        // coefficients.
        {QStringLiteral("290 scans.jpg"), withRepeatedFirstScan(progressivePhoto(2400, 1600), 280)},
        // Fewer scans than the limit over a 24 megapixel photo, but more
        // passes over its coefficients than a decode may make.
        {QStringLiteral("260 scans 24 MP.jpg"), withRepeatedFirstScan(photo24, 250)},
    };
}

inline std::vector<PictureFile> hostilePictures(HostileSection section) {
    switch (section) {
    case HostileSection::lyingJpegs: {
        const QByteArray lying = withFrameSize(smallJpeg(16, true), 14000, 14000);
        return {
            {QStringLiteral("lügt 14000.jpg"), lying},
            {QStringLiteral("film.mov"), lying},  // the same, named as a film
            {QStringLiteral("grundlinie 65000.jpg"), withFrameSize(smallJpeg(16, false), 65000, 65000)},
            // 80 MB of comments, which Qt's JPEG reader keeps and turns into
            // text even when it is asked only for the size.
            {QStringLiteral("kommentare.jpg"), jpegWithSegments(80)},
            // An end never reached: a 640 by 480 JPEG cut before its end
            // marker with 8 GB of zeros after it.
            {QStringLiteral("ohne ende.jpg"), baselinePhoto(640, 480).chopped(2), 8LL << 30},
        };
    }
    case HostileSection::jpegScans: return jpegsOfManyScans(progressivePhoto(6000, 4000, false, 75));
    case HostileSection::containers: {
        const QByteArray progressive = smallJpeg(16, true);
        const QByteArray bomb = pngBomb(8000);
        return {
            {QStringLiteral("bombe 8000.png"), bomb},
            {QStringLiteral("symbol.ico"), icoOf(bomb, 16)},
            {QStringLiteral("symbol.icns"), icnsOf(bomb, 4)},
            {QStringLiteral("streifen.tiff"), tiffWrappingJpeg(withFrameSize(progressive, 7000, 7000), 7000, 7000)},
            // A small TIFF whose strip claims 7000 by 7000.
            {QStringLiteral("streifen lügt.tif"), tiffWrappingJpeg(withFrameSize(progressive, 7000, 7000), 64, 64)},
            {QStringLiteral("lauflänge 8000.bmp"), rleBmp(8000)},
        };
    }
    case HostileSection::animations:
        return {
            {QStringLiteral("100 bilder.gif"), manyFrameGif(100, 2000)},
            {QStringLiteral("40 bilder.webp"), manyFrameWebp(40, 5000)},
            {QStringLiteral("riesig 16384.webp"), webpClaiming(16384, 16384)},
            {QStringLiteral("riesig 65535.gif"), gifClaiming(65535, 65535)},
        };
    case HostileSection::drawings:
        return {
            // Within Qt's allocation limit, which readers copy.
            {QStringLiteral("riesig 6900.svg"), svgClaiming(6900)},
            // Drawings that tell a small size: 2 MB of 100,000 paths, 500 KB
            // of 20,000 uses of a group, and 100 KB of a 100 MB text.
            {QStringLiteral("100000 pfade.svg"), svgOfPaths(100000)},
            {QStringLiteral("20000 verweise.svg"), svgOfUses(20000)},
            {QStringLiteral("gepackt 100 MB.svgz"), svgzOfComment(100)},
            // Cost inside one element: a polygon of 8 million points (32 MB)
            // and a text of 8 million letters.
            {QStringLiteral("8 millionen punkte.svg"), svgOfPolygon(8000000)},
            {QStringLiteral("8 millionen zeichen.svg"), svgOfText(8000000)},
        };
    case HostileSection::qtFormats:
        return {
            // A picture just within Qt's allocation limit, which readers copy.
            {QStringLiteral("leinwand 6900.mng"), mngClaiming(6900)},
            // Named as a PNG: a frame of a million rounds of one layer, and one
            // of 300 layers of 1500 by 1500.
            {QStringLiteral("schleife.png"), mngLayers(1500, 1, 1000000)},
            {QStringLiteral("300 ebenen.png"), mngLayers(1500, 300, 0)},
            // Pictures far past the budget in Qt's own formats.
            {QStringLiteral("riesig 65535.tga"), tgaClaiming(65535, 65535)},
            {QStringLiteral("riesig 60000.wbmp"), wbmpClaiming(60000)},
            {QStringLiteral("riesig 60000.pgm"), netpbmClaiming("P5", 60000, 255)},
            {QStringLiteral("riesig 60000.pbm"), netpbmClaiming("P4", 60000, 0)},
            {QStringLiteral("riesig 60000.xbm"), xbmClaiming(60000)},
            {QStringLiteral("16 bit 4800.ppm"), netpbmClaiming("P6", 4800, 65535)},
        };
    }
    return {};
}

// The whole hostile set.
inline std::vector<PictureFile> hostilePictures() {
    std::vector<PictureFile> all;
    for (const HostileSection section : kHostileSections)
        for (PictureFile& file : hostilePictures(section))
            all.push_back(std::move(file));
    return all;
}

// Real photos as cameras and editors save them, progressive: 24 megapixels
// with chroma halved and whole, and 50 megapixels. Each is made only when
// it is asked for.
enum class RealPhoto { camera24, camera24WholeChroma, camera50 };

inline PictureFile realPhoto(RealPhoto photo) {
    switch (photo) {
    case RealPhoto::camera24: return {QStringLiteral("kamera 24 MP.jpg"), progressivePhoto(6000, 4000)};
    case RealPhoto::camera24WholeChroma:
        return {QStringLiteral("kamera 24 MP 444.jpg"), progressivePhoto(6000, 4000, true)};
    case RealPhoto::camera50: return {QStringLiteral("kamera 50 MP.jpg"), progressivePhoto(8688, 5792)};
    }
    return {};
}

inline std::vector<PictureFile> realPhotos() {
    return {realPhoto(RealPhoto::camera24), realPhoto(RealPhoto::camera24WholeChroma),
            realPhoto(RealPhoto::camera50)};
}

}  // namespace tw::test
