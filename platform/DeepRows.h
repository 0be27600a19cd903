#pragma once

// Deep pictures (16 bits a sample), read from memory a row at a time at 8
// bits a sample. Qt's readers make a 64-bit picture of such a file whole (a
// raw converter's 24 megapixel PNG or TIFF takes 192 MB before anything is
// made of it), so the files ImageBounds marks as read by rows (a PNG that
// is not interlaced, a TIFF of strips with its samples side by side) are
// read here instead, and each row is handed on as it comes: to be summed
// into a smaller picture, a hash, or written out again. Header-only and
// free of Qt: the image decoder module of the scan reads with the very same
// code. A user of it links libpng and libtiff.

#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

// A deep picture as its rows come: its size, 3 (red, green, blue) or 4
// (and alpha, not premultiplied) samples of 8 bits a pixel, its turn
// (TIFF's Orientation, 1 to 8; 1 for a PNG) and its colour profile.
struct DeepRowsPicture {
    int width = 0, height = 0;
    int channels = 3;
    int orientation = 1;
    std::vector<std::uint8_t> iccProfile;
};

enum class DeepRowsOutcome {
    done,
    notHandled,  // not a deep picture this reader takes: nothing was read
    failed,      // damaged or cut short
    stopped,     // the caller's start or row answered false (cancelled, refused)
};

// start() is told the picture before the first row and answers whether to
// go on; row() gets each row, top first (width times channels bytes), and
// answers whether to go on.
using DeepRowsStart = std::function<bool(const DeepRowsPicture&)>;
using DeepRowsRow = std::function<bool(const std::uint8_t* row)>;
// Where a PNG read from something other than memory comes from: fills `out`
// with the next `count` bytes, or answers false when the file ends or
// cannot be read first.
using DeepRowsSource = std::function<bool(std::uint8_t* out, std::size_t count)>;

// A 16-bit sample at 8 bits, the nearest of 255 steps, as Qt makes a
// 64-bit picture 32-bit: what is read here is the pixels Qt's readers give.
inline std::uint8_t eightBitSample(std::uint32_t v) { return std::uint8_t((v * 255 + 32895) >> 16); }

namespace deep_rows {

inline void pngReadSource(png_structp png, png_bytep out, std::size_t count) {
    if (!(*static_cast<const DeepRowsSource*>(png_get_io_ptr(png)))(out, count))
        png_error(png, "cut short");
}
inline void pngQuiet(png_structp, png_const_charp) {}
inline void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Everything the read touches lives here rather than in locals of the
// function that sets the jump, whose locals would be unreliable after it.
struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    DeepRowsPicture picture;
    std::vector<std::uint16_t> deep;
    std::vector<png_byte> row;
    bool stopped = false;
    ~PngState() {
        if (png)
            png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

struct TiffMemory {
    const std::uint8_t* data;
    std::size_t size, at;
};

inline tmsize_t tiffRead(thandle_t h, void* out, tmsize_t count) {
    auto* m = static_cast<TiffMemory*>(h);
    const std::size_t take = std::min<std::size_t>(std::size_t(count), m->size - std::min(m->at, m->size));
    if (take > 0)
        std::memcpy(out, m->data + m->at, take);
    m->at += take;
    return tmsize_t(take);
}
inline tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return -1; }
inline toff_t tiffSeek(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<TiffMemory*>(h);
    const std::uint64_t from = whence == SEEK_CUR ? m->at : whence == SEEK_END ? m->size : 0;
    m->at = std::size_t(from + offset);
    return toff_t(m->at);
}
inline int tiffClose(thandle_t) { return 0; }
inline toff_t tiffSize(thandle_t h) { return toff_t(static_cast<TiffMemory*>(h)->size); }
// The strips are read where they lie, never copied.
inline int tiffMap(thandle_t h, void** base, toff_t* size) {
    auto* m = static_cast<TiffMemory*>(h);
    *base = const_cast<std::uint8_t*>(m->data);
    *size = toff_t(m->size);
    return 1;
}
inline void tiffUnmap(thandle_t, void*, toff_t) {}

}  // namespace deep_rows

// A deep PNG (16 bits a sample, not interlaced) as its bytes come from
// `source`: rows at 8 bits, grey made red, green and blue, a transparent
// colour made alpha. What is not a PNG is not handled, its first 8 bytes
// read.
inline DeepRowsOutcome readDeepPngRows(const DeepRowsSource& source, const DeepRowsStart& start,
                                       const DeepRowsRow& row) {
    using namespace deep_rows;
    std::uint8_t signature[8];
    if (!source(signature, sizeof signature) || png_sig_cmp(signature, 0, sizeof signature) != 0)
        return DeepRowsOutcome::notHandled;
    auto state = std::make_unique<PngState>();
    PngState& s = *state;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngQuiet);
    if (!s.png)
        return DeepRowsOutcome::failed;
    s.info = png_create_info_struct(s.png);
    if (!s.info)
        return DeepRowsOutcome::failed;
    if (setjmp(png_jmpbuf(s.png)))
        return s.stopped ? DeepRowsOutcome::stopped : DeepRowsOutcome::failed;
    png_set_read_fn(s.png, const_cast<DeepRowsSource*>(&source), pngReadSource);
    png_set_sig_bytes(s.png, sizeof signature);
    png_read_info(s.png, s.info);
    if (png_get_bit_depth(s.png, s.info) != 16 || png_get_interlace_type(s.png, s.info) != PNG_INTERLACE_NONE)
        return DeepRowsOutcome::notHandled;
    const int type = png_get_color_type(s.png, s.info);
    png_set_swap(s.png);  // the machine's order
    if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(s.png);
    if (png_get_valid(s.png, s.info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(s.png);
    png_read_update_info(s.png, s.info);
    s.picture.width = int(png_get_image_width(s.png, s.info));
    s.picture.height = int(png_get_image_height(s.png, s.info));
    s.picture.channels = png_get_channels(s.png, s.info);
    if (png_get_bit_depth(s.png, s.info) != 16 || (s.picture.channels != 3 && s.picture.channels != 4) ||
        png_get_rowbytes(s.png, s.info) != std::size_t(s.picture.width) * std::size_t(s.picture.channels) * 2)
        return DeepRowsOutcome::failed;
    png_charp name = nullptr;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    int compression = 0;
    if (png_get_iCCP(s.png, s.info, &name, &compression, &profile, &profileSize) && profile)
        s.picture.iccProfile.assign(profile, profile + profileSize);
    if (!start(s.picture)) {
        s.stopped = true;
        return DeepRowsOutcome::stopped;
    }
    s.row.resize(std::size_t(s.picture.width) * std::size_t(s.picture.channels));
    s.deep.resize(s.row.size());
    for (int y = 0; y < s.picture.height; ++y) {
        png_read_row(s.png, reinterpret_cast<png_bytep>(s.deep.data()), nullptr);
        for (std::size_t i = 0; i < s.row.size(); ++i)
            s.row[i] = eightBitSample(s.deep[i]);
        if (!row(s.row.data())) {
            s.stopped = true;
            return DeepRowsOutcome::stopped;
        }
    }
    return DeepRowsOutcome::done;
}

// The bytes of a file in memory, from their start, as a source.
inline DeepRowsSource memoryRowsSource(const std::uint8_t* data, std::size_t size) {
    return [data, size, at = std::size_t(0)](std::uint8_t* out, std::size_t count) mutable {
        if (count > size - at)
            return false;
        std::memcpy(out, data + at, count);
        at += count;
        return true;
    };
}

// A deep PNG in memory.
inline DeepRowsOutcome readDeepPngRows(const std::uint8_t* data, std::size_t size, const DeepRowsStart& start,
                                       const DeepRowsRow& row) {
    if (size < 8 || png_sig_cmp(data, 0, 8) != 0)
        return DeepRowsOutcome::notHandled;
    return readDeepPngRows(memoryRowsSource(data, size), start, row);
}

// A page (the first unless told) of a deep TIFF of strips, samples side by
// side, grey or RGB with at most one extra sample (taken as alpha), in a
// compression libtiff decodes a row at a time. libtiff's messages go
// wherever routeLibtiffMessages sent them.
inline DeepRowsOutcome readDeepTiffRows(const std::uint8_t* data, std::size_t size, const DeepRowsStart& start,
                                        const DeepRowsRow& row, tdir_t page = 0) {
    using namespace deep_rows;
    TiffMemory memory{data, size, 0};
    // 'm' is not given: the strips are read in place through tiffMap.
    TIFF* tiff = TIFFClientOpen("picture", "r", &memory, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                                tiffUnmap);
    if (!tiff)
        return DeepRowsOutcome::failed;
    std::unique_ptr<TIFF, void (*)(TIFF*)> closer(tiff, TIFFClose);
    if (page != 0 && !TIFFSetDirectory(tiff, page))
        return DeepRowsOutcome::failed;
    std::uint32_t width = 0, height = 0;
    std::uint16_t bits = 0, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
    std::uint16_t compression = COMPRESSION_NONE, orientation = ORIENTATION_TOPLEFT;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    const bool grey = TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_MINISBLACK;
    const bool rgb = photometric == PHOTOMETRIC_RGB;
    const int colours = grey ? 1 : 3;
    if (bits != 16 || format != SAMPLEFORMAT_UINT || planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tiff) ||
        !(grey || rgb) || samples < colours || samples > colours + 1 ||
        !(compression == COMPRESSION_NONE || compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
          compression == COMPRESSION_DEFLATE || compression == COMPRESSION_PACKBITS))
        return DeepRowsOutcome::notHandled;
    if (width == 0 || height == 0 || width > 0x7FFFFFFFu / 8 || height > 0x7FFFFFFFu)
        return DeepRowsOutcome::failed;
    DeepRowsPicture picture;
    picture.width = int(width);
    picture.height = int(height);
    picture.channels = samples > colours ? 4 : 3;
    picture.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    std::uint32_t profileSize = 0;
    void* profile = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile && profileSize > 0)
        picture.iccProfile.assign(static_cast<std::uint8_t*>(profile), static_cast<std::uint8_t*>(profile) + profileSize);
    if (TIFFScanlineSize64(tiff) != std::uint64_t(width) * samples * 2)
        return DeepRowsOutcome::failed;
    if (!start(picture))
        return DeepRowsOutcome::stopped;
    std::vector<std::uint16_t> in(std::size_t(width) * samples);
    std::vector<std::uint8_t> out(std::size_t(width) * std::size_t(picture.channels));
    auto eight = eightBitSample;
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tiff, in.data(), y, 0) < 0)
            return DeepRowsOutcome::failed;
        const std::uint16_t* p = in.data();
        std::uint8_t* o = out.data();
        for (std::uint32_t x = 0; x < width; ++x, p += samples) {
            if (grey) {
                o[0] = o[1] = o[2] = eight(p[0]);
            } else {
                o[0] = eight(p[0]);
                o[1] = eight(p[1]);
                o[2] = eight(p[2]);
            }
            if (picture.channels == 4)
                o[3] = eight(p[colours]);
            o += picture.channels;
        }
        if (!row(out.data()))
            return DeepRowsOutcome::stopped;
    }
    return DeepRowsOutcome::done;
}

// Either, by the file's first bytes.
inline DeepRowsOutcome readDeepRows(const std::uint8_t* data, std::size_t size, const DeepRowsStart& start,
                                    const DeepRowsRow& row) {
    if (size >= 8 && png_sig_cmp(data, 0, 8) == 0)
        return readDeepPngRows(data, size, start, row);
    if (size >= 8 && (std::memcmp(data, "II", 2) == 0 || std::memcmp(data, "MM", 2) == 0))
        return readDeepTiffRows(data, size, start, row);
    return DeepRowsOutcome::notHandled;
}

}  // namespace platform
