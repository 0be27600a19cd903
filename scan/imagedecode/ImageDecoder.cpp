// The image decoding of the perceptual hash, built as a module of its own
// and loaded by the scan engine the first time an image is hashed: a walk
// that hashes no image never loads Qt's image stack or libheif.
//
// One entry point, called with a regular file already open for reading:
// int tw_decode_grey_raster(int fd, long long size, unsigned char raster[1024])
// fills the 32 by 32 grey raster (top row first) and returns 1, or 0.

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <libheif/heif.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

namespace {

// Images above this many pixels are not decoded at all: a crafted header
// must not make a scan worker allocate gigabytes. Qt's decoders also keep
// to Qt's allocation limit; libheif always decodes at full size, so its cap
// is lower (64 megapixels is 256 MiB of RGBA, above any camera's photo).
constexpr qint64 kMaxImagePixels = 200LL * 1000 * 1000;
constexpr qint64 kMaxHeifPixels = 64LL * 1024 * 1024;
constexpr int kMaxImageSide = 65535;
// The decoders scale toward this size first (JPEG does it inside the
// decoder); the last step to the 32 by 32 raster is a cheap pick.
constexpr int kScaledReadSide = 64;
constexpr int kRasterSide = 32;
constexpr int kHeifFirstCutSide = 256;

// Draws the decoded image the way a grey bitmap context without alpha does:
// transparent parts over black, stretched to 32 by 32 with a cheap filter,
// then to grey.
std::optional<std::array<std::uint8_t, 1024>> rasterOf(QImage image) {
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return std::nullopt;
    if (image.width() > kScaledReadSide || image.height() > kScaledReadSide)
        image = image.scaled(kScaledReadSide, kScaledReadSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (image.hasAlphaChannel()) {
        QImage flat(image.size(), QImage::Format_RGB32);
        flat.fill(Qt::black);
        QPainter painter(&flat);
        painter.drawImage(0, 0, image);
        painter.end();
        image = flat;
    }
    QImage grey = image.convertToFormat(QImage::Format_Grayscale8)
                      .scaled(kRasterSide, kRasterSide, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (grey.format() != QImage::Format_Grayscale8)
        grey = grey.convertToFormat(QImage::Format_Grayscale8);
    if (grey.isNull() || grey.width() != kRasterSide || grey.height() != kRasterSide)
        return std::nullopt;
    std::array<std::uint8_t, 1024> raster{};
    for (int y = 0; y < kRasterSide; ++y)
        std::memcpy(raster.data() + y * kRasterSide, grey.constScanLine(y), kRasterSide);
    return raster;
}

bool sizeAcceptable(qint64 width, qint64 height, qint64 maxPixels = kMaxImagePixels) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide
        && width * height <= maxPixels;
}

std::optional<QImage> decodeWithQt(int fd) {
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return std::nullopt;
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    reader.setDecideFormatFromContent(true);
    const QSize full = reader.size();
    if (full.isValid()) {
        if (!sizeAcceptable(full.width(), full.height()))
            return std::nullopt;
        if (full.width() > kScaledReadSide || full.height() > kScaledReadSide)
            reader.setScaledSize(QSize(kScaledReadSide, kScaledReadSide));
    }
    QImage image;
    if (!reader.read(&image))
        return std::nullopt;
    return image;
}

// libheif reads through our descriptor, never by path, so the file it
// decodes is the regular file that was checked.
struct FdReader {
    int fd;
    int64_t size;
    int64_t position = 0;
};

int64_t heifGetPosition(void* userdata) { return static_cast<FdReader*>(userdata)->position; }

int heifRead(void* data, size_t size, void* userdata) {
    auto* r = static_cast<FdReader*>(userdata);
    auto* out = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(r->fd, out + got, size - got, static_cast<off_t>(r->position + got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 1;
        got += static_cast<size_t>(n);
    }
    r->position += static_cast<int64_t>(got);
    return 0;
}

int heifSeek(int64_t position, void* userdata) {
    auto* r = static_cast<FdReader*>(userdata);
    if (position < 0 || position > r->size)
        return 1;
    r->position = position;
    return 0;
}

heif_reader_grow_status heifWaitForFileSize(int64_t targetSize, void* userdata) {
    return targetSize > static_cast<FdReader*>(userdata)->size ? heif_reader_grow_status_size_beyond_eof
                                                                : heif_reader_grow_status_size_reached;
}

struct HeifContextFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HeifHandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct HeifImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};
struct HeifOptionsFree {
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

bool looksLikeHeif(int fd) {
    std::uint8_t head[12] = {};
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    if (n < 12)
        return false;
    const heif_filetype_result kind = heif_check_filetype(head, static_cast<int>(n));
    return kind == heif_filetype_yes_supported || kind == heif_filetype_maybe;
}

std::optional<QImage> decodeWithHeif(int fd, qint64 fileSize) {
    static const bool initialised = [] {
        heif_init(nullptr);
        return true;
    }();
    (void)initialised;

    static const heif_reader reader = {1, heifGetPosition, heifRead, heifSeek, heifWaitForFileSize};
    FdReader source{fd, fileSize};

    std::unique_ptr<heif_context, HeifContextFree> ctx(heif_context_alloc());
    if (!ctx)
        return std::nullopt;
    heif_context_set_maximum_image_size_limit(ctx.get(), 16384);
    // The scan already runs one worker per core.
    heif_context_set_max_decoding_threads(ctx.get(), 0);
    if (heif_context_read_from_reader(ctx.get(), &reader, &source, nullptr).code != heif_error_Ok)
        return std::nullopt;

    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &rawHandle).code != heif_error_Ok || !rawHandle)
        return std::nullopt;
    std::unique_ptr<heif_image_handle, HeifHandleFree> handle(rawHandle);

    // HEVC cannot decode at a reduced size, so a camera photo costs a full
    // decode; its embedded thumbnail is the scaled read. The smallest one
    // that still has the detail the hash keeps is taken.
    const int thumbnails = heif_image_handle_get_number_of_thumbnails(handle.get());
    if (thumbnails > 0) {
        std::vector<heif_item_id> ids(static_cast<size_t>(thumbnails));
        const int listed = heif_image_handle_get_list_of_thumbnail_IDs(handle.get(), ids.data(), thumbnails);
        std::unique_ptr<heif_image_handle, HeifHandleFree> best;
        for (int i = 0; i < listed; ++i) {
            heif_image_handle* rawThumbnail = nullptr;
            if (heif_image_handle_get_thumbnail(handle.get(), ids[static_cast<size_t>(i)], &rawThumbnail).code
                    != heif_error_Ok
                || !rawThumbnail)
                continue;
            std::unique_ptr<heif_image_handle, HeifHandleFree> thumbnail(rawThumbnail);
            const int w = heif_image_handle_get_width(thumbnail.get());
            const int h = heif_image_handle_get_height(thumbnail.get());
            if (w < kScaledReadSide || h < kScaledReadSide)
                continue;
            if (!best || qint64(w) * h < qint64(heif_image_handle_get_width(best.get()))
                                              * heif_image_handle_get_height(best.get()))
                best = std::move(thumbnail);
        }
        if (best)
            handle = std::move(best);
    }
    if (!sizeAcceptable(heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get()),
                        kMaxHeifPixels))
        return std::nullopt;

    std::unique_ptr<heif_decoding_options, HeifOptionsFree> options(heif_decoding_options_alloc());
    if (options && options->version >= 2)
        options->convert_hdr_to_8bit = 1;
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options.get())
            .code != heif_error_Ok
        || !rawImage)
        return std::nullopt;
    std::unique_ptr<heif_image, HeifImageFree> image(rawImage);

    // A first cut inside libheif keeps the copy into Qt small; the smooth
    // scale to the read size follows as for every other format.
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (width <= 0 || height <= 0)
        return std::nullopt;
    if (width > kHeifFirstCutSide || height > kHeifFirstCutSide) {
        heif_image* scaled = nullptr;
        if (heif_image_scale_image(image.get(), &scaled, kHeifFirstCutSide, kHeifFirstCutSide, nullptr).code
                != heif_error_Ok
            || !scaled)
            return std::nullopt;
        image.reset(scaled);
    }
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || w <= 0 || h <= 0 || stride < w * 4)
        return std::nullopt;
    return QImage(plane, w, h, stride, QImage::Format_RGBA8888).copy();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tw_decode_grey_raster(int fd, long long size,
                                                                             unsigned char* raster1024) {
    if (fd < 0 || size <= 0 || !raster1024)
        return 0;
    const std::optional<QImage> image = looksLikeHeif(fd) ? decodeWithHeif(fd, size) : decodeWithQt(fd);
    if (!image)
        return 0;
    const auto raster = rasterOf(*image);
    if (!raster)
        return 0;
    std::memcpy(raster1024, raster->data(), raster->size());
    return 1;
}
