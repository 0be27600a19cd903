#include "features/photometadata/ImageMetadataStripper.h"

#include "features/photometadata/ContainerCleaning.h"
#include "features/photometadata/HeifLayout.h"
#include "features/photometadata/KeptReadBack.h"
#include "features/photometadata/MediaIo.h"
#include "features/photometadata/MediaMetadataReader.h"
#include "features/photometadata/ReplaceInPlace.h"
#include "platform/BoundedImage.h"
#include "platform/FileFacts.h"
#include "platform/HeifBounds.h"
#include "platform/LazyLibrary.h"
#include "platform/SafeFile.h"
#include "platform/TypeRegistry.h"
#include "platform/UniqueFd.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QtEndian>

#include <exiv2/exiv2.hpp>
#include <gif_lib.h>
#include <libheif/heif.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace photometa {

namespace {

// A file larger than one decode's budget could not be decoded within it.
constexpr qint64 kImageCap = platform::kDecodeBudgetBytes;

StripFailure fail(ImageMetadataStripperError e) { return StripFailure{e}; }
StripFailure refused(platform::ImageRefusal why) { return StripFailure{SystemError{0, platform::describe(why)}}; }
StripFailure severalPictures() {
    return StripFailure{SystemError{0, QStringLiteral("The image has several pictures, and its format here keeps only one.")}};
}

// Whether a PNG is an animation (its acTL chunk before the picture's data
// names more than one frame): Qt's reader shows its first picture only.
bool isAnimatedPng(const QByteArray& bytes) {
    if (!bytes.startsWith("\x89PNG\r\n\x1a\n"))
        return false;
    for (qsizetype at = 8; at + 12 <= bytes.size();) {
        const quint32 length = qFromBigEndian<quint32>(bytes.constData() + at);
        const QByteArray type = bytes.mid(at + 4, 4);
        if (type == "IDAT" || type == "IEND")
            return false;
        if (type == "acTL" && length >= 8 && at + 16 <= bytes.size())
            return qFromBigEndian<quint32>(bytes.constData() + at + 8) > 1;
        if (length > quint32(bytes.size() - at - 12))
            return false;
        at += 12 + qsizetype(length);
    }
    return false;
}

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

// What a HEIF's decode holds a pixel: the decoded image and the copy kept
// of it, 4 bytes a pixel each, and the decoder's planes while it works.
constexpr qint64 kHeifDecodeBytesPerPixel = 10;

// Decodes every top-level image; ignoreTransforms keeps the stored pixels
// when the orientation travels as a value of its own. The pictures kept
// stay within `budget` bytes, each image's size read from its header before
// it is decoded: past it the file is refused.
std::optional<StripFailure> decodeHeif(const QByteArray& bytes, bool ignoreTransforms, qint64 budget,
                                       std::vector<QImage>* frames, int* deepestBits) {
    // Every top-level image is decoded, so the largest picture any coded
    // stream of the file names is what each decode may make; and libheif
    // gathers every item's bytes as it reads the file.
    const platform::HeifCodedFacts coded =
        platform::heifCodedFacts(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    if (!coded.readable)
        return fail(ImageMetadataStripperError::cannotCreateImageSource);
    if (coded.namesMoreThan(std::size_t(bytes.size())) || coded.derivedSizeDisagrees)
        return refused(platform::ImageRefusal::tooMuchMemory);
    HeifCtx c;
    if (!c.ctx || heif_context_read_from_memory_without_copy(c.ctx, bytes.constData(), static_cast<size_t>(bytes.size()),
                                                             nullptr).code != heif_error_Ok)
        return fail(ImageMetadataStripperError::cannotCreateImageSource);
    const int count = heif_context_get_number_of_top_level_images(c.ctx);
    if (count < 1)
        return fail(ImageMetadataStripperError::emptyImageSource);
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    heif_context_get_list_of_top_level_image_IDs(c.ctx, ids.data(), count);
    qint64 kept = 0;
    for (heif_item_id id : ids) {
        heif_image_handle* handle = nullptr;
        if (heif_context_get_image_handle(c.ctx, id, &handle).code != heif_error_Ok)
            continue;
        const qint64 pixels = std::max<qint64>(
            qint64(heif_image_handle_get_width(handle)) * heif_image_handle_get_height(handle),
            coded.otherPixels);
        *deepestBits = std::max({*deepestBits, heif_image_handle_get_luma_bits_per_pixel(handle),
                                 heif_image_handle_get_chroma_bits_per_pixel(handle)});
        if (pixels > platform::kMaxImagePixels || kept + pixels * kHeifDecodeBytesPerPixel > budget) {
            heif_image_handle_release(handle);
            return refused(platform::ImageRefusal::tooMuchMemory);
        }
        // Its colour profile goes with its pixels, for the encoder to keep.
        QColorSpace colours;
        if (const size_t profileSize = heif_image_handle_get_raw_color_profile_size(handle); profileSize > 0) {
            QByteArray profile(qsizetype(profileSize), Qt::Uninitialized);
            if (heif_image_handle_get_raw_color_profile(handle, profile.data()).code == heif_error_Ok)
                colours = QColorSpace::fromIccProfile(profile);
        }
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
            if (!frame.isNull()) {
                kept += frame.sizeInBytes();
                frame.setColorSpace(colours);
                frames->push_back(std::move(frame));
            }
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
        // Read from a profile, a colour space gives back that profile's
        // bytes.
        if (const QByteArray profile = src.colorSpace().isValid() ? src.colorSpace().iccProfile() : QByteArray();
            !profile.isEmpty() &&
            heif_image_set_raw_color_profile(img, "prof", profile.constData(), size_t(profile.size())).code != heif_error_Ok)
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

// What the pictures a rewrite decodes hold, from the file's headers: every
// picture it keeps (each frame of an animation is its canvas), the largest
// one's decoder buffers, and the copies the encoder makes of one picture at
// a time (a GIF's colour planes and palette indexes, a HEIF's planes, a
// converted picture and its encoded bytes for the others).
qint64 rewriteCost(const platform::ImageFacts& facts, bool everyFrame, int copyBytesPerPixel) {
    using platform::image_bounds::times;
    qint64 kept = 0, largest = 0, decoder = 0;
    for (const platform::ImagePart& p : facts.parts) {
        const qint64 pixels = times(p.width, p.height);
        const qint64 picture = times(pixels, std::max(p.bytesPerPixel, 4));
        // One picture kept is the costliest of those the reader may take
        // first; every frame kept is all of them.
        if (everyFrame)
            kept += times(picture, facts.parts.size() == 1 ? facts.frames : 1);
        else
            kept = std::max(kept, picture);
        largest = std::max(largest, pixels);
        decoder = std::max<qint64>(decoder, p.decoderBytes);
    }
    return kept + decoder + times(largest, copyBytesPerPixel);
}

// Sets the orientation as the only Exif value of an encoded image, and
// keeps the colour profile the rewrite gave it: clearMetadata() would clear
// that too, and every colour of the photo would shift.
bool writeOrientation(QByteArray* bytes, int orientation) {
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes->constData()),
                                               static_cast<long>(bytes->size()));
        if (!image.get())
            return false;
        image->readMetadata();
        image->clearExifData();
        image->clearIptcData();
        image->clearXmpPacket();
        image->clearXmpData();
        image->clearComment();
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

StripFailure notKept(const QString& what) {
    return StripFailure{SystemError{
        0, QStringLiteral("Written as the type its name asks for, the picture would lose %1, so it was left as it was.")
               .arg(what)}};
}

bool deepFormat(const QImage& image) {
    switch (image.format()) {
    case QImage::Format_RGBA64:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_Grayscale16:
        return true;
    default:
        return false;
    }
}
bool greyFormat(const QImage& image) {
    return image.format() == QImage::Format_Grayscale8 || image.format() == QImage::Format_Grayscale16;
}

// The written file decoded again against the pictures it was written from:
// as many, each as large, as deep, as grey, with the same colour profile,
// transparency and pixels.
std::optional<StripFailure> provedKept(const std::vector<QImage>& frames, int deepestBits, const QByteArray& out,
                                       bool heif, qint64 budget) {
    std::vector<QImage> again;
    int bitsAgain = 8;
    if (heif) {
        if (decodeHeif(out, true, budget, &again, &bitsAgain))
            return notKept(QStringLiteral("its pictures"));
    } else {
        QBuffer buffer;
        buffer.setData(out);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(false);
        reader.setAllocationLimit(int(platform::kDecodeBudgetBytes >> 20));
        const int count = std::max(reader.imageCount(), 1);
        for (int i = 0; i < count && again.size() <= frames.size(); ++i) {
            QImage frame;
            if (!reader.read(&frame) || frame.isNull())
                break;
            again.push_back(std::move(frame));
            if (!reader.supportsAnimation() && i + 1 < count && !reader.jumpToNextImage())
                break;
        }
    }
    if (again.size() != frames.size())
        return notKept(QStringLiteral("some of its pictures"));
    if (deepestBits > std::max(8, bitsAgain))
        return notKept(QStringLiteral("its depth"));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const QImage &a = frames[i], &b = again[i];
        if (a.size() != b.size())
            return notKept(QStringLiteral("its size"));
        if (deepFormat(a) && !deepFormat(b))
            return notKept(QStringLiteral("its depth"));
        if (greyFormat(a) != greyFormat(b))
            return notKept(QStringLiteral("its colour space"));
        if (a.colorSpace().isValid() != b.colorSpace().isValid() ||
            (a.colorSpace().isValid() && a.colorSpace() != b.colorSpace()))
            return notKept(QStringLiteral("its colour profile"));
        const QImage::Format common = deepFormat(a) ? QImage::Format_RGBA64 : QImage::Format_RGBA8888;
        const QImage x = a.convertToFormat(common), y = b.convertToFormat(common);
        if (x.isNull() || y.isNull())
            return refused(platform::ImageRefusal::tooMuchMemory);
        const int step = deepFormat(a) ? 8 : 4;
        bool samePixels = true;
        for (int row = 0; row < x.height(); ++row) {
            const uchar *p = x.constScanLine(row), *q = y.constScanLine(row);
            for (int col = 0; col < x.width(); ++col)
                if (std::memcmp(p + col * step + step * 3 / 4, q + col * step + step * 3 / 4, std::size_t(step / 4)) != 0)
                    return notKept(QStringLiteral("its transparency"));
            samePixels = samePixels && std::memcmp(p, q, std::size_t(x.width()) * std::size_t(step)) == 0;
        }
        if (!samePixels)
            return notKept(QStringLiteral("some of its pixels"));
    }
    return std::nullopt;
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

std::optional<QString> ImageMetadataStripper::ownKind(const QByteArray& source) {
    return platform::TypeRegistry::identifierForContent(
        QByteArrayView(source).first(std::min<qsizetype>(source.size(), platform::TypeRegistry::kContentHeadBytes)));
}

std::optional<bool> ImageMetadataStripper::isFilmByContent(const QByteArray& path) {
    const platform::UniqueFd fd(platform::SafeFile::openRegular(path));
    if (!fd.valid())
        return std::nullopt;
    char head[platform::TypeRegistry::kContentHeadBytes];
    const ssize_t n = ::pread(fd.get(), head, sizeof head, 0);
    const std::optional<QString> type =
        platform::TypeRegistry::identifierForContent(QByteArrayView(head, std::max<ssize_t>(n, 0)));
    if (!type)
        return std::nullopt;
    if (platform::TypeRegistry::conforms(*type, QStringLiteral("public.image")))
        return false;
    if (platform::TypeRegistry::conforms(*type, QStringLiteral("public.movie")) ||
        platform::TypeRegistry::conforms(*type, QStringLiteral("public.audiovisual-content")))
        return true;
    return std::nullopt;
}

namespace {

bool heifKind(const QString& type) {
    return platform::TypeRegistry::conforms(type, QStringLiteral("public.heif-standard")) ||
           type == QLatin1String("public.avif");
}

// Two names of one kind: HEIC, HEIF and AVIF share one container, cleaned
// the same way.
bool sameKind(const QString& a, const QString& b) { return a == b || (heifKind(a) && heifKind(b)); }

// A motion photo's film cleaned as a film is: remuxed in its own container
// without its metadata, every track and sample read back.
detail::Cleaned cleanMotionPhotoFilm(const QByteArray& film) {
    const platform::UniqueFd in(::memfd_create("tarnwick-film", MFD_CLOEXEC));
    const platform::UniqueFd out(::memfd_create("tarnwick-film-cleaned", MFD_CLOEXEC));
    if (!in.valid() || !out.valid() || !detail::writeAll(in.get(), film) || ::lseek(in.get(), 0, SEEK_SET) != 0)
        return detail::systemFailure(errno, QStringLiteral("Cannot hold the film")).description();
    {
        FdMediaSource source(in.get());
        if (StripStatus status = ImageMetadataStripper::exportVideoWithoutMetadataStrict(
                source, out.get(), ImageMetadataStripper::FilmContainer::asTheSource))
            return status->description();
    }
    if (::lseek(in.get(), 0, SEEK_SET) != 0 || ::lseek(out.get(), 0, SEEK_SET) != 0)
        return detail::systemFailure(errno, QStringLiteral("Cannot read the film back")).description();
    if (StripStatus lost = detail::filmKept(in.get(), out.get(), true))
        return lost->description();
    if (::lseek(out.get(), 0, SEEK_SET) != 0)
        return QStringLiteral("The cleaned film could not be read back.");
    const auto cleaned = platform::SafeFile::readOpen(out.get(), qint64(film.size()) * 2 + (1 << 20));
    if (!cleaned)
        return QStringLiteral("The cleaned film could not be read back.");
    return *cleaned;
}

// The picture cleaned as what its bytes say it is: its metadata leaves the
// container and its coded pictures stay as they are. Nothing is decoded, so
// every frame, page, picture, depth and colour stays, whatever their size.
StripStatus cleanAsItsOwnKind(const QByteArray& source, const QString& kind, int orientation, QByteArray* out) {
    if (heifKind(kind)) {
        // A file that lies about its pictures is refused with why, as a
        // decode of it is.
        const platform::HeifCodedFacts coded = platform::heifCodedFacts(
            reinterpret_cast<const std::uint8_t*>(source.constData()), std::size_t(source.size()));
        if (!coded.readable)
            return fail(ImageMetadataStripperError::cannotCreateImageSource);
        if (coded.namesMoreThan(std::size_t(source.size())) || coded.derivedSizeDisagrees ||
            coded.codedSizeExceedsStated)
            return refused(platform::ImageRefusal::tooMuchMemory);
        // Taken out in place, or not at all: a decode and encode would lose
        // the thumbnail, the depth and the quality of what stays.
        auto cleaned = heifWithoutMetadataItems(source);
        if (const HeifRefusal* why = std::get_if<HeifRefusal>(&cleaned))
            return StripFailure{SystemError{0, describe(*why)}};
        *out = std::move(std::get<QByteArray>(cleaned));
        return std::nullopt;
    }
    const platform::ImageFacts facts = platform::imageFacts(source);
    if (facts.refusal != platform::ImageRefusal::none)
        return refused(facts.refusal);
    std::optional<detail::Cleaned> container;
    if (kind == QLatin1String("public.jpeg"))
        container = detail::jpegWithoutMetadata(source, orientation, cleanMotionPhotoFilm);
    else if (kind == QLatin1String("public.png"))
        container = detail::pngWithoutMetadata(source);
    else if (kind == QLatin1String("com.compuserve.gif"))
        container = detail::gifWithoutMetadata(source);
    else if (kind == QLatin1String("org.webmproject.webp"))
        container = detail::webpWithoutMetadata(source, orientation);
    else if (kind == QLatin1String("public.tiff"))
        container = detail::tiffWithoutMetadata(source);
    // Bitmaps and icons hold no metadata that could be taken out, and a
    // picture kept as its own kind is never encoded again.
    if (!container)
        return StripFailure{SystemError{
            0, QStringLiteral("Metadata is not removed from this kind of picture here, so it was left as it was.")}};
    if (const QString* why = std::get_if<QString>(&*container))
        return StripFailure{SystemError{0, *why}};
    *out = std::move(std::get<QByteArray>(*container));
    return std::nullopt;
}

}  // namespace

StripStatus ImageMetadataStripper::cleanImageBytes(const QByteArray& source, const QString& lowerCaseExtension,
                                                   QByteArray* out) {
    out->clear();
    // The orientation is read and written through libexiv2 and HEIF found
    // through libheif: without either the image cannot be cleaned safely.
    if (!platform::libraryAvailable("libexiv2.so") || !platform::libraryAvailable("libheif.so"))
        return fail(ImageMetadataStripperError::cannotCreateImageSource);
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
    // What the picture is comes from its bytes, never from its name (a
    // download saved as ".jpg" may be a WebP, a PNG or a HEIC): a picture
    // written as its own kind keeps its kind, whatever it is called.
    const std::optional<QString> own = ownKind(source);
    if (own && (lowerCaseExtension.isEmpty() || sameKind(*own, destinationTypeIdentifier(lowerCaseExtension))))
        return cleanAsItsOwnKind(source, *own, orientation, out);
    if (lowerCaseExtension.isEmpty())
        return fail(ImageMetadataStripperError::cannotCreateImageSource);
    const QString type = destinationTypeIdentifier(lowerCaseExtension);

    // Written as another kind: decoded and encoded, and given only where
    // the written file decodes to the very same pixels. The output decides
    // which frames are decoded: HEIF and GIF keep every frame, the other
    // formats hold one picture and keep the first that decodes.
    const bool heifOut = heifKind(type);
    const bool gifOut = !heifOut && type == QLatin1String("com.compuserve.gif");
    const bool everyFrame = heifOut || gifOut;
    QByteArray qtFormat;
    if (!everyFrame) {
        const auto ext = platform::TypeRegistry::preferredExtension(type);
        qtFormat = ext ? ext->toLatin1() : QByteArray();
        if (qtFormat == "jpeg" || qtFormat == "jpe")
            qtFormat = "jpg";
        if (qtFormat == "tif")
            qtFormat = "tiff";
    }
    // All a rewrite may hold besides the source's bytes.
    const qint64 allowance = platform::kDecodeBudgetBytes - source.size();

    std::vector<QImage> decoded;  // the pixels the frames below stand on
    std::vector<QImage> frames;
    const bool heifIn = own && heifKind(*own);
    // What a picture written anew must keep of its source, read back.
    int deepestBits = 8;
    if (heifIn) {
        if (auto failure = decodeHeif(source, hasOrientation, allowance, &frames, &deepestBits))
            return failure;
        // Without an orientation value the stored transformation is applied
        // to the pixels, so the picture still stands the right way up.
    } else {
        // A file whose headers ask for more than a decode may take is
        // refused with why, before any decoder sees it.
        const platform::ImageFacts facts = platform::imageFacts(source);
        if (facts.refusal != platform::ImageRefusal::none)
            return refused(facts.refusal);
        if (facts.format == platform::ImageFormat::mng)
            return fail(ImageMetadataStripperError::cannotCreateImageSource);  // never read (see platform::ImageFormat)
        if (detail::holdsCmyk(source))
            return notKept(QStringLiteral("its inks (CMYK)"));
        // An animated PNG is read as its first picture alone: it is
        // refused, never cut to that.
        if (!everyFrame && isAnimatedPng(source))
            return severalPictures();
        // A GIF's colour planes and palette indexes take 7 bytes a pixel, a
        // HEIF's planes 8; Qt's writers a converted picture and its bytes;
        // and the written file is decoded again to be compared.
        const int copyBytesPerPixel = gifOut ? 7 : 8;
        if (2 * rewriteCost(facts, everyFrame, copyBytesPerPixel) > allowance)
            return refused(platform::ImageRefusal::tooMuchMemory);
        // The other formats written here hold one picture: a file of
        // several is refused, never cut to its first.
        if (!everyFrame && (facts.frames > 1 || facts.parts.size() > 1))
            return severalPictures();
        if (facts.format == platform::ImageFormat::unknown) {
            const platform::DocumentCheck check = platform::checkDocument(source);
            if (check.refusal != platform::ImageRefusal::none)
                return refused(check.refusal);
            if (check.namesOtherFiles)
                return fail(ImageMetadataStripperError::cannotCreateImageSource);
        }
        QBuffer buffer;
        buffer.setData(source);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, platform::formatName(facts.format));
        reader.setAutoTransform(false);
        reader.setDecideFormatFromContent(true);
        reader.setAllocationLimit(int(platform::kDecodeBudgetBytes >> 20));
        if (source.isEmpty() || !reader.canRead())
            return fail(ImageMetadataStripperError::cannotCreateImageSource);
        if (facts.format == platform::ImageFormat::tiff)
            platform::routeLibtiffMessages();
        const int count = reader.imageCount();
        if (!everyFrame && count > 1)
            return severalPictures();
        const int total = count > 0 ? count : 1;
        qint64 kept = 0, largest = 0;
        for (int i = 0; i < total; ++i) {
            QImage frame;
            if (reader.read(&frame) && !frame.isNull()) {
                // Counted as they come too, for formats whose headers are
                // not read here.
                kept += frame.sizeInBytes();
                largest = std::max<qint64>(largest, qint64(frame.width()) * frame.height());
                if (2 * (kept + largest * copyBytesPerPixel) > allowance)
                    return refused(platform::ImageRefusal::tooMuchMemory);
                decoded.push_back(std::move(frame));
                if (!everyFrame)
                    break;
            } else if (reader.error() == QImageReader::DeviceError) {
                break;
            }
            // Formats that are not animations step to the next image
            // themselves; an image that cannot be decoded is left out.
            if (!reader.supportsAnimation() && i + 1 < total && !reader.jumpToNextImage())
                break;
        }
        for (const QImage& d : decoded)
            frames.push_back(textFree(d));
    }
    // Nothing was decoded, so nothing was written: the file could not be read.
    if (frames.empty())
        return fail(ImageMetadataStripperError::cannotCreateImageSource);
    if (!everyFrame && frames.size() > 1)
        return severalPictures();

    if (heifOut) {
        if (auto e = encodeHeif(frames, orientation, out))
            return fail(*e);
    } else if (gifOut) {
        if (auto e = encodeGif(frames, out))
            return fail(*e);
    } else {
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
    }
    // Read back: what a picture keeps is there in the written file, its
    // very pixels too, or nothing is given (a lossy encoder never passes).
    if (auto lost = provedKept(frames, deepestBits, *out, heifOut, allowance)) {
        out->clear();
        return lost;
    }
    return std::nullopt;
}

namespace {

// The kind of an open file by its first bytes.
std::optional<QString> kindOfFile(int fd) {
    QByteArray head(platform::TypeRegistry::kContentHeadBytes, Qt::Uninitialized);
    ssize_t n;
    do
        n = ::pread(fd, head.data(), size_t(head.size()), 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0)
        return std::nullopt;
    head.truncate(n);
    return ImageMetadataStripper::ownKind(head);
}

// A PNG or a TIFF kept as its own kind is cleaned by streaming it: copied a
// piece at a time, however large, and never held.
enum class Streamed { no, png, tiff };
Streamed streamedKind(int fd, const QString& askedExtension) {
    const std::optional<QString> own = kindOfFile(fd);
    if (!own || (!askedExtension.isEmpty() && ImageMetadataStripper::destinationTypeIdentifier(askedExtension) != *own))
        return Streamed::no;
    if (*own == QLatin1String("public.png"))
        return Streamed::png;
    return *own == QLatin1String("public.tiff") ? Streamed::tiff : Streamed::no;
}

StripFailure writeFailed(int err) {
    return detail::systemFailure(err ? err : EIO, QStringLiteral("Cannot write the file"));
}

StripStatus stream(Streamed kind, int from, int to) {
    int writeError = 0;
    const auto why = kind == Streamed::png ? detail::streamPngWithoutMetadata(from, to, &writeError)
                                           : detail::streamTiffWithoutMetadata(from, to, &writeError);
    if (why)
        return why->isEmpty() ? writeFailed(writeError) : StripFailure{SystemError{0, *why}};
    return std::nullopt;
}

StripStatus writeCleaned(int fd, const QByteArray& cleaned) {
    if (!detail::writeAll(fd, cleaned))
        return writeFailed(errno);
    return std::nullopt;
}

}  // namespace

StripStatus ImageMetadataStripper::stripImageMetadata(const QByteArray& from, const QByteArray& to) {
    const platform::UniqueFd source(platform::SafeFile::openRegular(from));
    if (!source.valid())
        return fail(ImageMetadataStripperError::cannotCreateImageSource);
    const QString extension = QFileInfo(QFile::decodeName(to)).suffix().toLower();
    if (const Streamed kind = streamedKind(source.get(), extension); kind != Streamed::no)
        return detail::writeNewFile(to, [&](int fd) { return stream(kind, source.get(), fd); });
    struct stat st {};
    if (::fstat(source.get(), &st) == 0 && st.st_size > kImageCap)
        return refused(platform::ImageRefusal::tooMuchMemory);
    const auto bytes = platform::SafeFile::readOpen(source.get(), kImageCap);
    if (!bytes)
        return fail(ImageMetadataStripperError::cannotCreateImageSource);
    QByteArray cleaned;
    if (auto status = cleanImageBytes(*bytes, extension, &cleaned))
        return status;
    return detail::writeNewFile(to, [&](int fd) { return writeCleaned(fd, cleaned); });
}

StripStatus ImageMetadataStripper::cleanImageFile(int sourceFd, int outFd) {
    if (const Streamed kind = streamedKind(sourceFd, QString()); kind != Streamed::no)
        return stream(kind, sourceFd, outFd);
    QByteArray source;
    char chunk[64 * 1024];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(sourceFd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(ImageMetadataStripperError::cannotCreateImageSource);
        if (n == 0)
            break;
        source.append(chunk, n);
        at += n;
        if (source.size() > kImageCap)
            return refused(platform::ImageRefusal::tooMuchMemory);
    }
    QByteArray cleaned;
    if (auto status = cleanImageBytes(source, QString(), &cleaned))
        return status;
    return writeCleaned(outFd, cleaned);
}

StripStatus ImageMetadataStripper::stripImageMetadataInPlace(const QByteArray& path) {
    QString ext = QFileInfo(QFile::decodeName(path)).suffix();
    if (ext.isEmpty())
        ext = QStringLiteral("jpg");
    // Cleaned as what its bytes say it is, whatever its name.
    return detail::replaceInPlace(path, ext, cleanImageFile, detail::pictureKept);
}

}  // namespace photometa
