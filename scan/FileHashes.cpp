#include "scan/FileHashes.h"

#include "platform/SafeFile.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include <libheif/heif.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kSampleLength = 1024;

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

class Fd final {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0)
            ::close(fd_);  // a failure to close changes nothing we read
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

MdCtx newSha256() {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return nullptr;
    return ctx;
}

std::optional<QByteArray> finish(EVP_MD_CTX* ctx) {
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx, reinterpret_cast<unsigned char*>(digest.data()), &length) != 1)
        return std::nullopt;
    digest.truncate(static_cast<qsizetype>(length));
    return digest;
}

// Reads up to count bytes at offset (clamped to 0) and appends them. Stops
// early at end of file, which is not an error: a file that shrank gives a
// shorter sample. A read error is reported so the caller can give up.
bool appendFileSample(qint64 offset, qint64 count, int fd, QByteArray& buffer) {
    offset = std::max<qint64>(offset, 0);
    const qsizetype start = buffer.size();
    buffer.resize(start + static_cast<qsizetype>(count));
    qint64 got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, buffer.data() + start + got, static_cast<size_t>(count - got),
                                  static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            buffer.truncate(start);
            return false;
        }
        if (n == 0)
            break;
        got += n;
    }
    buffer.truncate(start + static_cast<qsizetype>(got));
    return true;
}

// One read buffer per thread, kept for the thread's life: scan workers hash
// thousands of files and a fresh 2 MiB block per file costs page faults.
class ReadBuffer final {
public:
    ReadBuffer() = default;
    ~ReadBuffer() { std::free(data_); }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    char* get(size_t size) {
        if (size > size_) {
            std::free(data_);
            size_ = (size + 4095) & ~size_t(4095);
            data_ = static_cast<char*>(std::aligned_alloc(4096, size_));
            if (!data_)
                size_ = 0;
        }
        return data_;
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
};

constexpr size_t kMaxReadBuffer = 8u * 1024 * 1024;

// --- images ----------------------------------------------------------------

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

std::optional<QByteArray> quickHashOfFile(const QByteArray& path, bool followLinks) {
    const Fd fd(platform::SafeFile::openRegular(path, followLinks));
    if (!fd)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return std::nullopt;
    const qint64 size = st.st_size;

    QByteArray buffer;
    buffer.reserve(static_cast<qsizetype>(4 * kSampleLength));
    bool ok = true;
    if (size <= kSampleLength) {
        ok = appendFileSample(0, size, fd.get(), buffer);
    } else if (size <= 3 * kSampleLength) {
        for (const qint64 offset : {qint64(0), size / 2 - 512, size - kSampleLength})
            ok = ok && appendFileSample(offset, kSampleLength, fd.get(), buffer);
    } else {
        for (const qint64 offset : {qint64(0), size / 3, (2 * size) / 3, size - kSampleLength})
            ok = ok && appendFileSample(offset, kSampleLength, fd.get(), buffer);
    }
    if (!ok)
        return std::nullopt;

    const MdCtx ctx = newSha256();
    if (!ctx || EVP_DigestUpdate(ctx.get(), buffer.constData(), static_cast<size_t>(buffer.size())) != 1)
        return std::nullopt;
    return finish(ctx.get());
}

std::optional<QByteArray> fullHashOfFile(const QByteArray& path, qint64 chunkSize, bool followLinks,
                                         const std::function<bool()>& isCancelled) {
    if (chunkSize <= 0)
        return std::nullopt;
    const Fd fd(platform::SafeFile::openRegular(path, followLinks));
    if (!fd)
        return std::nullopt;
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    const MdCtx ctx = newSha256();
    if (!ctx)
        return std::nullopt;
    // Reading in smaller pieces than asked changes nothing in the digest.
    thread_local ReadBuffer readBuffer;
    const size_t length = std::min<size_t>(static_cast<size_t>(chunkSize), kMaxReadBuffer);
    char* buffer = readBuffer.get(length);
    if (!buffer)
        return std::nullopt;
    for (;;) {
        if (isCancelled && isCancelled())
            return std::nullopt;
        const ssize_t n = ::read(fd.get(), buffer, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        if (EVP_DigestUpdate(ctx.get(), buffer, static_cast<size_t>(n)) != 1)
            return std::nullopt;
    }
    return finish(ctx.get());
}

std::optional<std::uint64_t> perceptualHash64OfImage(const QByteArray& path, bool followLinks) {
    const Fd fd(platform::SafeFile::openRegular(path, followLinks));
    if (!fd)
        return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || st.st_size <= 0)
        return std::nullopt;
    const std::optional<QImage> image = looksLikeHeif(fd.get()) ? decodeWithHeif(fd.get(), st.st_size)
                                                                 : decodeWithQt(fd.get());
    if (!image)
        return std::nullopt;
    const auto raster = rasterOf(*image);
    if (!raster)
        return std::nullopt;
    return perceptualHash64OfRaster(raster->data());
}

std::uint64_t perceptualHash64OfRaster(const std::uint8_t* raster1024) {
    constexpr int n = kRasterSide;
    std::vector<double> coefficients(n * n);  // R, then C, row-major [row][k]
    std::vector<double> line(n);
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c)
            line[c] = static_cast<double>(raster1024[r * n + c]);
        const std::vector<double> out = dctII(line);
        std::copy(out.begin(), out.end(), coefficients.begin() + r * n);
    }
    for (int k = 0; k < n; ++k) {
        for (int r = 0; r < n; ++r)
            line[r] = coefficients[r * n + k];
        const std::vector<double> out = dctII(line);
        for (int u = 0; u < n; ++u)
            coefficients[u * n + k] = out[u];
    }

    std::array<double, 63> block{};
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v)
            if (u != 0 || v != 0)
                block[8 * u + v - 1] = coefficients[u * n + v];
    std::array<double, 63> sorted = block;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[31];

    std::uint64_t hash = 0;
    for (int j = 0; j < 63; ++j)
        if (block[j] > median)
            hash |= std::uint64_t(1) << j;
    return hash;
}

// The hash must be reproducible bit for bit, so no fused multiply-add may
// change the rounding of the sum.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
__attribute__((optimize("fp-contract=off")))
#endif
std::vector<double> dctII(const std::vector<double>& values) {
    const size_t count = values.size();
    std::vector<double> out(count);
    if (count == 0)
        return out;
    const double pi = 3.141592653589793;
    const double twoN = static_cast<double>(2 * count);
    const double scale0 = std::sqrt(1.0 / static_cast<double>(count));
    const double scaleK = std::sqrt(2.0 / static_cast<double>(count));
    for (size_t k = 0; k < count; ++k) {
        const double a = static_cast<double>(k) * pi;
        double sum = 0.0;
        for (size_t i = 0; i < count; ++i) {
            const double angle = (static_cast<double>(2 * i + 1) * a) / twoN;
            sum = sum + std::cos(angle) * values[i];
        }
        out[k] = sum * (k == 0 ? scale0 : scaleK);
    }
    return out;
}
