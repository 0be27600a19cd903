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
    tooMuchMemory,  // the coefficients would pass kMaxJpegCoefficientBytes
    tooManyScans,   // more than kMaxJpegScans scans
};

inline constexpr std::int64_t kMaxJpegCoefficientBytes = 64LL * 1024 * 1024;
// A camera's progressive JPEG has about ten scans; encoders that tune the
// scan script stay within a few dozen.
inline constexpr int kMaxJpegScans = 300;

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

// What the markers of the JPEG in data (starting with its SOI) say against
// the bounds. A file that is cut or malformed gets none here: the decoder
// that reads it then fails it as it would. Linear in the size of the data.
inline ImageRefusal jpegRefusal(const std::uint8_t* data, std::size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return ImageRefusal::none;
    std::size_t at = 2;
    int scans = 0;
    bool haveFrame = false, progressive = false;
    int frameComponents = 0;
    std::int64_t coefficients = 0;
    for (;;) {
        // A marker: 0xFF, any number of fill bytes 0xFF, then its code.
        if (at >= size || data[at] != 0xFF)
            return ImageRefusal::none;
        while (at < size && data[at] == 0xFF)
            ++at;
        if (at >= size)
            return ImageRefusal::none;
        const std::uint8_t code = data[at++];
        if (code == 0xD9)  // end of image
            return ImageRefusal::none;
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD8))
            continue;  // markers without a length
        if (size - at < 2)
            return ImageRefusal::none;
        const std::size_t length = std::size_t(data[at]) << 8 | data[at + 1];
        if (length < 2 || size - at < length)
            return ImageRefusal::none;
        const std::uint8_t* body = data + at + 2;
        const std::size_t bodyLength = length - 2;
        const bool frame = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frame && !haveFrame) {
            if (bodyLength < 6)
                return ImageRefusal::none;
            const std::int64_t height = std::int64_t(body[1]) << 8 | body[2];
            const std::int64_t width = std::int64_t(body[3]) << 8 | body[4];
            const int count = body[5];
            if (count < 1 || count > 4 || bodyLength < 6 + std::size_t(count) * 3)
                return ImageRefusal::none;
            JpegComponentSampling sampling[4];
            for (int i = 0; i < count; ++i) {
                const std::uint8_t factors = body[6 + i * 3 + 1];
                sampling[i].h = factors >> 4 ? factors >> 4 : 1;
                sampling[i].v = factors & 15 ? factors & 15 : 1;
            }
            haveFrame = true;
            progressive = code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
            frameComponents = count;
            coefficients = jpegCoefficientBytes(width, height, sampling, count);
        }
        at += length;
        if (code != 0xDA)
            continue;
        // A scan: its header, then entropy-coded data up to the next marker
        // that is neither a stuffed 0xFF nor a restart.
        if (++scans > kMaxJpegScans)
            return ImageRefusal::tooManyScans;
        // Coefficients are kept for the whole image when scans are several:
        // progressive, or components in scans of their own.
        const int scanComponents = bodyLength >= 1 ? body[0] : 0;
        if (haveFrame && (progressive || scanComponents < frameComponents) && coefficients > kMaxJpegCoefficientBytes)
            return ImageRefusal::tooMuchMemory;
        while (at + 1 < size) {
            if (data[at] != 0xFF) {
                const void* mark = std::memchr(data + at, 0xFF, size - at);
                if (!mark)
                    return ImageRefusal::none;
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
            return ImageRefusal::none;
    }
}

}  // namespace platform
