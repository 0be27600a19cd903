// The image decoding of the perceptual hash, built as a module of its own
// and loaded by the scan engine the first time an image is hashed: a walk
// that hashes no image never loads Qt's image stack, libjpeg or libheif.
//
// One entry point, called with a regular file already open for reading and
// its offset at the start:
// int tw_decode_grey_raster_bounded(int fd, long long size, unsigned char raster[1024],
//                                   int (*isCancelled)(void*), int (*reserve)(void*, long long),
//                                   void* context)
// fills the 32 by 32 grey raster (top row first) and returns 1; 0 when the
// file is not decoded; or a negative reason it was refused (TW_DECODE_*
// below). isCancelled, when given, is asked between the scans of a JPEG and
// its rows. reserve, when given, is asked for the memory the decode holds
// (in all, before it allocates it) from the budget every decode of the
// process shares: it waits while the decode holds nothing yet, and
// otherwise answers at once whether the rest fits (0 when it does not, or
// when cancelled); asked for 0 bytes, it takes back what the decode holds.
//
// Every decode keeps the bounds of platform/ImageBounds.h: a JPEG whose
// coefficients would pass the budget is refused from its header, before
// libjpeg allocates them, and one of too many scans when the scan past the
// limit begins; a picture of more pixels than the cap, or one Qt would
// decode past the budget, is refused as too large rather than counted as
// damaged. libheif is opened at the first HEIF file, not when the module
// loads: without it HEIF files are refused with their own reason and every
// other format is still read. libtiff's messages go to the
// tarnwick.libraries category, not to standard error.
//
// The raster is the area average of the picture as shown (transparent parts
// over black, grey by Rec. 601 luma): each of its pixels is the mean of the
// picture's pixels it covers, a pixel covered in part weighted by the part.
// JPEG is read through libjpeg at the smallest of its exact scaled sizes
// that is still at least 32 by 32; PNG that is not interlaced through
// libpng a row at a time (the pixels Qt's reader gives, without its plugin
// lookup, which every worker would queue on; 16-bit samples made 8 as Qt
// makes them);
// a deep TIFF of strips a row at a time too (platform/DeepRows.h); anything
// else, and anything either library refuses, is decoded whole by Qt.

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include "platform/DeepRows.h"
#include "platform/HeifBounds.h"
#include "platform/ImageBounds.h"
#include "platform/LibtiffMessages.h"

#include <QLoggingCategory>

#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#include <unistd.h>

// The answers of the entry point besides 1 (decoded) and 0 (not decoded).
enum : int {
    TW_DECODE_TOO_MUCH_MEMORY = -1,
    TW_DECODE_TOO_MANY_SCANS = -2,
    TW_DECODE_CANCELLED = -3,
    TW_DECODE_NO_HEIF = -4,
};

namespace {

// The decode's share of the process's decoding budget, given back when the
// decode ends.
class Budget final {
public:
    Budget(int (*reserve)(void*, long long), void* context) : reserve_(reserve), context_(context) {}
    ~Budget() { release(); }
    Budget(const Budget&) = delete;
    Budget& operator=(const Budget&) = delete;
    // `bytes` in all. While nothing is held it waits (false: cancelled);
    // while some is, false when the rest does not fit now.
    bool hold(long long bytes) {
        if (!reserve_ || bytes <= held_)
            return true;
        if (!reserve_(context_, bytes))
            return false;
        held_ = bytes;
        return true;
    }
    // hold(), and where the rest does not fit beside what is held, all of
    // it waited for afresh (what was read with the share let go first):
    // false only when cancelled.
    bool holdAfresh(long long bytes, const std::function<void()>& letGo = {}) {
        if (hold(bytes))
            return true;
        if (held_ == 0)
            return false;
        if (letGo)
            letGo();
        release();
        return hold(bytes);
    }
    void release() {
        if (reserve_ && held_ > 0)
            reserve_(context_, 0);
        held_ = 0;
    }
    long long held() const { return held_; }

private:
    int (*reserve_)(void*, long long);
    void* context_;
    long long held_ = 0;
};

constexpr long long kMiB = 1LL << 20;

// Images above this many pixels are not decoded at all: a crafted header
// must not make a scan worker allocate gigabytes. What Qt decodes keeps to
// the decode budget; so does libheif, which always decodes at full size
// (see rasterWithHeif).
constexpr qint64 kMaxImagePixels = platform::kMaxImagePixels;
constexpr int kMaxImageSide = 65535;
constexpr int kRasterSide = 32;

// The category the apps send library messages to, by its name: the module
// is built apart from platform/.
Q_LOGGING_CATEGORY(libraryMessages, "tarnwick.libraries", QtCriticalMsg)

void libtiffToLog(const char* text) {
    if (libraryMessages().isWarningEnabled())
        qCWarning(libraryMessages).noquote() << "[libtiff]" << QString::fromUtf8(text);
}

using Raster = std::array<std::uint8_t, kRasterSide * kRasterSide>;

// Luma of one pixel over black, in units of 1 / (255 * 1000) grey:
// (299 R + 587 G + 114 B) times the alpha. Whole numbers, so the average is
// exact and the same whichever way round the picture is walked.
inline std::uint32_t lumaOver(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a) {
    return (299 * r + 587 * g + 114 * b) * a;
}
constexpr std::uint64_t kLumaUnit = 255ULL * 1000ULL;

// The area average to 32 by 32, fed one source row at a time. Positions are
// counted in 32nds of a source pixel: source pixel i spans [32 i, 32 i + 32)
// and raster pixel x spans [x W, x W + W), so every overlap is a whole
// number and the weights of one raster pixel add up to W times H.
class AreaReducer final {
public:
    AreaReducer(int width, int height)
        : width_(width), height_(height), rows_(spans(height)), rowSum_(kRasterSide),
          sums_(size_t(kRasterSide) * kRasterSide) {
        // The first span of each source row, found in order as rows come.
        rowSpan_ = 0;
        // A raster pixel's source pixels along a row: those it covers whole
        // (weight 32, next to each other) and at most one cut at each end.
        for (const Span& s : spans(width)) {
            Column& c = columns_[size_t(s.to)];
            if (s.weight == kRasterSide) {
                if (c.wholeEnd == c.wholeFrom)
                    c.wholeFrom = s.from;
                c.wholeEnd = s.from + 1;
            } else if (c.wholeEnd == c.wholeFrom && c.leftWeight == 0) {
                c.left = s.from;
                c.leftWeight = s.weight;
            } else {
                c.right = s.from;
                c.rightWeight = s.weight;
            }
        }
        if (width % kRasterSide == 0)
            wholeOnly_ = width / kRasterSide;
    }

    int width() const { return width_; }
    int height() const { return height_; }

    // The lumas (lumaOver) of the next source row, width() of them.
    void addRow(const std::uint32_t* luma) {
        // The same whole-number terms as weight times luma for every overlap,
        // the whole pixels' weight taken out of their sum.
        for (int x = 0; x < kRasterSide; ++x) {
            const Column& c = columns_[size_t(x)];
            std::uint64_t whole = 0;
            for (int i = c.wholeFrom; i < c.wholeEnd; ++i)
                whole += luma[i];
            rowSum_[size_t(x)] = whole * kRasterSide + std::uint64_t(c.leftWeight) * luma[c.left]
                + std::uint64_t(c.rightWeight) * luma[c.right];
        }
        finishRow();
    }

    // The next source row as opaque 8-bit samples, `channels` a pixel: 3
    // (red, green, blue) or 1 (grey). Luma is linear in the samples, so the
    // whole pixels' samples are summed first and weighed once: the same
    // whole numbers as addRow's.
    void addOpaqueRow(const std::uint8_t* samples, int channels) {
        // Most photos' widths are a multiple of 32: every raster pixel then
        // covers the same number of whole source pixels and none cut, and
        // the common counts get a loop of their own.
        if (channels == 3 && wholeOnly_ == 2)
            return addWholeRgbRow<2>(samples);
        if (channels == 3 && wholeOnly_ == 4)
            return addWholeRgbRow<4>(samples);
        auto lumaAt = [&](int i) -> std::uint64_t {
            const std::uint8_t* p = samples + size_t(i) * size_t(channels);
            return channels == 1 ? std::uint64_t(p[0]) * kLumaUnit : lumaOver(p[0], p[1], p[2], 255u);
        };
        for (int x = 0; x < kRasterSide; ++x) {
            const Column& c = columns_[size_t(x)];
            std::uint64_t whole;
            if (channels == 1) {
                std::uint32_t grey = 0;
                for (int i = c.wholeFrom; i < c.wholeEnd; ++i)
                    grey += samples[i];
                whole = std::uint64_t(grey) * kLumaUnit;
            } else {
                std::uint32_t red = 0, green = 0, blue = 0;
                for (const std::uint8_t* p = samples + size_t(c.wholeFrom) * 3; p < samples + size_t(c.wholeEnd) * 3;
                     p += 3) {
                    red += p[0];
                    green += p[1];
                    blue += p[2];
                }
                whole = (299 * std::uint64_t(red) + 587 * std::uint64_t(green) + 114 * std::uint64_t(blue)) * 255u;
            }
            rowSum_[size_t(x)] = whole * kRasterSide + std::uint64_t(c.leftWeight) * lumaAt(c.left)
                + std::uint64_t(c.rightWeight) * lumaAt(c.right);
        }
        finishRow();
    }

    bool complete() const { return row_ == height_; }

    Raster raster() const {
        const std::uint64_t whole = std::uint64_t(width_) * std::uint64_t(height_) * kLumaUnit;
        Raster out{};
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = std::uint8_t((sums_[i] + whole / 2) / whole);
        return out;
    }

private:
    template <int kPixels>
    void addWholeRgbRow(const std::uint8_t* samples) {
        for (int x = 0; x < kRasterSide; ++x) {
            const std::uint8_t* p = samples + size_t(x) * kPixels * 3;
            std::uint32_t red = 0, green = 0, blue = 0;
#pragma GCC unroll 4
            for (int i = 0; i < kPixels; ++i) {
                red += p[3 * i];
                green += p[3 * i + 1];
                blue += p[3 * i + 2];
            }
            rowSum_[size_t(x)] =
                (299 * std::uint64_t(red) + 587 * std::uint64_t(green) + 114 * std::uint64_t(blue)) * 255u * kRasterSide;
        }
        finishRow();
    }

    // The row's sums into the raster rows it overlaps.
    void finishRow() {
        while (rowSpan_ < rows_.size() && rows_[rowSpan_].from == row_) {
            const Span& s = rows_[rowSpan_++];
            std::uint64_t* out = sums_.data() + size_t(s.to) * kRasterSide;
            for (int x = 0; x < kRasterSide; ++x)
                out[x] += std::uint64_t(s.weight) * rowSum_[size_t(x)];
        }
        ++row_;
    }

    struct Span {
        int from;      // source pixel
        int to;        // raster pixel
        int weight;    // overlap in 32nds of a source pixel
    };

    // Every (source, raster) overlap along one side, by source pixel.
    static std::vector<Span> spans(int length) {
        std::vector<Span> out;
        out.reserve(size_t(length) + kRasterSide);
        for (int i = 0; i < length; ++i) {
            const std::int64_t begin = std::int64_t(i) * kRasterSide, end = begin + kRasterSide;
            for (std::int64_t x = begin / length; x < kRasterSide && x * length < end; ++x) {
                const std::int64_t from = std::max(begin, x * length);
                const std::int64_t to = std::min(end, (x + 1) * length);
                if (to > from)
                    out.push_back({i, int(x), int(to - from)});
            }
        }
        return out;
    }

    struct Column {
        int wholeFrom = 0, wholeEnd = 0;
        int left = 0, leftWeight = 0;
        int right = 0, rightWeight = 0;
    };

    int width_, height_;
    int wholeOnly_ = 0;  // source pixels to each raster pixel, all whole; 0: some are cut
    std::array<Column, kRasterSide> columns_{};
    std::vector<Span> rows_;
    size_t rowSpan_ = 0;
    int row_ = 0;
    std::vector<std::uint64_t> rowSum_;
    std::vector<std::uint64_t> sums_;
};

bool sizeAcceptable(qint64 width, qint64 height, qint64 maxPixels = kMaxImagePixels);

// The raster of a decoded picture, any format Qt reads.
std::optional<Raster> rasterOf(const QImage& decoded) {
    if (decoded.isNull() || decoded.width() <= 0 || decoded.height() <= 0)
        return std::nullopt;
    AreaReducer reducer(decoded.width(), decoded.height());
    std::vector<std::uint32_t> luma(static_cast<size_t>(decoded.width()));
    if (decoded.format() == QImage::Format_Grayscale8) {
        const int width = decoded.width(), height = decoded.height();
        for (int y = 0; y < height; ++y) {
            const uchar* line = decoded.constScanLine(y);
            for (int x = 0; x < width; ++x)
                luma[size_t(x)] = std::uint32_t(line[x]) * std::uint32_t(kLumaUnit);
            reducer.addRow(luma.data());
        }
        return reducer.raster();
    }
    const bool alpha = decoded.hasAlphaChannel();
    const QImage image = decoded.convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return std::nullopt;
    const int width = image.width(), height = image.height();
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb c = line[x];
            luma[size_t(x)] = lumaOver(std::uint32_t(qRed(c)), std::uint32_t(qGreen(c)), std::uint32_t(qBlue(c)),
                                       alpha ? std::uint32_t(qAlpha(c)) : 255u);
        }
        reducer.addRow(luma.data());
    }
    return reducer.raster();
}

// The raster as shown, from the raster of the picture as stored and its
// EXIF orientation (1 to 8). Turning and mirroring commute with the area
// average, so turning the 32 by 32 raster gives what turning the picture
// first would.
Raster oriented(const Raster& stored, int orientation) {
    if (orientation <= 1 || orientation > 8)
        return stored;
    constexpr int m = kRasterSide - 1;
    Raster out{};
    for (int y = 0; y < kRasterSide; ++y)
        for (int x = 0; x < kRasterSide; ++x) {
            int r = y, c = x;
            switch (orientation) {
            case 2: c = m - x; break;                  // mirrored
            case 3: r = m - y; c = m - x; break;       // turned half way
            case 4: r = m - y; break;                  // upside down mirror
            case 5: r = x; c = y; break;               // transposed
            case 6: r = m - x; c = y; break;           // turned a quarter clockwise
            case 7: r = m - x; c = m - y; break;       // transversed
            case 8: r = x; c = m - y; break;           // turned a quarter anticlockwise
            default: break;
            }
            out[size_t(y * kRasterSide + x)] = stored[size_t(r * kRasterSide + c)];
        }
    return out;
}

// The orientation tag of an EXIF block ("Exif\0\0", then a TIFF header and
// the first directory), or 1.
int exifOrientation(const std::uint8_t* data, size_t length) {
    if (length < 14 || std::memcmp(data, "Exif\0\0", 6) != 0)
        return 1;
    const std::uint8_t* tiff = data + 6;
    const size_t size = length - 6;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
        return 1;
    auto u16 = [&](size_t at) -> std::uint32_t {
        return little ? std::uint32_t(tiff[at]) | std::uint32_t(tiff[at + 1]) << 8
                      : std::uint32_t(tiff[at]) << 8 | std::uint32_t(tiff[at + 1]);
    };
    auto u32 = [&](size_t at) -> std::uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    if (u16(2) != 42)
        return 1;
    const size_t directory = u32(4);
    if (directory > size || size - directory < 2)
        return 1;
    const size_t entries = u16(directory);
    for (size_t e = 0; e < entries; ++e) {
        const size_t at = directory + 2 + e * 12;
        if (at > size || size - at < 12)
            return 1;
        if (u16(at) == 0x0112) {
            const std::uint32_t type = u16(at + 2), value = u16(at + 8);
            return type == 3 && value >= 1 && value <= 8 ? int(value) : 1;
        }
    }
    return 1;
}

// libjpeg reports a fatal error by calling error_exit, which must not
// return: it jumps back to the read.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void jpegQuiet(j_common_ptr) {}

// libjpeg reads through our descriptor, a piece at a time, no further than
// the size the walk saw (a file that grows is not followed) and no further
// than one scan can fill: libjpeg looks for the next marker for as long as
// bytes come, so a picture whose end marker is cut and whose file goes on
// with gigabytes of zeros would be read to its end.
struct JpegSource {
    jpeg_source_mgr manager;
    int fd;
    std::int64_t left = 0;  // of the size the walk saw, after the first piece
    // Bytes since the current scan began (or the frame, before the first
    // scan), and the most one scan of this picture can take.
    std::int64_t sinceScan = 0, scanBytes = 0;
    int scanNumber = -1;
    std::array<JOCTET, 65536> buffer;
};

// The most bytes a scan of this picture can take with its markers: every
// block of every component at its costliest Huffman codes (some 210 bytes
// for 64 coefficients), each byte stuffed, and room for the tables and
// segments between scans.
std::int64_t jpegMostScanBytes(j_decompress_ptr info) {
    std::int64_t blocks = 0;
    const std::int64_t across = (std::int64_t(info->image_width) + 7) / 8 + 2;
    const std::int64_t down = (std::int64_t(info->image_height) + 7) / 8 + 2;
    for (int i = 0; i < info->num_components; ++i)
        blocks += across * down;
    return blocks * 512 + 16LL * 1024 * 1024;
}

// Ends the read when it was cancelled; whether the frame's header is read.
void jpegAskCancel(j_decompress_ptr info);
bool jpegFrameRead(j_decompress_ptr info);

void jpegInitSource(j_decompress_ptr) {}
boolean jpegFill(j_decompress_ptr info) {
    auto* source = reinterpret_cast<JpegSource*>(info->src);
    // Cancel is asked at every refill: libjpeg's progress calls do not come
    // while it looks for a marker.
    jpegAskCancel(info);
    if (source->scanBytes == 0 && jpegFrameRead(info))
        source->scanBytes = jpegMostScanBytes(info);
    if (info->input_scan_number != source->scanNumber) {
        source->scanNumber = info->input_scan_number;
        source->sinceScan = 0;
    }
    ssize_t n = 0;
    const bool pastScan = source->scanBytes > 0 && source->sinceScan >= source->scanBytes;
    if (source->left > 0 && !pastScan) {
        const size_t want = size_t(std::min<std::int64_t>(source->left, std::int64_t(source->buffer.size())));
        do
            n = ::read(source->fd, source->buffer.data(), want);
        while (n < 0 && errno == EINTR);
    }
    if (n > 0) {
        source->left -= n;
        source->sinceScan += n;
    }
    if (n <= 0) {
        // A cut file ends as libjpeg's own readers end it: with an end marker.
        static const JOCTET end[2] = {0xFF, JPEG_EOI};
        source->manager.next_input_byte = end;
        source->manager.bytes_in_buffer = 2;
        WARNMS(info, JWRN_JPEG_EOF);
        return TRUE;
    }
    source->manager.next_input_byte = source->buffer.data();
    source->manager.bytes_in_buffer = size_t(n);
    return TRUE;
}
void jpegSkip(j_decompress_ptr info, long count) {
    auto* source = reinterpret_cast<JpegSource*>(info->src);
    while (count > 0) {
        if (size_t(count) <= source->manager.bytes_in_buffer) {
            source->manager.next_input_byte += count;
            source->manager.bytes_in_buffer -= size_t(count);
            return;
        }
        count -= long(source->manager.bytes_in_buffer);
        source->manager.bytes_in_buffer = 0;
        jpegFill(info);
    }
}
void jpegTerminate(j_decompress_ptr) {}

// The first piece of the file, read once: every format's test looks at its
// first bytes, and the decoder that takes the file starts from it.
struct Head {
    std::array<std::uint8_t, 65536> bytes{};
    size_t length = 0;
};

bool looksLikeJpeg(const Head& h) {
    return h.length >= 3 && h.bytes[0] == 0xFF && h.bytes[1] == 0xD8 && h.bytes[2] == 0xFF;
}

enum class ReadOutcome { done, failed, notHandled, refused, cancelled };

// Everything the read touches lives here rather than in locals of the
// function that sets the jump, whose locals would be unreliable after it.
struct JpegRead {
    jpeg_decompress_struct info{};
    JpegError error{};
    JpegSource source{};
    jpeg_progress_mgr progress{};
    int (*isCancelled)(void*) = nullptr;
    void* cancelContext = nullptr;
    Budget* budget = nullptr;
    int refusal = 0;  // a TW_DECODE_* reason once refused
    std::int64_t coefficientBytes = 0;  // kept whole while decoding, when several scans
    std::unique_ptr<AreaReducer> reducer;
    std::vector<JSAMPLE> line;
    int orientation = 1;
    bool headerRead = false;            // APP1 segments between scans say nothing of the picture
    std::vector<std::uint8_t> segment;  // the Exif block being read
    Raster raster{};
};

void jpegAskCancel(j_decompress_ptr info) {
    auto* r = static_cast<JpegRead*>(info->client_data);
    if (r->isCancelled && r->isCancelled(r->cancelContext)) {
        r->refusal = TW_DECODE_CANCELLED;
        std::longjmp(r->error.jump, 1);
    }
}

bool jpegFrameRead(j_decompress_ptr info) { return static_cast<JpegRead*>(info->client_data)->headerRead; }

// libjpeg calls this before each piece of input it takes in (every scan
// begins with one) and before each row it gives out: the place to count
// scans and to stop on cancel.
void jpegProgress(j_common_ptr common) {
    auto* r = static_cast<JpegRead*>(common->client_data);
    if (platform::jpegScansTooMany(r->info.input_scan_number, r->coefficientBytes))
        r->refusal = TW_DECODE_TOO_MANY_SCANS;
    else if (r->isCancelled && r->isCancelled(r->cancelContext))
        r->refusal = TW_DECODE_CANCELLED;
    if (r->refusal)
        std::longjmp(r->error.jump, 1);
}

// The bytes libjpeg's whole-image coefficient buffer would take, when the
// image needs one (several scans); 0 when it decodes a row at a time.
std::int64_t jpegCoefficientBytes(j_decompress_ptr info) {
    if (!jpeg_has_multiple_scans(info))
        return 0;
    std::vector<platform::JpegComponentSampling> sampling;
    for (int i = 0; i < info->num_components; ++i)
        sampling.push_back({info->comp_info[i].h_samp_factor, info->comp_info[i].v_samp_factor});
    return platform::jpegCoefficientBytes(info->image_width, info->image_height, sampling.data(),
                                          int(sampling.size()));
}

// Reads an APP1 segment for its orientation, while none other than 1 was
// found, and keeps nothing of it: libjpeg's own saving would keep every
// such segment of the file (a file of nothing but them as many bytes).
boolean jpegApp1(j_decompress_ptr info) {
    auto* r = static_cast<JpegRead*>(info->client_data);
    jpeg_source_mgr* source = info->src;
    auto next = [&]() -> std::uint8_t {
        if (source->bytes_in_buffer == 0)
            source->fill_input_buffer(info);  // ours never suspends; at the end it gives an end marker
        --source->bytes_in_buffer;
        return *source->next_input_byte++;
    };
    const std::uint8_t high = next(), low = next();
    const long length = (long(high) << 8 | low) - 2;
    if (length <= 0)
        return TRUE;
    if (r->orientation != 1 || r->headerRead) {
        source->skip_input_data(info, length);
        return TRUE;
    }
    r->segment.resize(size_t(length));
    for (std::uint8_t& byte : r->segment)
        byte = next();
    r->orientation = exifOrientation(r->segment.data(), r->segment.size());
    return TRUE;
}

ReadOutcome readJpeg(JpegRead& r) {
    r.refusal = 0;
    r.coefficientBytes = 0;
    r.info.err = jpeg_std_error(&r.error.manager);
    r.error.manager.error_exit = jpegErrorExit;
    r.error.manager.output_message = jpegQuiet;
    if (setjmp(r.error.jump)) {
        jpeg_destroy_decompress(&r.info);
        return r.refusal ? ReadOutcome::refused : ReadOutcome::failed;
    }
    jpeg_create_decompress(&r.info);
    r.info.client_data = &r;
    r.progress.progress_monitor = jpegProgress;
    r.info.progress = &r.progress;
    r.source.manager.init_source = jpegInitSource;
    r.source.manager.fill_input_buffer = jpegFill;
    r.source.manager.skip_input_data = jpegSkip;
    r.source.manager.resync_to_restart = jpeg_resync_to_restart;
    r.source.manager.term_source = jpegTerminate;
    r.info.src = &r.source.manager;
    r.headerRead = false;
    jpeg_set_marker_processor(&r.info, JPEG_APP0 + 1, jpegApp1);
    if (jpeg_read_header(&r.info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&r.info);
        return ReadOutcome::failed;
    }
    r.headerRead = true;
    if (!sizeAcceptable(r.info.image_width, r.info.image_height)) {
        jpeg_destroy_decompress(&r.info);
        r.refusal = TW_DECODE_TOO_MUCH_MEMORY;
        return ReadOutcome::refused;
    }
    // Refused from the header, before anything is allocated; libjpeg's own
    // limit stands behind the check.
    r.coefficientBytes = jpegCoefficientBytes(&r.info);
    if (r.coefficientBytes > platform::kMaxJpegCoefficientBytes) {
        jpeg_destroy_decompress(&r.info);
        r.refusal = TW_DECODE_TOO_MUCH_MEMORY;
        return ReadOutcome::refused;
    }
    r.info.mem->max_memory_to_use = long(platform::kMaxJpegCoefficientBytes + 32LL * 1024 * 1024);
    // The coefficients of a picture of several scans, and the rows libjpeg
    // works on at its full width.
    if (r.budget
        && !r.budget->hold(r.coefficientBytes + qint64(r.info.image_width) * r.info.num_components * 32 + kMiB)) {
        jpeg_destroy_decompress(&r.info);
        r.refusal = TW_DECODE_CANCELLED;
        return ReadOutcome::refused;
    }
    const J_COLOR_SPACE space = r.info.jpeg_color_space;
    if (space != JCS_GRAYSCALE && space != JCS_YCbCr && space != JCS_RGB) {
        // CMYK and the like: Qt knows their conventions.
        jpeg_destroy_decompress(&r.info);
        return ReadOutcome::notHandled;
    }
    r.info.out_color_space = space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    // The smallest exact scale (1/8, 1/4, 1/2) still at least 32 by 32.
    r.info.scale_num = 1;
    for (const unsigned denominator : {8u, 4u, 2u, 1u}) {
        r.info.scale_denom = denominator;
        jpeg_calc_output_dimensions(&r.info);
        if (denominator == 1
            || (r.info.output_width >= unsigned(kRasterSide) && r.info.output_height >= unsigned(kRasterSide)))
            break;
    }
    if (!jpeg_start_decompress(&r.info)) {
        jpeg_destroy_decompress(&r.info);
        return ReadOutcome::failed;
    }
    const int width = int(r.info.output_width), height = int(r.info.output_height);
    const int components = r.info.output_components;
    if (width <= 0 || height <= 0 || (components != 1 && components != 3)) {
        jpeg_destroy_decompress(&r.info);
        return ReadOutcome::failed;
    }
    r.reducer = std::make_unique<AreaReducer>(width, height);
    r.line.resize(size_t(width) * size_t(components));
    while (r.info.output_scanline < r.info.output_height) {
        JSAMPROW row = r.line.data();
        if (jpeg_read_scanlines(&r.info, &row, 1) != 1)
            break;
        r.reducer->addOpaqueRow(r.line.data(), components);
    }
    const bool complete = r.reducer->complete();
    if (complete)
        jpeg_finish_decompress(&r.info);
    jpeg_destroy_decompress(&r.info);
    if (!complete)
        return ReadOutcome::failed;
    r.raster = oriented(r.reducer->raster(), r.orientation);
    return ReadOutcome::done;
}

bool sizeAcceptable(qint64 width, qint64 height, qint64 maxPixels) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide
        && width * height <= maxPixels;
}

bool looksLikePng(const Head& h) { return h.length >= 8 && png_sig_cmp(h.bytes.data(), 0, 8) == 0; }

// libpng reads through our descriptor, a piece at a time.
struct PngSource {
    int fd = -1;
    const std::uint8_t* bytes = nullptr;  // the file's first piece, then the buffer
    size_t at = 0, length = 0;
    std::array<std::uint8_t, 65536> buffer;
};

// Everything the read touches lives here rather than in locals of the
// function that sets the jump, whose locals would be unreliable after it.
struct PngRead {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngSource source;
    std::unique_ptr<AreaReducer> reducer;
    std::vector<png_byte> line;
    std::vector<std::uint16_t> deep;  // a row of 16-bit samples
    std::vector<std::uint32_t> luma;
    Raster raster{};
};

void pngRead(png_structp png, png_bytep out, size_t count) {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    while (count > 0) {
        if (source->at == source->length) {
            ssize_t n;
            do
                n = ::read(source->fd, source->buffer.data(), source->buffer.size());
            while (n < 0 && errno == EINTR);
            if (n <= 0)
                png_error(png, "cut short");
            source->bytes = source->buffer.data();
            source->at = 0;
            source->length = size_t(n);
        }
        const size_t take = std::min(count, source->length - source->at);
        std::memcpy(out, source->bytes + source->at, take);
        source->at += take;
        out += take;
        count -= take;
    }
}
void pngQuietWarning(png_structp, png_const_charp) {}
void pngErrorExit(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Qt turns every kind of PNG of 8 bits or fewer into the same 8-bit samples
// libpng's expansion gives (palettes and low bit depths widened, a
// transparent colour made alpha, no gamma applied), so this read's raster is
// Qt's; 16-bit samples are made 8 bits as Qt makes them, a row at a time
// (Qt would make a 64-bit picture of them whole). What it leaves to Qt:
// interlaced files, pictures over Qt's allocation limit, and every error.
ReadOutcome readPng(PngRead& r, Budget& budget) {
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngErrorExit, pngQuietWarning);
    if (!r.png)
        return ReadOutcome::notHandled;
    r.info = png_create_info_struct(r.png);
    if (!r.info) {
        png_destroy_read_struct(&r.png, nullptr, nullptr);
        return ReadOutcome::notHandled;
    }
    if (setjmp(png_jmpbuf(r.png))) {
        png_destroy_read_struct(&r.png, &r.info, nullptr);
        return ReadOutcome::notHandled;
    }
    png_set_read_fn(r.png, &r.source, pngRead);
    png_read_info(r.png, r.info);
    const png_uint_32 width = png_get_image_width(r.png, r.info), height = png_get_image_height(r.png, r.info);
    const int depth = png_get_bit_depth(r.png, r.info), type = png_get_color_type(r.png, r.info);
    // A picture Qt would hold past the budget is refused, as Qt's reader
    // of the other paths refuses it; those read a deep one a row at a time
    // too, at any size.
    if (!sizeAcceptable(width, height)
        || (depth <= 8 && qint64(width) * qint64(height) * 4 > platform::kDecodeBudgetBytes)) {
        png_destroy_read_struct(&r.png, &r.info, nullptr);
        return ReadOutcome::refused;
    }
    if (png_get_valid(r.png, r.info, PNG_INFO_eXIf) || png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE) {
        png_destroy_read_struct(&r.png, &r.info, nullptr);
        return ReadOutcome::notHandled;
    }
    // A row at a time: libpng's two rows, ours and its luma.
    if (!budget.hold(qint64(width) * 4 * 4 + kMiB)) {
        png_destroy_read_struct(&r.png, &r.info, nullptr);
        return ReadOutcome::cancelled;
    }
    // 16-bit samples come in the machine's order, and are made 8 bits as
    // Qt makes them (platform::eightBitSample), row by row.
    if (depth == 16)
        png_set_swap(r.png);
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(r.png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(r.png);
    if (png_get_valid(r.png, r.info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(r.png);
    png_read_update_info(r.png, r.info);
    const int channels = png_get_channels(r.png, r.info);
    const int sampleBytes = png_get_bit_depth(r.png, r.info) / 8;
    if ((sampleBytes != 1 && sampleBytes != 2) || channels < 1 || channels > 4
        || png_get_rowbytes(r.png, r.info) != size_t(width) * size_t(channels) * size_t(sampleBytes)) {
        png_destroy_read_struct(&r.png, &r.info, nullptr);
        return ReadOutcome::notHandled;
    }
    r.reducer = std::make_unique<AreaReducer>(int(width), int(height));
    r.line.resize(size_t(width) * size_t(channels));
    r.deep.resize(sampleBytes == 2 ? size_t(width) * size_t(channels) : 0);
    r.luma.resize(size_t(width));
    for (png_uint_32 y = 0; y < height; ++y) {
        if (sampleBytes == 2) {
            png_read_row(r.png, reinterpret_cast<png_bytep>(r.deep.data()), nullptr);
            for (size_t i = 0; i < r.deep.size(); ++i)
                r.line[i] = platform::eightBitSample(r.deep[i]);
        } else {
            png_read_row(r.png, r.line.data(), nullptr);
        }
        const png_byte* p = r.line.data();
        if (channels == 1 || channels == 3) {
            r.reducer->addOpaqueRow(p, channels);
            continue;
        }
        // With alpha. A grey sample g is luma 1000 g, as lumaOver gives for
        // r = g = b.
        std::uint32_t* luma = r.luma.data();
        if (channels == 2) {
            for (png_uint_32 x = 0; x < width; ++x, p += 2)
                luma[x] = 1000u * p[0] * p[1];
        } else {
            for (png_uint_32 x = 0; x < width; ++x, p += 4)
                luma[x] = lumaOver(p[0], p[1], p[2], p[3]);
        }
        r.reducer->addRow(luma);
    }
    // Qt reads to the end too, and fails a file cut after its pixels. An
    // EXIF block (before the pixels or after them) may turn the picture:
    // Qt's part.
    png_read_end(r.png, r.info);
    const bool exif = png_get_valid(r.png, r.info, PNG_INFO_eXIf) != 0;
    png_destroy_read_struct(&r.png, &r.info, nullptr);
    if (exif)
        return ReadOutcome::notHandled;
    r.raster = r.reducer->raster();
    return ReadOutcome::done;
}

// Qt decodes what the readers above leave. The file is read into memory
// whole and its headers checked first (platform/ImageBounds.h), and Qt
// decodes those very bytes: a read whose picture, decoder buffers and the
// 32-bit copy the raster is taken from would pass the budget is refused.
std::optional<QImage> decodeWithQt(int fd, qint64 fileSize, int* refusal, Budget& budget,
                                   const std::function<bool()>& cancelled, std::optional<Raster>* byRows) {
    if (fileSize > platform::kDecodeBudgetBytes) {
        *refusal = TW_DECODE_TOO_MUCH_MEMORY;
        return std::nullopt;
    }
    // The file's bytes are reserved before they are read, the rest once the
    // headers tell what the read costs (all a decode may hold, for a format
    // whose headers are not read here). Where the rest does not fit beside
    // what others hold, the bytes are let go and read again once the whole
    // is held.
    QByteArray bytes;
    platform::ImageFacts facts;
    long long need = fileSize + kMiB;
    for (int tries = 0;; ++tries) {
        if (tries == 3)
            return std::nullopt;  // it changed at every read
        if (!budget.hold(need)) {
            *refusal = TW_DECODE_CANCELLED;
            return std::nullopt;
        }
        bytes = QByteArray(qsizetype(fileSize), Qt::Uninitialized);
        qint64 got = 0;
        while (got < fileSize) {
            const ssize_t n = ::pread(fd, bytes.data() + got, size_t(fileSize - got), off_t(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += n;
        }
        bytes.truncate(qsizetype(got));
        facts = platform::imageFacts(reinterpret_cast<const std::uint8_t*>(bytes.constData()), size_t(bytes.size()));
        if (facts.format == platform::ImageFormat::mng)
            return std::nullopt;  // never read (see platform::ImageFormat)
        switch (facts.refusal) {
        case platform::ImageRefusal::none: break;
        case platform::ImageRefusal::tooMuchMemory: *refusal = TW_DECODE_TOO_MUCH_MEMORY; return std::nullopt;
        case platform::ImageRefusal::tooManyScans: *refusal = TW_DECODE_TOO_MANY_SCANS; return std::nullopt;
        }
        // What only Qt's readers know may be an SVG, which Qt keeps and
        // draws past any size it tells: judged by its text before the rest
        // of the budget is held for it; a compressed one is no photo, and
        // not read.
        if (facts.format == platform::ImageFormat::unknown) {
            if (bytes.startsWith("\x1f\x8b"))
                return std::nullopt;
            const auto* text = reinterpret_cast<const std::uint8_t*>(bytes.constData());
            if (platform::svgRefusal(text, size_t(bytes.size())) != platform::ImageRefusal::none) {
                *refusal = TW_DECODE_TOO_MUCH_MEMORY;
                return std::nullopt;
            }
            if (platform::svgNamesOtherFiles(text, size_t(bytes.size())))
                return std::nullopt;
        }
        // A deep picture read by rows makes no picture, only the raster.
        const bool rows = !facts.parts.empty() && facts.parts.front().rows;
        const qint64 read = facts.parts.empty() ? platform::kDecodeBudgetBytes
                            : rows            ? facts.parts.front().decoderBytes
                                              : platform::largestReadCost(facts);
        if (!facts.parts.empty() && qint64(bytes.size()) + read > platform::kDecodeBudgetBytes) {
            *refusal = TW_DECODE_TOO_MUCH_MEMORY;
            return std::nullopt;
        }
        need = qint64(bytes.size()) + read + kMiB;
        if (budget.hold(need))
            break;
        bytes = QByteArray();
        budget.release();
    }
    if (!facts.parts.empty() && facts.parts.front().rows) {
        platform::routeLibtiffMessages(libtiffToLog);
        std::unique_ptr<AreaReducer> reducer;
        std::vector<std::uint32_t> luma;
        int channels = 3, orientation = 1;
        const platform::DeepRowsOutcome outcome = platform::readDeepRows(
            reinterpret_cast<const std::uint8_t*>(bytes.constData()), size_t(bytes.size()),
            [&](const platform::DeepRowsPicture& picture) {
                if (!sizeAcceptable(picture.width, picture.height))
                    return false;
                reducer = std::make_unique<AreaReducer>(picture.width, picture.height);
                luma.resize(size_t(picture.width));
                channels = picture.channels;
                orientation = picture.orientation;
                return true;
            },
            [&](const std::uint8_t* row) {
                if (channels == 3) {
                    reducer->addOpaqueRow(row, 3);
                } else {
                    for (size_t x = 0; x < luma.size(); ++x, row += 4)
                        luma[x] = lumaOver(row[0], row[1], row[2], row[3]);
                    reducer->addRow(luma.data());
                }
                return !(cancelled && cancelled());
            });
        if (outcome == platform::DeepRowsOutcome::done && reducer && reducer->complete())
            *byRows = oriented(reducer->raster(), orientation);
        else if (outcome == platform::DeepRowsOutcome::stopped)
            *refusal = cancelled && cancelled() ? TW_DECODE_CANCELLED : TW_DECODE_TOO_MUCH_MEMORY;
        // One that does not read by rows is not handed to Qt, which would
        // make the 64-bit picture the judge did not count.
        return std::nullopt;
    }
    QBuffer held;
    held.setData(bytes);
    if (!held.open(QIODevice::ReadOnly))
        return std::nullopt;
    QImageReader reader(&held, platform::formatName(facts.format));
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(int(platform::kDecodeBudgetBytes >> 20));
    if (facts.format == platform::ImageFormat::tiff && reader.canRead())
        platform::routeLibtiffMessages(libtiffToLog);  // before its directories are read
    const QSize full = reader.size();
    if (full.isValid() && !sizeAcceptable(full.width(), full.height())) {
        *refusal = TW_DECODE_TOO_MUCH_MEMORY;
        return std::nullopt;
    }
    // A format whose headers were not read above is judged by the size its
    // reader tells.
    if (facts.parts.empty() && full.isValid()
        && qint64(bytes.size()) + platform::unknownFormatReadCost(full.width(), full.height(), 0, 0, false)
               > platform::kDecodeBudgetBytes) {
        *refusal = TW_DECODE_TOO_MUCH_MEMORY;
        return std::nullopt;
    }
    QImage image;
    if (!reader.read(&image))
        return std::nullopt;
    return image;
}

// The whole file, read through our descriptor (never by path): libheif
// decodes these very bytes, so the file that was checked is what it
// decodes, and nothing written to it later reaches the decoder.
bool readWhole(int fd, int64_t size, std::vector<std::uint8_t>& out) {
    out.resize(static_cast<size_t>(size));
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// libheif, opened at the first HEIF file rather than linked: a machine
// without it still hashes every JPEG and PNG. The functions are looked up
// all at once; one missing leaves HEIF unread, as a missing library does.
#define TW_HEIF_FUNCTIONS(F)                                                                                   \
    F(heif_init)                                                                                                \
    F(heif_context_alloc)                                                                                       \
    F(heif_context_free)                                                                                        \
    F(heif_context_set_maximum_image_size_limit)                                                                \
    F(heif_context_set_max_decoding_threads)                                                                    \
    F(heif_context_read_from_memory_without_copy)                                                               \
    F(heif_context_get_primary_image_handle)                                                                    \
    F(heif_image_handle_release)                                                                                \
    F(heif_image_handle_get_number_of_thumbnails)                                                               \
    F(heif_image_handle_get_list_of_thumbnail_IDs)                                                              \
    F(heif_image_handle_get_thumbnail)                                                                          \
    F(heif_image_handle_get_width)                                                                              \
    F(heif_image_handle_get_height)                                                                             \
    F(heif_image_handle_get_luma_bits_per_pixel)                                                                \
    F(heif_decoding_options_alloc)                                                                              \
    F(heif_decoding_options_free)                                                                               \
    F(heif_decode_image)                                                                                        \
    F(heif_image_release)                                                                                       \
    F(heif_image_get_plane_readonly)                                                                            \
    F(heif_image_get_width)                                                                                     \
    F(heif_image_get_height)

struct HeifApi {
#define TW_HEIF_MEMBER(name) decltype(&::name) name = nullptr;
    TW_HEIF_FUNCTIONS(TW_HEIF_MEMBER)
#undef TW_HEIF_MEMBER
};

std::mutex& heifLock() {
    static std::mutex lock;
    return lock;
}
// The library's file name; a test names one that does not exist.
std::string& heifLibraryName() {
    static std::string name = "libheif.so.1";
    return name;
}
const HeifApi*& heifLoaded() {
    static const HeifApi* api = nullptr;
    return api;
}
bool& heifTried() {
    static bool tried = false;
    return tried;
}

// The functions of libheif, or null (told once on the console) when it
// cannot be opened whole. A library opened is never closed: a worker may
// still be inside it.
const HeifApi* heifApi() {
    std::lock_guard guard(heifLock());
    if (heifTried())
        return heifLoaded();
    heifTried() = true;
    void* handle = ::dlopen(heifLibraryName().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        std::fprintf(stderr, "[Scan] %s cannot be opened, so HEIF photos are left out: %s\n",
                     heifLibraryName().c_str(), ::dlerror());
        return nullptr;
    }
    auto* api = new HeifApi;
    bool whole = true;
#define TW_HEIF_LOOKUP(name)                                                                                    \
    api->name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                                    \
    whole = whole && api->name != nullptr;
    TW_HEIF_FUNCTIONS(TW_HEIF_LOOKUP)
#undef TW_HEIF_LOOKUP
    if (!whole) {
        std::fprintf(stderr, "[Scan] %s lacks a function this build calls, so HEIF photos are left out\n",
                     heifLibraryName().c_str());
        delete api;
        ::dlclose(handle);
        return nullptr;
    }
    api->heif_init(nullptr);
    heifLoaded() = api;
    return api;
}

// What heif_check_filetype answers yes or maybe to from the first 12
// bytes, without the library: an ISO media file whose major brand is one
// of HEIF's or AVIF's.
bool looksLikeHeif(const Head& h) {
    if (h.length < 12 || std::memcmp(h.bytes.data() + 4, "ftyp", 4) != 0)
        return false;
    static const char* const brands[] = {"heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs",
                                         "mif1", "msf1", "avif", "avis"};
    for (const char* brand : brands)
        if (std::memcmp(h.bytes.data() + 8, brand, 4) == 0)
            return true;
    return false;
}

std::optional<Raster> rasterWithHeif(const HeifApi& heif, int fd, qint64 fileSize, int* refusal, Budget& budget) {
    struct ContextFree {
        const HeifApi* api;
        void operator()(heif_context* c) const { api->heif_context_free(c); }
    } contextFree{&heif};
    struct HandleFree {
        const HeifApi* api;
        void operator()(heif_image_handle* h) const { api->heif_image_handle_release(h); }
    } handleFree{&heif};
    struct ImageFree {
        const HeifApi* api;
        void operator()(heif_image* i) const { api->heif_image_release(i); }
    } imageFree{&heif};
    struct OptionsFree {
        const HeifApi* api;
        void operator()(heif_decoding_options* o) const { api->heif_decoding_options_free(o); }
    } optionsFree{&heif};
    using HandlePtr = std::unique_ptr<heif_image_handle, HandleFree>;

    // libheif holds what it reads of the file.
    if (!budget.hold(fileSize + kMiB)) {
        *refusal = TW_DECODE_CANCELLED;
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    if (fileSize > platform::kDecodeBudgetBytes) {
        *refusal = TW_DECODE_TOO_MUCH_MEMORY;
        return std::nullopt;
    }
    if (!readWhole(fd, fileSize, bytes))
        return std::nullopt;
    const platform::HeifCodedFacts coded = platform::heifCodedFacts(bytes.data(), bytes.size());
    if (!coded.readable)
        return std::nullopt;
    if (coded.namesMoreThan(bytes.size()) || coded.derivedSizeDisagrees) {
        *refusal = TW_DECODE_TOO_MUCH_MEMORY;
        return std::nullopt;
    }
    std::unique_ptr<heif_context, ContextFree> ctx(heif.heif_context_alloc(), contextFree);
    if (!ctx)
        return std::nullopt;
    heif.heif_context_set_maximum_image_size_limit(ctx.get(), 16384);
    // The scan already runs one worker per core.
    heif.heif_context_set_max_decoding_threads(ctx.get(), 0);
    if (heif.heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr).code
        != heif_error_Ok)
        return std::nullopt;

    heif_image_handle* rawHandle = nullptr;
    if (heif.heif_context_get_primary_image_handle(ctx.get(), &rawHandle).code != heif_error_Ok || !rawHandle)
        return std::nullopt;
    HandlePtr handle(rawHandle, handleFree);

    // HEVC cannot decode at a reduced size, so a camera photo costs a full
    // decode; its embedded thumbnail is the scaled read. The smallest one
    // that still has the detail the hash keeps is taken.
    bool fromThumbnail = false;
    const int thumbnails = heif.heif_image_handle_get_number_of_thumbnails(handle.get());
    if (thumbnails > 0) {
        std::vector<heif_item_id> ids(static_cast<size_t>(thumbnails));
        const int listed = heif.heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), ids.data(), thumbnails);
        HandlePtr best(nullptr, handleFree);
        for (int i = 0; i < listed; ++i) {
            heif_image_handle* rawThumbnail = nullptr;
            if (heif.heif_image_handle_get_thumbnail(handle.get(), ids[static_cast<size_t>(i)], &rawThumbnail).code
                    != heif_error_Ok
                || !rawThumbnail)
                continue;
            HandlePtr thumbnail(rawThumbnail, handleFree);
            const int w = heif.heif_image_handle_get_width(thumbnail.get());
            const int h = heif.heif_image_handle_get_height(thumbnail.get());
            if (w < kRasterSide || h < kRasterSide)
                continue;
            if (!best || qint64(w) * h < qint64(heif.heif_image_handle_get_width(best.get()))
                                              * heif.heif_image_handle_get_height(best.get()))
                best = std::move(thumbnail);
        }
        if (best) {
            handle = std::move(best);
            fromThumbnail = true;
        }
    }
    // libheif holds the decoder's planes, its own copy of them and the
    // 32-bit pixels at once: 7 to 8 bytes a pixel at 8 bits a sample, and
    // the planes twice as large above.
    const qint64 width = heif.heif_image_handle_get_width(handle.get());
    const qint64 height = heif.heif_image_handle_get_height(handle.get());
    const qint64 bytesPerPixel = heif.heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8 ? 12 : 8;
    // The decoder makes the picture its coded stream names, whatever the
    // handle's size says.
    const qint64 pixels = std::max<qint64>(width * height, fromThumbnail ? coded.thumbnailPixels : coded.otherPixels);
    if (!sizeAcceptable(width, height) || pixels > kMaxImagePixels ||
        pixels * bytesPerPixel + fileSize > platform::kDecodeBudgetBytes) {
        *refusal = TW_DECODE_TOO_MUCH_MEMORY;
        return std::nullopt;
    }
    if (!budget.holdAfresh(pixels * bytesPerPixel + fileSize + kMiB)) {
        *refusal = TW_DECODE_CANCELLED;
        return std::nullopt;
    }

    std::unique_ptr<heif_decoding_options, OptionsFree> options(heif.heif_decoding_options_alloc(), optionsFree);
    if (options && options->version >= 2)
        options->convert_hdr_to_8bit = 1;
    heif_image* rawImage = nullptr;
    if (heif.heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options.get())
            .code != heif_error_Ok
        || !rawImage)
        return std::nullopt;
    std::unique_ptr<heif_image, ImageFree> image(rawImage, imageFree);

    int stride = 0;
    const std::uint8_t* plane = heif.heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif.heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif.heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || w <= 0 || h <= 0 || stride < w * 4)
        return std::nullopt;
    AreaReducer reducer(w, h);
    std::vector<std::uint32_t> luma(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* p = plane + qsizetype(y) * stride;
        for (int x = 0; x < w; ++x, p += 4)
            luma[size_t(x)] = lumaOver(p[0], p[1], p[2], p[3]);
        reducer.addRow(luma.data());
    }
    return reducer.raster();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tw_decode_grey_raster_bounded(
    int fd, long long size, unsigned char* raster1024, int (*isCancelled)(void*), int (*reserve)(void*, long long),
    void* context) {
    if (fd < 0 || size <= 0 || !raster1024)
        return 0;
    Budget budget(reserve, context);
    std::optional<Raster> raster;
    int refusal = 0;
    // Read from the start: most photos are read whole by this one call.
    thread_local std::unique_ptr<Head> first;
    if (!first)
        first = std::make_unique<Head>();
    Head& head = *first;
    ssize_t n;
    do
        n = ::read(fd, head.bytes.data(), head.bytes.size());
    while (n < 0 && errno == EINTR);
    head.length = n > 0 ? size_t(n) : 0;
    const bool jpeg = looksLikeJpeg(head);
    if (!jpeg && looksLikeHeif(head)) {
        const HeifApi* heif = heifApi();
        if (!heif)
            return TW_DECODE_NO_HEIF;
        raster = rasterWithHeif(*heif, fd, size, &refusal, budget);
    } else {
        ReadOutcome outcome = ReadOutcome::notHandled;
        if (jpeg) {
            // One per thread, its buffers kept from photo to photo.
            thread_local std::unique_ptr<JpegRead> read;
            if (!read)
                read = std::make_unique<JpegRead>();
            read->info = {};
            read->error = {};
            read->progress = {};
            read->source.manager = {};
            read->source.manager.next_input_byte = head.bytes.data();
            read->source.manager.bytes_in_buffer = head.length;
            read->source.fd = fd;
            read->source.left = size - std::int64_t(head.length);
            read->source.sinceScan = 0;
            read->source.scanBytes = 0;
            read->source.scanNumber = -1;
            read->orientation = 1;
            read->isCancelled = isCancelled;
            read->cancelContext = context;
            read->budget = &budget;
            outcome = readJpeg(*read);
            if (outcome == ReadOutcome::done)
                raster = read->raster;
            refusal = read->refusal;
        } else if (looksLikePng(head)) {
            thread_local std::unique_ptr<PngRead> read;
            if (!read)
                read = std::make_unique<PngRead>();
            read->png = nullptr;
            read->info = nullptr;
            read->source.fd = fd;
            read->source.bytes = head.bytes.data();
            read->source.at = 0;
            read->source.length = head.length;
            outcome = readPng(*read, budget);
            if (outcome == ReadOutcome::done)
                raster = read->raster;
            else if (outcome == ReadOutcome::refused)
                refusal = TW_DECODE_TOO_MUCH_MEMORY;
            else if (outcome == ReadOutcome::cancelled)
                refusal = TW_DECODE_CANCELLED;
        }
        if (outcome == ReadOutcome::notHandled && ::lseek(fd, 0, SEEK_SET) == 0) {
            // What the readers above held is Qt's to hold now.
            budget.release();
            const std::function<bool()> cancelled = [&] { return isCancelled && isCancelled(context); };
            if (const std::optional<QImage> image = decodeWithQt(fd, size, &refusal, budget, cancelled, &raster))
                raster = rasterOf(*image);
        }
    }
    if (refusal)
        return refusal;
    if (!raster)
        return 0;
    std::memcpy(raster1024, raster->data(), raster->size());
    return 1;
}

// For tests: HEIF files are read with the library of this file name (one
// that does not exist makes HEIF unavailable), looked for again at the next
// HEIF file.
extern "C" __attribute__((visibility("default"))) void tw_decode_use_heif_library(const char* fileName) {
    std::lock_guard guard(heifLock());
    heifLibraryName() = fileName ? fileName : "libheif.so.1";
    heifTried() = false;
    heifLoaded() = nullptr;
}
