#pragma once

// The bounds every JPEG decode of the app keeps, and a check of a JPEG held
// in memory against them from its markers alone, before any decoder sees it.
// Header-only and free of Qt: the image decoder module of the scan (built
// apart from platform/) checks with the very same code.
//
// Why both bounds: a progressive image (or one whose components come in
// separate scans) is decoded by libjpeg into a buffer of every coefficient
// of the picture at full size, whatever size is asked of the output, so a
// 784-byte file whose frame header says 14000 by 14000 asks for over a
// gigabyte; and each scan is a pass over that buffer, so a file of tens of
// thousands of tiny scans costs minutes.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {

enum class ImageRefusal : std::uint8_t {
    none,
    tooMuchMemory,  // its decode would pass the memory budget, or its pixels the pixel cap
    tooManyScans,   // more scans than kMaxJpegScans, or passes than kMaxJpegScanBytes
};

// The coefficients a progressive photo of 50 megapixels in 4:2:0 (some
// 145 MiB), or of 24 megapixels in 4:4:4 (some 140 MiB), keeps while it is
// decoded fit; a few hundred bytes that claim 14000 by 14000 (over half a
// gigabyte) do not.
inline constexpr std::int64_t kMaxJpegCoefficientBytes = 160LL * 1024 * 1024;
// A camera's progressive JPEG has about ten scans; encoders that tune the
// scan script stay within a few dozen.
inline constexpr int kMaxJpegScans = 300;
// Each scan of a progressive picture is a pass over all its coefficients:
// the passes a decode makes are bounded in bytes too, so that a large
// picture of a few hundred scans costs seconds, not tens of them. A 50
// megapixel photo may have a hundred scans, a 24 megapixel one two hundred.
inline constexpr std::int64_t kMaxJpegScanBytes = 16LL * 1024 * 1024 * 1024;

// Whether `scans` scans over coefficients of `coefficientBytes` pass the bounds.
inline bool jpegScansTooMany(int scans, std::int64_t coefficientBytes) {
    return scans > kMaxJpegScans || (coefficientBytes > 0 && scans > kMaxJpegScanBytes / coefficientBytes);
}
// No picture of more pixels is decoded, whatever its format: even a decode
// that keeps only a few rows at a time takes seconds per hundred megapixels.
inline constexpr std::int64_t kMaxImagePixels = 200LL * 1000 * 1000;

// The bytes libjpeg's whole-image coefficient buffer takes for a frame:
// per component, its blocks padded to its sampling factors, 64 two-byte
// coefficients a block.
struct JpegComponentSampling {
    int h = 1, v = 1;
};
inline std::int64_t jpegCoefficientBytes(std::int64_t width, std::int64_t height,
                                         const JpegComponentSampling* components, int count) {
    int hMax = 1, vMax = 1;
    for (int i = 0; i < count; ++i) {
        hMax = components[i].h > hMax ? components[i].h : hMax;
        vMax = components[i].v > vMax ? components[i].v : vMax;
    }
    std::int64_t total = 0;
    for (int i = 0; i < count; ++i) {
        const std::int64_t h = components[i].h, v = components[i].v;
        const std::int64_t across = (width * h + 8 * hMax - 1) / (8 * hMax);
        const std::int64_t down = (height * v + 8 * vMax - 1) / (8 * vMax);
        total += ((across + h - 1) / h * h) * ((down + v - 1) / v * v) * 64 * 2;
    }
    return total;
}

// What the markers of a JPEG say about its decode.
struct JpegFacts {
    ImageRefusal refusal = ImageRefusal::none;
    bool haveFrame = false;
    std::int64_t width = 0, height = 0;
    int components = 0;
    // Whether libjpeg keeps every coefficient of the picture while it decodes
    // (several scans: progressive, or components in scans of their own), and
    // how many bytes they take.
    bool wholeCoefficients = false;
    std::int64_t coefficientBytes = 0;
    // What Qt's JPEG reader holds for the segments it keeps while it reads
    // the headers (comments, Exif and XMP blocks, colour profiles): each
    // kept whole, comments also turned into text several times over.
    std::int64_t keptSegmentBytes = 0;
};

// How many bytes Qt's JPEG reader holds for each byte of a segment it
// keeps, by marker (0 for a segment it skips), as measured: a comment is
// kept, then made text of (twice its bytes as UTF-16) and parsed into keys
// and values; an Exif or XMP block is kept and copied; a colour profile is
// kept and joined.
inline int jpegKeptSegmentFactor(std::uint8_t code) {
    switch (code) {
    case 0xFE: return 6;  // comment
    case 0xE1: return 3;  // Exif, XMP
    case 0xE2: return 2;  // colour profile
    default: return 0;
    }
}

// The facts of the JPEG in data (starting with its SOI), checked against
// the bounds. A file that is cut or malformed is refused nothing here: the
// decoder that reads it then fails it as it would. Linear in the size of
// the data.
inline JpegFacts jpegFacts(const std::uint8_t* data, std::size_t size) {
    JpegFacts facts;
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return facts;
    std::size_t at = 2;
    int scans = 0;
    bool progressive = false;
    for (;;) {
        // A marker: 0xFF, any number of fill bytes 0xFF, then its code.
        if (at >= size || data[at] != 0xFF)
            return facts;
        while (at < size && data[at] == 0xFF)
            ++at;
        if (at >= size)
            return facts;
        const std::uint8_t code = data[at++];
        if (code == 0xD9)  // end of image
            return facts;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD8))
            continue;  // markers without a length
        if (size - at < 2)
            return facts;
        const std::size_t length = std::size_t(data[at]) << 8 | data[at + 1];
        if (length < 2 || size - at < length)
            return facts;
        const std::uint8_t* body = data + at + 2;
        const std::size_t bodyLength = length - 2;
        facts.keptSegmentBytes += std::int64_t(bodyLength) * jpegKeptSegmentFactor(code);
        const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame && !facts.haveFrame) {
            if (bodyLength < 6)
                return facts;
            const std::int64_t height = std::int64_t(body[1]) << 8 | body[2];
            const std::int64_t width = std::int64_t(body[3]) << 8 | body[4];
            const int count = body[5];
            if (count < 1 || count > 4 || bodyLength < 6 + std::size_t(count) * 3)
                return facts;
            JpegComponentSampling sampling[4];
            for (int i = 0; i < count; ++i) {
                const std::uint8_t factors = body[6 + i * 3 + 1];
                sampling[i].h = factors >> 4 ? factors >> 4 : 1;
                sampling[i].v = factors & 15 ? factors & 15 : 1;
            }
            facts.haveFrame = true;
            facts.width = width;
            facts.height = height;
            facts.components = count;
            progressive = code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
            facts.coefficientBytes = jpegCoefficientBytes(width, height, sampling, count);
            if (width * height > kMaxImagePixels) {
                facts.refusal = ImageRefusal::tooMuchMemory;
                return facts;
            }
        }
        at += length;
        if (code != 0xDA)
            continue;
        // A scan: its header, then entropy-coded data up to the next marker
        // that is neither a stuffed 0xFF nor a restart.
        // Coefficients are kept for the whole image when scans are several:
        // progressive, or components in scans of their own.
        const int scanComponents = bodyLength >= 1 ? body[0] : 0;
        if (++scans == 1 && facts.haveFrame)
            facts.wholeCoefficients = progressive || scanComponents < facts.components;
        if (jpegScansTooMany(scans, facts.wholeCoefficients ? facts.coefficientBytes : 0)) {
            facts.refusal = ImageRefusal::tooManyScans;
            return facts;
        }
        if (facts.wholeCoefficients && facts.coefficientBytes > kMaxJpegCoefficientBytes) {
            facts.refusal = ImageRefusal::tooMuchMemory;
            return facts;
        }
        while (at + 1 < size) {
            if (data[at] != 0xFF) {
                const void* mark = std::memchr(data + at, 0xFF, size - at);
                if (!mark)
                    return facts;
                at = std::size_t(static_cast<const std::uint8_t*>(mark) - data);
                continue;
            }
            const std::uint8_t next = data[at + 1];
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                at += 2;
                continue;
            }
            if (next == 0xFF) {
                ++at;
                continue;
            }
            break;
        }
        if (at + 1 >= size)
            return facts;
    }
}

// What the markers of the JPEG in data say against the bounds.
inline ImageRefusal jpegRefusal(const std::uint8_t* data, std::size_t size) { return jpegFacts(data, size).refusal; }

}  // namespace platform
