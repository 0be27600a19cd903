#pragma once

// What a picture file asks of a decoder, read from its headers alone before
// any decoder sees it, and what one read of it through Qt's readers costs.
// Header-only and free of Qt, like platform/JpegBounds.h: the image decoder
// module of the scan checks with the very same code.
//
// Headers lie, and the decoders believe them: Qt's readers allocate the
// picture a header names (up to Qt's allocation limit, which a nested read,
// such as a PNG inside an icon file, does not share), and some keep more
// than the picture besides it: libjpeg the coefficients of a progressive
// JPEG (inside a TIFF too, where libtiff hands a strip to libjpeg), libtiff
// a whole strip, an animation its canvas, every frame its own copy. So the
// facts name, for each picture a file holds, its size, the bytes a pixel
// takes in the picture Qt makes, and what its decoder holds beside it; and
// a file whose headers ask for more than the bounds is refused here.

#include "platform/JpegBounds.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace platform {

// What one decode may hold at once, all told: the file's bytes, what the
// decoder keeps beside the picture, the picture, the copies made of it and
// the smaller picture asked for. Below 256 MB with room for the rest of
// the process's growth while it decodes.
inline constexpr std::int64_t kDecodeBudgetBytes = 192LL * 1024 * 1024;
// No file holds more pictures than this that are looked at one by one (the
// pages of a TIFF, the entries of an icon file); an animation's frames are
// counted, never listed.
inline constexpr std::size_t kMaxImageParts = 1024;

// MNG (and JNG) is told apart only so that it is never decoded: its decoder
// draws every layer of a frame and runs the loops inside it, so a few
// kilobytes hold it for ever or make it keep gigabytes, and nothing in its
// headers bounds that.
enum class ImageFormat : std::uint8_t { unknown, jpeg, png, gif, webp, bmp, ico, icns, tiff, mng };

// One picture of a file: a page of a TIFF, an entry of an icon file, or the
// canvas every frame of an animation is drawn on.
struct ImagePart {
    std::int64_t width = 0, height = 0;
    // Bytes a pixel takes in the picture Qt's reader makes of it: 1 for
    // grey or indexed pictures, 4 for 32-bit ones, 8 or 16 for deep ones.
    int bytesPerPixel = 4;
    // What the decoder holds beside the picture while it makes it.
    std::int64_t decoderBytes = 0;
    // Where an icon file's entry lies, and whether it is a PNG of its own.
    std::size_t offset = 0, length = 0;
    bool png = false;
    // A deep picture (16 bits a sample) that is read a row at a time at 8
    // bits (platform/DeepRows.h) rather than by Qt's reader, which would
    // make a 64-bit picture of it whole: a PNG that is not interlaced, a
    // TIFF of strips with its samples side by side. Such a read holds its
    // rows and the 32-bit picture it makes, at whatever size is asked.
    bool rows = false;
};

struct ImageFacts {
    ImageFormat format = ImageFormat::unknown;
    ImageRefusal refusal = ImageRefusal::none;
    // The pictures one at a time: pages, entries, or one canvas.
    std::vector<ImagePart> parts;
    // Frames of an animation (GIF, WebP): each is the canvas, parts[0].
    std::int64_t frames = 1;
    JpegFacts jpeg;  // for a JPEG
};

namespace image_bounds {

// a times b for sizes read from a file, held at 2^60 so that a few of them
// still add up without overflow.
inline std::int64_t times(std::int64_t a, std::int64_t b) {
    constexpr std::int64_t kMost = std::int64_t(1) << 60;
    if (a <= 0 || b <= 0)
        return 0;
    return a > kMost / b ? kMost : std::min(a * b, kMost);
}

struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    bool has(std::uint64_t at, std::uint64_t count) const { return at <= size && count <= size - at; }
    std::uint32_t le16(std::size_t at) const { return std::uint32_t(data[at]) | std::uint32_t(data[at + 1]) << 8; }
    std::uint32_t le24(std::size_t at) const { return le16(at) | std::uint32_t(data[at + 2]) << 16; }
    std::uint32_t le32(std::size_t at) const { return le16(at) | le16(at + 2) << 16; }
    std::uint32_t be16(std::size_t at) const { return std::uint32_t(data[at]) << 8 | data[at + 1]; }
    std::uint32_t be32(std::size_t at) const { return be16(at) << 16 | be16(at + 2); }
    bool startsWith(std::size_t at, const char* text, std::size_t length) const {
        return has(at, length) && std::memcmp(data + at, text, length) == 0;
    }
};

inline bool isPng(const Bytes& b, std::size_t at) { return b.startsWith(at, "\x89PNG\r\n\x1a\n", 8); }

// What a read a row at a time holds beside the picture it makes: the
// library's rows, ours at 8 bits, and the sums of a row scaled down.
inline std::int64_t rowsDecoderBytes(std::int64_t width) { return times(width, 48) + (std::int64_t(1) << 20); }

// The picture Qt's PNG reader makes of the PNG at `at`, from its header.
inline bool pngPart(const Bytes& b, std::size_t at, ImagePart& part) {
    if (!isPng(b, at) || !b.has(at, 26) || !b.startsWith(at + 12, "IHDR", 4))
        return false;
    part.width = b.be32(at + 16);
    part.height = b.be32(at + 20);
    const int depth = b.data[at + 24], colour = b.data[at + 25];
    if (depth == 16)
        part.bytesPerPixel = colour == 0 ? 2 : 8;
    else if (colour == 3 || colour == 0)
        part.bytesPerPixel = 1;
    else
        part.bytesPerPixel = 4;
    return true;
}

inline void gifFacts(const Bytes& b, ImageFacts& facts) {
    ImagePart canvas;
    canvas.width = b.le16(6);
    canvas.height = b.le16(8);
    std::size_t at = 13;
    if (b.data[10] & 0x80)
        at += std::size_t(3) << ((b.data[10] & 7) + 1);
    auto skipBlocks = [&] {
        while (at < b.size) {
            const std::size_t length = b.data[at++];
            if (length == 0)
                return;
            at += length;
        }
    };
    std::int64_t frames = 0;
    while (at < b.size) {
        const std::uint8_t kind = b.data[at];
        if (kind == 0x2C) {
            if (!b.has(at, 10))
                break;
            // A frame reaching past the screen widens the canvas.
            canvas.width = std::max<std::int64_t>(canvas.width, std::int64_t(b.le16(at + 1)) + b.le16(at + 5));
            canvas.height = std::max<std::int64_t>(canvas.height, std::int64_t(b.le16(at + 3)) + b.le16(at + 7));
            const std::uint8_t flags = b.data[at + 9];
            at += 10;
            if (flags & 0x80)
                at += std::size_t(3) << ((flags & 7) + 1);
            ++at;  // the LZW code size
            skipBlocks();
            ++frames;
        } else if (kind == 0x21) {
            at += 2;
            skipBlocks();
        } else {
            break;  // the trailer, or where Qt's reader stops too
        }
    }
    // Qt draws each frame on the canvas and keeps a copy of what it covered
    // for the frame's disposal.
    canvas.decoderBytes = canvas.width * canvas.height * 4;
    facts.parts.push_back(canvas);
    facts.frames = std::max<std::int64_t>(frames, 1);
}

inline void webpFacts(const Bytes& b, ImageFacts& facts) {
    ImagePart picture;
    bool canvasGiven = false;
    std::int64_t frames = 0, largestFrame = 0;
    std::size_t at = 12;
    while (b.has(at, 8)) {
        const std::uint64_t length = b.le32(at + 4);
        const std::size_t body = at + 8;
        if (b.startsWith(at, "VP8X", 4) && b.has(body, 10)) {
            picture.width = std::int64_t(b.le24(body + 4)) + 1;
            picture.height = std::int64_t(b.le24(body + 7)) + 1;
            canvasGiven = true;
        } else if (b.startsWith(at, "ANMF", 4) && b.has(body, 16)) {
            ++frames;
            largestFrame =
                std::max<std::int64_t>(largestFrame, (std::int64_t(b.le24(body + 6)) + 1) * (std::int64_t(b.le24(body + 9)) + 1));
        } else if (!canvasGiven && b.startsWith(at, "VP8 ", 4) && b.has(body, 10)) {
            picture.width = b.le16(body + 6) & 0x3FFF;
            picture.height = b.le16(body + 8) & 0x3FFF;
        } else if (!canvasGiven && b.startsWith(at, "VP8L", 4) && b.has(body, 5) && b.data[body] == 0x2F) {
            const std::uint32_t bits = b.le32(body + 1);
            picture.width = std::int64_t(bits & 0x3FFF) + 1;
            picture.height = std::int64_t((bits >> 14) & 0x3FFF) + 1;
        }
        at = body + length + (length & 1);
    }
    // Qt's reader holds the file's bytes and decodes a frame into a picture
    // of its own before it draws it on the canvas; a lossless frame is
    // decoded whole into a buffer of libwebp's first. The canvas, 32 bits a
    // pixel, it keeps from the moment it reads the headers, however small
    // the frames: the picture it returns is that canvas, which whoever
    // converts it copies. A still picture is decoded straight into the one
    // Qt returns.
    const std::int64_t frame = frames > 0 ? largestFrame : picture.width * picture.height;
    picture.decoderBytes = (frames > 0 ? frame * 8 + times(picture.width, picture.height) * 4 : frame * 4) +
                           std::int64_t(b.size);
    facts.parts.push_back(picture);
    facts.frames = std::max<std::int64_t>(frames, 1);
}

// The first frame of an animated WebP as a still WebP of its own (its
// image data, and its alpha where it has one): all a thumbnail shows, read
// without the canvas Qt's reader keeps for an animation. Empty when it has
// no frame.
inline std::vector<std::uint8_t> webpFirstFrame(const Bytes& b) {
    std::size_t at = 12;
    while (b.has(at, 8)) {
        const std::uint64_t length = b.le32(at + 4);
        const std::size_t body = at + 8;
        if (b.startsWith(at, "ANMF", 4) && b.has(body, 16) && length >= 16 && b.has(body, length)) {
            const std::int64_t width = std::int64_t(b.le24(body + 6)) + 1, height = std::int64_t(b.le24(body + 9)) + 1;
            std::vector<std::uint8_t> chunks, alpha;
            for (std::size_t in = body + 16; b.has(in, 8) && in < body + length;) {
                const std::uint64_t size = b.le32(in + 4);
                const std::size_t whole = std::size_t(std::min<std::uint64_t>(8 + size + (size & 1), body + length - in));
                if (b.startsWith(in, "ALPH", 4))
                    alpha.assign(b.data + in, b.data + in + whole);
                else if (b.startsWith(in, "VP8 ", 4) || b.startsWith(in, "VP8L", 4))
                    chunks.assign(b.data + in, b.data + in + whole);
                in += whole;
            }
            if (chunks.empty())
                return {};
            auto le = [](std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
                for (int i = 0; i < bytes; ++i)
                    out.push_back(std::uint8_t(v >> (8 * i)));
            };
            std::vector<std::uint8_t> still = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
            if (!alpha.empty() && b.startsWith(0, "RIFF", 4) && chunks[3] == ' ') {
                still.insert(still.end(), {'V', 'P', '8', 'X', 10, 0, 0, 0, 0x10, 0, 0, 0});
                le(still, std::uint32_t(width - 1), 3);
                le(still, std::uint32_t(height - 1), 3);
                still.insert(still.end(), alpha.begin(), alpha.end());
            }
            still.insert(still.end(), chunks.begin(), chunks.end());
            const std::uint32_t riff = std::uint32_t(still.size() - 8);
            for (int i = 0; i < 4; ++i)
                still[4 + std::size_t(i)] = std::uint8_t(riff >> (8 * i));
            return still;
        }
        at = body + length + (length & 1);
    }
    return {};
}

inline void bmpFacts(const Bytes& b, ImageFacts& facts) {
    ImagePart picture;
    const std::uint32_t header = b.le32(14);
    int bits = 0;
    if (header == 12 && b.has(0, 26)) {
        picture.width = b.le16(18);
        picture.height = b.le16(20);
        bits = int(b.le16(24));
    } else if (header >= 40 && b.has(0, 30)) {
        picture.width = std::abs(std::int64_t(std::int32_t(b.le32(18))));
        picture.height = std::abs(std::int64_t(std::int32_t(b.le32(22))));
        bits = int(b.le16(28));
    } else {
        return;
    }
    picture.bytesPerPixel = bits <= 8 ? 1 : 4;
    facts.parts.push_back(picture);
}

inline void icoFacts(const Bytes& b, ImageFacts& facts) {
    const std::size_t count = b.le16(4);
    for (std::size_t i = 0; i < count && b.has(6 + i * 16, 16); ++i) {
        const std::size_t entry = 6 + i * 16;
        ImagePart part;
        part.length = b.le32(entry + 8);
        part.offset = b.le32(entry + 12);
        part.width = b.data[entry] ? b.data[entry] : 256;
        part.height = b.data[entry + 1] ? b.data[entry + 1] : 256;
        ImagePart inner;
        if (pngPart(b, part.offset, inner)) {
            inner.offset = part.offset;
            inner.length = part.length;
            inner.png = true;
            part = inner;
        } else if (b.has(part.offset, 16) && b.le32(part.offset) >= 40) {
            // A device-independent bitmap, twice as high as its picture
            // (the mask follows the colours).
            part.width = std::max<std::int64_t>(part.width, std::abs(std::int64_t(std::int32_t(b.le32(part.offset + 4)))));
            part.height =
                std::max<std::int64_t>(part.height, std::abs(std::int64_t(std::int32_t(b.le32(part.offset + 8)))) / 2);
        }
        facts.parts.push_back(part);
    }
}

// The side of the pictures an element of an icon family holds when it is
// not a PNG: raw pixels of a size its type fixes, or JPEG 2000 that no
// reader here decodes. The largest such type holds 1024 by 1024.
inline constexpr std::int64_t kIcnsLargestSide = 1024;

inline void icnsFacts(const Bytes& b, ImageFacts& facts) {
    const std::size_t total = std::min<std::size_t>(b.size, b.be32(4));
    std::size_t at = 8;
    while (at + 8 <= total) {
        const std::size_t length = b.be32(at + 4);
        if (length < 8 || length > total - at)
            break;
        const bool table = b.startsWith(at, "TOC ", 4) || b.startsWith(at, "icnV", 4) || b.startsWith(at, "name", 4)
                           || b.startsWith(at, "info", 4);
        if (!table) {
            ImagePart part;
            part.offset = at + 8;
            part.length = length - 8;
            if (!pngPart(Bytes{b.data, at + length}, at + 8, part)) {
                part.width = part.height = kIcnsLargestSide;
                part.bytesPerPixel = 4;
            } else {
                part.png = true;
            }
            facts.parts.push_back(part);
        }
        at += length;
    }
}

// A TIFF's directories, each a page. Classic and big TIFF, either byte
// order. What a page asks besides its picture: the strip (or tile) libtiff
// decodes whole, and for JPEG compression the coefficients of each strip's
// JPEG, which is checked like any other JPEG.
struct TiffReader {
    Bytes b;
    bool little = true, big = false;
    std::uint64_t u16(std::uint64_t at) const { return little ? b.le16(at) : b.be16(at); }
    std::uint64_t u32(std::uint64_t at) const { return little ? b.le32(at) : b.be32(at); }
    std::uint64_t u64(std::uint64_t at) const {
        return little ? u32(at) | u32(at + 4) << 32 : u32(at) << 32 | u32(at + 4);
    }
    std::uint64_t offsetAt(std::uint64_t at) const { return big ? u64(at) : u32(at); }

    struct Entry {
        std::uint64_t count = 0, values = 0;  // where the values lie
        int size = 0;                         // of one value
        bool present = false;
    };
    static int typeSize(std::uint64_t type) {
        switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: case 13: return 4;
        case 5: case 10: case 12: case 16: case 17: case 18: return 8;
        default: return 0;
        }
    }
    std::uint64_t value(const Entry& e, std::uint64_t i) const {
        const std::uint64_t at = e.values + i * std::uint64_t(e.size);
        if (!e.present || i >= e.count || !b.has(at, std::uint64_t(e.size)))
            return 0;
        switch (e.size) {
        case 1: return b.data[at];
        case 2: return u16(at);
        case 4: return u32(at);
        default: return u64(at);
        }
    }
};

inline void tiffFacts(const Bytes& b, ImageFacts& facts) {
    TiffReader t{b, b.data[0] == 'I', false};
    const std::uint64_t magic = t.u16(2);
    std::uint64_t directory;
    if (magic == 42) {
        directory = t.u32(4);
    } else if (magic == 43 && b.has(0, 16) && t.u16(4) == 8) {
        t.big = true;
        directory = t.u64(8);
    } else {
        return;
    }
    const std::uint64_t countSize = t.big ? 8 : 2, entrySize = t.big ? 20 : 12, fieldSize = t.big ? 8 : 4;
    std::vector<std::uint64_t> seen;
    // Every strip's JPEG is read once; strips that point at the same bytes
    // again and again would make this quadratic, so the bytes read are
    // bounded by a few times the file.
    std::uint64_t jpegBytesRead = 0;
    while (directory != 0 && b.has(directory, countSize)) {
        if (std::find(seen.begin(), seen.end(), directory) != seen.end())
            break;  // a loop of directories, which libtiff stops at too
        if (seen.size() == kMaxImageParts) {
            facts.refusal = ImageRefusal::tooMuchMemory;
            return;
        }
        seen.push_back(directory);
        const std::uint64_t count = t.big ? t.u64(directory) : t.u16(directory);
        const std::uint64_t first = directory + countSize;
        if (count > b.size / entrySize || !b.has(first, count * entrySize + fieldSize))
            break;
        std::uint64_t width = 0, height = 0, bits = 1, samples = 1, compression = 1, rowsPerStrip = ~std::uint64_t(0);
        std::uint64_t tileWidth = 0, tileHeight = 0, sampleFormat = 1, jpegStream = 0, jpegStreamLength = 0;
        std::uint64_t photometric = 2, planar = 1;
        TiffReader::Entry strips, stripLengths;
        for (std::uint64_t i = 0; i < count; ++i) {
            const std::uint64_t at = first + i * entrySize;
            TiffReader::Entry e;
            e.size = TiffReader::typeSize(t.u16(at + 2));
            e.count = t.big ? t.u64(at + 4) : t.u32(at + 4);
            const std::uint64_t field = at + (t.big ? 12 : 8);
            e.present = e.size > 0 && e.count <= b.size;
            e.values = e.present && e.count * std::uint64_t(e.size) <= fieldSize ? field : t.offsetAt(field);
            // Values that do not lie within the file are none (libtiff
            // cannot read them either).
            if (!e.present || !b.has(e.values, e.count * std::uint64_t(e.size)))
                e.count = 0;
            const std::uint64_t v = t.value(e, 0);
            switch (t.u16(at)) {
            case 256: width = v; break;
            case 257: height = v; break;
            case 258: bits = v; break;
            case 259: compression = v; break;
            case 262: photometric = v; break;
            case 284: planar = v; break;
            case 277: samples = v; break;
            case 278: rowsPerStrip = v; break;
            case 273: case 324: strips = e; break;
            case 279: case 325: stripLengths = e; break;
            case 322: tileWidth = v; break;
            case 323: tileHeight = v; break;
            case 339: sampleFormat = v; break;
            case 513: jpegStream = v; break;
            case 514: jpegStreamLength = v; break;
            default: break;
            }
        }
        width = std::min<std::uint64_t>(width, 1u << 31);
        height = std::min<std::uint64_t>(height, 1u << 31);
        samples = std::clamp<std::uint64_t>(samples, 1, 16);
        bits = std::clamp<std::uint64_t>(bits, 1, 64);
        ImagePart page;
        page.width = std::int64_t(width);
        page.height = std::int64_t(height);
        if (bits >= 32 && sampleFormat == 3)
            page.bytesPerPixel = 16;
        else if (bits > 8)
            page.bytesPerPixel = 8;
        else
            page.bytesPerPixel = samples == 1 ? 1 : 4;
        const std::int64_t sampleBytes = std::int64_t((bits + 7) / 8 * samples);
        if (tileWidth > 0 && tileHeight > 0)
            page.decoderBytes = times(times(std::int64_t(std::min<std::uint64_t>(tileWidth, 1u << 31)),
                                            std::int64_t(std::min<std::uint64_t>(tileHeight, 1u << 31))),
                                      sampleBytes);
        else
            page.decoderBytes = times(times(std::int64_t(width), std::int64_t(std::min(rowsPerStrip, height))), sampleBytes);
        // Deep samples side by side in strips, in a compression libtiff
        // decodes a row at a time (none, LZW, Deflate, PackBits).
        page.rows = bits == 16 && sampleFormat == 1 && tileWidth == 0 && tileHeight == 0 && planar == 1 &&
                    (photometric == 1 || photometric == 2) && samples >= 1 && samples <= 4 &&
                    (compression == 1 || compression == 5 || compression == 8 || compression == 32946 ||
                     compression == 32773);
        if (page.rows)
            page.decoderBytes = rowsDecoderBytes(page.width);
        if (compression == 6 || compression == 7) {
            auto checkJpeg = [&](std::uint64_t at, std::uint64_t length) {
                if (!b.has(at, 2) || b.data[at] != 0xFF || b.data[at + 1] != 0xD8)
                    return;
                length = std::min<std::uint64_t>(length, b.size - at);
                jpegBytesRead += length;
                if (jpegBytesRead > 4 * std::uint64_t(b.size) + (1 << 20)) {
                    facts.refusal = ImageRefusal::tooMuchMemory;
                    return;
                }
                const JpegFacts jpeg = jpegFacts(b.data + at, std::size_t(length));
                if (jpeg.refusal != ImageRefusal::none && facts.refusal == ImageRefusal::none)
                    facts.refusal = jpeg.refusal;
                if (jpeg.wholeCoefficients)
                    page.decoderBytes = std::max(page.decoderBytes, jpeg.coefficientBytes);
                // A strip whose JPEG claims more than the strip is decoded at
                // the size it claims.
                const std::int64_t claimed = times(jpeg.width * jpeg.height, sampleBytes);
                page.decoderBytes = std::max(page.decoderBytes, claimed);
            };
            if (jpegStream != 0)
                checkJpeg(jpegStream, jpegStreamLength ? jpegStreamLength : b.size);
            for (std::uint64_t i = 0; i < strips.count && facts.refusal == ImageRefusal::none; ++i)
                checkJpeg(t.value(strips, i), t.value(stripLengths, i));
        }
        if (width * height > std::uint64_t(kMaxImagePixels))
            facts.refusal = ImageRefusal::tooMuchMemory;
        facts.parts.push_back(page);
        if (facts.refusal != ImageRefusal::none)
            return;
        directory = t.offsetAt(first + count * entrySize);
    }
}

}  // namespace image_bounds

inline ImageFormat imageFormat(const std::uint8_t* data, std::size_t size) {
    const image_bounds::Bytes b{data, size};
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return ImageFormat::jpeg;
    if (image_bounds::isPng(b, 0))
        return ImageFormat::png;
    if (b.startsWith(0, "GIF87a", 6) || b.startsWith(0, "GIF89a", 6))
        return size >= 13 ? ImageFormat::gif : ImageFormat::unknown;
    if (b.startsWith(0, "RIFF", 4) && b.startsWith(8, "WEBP", 4))
        return ImageFormat::webp;
    if (b.startsWith(0, "BM", 2) && size >= 18)
        return ImageFormat::bmp;
    if (size >= 6 && b.le16(0) == 0 && (b.le16(2) == 1 || b.le16(2) == 2) && b.le16(4) > 0)
        return ImageFormat::ico;
    if (b.startsWith(0, "icns", 4) && size >= 8)
        return ImageFormat::icns;
    if (b.startsWith(0, "II", 2) || b.startsWith(0, "MM", 2))
        return size >= 8 ? ImageFormat::tiff : ImageFormat::unknown;
    if (b.startsWith(0, "\x8aMNG\r\n\x1a\n", 8) || b.startsWith(0, "\x8bJNG\r\n\x1a\n", 8))
        return ImageFormat::mng;
    return ImageFormat::unknown;
}

// The name Qt's readers know the format by; empty for one not known here.
inline const char* formatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::jpeg: return "jpeg";
    case ImageFormat::png: return "png";
    case ImageFormat::gif: return "gif";
    case ImageFormat::webp: return "webp";
    case ImageFormat::bmp: return "bmp";
    case ImageFormat::ico: return "ico";
    case ImageFormat::icns: return "icns";
    case ImageFormat::tiff: return "tiff";
    case ImageFormat::mng: return "mng";
    case ImageFormat::unknown: return "";
    }
    return "";
}

// The facts of the picture file in data. Parts too large for the pixel cap,
// and JPEGs (a TIFF's too) that break their bounds, are refused here; a
// format not known here has no parts, and is left to Qt's allocation limit.
// Linear in the size of the data.
namespace image_bounds {

// The picture a format only Qt's readers know names in its header (TGA,
// WBMP, PBM, PGM, PPM, XBM), and the bytes Qt's picture of it takes; false
// where the bytes are none of these. Qt's readers refuse a picture past
// their allocation limit as they refuse a damaged one, without a reason:
// the size is read here so that it is refused with its own.
struct NamedPicture {
    std::int64_t width = 0, height = 0, pictureBytes = 0;
};

inline bool isBlank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A number of a Netpbm header at `at`, after blanks and comments; -1 where
// there is none.
inline std::int64_t netpbmNumber(const Bytes& b, std::size_t& at) {
    while (at < b.size && at < 4096) {
        if (b.data[at] == '#') {
            while (at < b.size && b.data[at] != '\n')
                ++at;
        } else if (isBlank(b.data[at])) {
            ++at;
        } else {
            break;
        }
    }
    std::int64_t n = -1;
    while (at < b.size && b.data[at] >= '0' && b.data[at] <= '9') {
        n = std::min<std::int64_t>((n < 0 ? 0 : n) * 10 + (b.data[at] - '0'), std::int64_t(1) << 40);
        ++at;
    }
    return n;
}

// The number after the first `key` ("_width") in an XBM's defines.
inline std::int64_t xbmDefine(const Bytes& b, const char* key) {
    const std::size_t head = std::min<std::size_t>(b.size, 1024), length = std::strlen(key);
    for (std::size_t at = 0; at + length < head; ++at) {
        if (std::memcmp(b.data + at, key, length) != 0)
            continue;
        std::size_t n = at + length;
        while (n < head && (b.data[n] == ' ' || b.data[n] == '\t'))
            ++n;
        return netpbmNumber(b, n);
    }
    return -1;
}

inline bool qtOnlyPicture(const Bytes& b, NamedPicture& picture) {
    std::int64_t width = 0, height = 0;
    double bytesPerPixel = 4;
    if (b.size >= 3 && b.data[0] == 'P' && b.data[1] >= '1' && b.data[1] <= '6' && isBlank(b.data[2])) {
        const int kind = b.data[1] - '0';
        std::size_t at = 2;
        width = netpbmNumber(b, at);
        height = netpbmNumber(b, at);
        const bool bitmap = kind == 1 || kind == 4;
        const std::int64_t most = bitmap ? 1 : netpbmNumber(b, at);
        if (most <= 0)
            return false;
        const bool grey = kind == 2 || kind == 5;
        bytesPerPixel = bitmap ? 1.0 / 8 : grey ? (most > 255 ? 2 : 1) : (most > 255 ? 8 : 4);
    } else if (b.startsWith(0, "#define", 7)) {
        width = xbmDefine(b, "_width");
        height = xbmDefine(b, "_height");
        bytesPerPixel = 1.0 / 8;
    } else if (b.has(0, 18) && b.data[1] <= 1 &&
               (b.data[2] == 1 || b.data[2] == 2 || b.data[2] == 3 || b.data[2] == 9 || b.data[2] == 10 ||
                b.data[2] == 11) &&
               (b.data[16] == 8 || b.data[16] == 15 || b.data[16] == 16 || b.data[16] == 24 || b.data[16] == 32)) {
        width = b.le16(12);
        height = b.le16(14);
    } else if (b.size >= 4 && b.data[0] == 0 && (b.data[1] & 0x9F) == 0) {
        // WBMP: its sizes in groups of seven bits, the first ones flagged.
        std::size_t at = 2;
        auto number = [&]() -> std::int64_t {
            std::int64_t n = 0;
            for (int i = 0; i < 5 && at < b.size; ++i) {
                const std::uint8_t c = b.data[at++];
                n = n << 7 | (c & 0x7F);
                if (!(c & 0x80))
                    return n;
            }
            return -1;
        };
        width = number();
        height = number();
        bytesPerPixel = 1.0 / 8;
    } else {
        return false;
    }
    if (width <= 0 || height <= 0)
        return false;
    picture.width = width;
    picture.height = height;
    picture.pictureBytes = bytesPerPixel < 1 ? times((width + 7) / 8, height) : times(times(width, height), std::int64_t(bytesPerPixel));
    return true;
}

}  // namespace image_bounds

inline ImageFacts imageFacts(const std::uint8_t* data, std::size_t size) {
    ImageFacts facts;
    facts.format = imageFormat(data, size);
    const image_bounds::Bytes b{data, size};
    switch (facts.format) {
    case ImageFormat::jpeg: {
        facts.jpeg = jpegFacts(data, size);
        facts.refusal = facts.jpeg.refusal;
        ImagePart picture;
        picture.width = facts.jpeg.width;
        picture.height = facts.jpeg.height;
        picture.bytesPerPixel = facts.jpeg.components == 1 ? 1 : 4;
        if (facts.jpeg.wholeCoefficients)
            picture.decoderBytes = facts.jpeg.coefficientBytes;
        picture.decoderBytes += facts.jpeg.keptSegmentBytes;
        facts.parts.push_back(picture);
        break;
    }
    case ImageFormat::png: {
        ImagePart picture;
        if (image_bounds::pngPart(b, 0, picture)) {
            // A PNG of its own (not one inside an icon file, which Qt's
            // icon reader decodes) that is deep and not interlaced.
            picture.rows = b.data[24] == 16 && b.has(0, 29) && b.data[28] == 0;
            if (picture.rows)
                picture.decoderBytes = image_bounds::rowsDecoderBytes(picture.width);
            facts.parts.push_back(picture);
        }
        break;
    }
    case ImageFormat::gif: image_bounds::gifFacts(b, facts); break;
    case ImageFormat::webp: image_bounds::webpFacts(b, facts); break;
    case ImageFormat::bmp: image_bounds::bmpFacts(b, facts); break;
    case ImageFormat::ico: image_bounds::icoFacts(b, facts); break;
    case ImageFormat::icns: image_bounds::icnsFacts(b, facts); break;
    case ImageFormat::tiff: image_bounds::tiffFacts(b, facts); break;
    case ImageFormat::mng:  // refused by every reader: nothing in its headers bounds its work
        break;
    case ImageFormat::unknown: {
        // Qt's picture, and the 32-bit copy whoever draws or hashes it makes.
        image_bounds::NamedPicture named;
        if (image_bounds::qtOnlyPicture(b, named) &&
            std::int64_t(size) + named.pictureBytes + image_bounds::times(image_bounds::times(named.width, named.height), 4) >
                kDecodeBudgetBytes)
            facts.refusal = ImageRefusal::tooMuchMemory;
        break;
    }
    }
    if (facts.parts.size() > kMaxImageParts)
        facts.refusal = ImageRefusal::tooMuchMemory;
    for (const ImagePart& p : facts.parts)
        if (image_bounds::times(p.width, p.height) > kMaxImagePixels && facts.refusal == ImageRefusal::none)
            facts.refusal = ImageRefusal::tooMuchMemory;
    return facts;
}

// The size libjpeg decodes a JPEG of width by height at when Qt's reader is
// asked for it scaled to (scaledWidth, scaledHeight): the nearest eighth at
// or above the size asked, never below an eighth. Qt then scales that to the
// size asked.
inline void qtJpegDecodedSize(std::int64_t width, std::int64_t height, std::int64_t scaledWidth,
                              std::int64_t scaledHeight, std::int64_t& decodedWidth, std::int64_t& decodedHeight) {
    decodedWidth = width;
    decodedHeight = height;
    if (scaledWidth <= 0 || scaledHeight <= 0 || width <= 0 || height <= 0)
        return;
    const double f = std::min(double(width) / double(scaledWidth), double(height) / double(scaledHeight));
    const double eighths = 8 / f;
    std::int64_t num = std::int64_t(eighths);
    if (double(num) < eighths)
        ++num;
    num = std::clamp<std::int64_t>(num, 1, 8);
    decodedWidth = (width * num + 7) / 8;
    decodedHeight = (height * num + 7) / 8;
}

// What one read of `part` through Qt's reader holds at its peak, in bytes
// (the file's bytes not counted): what its decoder keeps beside it, the
// picture, a 32-bit copy of it where it is not one (whoever draws or hashes
// it makes one), and the picture scaled to (scaledWidth, scaledHeight) when
// a smaller one is asked for (0: none). A JPEG is decoded scaled by libjpeg
// itself, as Qt's reader does.
inline std::int64_t readCost(const ImageFacts& facts, const ImagePart& part, std::int64_t scaledWidth = 0,
                             std::int64_t scaledHeight = 0) {
    std::int64_t width = part.width, height = part.height;
    if (facts.format == ImageFormat::jpeg)
        qtJpegDecodedSize(part.width, part.height, scaledWidth, scaledHeight, width, height);
    using image_bounds::times;
    if (part.rows) {
        // Made at the size asked, a row at a time: no picture of the whole.
        const bool scaled = scaledWidth > 0 && scaledHeight > 0;
        return part.decoderBytes + times(times(scaled ? scaledWidth : width, scaled ? scaledHeight : height), 4);
    }
    const std::int64_t pixels = times(width, height);
    std::int64_t cost = std::min(part.decoderBytes, std::int64_t(1) << 60) + times(pixels, part.bytesPerPixel);
    if (part.bytesPerPixel != 4)
        cost += times(pixels, 4);
    const bool scaled = scaledWidth > 0 && scaledHeight > 0 && (scaledWidth != width || scaledHeight != height);
    if (scaled)
        cost += times(times(scaledWidth, scaledHeight), 4);
    // An animation's canvas is scaled smoothly, which makes a premultiplied
    // copy of it first, besides the one a conversion makes.
    if (scaled && facts.format == ImageFormat::webp && facts.frames > 1)
        cost += times(pixels, 4);
    return cost;
}

// What one read through Qt's reader holds at its peak for a picture in a
// format whose headers are not read here (SVG, MNG, TGA and the like), from
// the size its reader tells: the picture and a copy of it (such readers
// keep a canvas of their own, and whoever hashes or draws it makes a 32-bit
// one), or the scaled picture twice where the reader itself draws at the
// size asked, plus the scaled picture where it is scaled afterwards.
inline std::int64_t unknownFormatReadCost(std::int64_t width, std::int64_t height, std::int64_t scaledWidth,
                                          std::int64_t scaledHeight, bool readerScales) {
    using image_bounds::times;
    const bool scaled = scaledWidth > 0 && scaledHeight > 0;
    if (scaled && readerScales)
        return times(times(scaledWidth, scaledHeight), 8);
    return times(times(width, height), 8) + (scaled ? times(times(scaledWidth, scaledHeight), 4) : 0);
}

// What Qt's SVG renderer holds and does for a document, which no header
// tells: it keeps a node of some 4 KB for every element (300,000 one-line
// paths, 6 MB of text, take 1.2 GB), and draws an element that <use> names
// once for each use (20,000 uses of a group of 1,000 shapes, 500 KB, take
// minutes). Both are counted from the text before Qt reads it; a
// compressed document is judged by its text.
// The text is held three times at most: the file's bytes (or the
// compressed ones and the text), Qt's copy, and what its parser keeps.
inline constexpr std::int64_t kSvgElementBytes = 4096;
inline constexpr std::int64_t kMaxSvgBytes = 128LL * 1024 * 1024;  // elements and the text's copies together
inline constexpr std::int64_t kMaxSvgUseDraws = 1000000;
// What one element holds costs inside Qt's renderer, past any count of
// elements: a polygon of 8 million points (32 MB) took 440 MB and 13 s to
// fill, a text of 8 million glyphs 350 MB, and Qt draws an element whole,
// asking no cancel. So the numbers of an element's attributes (the points
// of a `d` or `points`, with the commands of a path) and the characters of
// a text are bounded for each element and for the drawing: a million
// points of polygons, or 100,000 glyphs of text, took two to ten seconds to
// draw; within these bounds a drawing is drawn in about a second at a
// photo's size.
inline constexpr std::int64_t kMaxSvgElementNumbers = 250000;
inline constexpr std::int64_t kMaxSvgNumbers = 1000000;
inline constexpr std::int64_t kMaxSvgElementCharacters = 16384;
inline constexpr std::int64_t kMaxSvgCharacters = 32768;

namespace image_bounds {

// The local name of the tag that starts at `at` (after any prefix), as
// [begin, end): it ends at a blank, '/', '>' or the next '<', and is read
// no further than 256 bytes, so that a run of "<a<a<a" costs no more than
// its length.
inline std::pair<std::size_t, std::size_t> svgLocalName(const std::uint8_t* data, std::size_t size, std::size_t at) {
    std::size_t name = at + 1, end = name;
    const std::size_t limit = std::min(size, at + 257);
    while (end < limit && data[end] != ' ' && data[end] != '/' && data[end] != '>' && data[end] != '<' &&
           data[end] != '\t' && data[end] != '\n' && data[end] != '\r') {
        if (data[end] == ':')
            name = end + 1;
        ++end;
    }
    return {name, end};
}

}  // namespace image_bounds

// Whether the text may be a drawing Qt's SVG reader takes: markup from its
// start (after a byte order mark and blanks), or an XML or SVG opening near
// it. Pictures of other formats Qt reads (PPM, TGA) are bytes, in which
// '<' and a letter come by chance.
inline bool mayBeSvg(const std::uint8_t* data, std::size_t size) {
    std::size_t at = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
    while (at < size && (data[at] == ' ' || data[at] == '\t' || data[at] == '\n' || data[at] == '\r'))
        ++at;
    if (at < size && data[at] == '<')
        return true;
    const std::size_t head = std::min<std::size_t>(size, 4096);
    for (const char* opening : {"<svg", "<?xml", "<!DOCTYPE"})
        for (std::size_t i = 0; i + std::strlen(opening) <= head; ++i)
            if (std::memcmp(data + i, opening, std::strlen(opening)) == 0)
                return true;
    return false;
}

namespace image_bounds {

inline bool svgNameIs(const std::uint8_t* data, std::pair<std::size_t, std::size_t> name, const char* text) {
    const std::size_t length = std::strlen(text);
    return name.second - name.first == length && std::memcmp(data + name.first, text, length) == 0;
}

inline bool svgIsText(const std::uint8_t* data, std::pair<std::size_t, std::size_t> name) {
    return svgNameIs(data, name, "text") || svgNameIs(data, name, "tspan") || svgNameIs(data, name, "textPath") ||
           svgNameIs(data, name, "textArea") || svgNameIs(data, name, "tref");
}

inline bool svgIsDigit(std::uint8_t c) { return c >= '0' && c <= '9'; }
inline bool svgIsLetter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The numbers in the attribute values of the tag whose name ends at `at`,
// with the letters of a `d` (a path's commands: each one a segment even
// without numbers), and where the tag ends: after its '>', or at a '<'
// that starts the next (whatever a value holds, so no byte is read twice).
// A number is counted where a digit follows what is not one, so "1.5.5"
// counts as three: a bound, not a parse.
struct SvgTag {
    std::int64_t numbers = 0;
    std::size_t end = 0;
    bool closed = false;  // ends in "/>"
};

inline bool svgIsBlank(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

inline SvgTag svgTagNumbers(const std::uint8_t* data, std::size_t size, std::size_t at) {
    SvgTag tag;
    std::size_t since = at;  // where the text after the latest value began
    while (at < size) {
        const std::uint8_t c = data[at];
        if (c == '>') {
            tag.closed = data[at - 1] == '/';
            tag.end = at + 1;
            return tag;
        }
        if (c == '<')
            break;
        if (c != '"' && c != '\'') {
            ++at;
            continue;
        }
        // A value, from its quote to the same quote (or the tag's end).
        // Its attribute's name is read back from the '=' before it, no
        // further than the previous value.
        std::size_t n = at;
        while (n > since && svgIsBlank(data[n - 1]))
            --n;
        bool path = false;
        if (n > since && data[n - 1] == '=') {
            --n;
            while (n > since && svgIsBlank(data[n - 1]))
                --n;
            path = n > since && data[n - 1] == 'd' && (n - 1 == since || svgIsBlank(data[n - 2]));
        }
        std::size_t v = at + 1;
        std::uint8_t before = ' ';
        while (v < size && data[v] != c && data[v] != '<') {
            const std::uint8_t b = data[v];
            if ((svgIsDigit(b) && !svgIsDigit(before)) || (path && svgIsLetter(b)))
                ++tag.numbers;
            before = b;
            ++v;
        }
        at = v < size && data[v] == c ? v + 1 : v;
        since = at;
    }
    tag.end = at;
    return tag;
}

}  // namespace image_bounds

inline ImageRefusal svgRefusal(const std::uint8_t* data, std::size_t size) {
    if (!mayBeSvg(data, size))
        return ImageRefusal::none;
    using namespace image_bounds;
    std::int64_t elements = 0, uses = 0;
    std::int64_t numbers = 0, characters = 0;
    // Inside a text: how deep, and the characters of the outermost one.
    std::int64_t textDepth = 0, textCharacters = 0;
    bool over = false;
    std::size_t at = 0;
    while (at + 1 < size && !over) {
        if (data[at] != '<') {
            // Character data: counted inside a text, blanks aside.
            const std::size_t from = at;
            while (at < size && data[at] != '<')
                ++at;
            if (textDepth > 0) {
                std::int64_t run = 0;
                for (std::size_t i = from; i < at; ++i)
                    run += data[i] != ' ' && data[i] != '\t' && data[i] != '\n' && data[i] != '\r' ? 1 : 0;
                textCharacters += run;
                characters += run;
                over = textCharacters > kMaxSvgElementCharacters || characters > kMaxSvgCharacters;
            }
            continue;
        }
        const std::uint8_t c = data[at + 1];
        if (c == '/') {
            const auto name = svgLocalName(data, size, at + 1);
            if (svgIsText(data, name) && textDepth > 0)
                --textDepth;
            at = name.second;
            continue;
        }
        if (!(svgIsLetter(c) || c == '_')) {
            ++at;
            continue;
        }
        ++elements;
        const auto name = svgLocalName(data, size, at);
        if (svgNameIs(data, name, "use"))
            ++uses;
        const SvgTag tag = svgTagNumbers(data, size, name.second);
        numbers += tag.numbers;
        over = tag.numbers > kMaxSvgElementNumbers || numbers > kMaxSvgNumbers;
        if (svgIsText(data, name) && !tag.closed) {
            if (textDepth++ == 0)
                textCharacters = 0;
        }
        at = std::max(tag.end, at + 1);
    }
    if (over || times(elements, kSvgElementBytes) + 3 * std::int64_t(size) > kMaxSvgBytes ||
        times(uses, elements) > kMaxSvgUseDraws)
        return ImageRefusal::tooMuchMemory;
    return ImageRefusal::none;
}

// Whether the document has Qt's SVG reader open a file of its own: an
// <image> whose address is not a data: one names a file (any file: a FIFO
// holds the reader for ever), which Qt opens as it reads the text.
inline bool svgNamesOtherFiles(const std::uint8_t* data, std::size_t size) {
    if (!mayBeSvg(data, size))
        return false;
    for (std::size_t at = 0; at + 1 < size; ++at) {
        if (data[at] != '<')
            continue;
        const auto [name, end] = image_bounds::svgLocalName(data, size, at);
        if (end - name != 5 || std::memcmp(data + name, "image", 5) != 0)
            continue;
        // Its href attributes, whatever their prefix, up to the tag's end
        // (or the next tag's start, so that no byte is read twice).
        std::size_t tagEnd = end;
        while (tagEnd < size && data[tagEnd] != '>' && data[tagEnd] != '<')
            ++tagEnd;
        for (std::size_t a = end; a + 4 < tagEnd; ++a) {
            if (std::memcmp(data + a, "href", 4) != 0)
                continue;
            std::size_t v = a + 4;
            while (v < tagEnd && (data[v] == ' ' || data[v] == '=' || data[v] == '\t' || data[v] == '\n' ||
                                  data[v] == '\r'))
                ++v;
            if (v < tagEnd && (data[v] == '"' || data[v] == '\''))
                ++v;
            while (v < tagEnd && (data[v] == ' ' || data[v] == '\t' || data[v] == '\n' || data[v] == '\r'))
                ++v;
            if (tagEnd - v < 5 || std::memcmp(data + v, "data:", 5) != 0)
                return true;
        }
        at = tagEnd - 1;
    }
    return false;
}

// The costliest of the parts one read may take.
inline std::int64_t largestReadCost(const ImageFacts& facts, std::int64_t scaledWidth = 0, std::int64_t scaledHeight = 0) {
    std::int64_t cost = 0;
    for (const ImagePart& p : facts.parts)
        cost = std::max(cost, readCost(facts, p, scaledWidth, scaledHeight));
    return cost;
}

}  // namespace platform
