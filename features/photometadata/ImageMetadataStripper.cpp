#include "features/photometadata/ImageMetadataStripper.h"

#include "features/photometadata/MediaMetadataReader.h"
#include "features/photometadata/ReplaceInPlace.h"
#include "platform/BoundedImage.h"
#include "platform/LazyLibrary.h"
#include "platform/SafeFile.h"
#include "platform/TypeRegistry.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <exiv2/exiv2.hpp>
#include <gif_lib.h>
#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <vector>

namespace photometa {

namespace {

constexpr qint64 kImageCap = 1024LL * 1024 * 1024;
// A hostile GIF may claim any number of frames; real ones stay far below.
constexpr int kFrameCap = 10000;

StripFailure fail(ImageMetadataStripperError e) { return StripFailure{e}; }

// The pixels alone: QImage carries text entries (PNG text chunks, JPEG
// comments with XMP in them) into whatever writes it, so the writer gets an
// image over the same pixels that has none. `src` must outlive it.
QImage textFree(const QImage& src) {
    QImage out(src.constBits(), src.width(), src.height(), src.bytesPerLine(), src.format());
    if (out.isNull())
        return out;
    out.setColorTable(src.colorTable());
    out.setColorSpace(src.colorSpace());
    return out;
}

struct HeifCtx {
    heif_context* ctx = heif_context_alloc();
    ~HeifCtx() { heif_context_free(ctx); }
};

bool isHeif(const QByteArray& bytes) {
    const heif_filetype_result r =
        heif_check_filetype(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<int>(std::min<qsizetype>(bytes.size(), 64)));
    return r == heif_filetype_yes_supported || r == heif_filetype_maybe;
}

// Decodes every top-level image; ignoreTransforms keeps the stored pixels
// when the orientation travels as a value of its own.
std::optional<ImageMetadataStripperError> decodeHeif(const QByteArray& bytes, bool ignoreTransforms,
                                                     std::vector<QImage>* frames) {
    HeifCtx c;
    if (!c.ctx || heif_context_read_from_memory_without_copy(c.ctx, bytes.constData(), static_cast<size_t>(bytes.size()),
                                                             nullptr).code != heif_error_Ok)
        return ImageMetadataStripperError::cannotCreateImageSource;
    const int count = heif_context_get_number_of_top_level_images(c.ctx);
    if (count < 1)
        return ImageMetadataStripperError::emptyImageSource;
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    heif_context_get_list_of_top_level_image_IDs(c.ctx, ids.data(), count);
    for (heif_item_id id : ids) {
        heif_image_handle* handle = nullptr;
        if (heif_context_get_image_handle(c.ctx, id, &handle).code != heif_error_Ok)
            continue;
        heif_decoding_options* options = heif_decoding_options_alloc();
        options->ignore_transformations = ignoreTransforms ? 1 : 0;
        heif_image* img = nullptr;
        const heif_error e = heif_decode_image(handle, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options);
        heif_decoding_options_free(options);
        heif_image_handle_release(handle);
        if (e.code != heif_error_Ok || !img)
            continue;
        int stride = 0;
        const uint8_t* data = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
        const int w = heif_image_get_width(img, heif_channel_interleaved);
        const int h = heif_image_get_height(img, heif_channel_interleaved);
        if (data && w > 0 && h > 0) {
            QImage frame(w, h, QImage::Format_RGBA8888);
            for (int y = 0; y < h && !frame.isNull(); ++y)
                std::memcpy(frame.scanLine(y), data + static_cast<size_t>(y) * stride, static_cast<size_t>(w) * 4);
            if (!frame.isNull())
                frames->push_back(std::move(frame));
        }
        heif_image_release(img);
    }
    return std::nullopt;
}

heif_error writeToBuffer(heif_context*, const void* data, size_t size, void* userdata) {
    static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

std::optional<ImageMetadataStripperError> encodeHeif(const std::vector<QImage>& frames, int orientation, QByteArray* out) {
    HeifCtx c;
    heif_encoder* encoder = nullptr;
    if (!c.ctx || heif_context_get_encoder_for_format(c.ctx, heif_compression_HEVC, &encoder).code != heif_error_Ok)
        return ImageMetadataStripperError::cannotCreateDestination;
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoderGuard(encoder, heif_encoder_release);
    heif_encoding_options* options = heif_encoding_options_alloc();
    std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> optionsGuard(options, heif_encoding_options_free);
    // The orientation is written as the file's own transformation.
    if (options->version >= 5)
        options->image_orientation = static_cast<heif_orientation>(orientation);
    for (const QImage& src : frames) {
        const QImage rgba = src.convertToFormat(QImage::Format_RGBA8888);
        heif_image* img = nullptr;
        if (heif_image_create(rgba.width(), rgba.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &img).code !=
            heif_error_Ok)
            return ImageMetadataStripperError::finalizeFailed;
        std::unique_ptr<heif_image, void (*)(const heif_image*)> imgGuard(img, heif_image_release);
        if (heif_image_add_plane(img, heif_channel_interleaved, rgba.width(), rgba.height(), 8).code != heif_error_Ok)
            return ImageMetadataStripperError::finalizeFailed;
        int stride = 0;
        uint8_t* data = heif_image_get_plane(img, heif_channel_interleaved, &stride);
        for (int y = 0; y < rgba.height(); ++y)
            std::memcpy(data + static_cast<size_t>(y) * stride, rgba.constScanLine(y), static_cast<size_t>(rgba.width()) * 4);
        if (heif_context_encode_image(c.ctx, img, encoder, options, nullptr).code != heif_error_Ok)
            return ImageMetadataStripperError::finalizeFailed;
    }
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = writeToBuffer;
    if (heif_context_write(c.ctx, &writer, out).code != heif_error_Ok)
        return ImageMetadataStripperError::finalizeFailed;
    return std::nullopt;
}

int writeGifBytes(GifFileType* gif, const GifByteType* data, int size) {
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), size);
    return size;
}

// Every frame in order, each with a palette of its own, without timing,
// loop or comment blocks.
std::optional<ImageMetadataStripperError> encodeGif(const std::vector<QImage>& frames, QByteArray* out) {
    // giflib is opened on first use.
    if (!platform::libraryAvailable("libgif.so"))
        return ImageMetadataStripperError::cannotCreateDestination;
    int error = 0;
    GifFileType* gif = EGifOpen(out, writeGifBytes, &error);
    if (!gif)
        return ImageMetadataStripperError::cannotCreateDestination;
    int width = 0, height = 0;
    for (const QImage& f : frames) {
        width = std::max(width, f.width());
        height = std::max(height, f.height());
    }
    bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, nullptr) == GIF_OK;
    for (const QImage& src : frames) {
        if (!ok)
            break;
        const QImage rgb = src.convertToFormat(QImage::Format_RGB888);
        const unsigned w = static_cast<unsigned>(rgb.width()), h = static_cast<unsigned>(rgb.height());
        std::vector<GifByteType> r(w * h), g(w * h), b(w * h), index(w * h);
        for (unsigned y = 0; y < h; ++y) {
            const uchar* line = rgb.constScanLine(static_cast<int>(y));
            for (unsigned x = 0; x < w; ++x) {
                r[y * w + x] = line[3 * x];
                g[y * w + x] = line[3 * x + 1];
                b[y * w + x] = line[3 * x + 2];
            }
        }
        int mapSize = 256;
        GifColorType colors[256] = {};
        if (GifQuantizeBuffer(w, h, &mapSize, r.data(), g.data(), b.data(), index.data(), colors) != GIF_OK) {
            ok = false;
            break;
        }
        ColorMapObject* map = GifMakeMapObject(256, colors);
        ok = map && EGifPutImageDesc(gif, 0, 0, static_cast<int>(w), static_cast<int>(h), false, map) == GIF_OK;
        for (unsigned y = 0; ok && y < h; ++y)
            ok = EGifPutLine(gif, index.data() + y * w, static_cast<int>(w)) == GIF_OK;
        GifFreeMapObject(map);
    }
    if (EGifCloseFile(gif, &error) != GIF_OK)
        ok = false;
    return ok ? std::nullopt : std::optional(ImageMetadataStripperError::finalizeFailed);
}

// Sets the orientation as the only Exif value of an encoded image.
bool writeOrientation(QByteArray* bytes, int orientation) {
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes->constData()),
                                               static_cast<long>(bytes->size()));
        if (!image.get())
            return false;
        image->readMetadata();
        image->clearMetadata();
        Exiv2::ExifData exif;
        exif["Exif.Image.Orientation"] = static_cast<uint16_t>(orientation);
        image->setExifData(exif);
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        io.seek(0, Exiv2::BasicIo::beg);
        const long size = static_cast<long>(io.size());
        Exiv2::DataBuf buf = io.read(size);
        *bytes = QByteArray(reinterpret_cast<const char*>(buf.pData_), buf.size_);
        return buf.size_ == size;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

QString describe(ImageMetadataStripperError error) {
    switch (error) {
    case ImageMetadataStripperError::cannotCreateImageSource: return QStringLiteral("Cannot read image.");
    case ImageMetadataStripperError::emptyImageSource: return QStringLiteral("Empty image source.");
    case ImageMetadataStripperError::cannotCreateDestination: return QStringLiteral("Cannot create image writer.");
    case ImageMetadataStripperError::finalizeFailed: return QStringLiteral("Failed to write image.");
    case ImageMetadataStripperError::cannotLoadCIImage: return QStringLiteral("Cannot decode image.");
    case ImageMetadataStripperError::unsupportedAsset: return QStringLiteral("Unsupported Photos asset.");
    case ImageMetadataStripperError::cannotGetEditingInput: return QStringLiteral("Cannot get Photos editing input.");
    case ImageMetadataStripperError::cannotApplyPhotoLibraryChanges:
        return QStringLiteral("Failed to apply changes to Photos Library.");
    case ImageMetadataStripperError::cannotFindAsset: return QStringLiteral("Cannot find Photos asset.");
    }
    return {};
}

QString StripError::description() const {
    switch (kind) {
    case Kind::videoExportFailed: return message;
    case Kind::cannotLoadAsset: return QStringLiteral("Cannot load Photos asset");
    case Kind::cannotGetEditingInput: return QStringLiteral("Cannot get editing input");
    case Kind::photoLibraryChangeFailed: return QStringLiteral("Failed to apply changes to Photos Library");
    }
    return {};
}

QString StripFailure::description() const {
    if (const auto* e = std::get_if<ImageMetadataStripperError>(&error))
        return describe(*e);
    if (const auto* s = std::get_if<StripError>(&error))
        return s->description();
    return std::get<SystemError>(error).description;
}

QString ImageMetadataStripper::destinationTypeIdentifier(const QString& lowerCaseExtension) {
    const auto id = platform::TypeRegistry::identifierForExtension(lowerCaseExtension.toUtf8());
    if (id && platform::TypeRegistry::conforms(*id, QStringLiteral("public.data")))
        return *id;
    return QStringLiteral("public.jpeg");
}

StripStatus ImageMetadataStripper::cleanImageBytes(const QByteArray& source, const QString& lowerCaseExtension,
                                                   QByteArray* out) {
    out->clear();
    // The orientation is read and written through libexiv2 and HEIF found
    // through libheif: without either the image cannot be cleaned safely.
    if (!platform::libraryAvailable("libexiv2.so") || !platform::libraryAvailable("libheif.so"))
        return fail(ImageMetadataStripperError::cannotCreateImageSource);
    const QString type = destinationTypeIdentifier(lowerCaseExtension);
    const auto props = MediaMetadataReader::imageProperties(source);
    int orientation = 1;
    bool hasOrientation = false;
    if (props && props->value(QStringLiteral("Orientation")).typeId() == QMetaType::Int) {
        const int o = props->value(QStringLiteral("Orientation")).toInt();
        if (o >= 1 && o <= 8) {
            orientation = o;
            hasOrientation = true;
        }
    }

    std::vector<QImage> decoded;  // the pixels the frames below stand on
    std::vector<QImage> frames;
    if (isHeif(source)) {
        if (auto e = decodeHeif(source, hasOrientation, &frames))
            return fail(*e);
        // Without an orientation value the stored transformation is applied
        // to the pixels, so the picture still stands the right way up.
    } else {
        // A JPEG whose header asks for more than a decode may take is
        // refused with why, before Qt's decoder sees it.
        if (const platform::ImageRefusal refusal = platform::imageRefusal(source);
            refusal != platform::ImageRefusal::none)
            return StripFailure{SystemError{0, platform::describe(refusal)}};
        QBuffer buffer;
        buffer.setData(source);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(false);
        reader.setDecideFormatFromContent(true);
        if (source.isEmpty() || !reader.canRead())
            return fail(ImageMetadataStripperError::cannotCreateImageSource);
        const int count = reader.imageCount();
        const int total = count > 0 ? std::min(count, kFrameCap) : 1;
        for (int i = 0; i < total; ++i) {
            QImage frame;
            if (reader.read(&frame) && !frame.isNull())
                decoded.push_back(std::move(frame));
            else if (reader.error() == QImageReader::DeviceError)
                break;
            // Formats that are not animations step to the next image
            // themselves; an image that cannot be decoded is left out.
            if (!reader.supportsAnimation() && i + 1 < total && !reader.jumpToNextImage())
                break;
        }
        for (const QImage& d : decoded)
            frames.push_back(textFree(d));
    }
    if (frames.empty())
        return fail(ImageMetadataStripperError::finalizeFailed);

    if (platform::TypeRegistry::conforms(type, QStringLiteral("public.heif-standard")) ||
        type == QLatin1String("public.heif")) {
        if (auto e = encodeHeif(frames, orientation, out))
            return fail(*e);
        return std::nullopt;
    }
    if (type == QLatin1String("com.compuserve.gif")) {
        if (auto e = encodeGif(frames, out))
            return fail(*e);
        return std::nullopt;
    }
    const auto ext = platform::TypeRegistry::preferredExtension(type);
    QByteArray qtFormat = ext ? ext->toLatin1() : QByteArray();
    if (qtFormat == "jpeg" || qtFormat == "jpe")
        qtFormat = "jpg";
    if (qtFormat == "tif")
        qtFormat = "tiff";
    if (qtFormat.isEmpty() || !QImageWriter::supportedImageFormats().contains(qtFormat))
        return fail(ImageMetadataStripperError::cannotCreateDestination);
    QBuffer buffer(out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, qtFormat);
    // Formats that hold one picture keep the first one.
    if (!writer.write(frames.front()))
        return fail(ImageMetadataStripperError::finalizeFailed);
    buffer.close();
    // Where the format has Exif, the orientation is its only value.
    if (qtFormat == "jpg" || qtFormat == "tiff" || qtFormat == "webp") {
        if (!writeOrientation(out, orientation))
            return fail(ImageMetadataStripperError::finalizeFailed);
    }
    return std::nullopt;
}

StripStatus ImageMetadataStripper::stripImageMetadata(const QByteArray& from, const QByteArray& to) {
    const auto source = platform::SafeFile::read(from, kImageCap);
    if (!source)
        return fail(ImageMetadataStripperError::cannotCreateImageSource);
    QByteArray cleaned;
    if (auto status = cleanImageBytes(*source, QFileInfo(QFile::decodeName(to)).suffix().toLower(), &cleaned))
        return status;
    return detail::writeNewFile(to, [&](int fd) -> StripStatus {
        if (!detail::writeAll(fd, cleaned))
            return fail(ImageMetadataStripperError::finalizeFailed);
        return std::nullopt;
    });
}

StripStatus ImageMetadataStripper::stripImageMetadataInPlace(const QByteArray& path) {
    QString ext = QFileInfo(QFile::decodeName(path)).suffix();
    if (ext.isEmpty())
        ext = QStringLiteral("jpg");
    return detail::replaceInPlace(path, ext, [&](int src, int tmp) -> StripStatus {
        QByteArray source;
        char chunk[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(src, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return fail(ImageMetadataStripperError::cannotCreateImageSource);
            if (n == 0)
                break;
            source.append(chunk, n);
            if (source.size() > kImageCap)
                return fail(ImageMetadataStripperError::cannotCreateImageSource);
        }
        QByteArray cleaned;
        if (auto status = cleanImageBytes(source, ext.toLower(), &cleaned))
            return status;
        if (!detail::writeAll(tmp, cleaned))
            return fail(ImageMetadataStripperError::finalizeFailed);
        return std::nullopt;
    });
}

}  // namespace photometa
