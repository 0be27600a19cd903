#pragma once

// Real photos of the kinds that are heavy to decode, made at run time as
// their programs save them: 16-bit PNG and TIFF as raw converters export
// them, a CMYK JPEG as print workflows save it, and a phone's HEIC (its
// picture, a thumbnail item linked by 'thmb', Exif and XMP items). Each is
// made once per test program: the large ones take seconds. A test that
// includes this links libjpeg, libpng, libtiff and libheif.

#include "tests/common/HeifPictures.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace tw::test {

namespace real_photos {

// Smooth light with grain, in 16-bit samples: red across, green down, blue
// along the diagonal. The grain takes the lowest grainBits of each sample
// (8: a little; 14: a raw converter's sensor noise, which compresses little).
struct Light {
    int width, height;
    int grainBits = 8;
    std::uint32_t seed = 0x9E3779B9u;
    void row(int y, std::uint16_t* out) {
        const int most = std::min(60000, 65535 - (1 << grainBits));
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> (32 - grainBits));
            out[x * 3] = std::uint16_t(std::int64_t(x) * most / width + grain);
            out[x * 3 + 1] = std::uint16_t(std::int64_t(y) * most / height + grain);
            out[x * 3 + 2] = std::uint16_t(std::int64_t(x + y) * 30000 / (width + height) + 16000 + grain);
        }
    }
};

inline void pngAppend(png_structp png, png_bytep data, size_t length) {
    static_cast<QByteArray*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), qsizetype(length));
}
inline void pngNoFlush(png_structp) {}

}  // namespace real_photos

// A width by height RGB PNG of 16 bits a sample, its grain as Light's.
inline QByteArray deepPng(int width, int height, int grainBits = 8) {
    QByteArray out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    out.reserve(qsizetype(width) * height * 3);
    png_set_write_fn(png, &out, real_photos::pngAppend, real_photos::pngNoFlush);
    // Fast to make; the size is the grain's, whatever the level.
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_SUB);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_text text{};
    text.compression = PNG_TEXT_COMPRESSION_NONE;
    text.key = const_cast<char*>("Software");
    text.text = const_cast<char*>("Quelvo Raw 5");
    png_set_text(png, info, &text, 1);
    png_write_info(png, info);
    png_set_swap(png);  // the samples below are in the machine's order
    real_photos::Light light{width, height, grainBits};
    std::vector<std::uint16_t> row(std::size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
        light.row(y, row.data());
        png_write_row(png, reinterpret_cast<png_bytep>(row.data()));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A width by height RGB TIFF of 16 bits a sample, in strips, compressed
// with Deflate and the horizontal predictor.
inline QByteArray deepTiff(int width, int height) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("tief.tif")));
    TIFF* tiff = TIFFOpen(path.constData(), "w");
    if (!tiff)
        return {};
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 1);
    TIFFSetField(tiff, TIFFTAG_SOFTWARE, "Quelvo Raw 5");
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    real_photos::Light light{width, height};
    std::vector<std::uint16_t> row(std::size_t(width) * 3);
    bool ok = true;
    for (int y = 0; y < height && ok; ++y) {
        light.row(y, row.data());
        ok = TIFFWriteScanline(tiff, row.data(), std::uint32_t(y), 0) >= 0;
    }
    TIFFClose(tiff);
    QFile file(QFile::decodeName(path));
    return ok && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A width by height JPEG, baseline, stored as `stored`: JCS_YCbCr for a
// camera's colour photo, JCS_CMYK or JCS_YCCK for inks as print workflows
// save them (with Adobe's marker, the inks inverted as Adobe's programs
// write them), with the colour profile `icc` where one is given (split over
// as many APP2 markers as it takes).
inline QByteArray profiledJpeg(int width, int height, J_COLOR_SPACE stored, const QByteArray& icc = {}) {
    const bool inks = stored == JCS_CMYK || stored == JCS_YCCK;
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(width);
    info.image_height = JDIMENSION(height);
    info.input_components = inks ? 4 : 3;
    info.in_color_space = inks ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, stored);
    jpeg_set_quality(&info, 90, TRUE);
    jpeg_start_compress(&info, TRUE);
    if (!icc.isEmpty())
        jpeg_write_icc_profile(&info, reinterpret_cast<const JOCTET*>(icc.constData()), unsigned(icc.size()));
    real_photos::Light light{width, height};
    std::vector<std::uint16_t> rgb(std::size_t(width) * 3);
    std::vector<JSAMPLE> row(std::size_t(width) * 4);
    while (info.next_scanline < info.image_height) {
        light.row(int(info.next_scanline), rgb.data());
        for (int x = 0; x < width; ++x) {
            const int r = rgb[std::size_t(x) * 3] >> 8, g = rgb[std::size_t(x) * 3 + 1] >> 8,
                      b = rgb[std::size_t(x) * 3 + 2] >> 8;
            if (!inks) {
                row[std::size_t(x) * 3] = JSAMPLE(r);
                row[std::size_t(x) * 3 + 1] = JSAMPLE(g);
                row[std::size_t(x) * 3 + 2] = JSAMPLE(b);
                continue;
            }
            const int c = 255 - r, m = 255 - g, yellow = 255 - b, k = std::min({c, m, yellow});
            row[std::size_t(x) * 4] = JSAMPLE(255 - (c - k));
            row[std::size_t(x) * 4 + 1] = JSAMPLE(255 - (m - k));
            row[std::size_t(x) * 4 + 2] = JSAMPLE(255 - (yellow - k));
            row[std::size_t(x) * 4 + 3] = JSAMPLE(255 - k);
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

// A width by height CMYK JPEG, baseline, as print workflows save it.
inline QByteArray cmykJpeg(int width, int height) { return profiledJpeg(width, height, JCS_CMYK); }

// A phone's HEIC: a width by height picture turned a quarter by its own
// transformation, a 320-pixel thumbnail item linked by 'thmb', and Exif
// and XMP items that name the phone ("Quelvo"). Empty when the installed
// libheif cannot encode.
inline QByteArray phoneHeic(int width, int height) {
    heif_detail::Making m;
    heif_encoding_options* options = heif_encoding_options_alloc();
    bool ok = m.begin(heif_compression_HEVC, width, height, heif_chroma_interleaved_RGB);
    if (ok) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(m.image, heif_channel_interleaved, &stride);
        real_photos::Light light{width, height};
        std::vector<std::uint16_t> row(std::size_t(width) * 3);
        for (int y = 0; y < height; ++y) {
            light.row(y, row.data());
            for (int i = 0; i < width * 3; ++i)
                plane[qsizetype(y) * stride + i] = uint8_t(row[std::size_t(i)] >> 8);
        }
        heif_encoder_set_lossy_quality(m.encoder, 50);
        heif_encoder_set_parameter(m.encoder, "preset", "ultrafast");
        if (options->version >= 5)
            options->image_orientation = heif_orientation_rotate_90_cw;
        ok = heif_context_encode_image(m.ctx, m.image, m.encoder, options, &m.handle).code == heif_error_Ok &&
             heif_context_encode_thumbnail(m.ctx, m.image, m.handle, m.encoder, options, 320, nullptr).code ==
                 heif_error_Ok;
    }
    heif_encoding_options_free(options);
    if (ok) {
        // Exif of one directory naming the maker, as a phone's begins.
        QByteArray exif("MM\0*\0\0\0\x08\0\x01", 10);
        exif += QByteArray("\x01\x0F\0\x02\0\0\0\x07\0\0\0\x1A", 12);  // Make, ASCII, 7 bytes at 26
        exif += QByteArray("\0\0\0\0", 4);
        exif += QByteArray("Quelvo\0", 7);
        const QByteArray& xmp = heif_detail::kMakerXmp;
        ok = heif_context_add_exif_metadata(m.ctx, m.handle, exif.constData(), int(exif.size())).code == heif_error_Ok &&
             heif_context_add_XMP_metadata(m.ctx, m.handle, xmp.constData(), int(xmp.size())).code == heif_error_Ok;
    }
    return ok ? m.written() : QByteArray();
}

}  // namespace tw::test
