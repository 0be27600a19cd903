#include "features/photometadata/PictureRewrites.h"

#include "platform/BoundedImage.h"
#include "platform/DeepRows.h"
#include "platform/LazyLibrary.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>

#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <memory>
#include <vector>

#include <tiffio.h>

namespace photometa::detail {

namespace {

// ---- TIFF pages

// The TIFF being written, in memory, held within a cap.
struct TiffOut {
    QByteArray* bytes;
    qint64 cap;
    qsizetype at = 0;
    bool overCap = false;
};
tmsize_t tiffOutRead(thandle_t h, void* into, tmsize_t count) {
    auto* o = static_cast<TiffOut*>(h);
    const qsizetype take = std::clamp<qsizetype>(o->bytes->size() - o->at, 0, qsizetype(count));
    std::memcpy(into, o->bytes->constData() + o->at, size_t(take));
    o->at += take;
    return tmsize_t(take);
}
tmsize_t tiffOutWrite(thandle_t h, void* from, tmsize_t count) {
    auto* o = static_cast<TiffOut*>(h);
    if (o->at + qint64(count) > o->cap) {
        o->overCap = true;
        return -1;
    }
    if (o->at + qsizetype(count) > o->bytes->size())
        o->bytes->resize(o->at + qsizetype(count));
    std::memcpy(o->bytes->data() + o->at, from, size_t(count));
    o->at += qsizetype(count);
    return count;
}
toff_t tiffOutSeek(thandle_t h, toff_t offset, int whence) {
    auto* o = static_cast<TiffOut*>(h);
    const qsizetype from = whence == SEEK_CUR ? o->at : whence == SEEK_END ? o->bytes->size() : 0;
    o->at = from + qsizetype(offset);
    return toff_t(o->at);
}
int tiffOutClose(thandle_t) { return 0; }
toff_t tiffOutSize(thandle_t h) { return toff_t(static_cast<TiffOut*>(h)->bytes->size()); }
int tiffOutMap(thandle_t, void**, toff_t*) { return 0; }
void tiffOutUnmap(thandle_t, void*, toff_t) {}

// What a page keeps besides its pixels.
struct PageTags {
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    std::uint32_t kind = 0;  // SubfileType
    std::vector<std::uint8_t> iccProfile;
};

// Opens the directory of a page and starts it at 8 bits a sample: 1 sample
// (grey), 3 (RGB) or 4 (RGB and alpha, not premultiplied).
void startPage(TIFF* tiff, int width, int height, int samples, const PageTags& tags) {
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, tags.kind);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // A photo's rows differ little from their left: small, and quick
    // enough for a 24 megapixel page to stay within seconds.
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 4);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, tags.orientation);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
    if (samples == 4) {
        const std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    }
    if (!tags.iccProfile.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, std::uint32_t(tags.iccProfile.size()), tags.iccProfile.data());
}

// ---- WebP frames

struct AnimEncoderDeleter {
    void operator()(WebPAnimEncoder* e) const { WebPAnimEncoderDelete(e); }
};
struct MuxDeleter {
    void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

}  // namespace

Rewrite rewriteTiffPages(const QByteArray& source, const platform::ImageFacts& facts, qint64 outputCap,
                         QByteArray* out) {
    out->clear();
    if (!platform::libraryAvailable("libtiff.so"))
        return Rewrite::unavailable;
    platform::routeLibtiffMessages();
    const auto* data = reinterpret_cast<const std::uint8_t*>(source.constData());
    platform::deep_rows::TiffMemory memory{data, std::size_t(source.size()), 0};
    TIFF* in = TIFFClientOpen("picture", "r", &memory, platform::deep_rows::tiffRead, platform::deep_rows::tiffWrite,
                              platform::deep_rows::tiffSeek, platform::deep_rows::tiffClose,
                              platform::deep_rows::tiffSize, platform::deep_rows::tiffMap,
                              platform::deep_rows::tiffUnmap);
    if (!in)
        return Rewrite::unreadable;
    std::unique_ptr<TIFF, void (*)(TIFF*)> closeIn(in, TIFFClose);
    // Only the pages whose cost was judged are read: a chain of pages that
    // libtiff follows further than the judge did is not this file's whole.
    const tdir_t pages = TIFFNumberOfDirectories(in);
    if (pages == 0 || std::size_t(pages) != facts.parts.size())
        return Rewrite::unreadable;

    TiffOut sink{out, outputCap};
    TIFF* tiff = TIFFClientOpen("cleaned", "w", &sink, tiffOutRead, tiffOutWrite, tiffOutSeek, tiffOutClose, tiffOutSize,
                                tiffOutMap, tiffOutUnmap);
    if (!tiff)
        return Rewrite::unwritable;
    std::unique_ptr<TIFF, void (*)(TIFF*)> closeOut(tiff, TIFFClose);

    QBuffer buffer;
    buffer.setData(source);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "tiff");
    reader.setAutoTransform(false);
    reader.setAllocationLimit(int(platform::kDecodeBudgetBytes >> 20));

    auto failed = [&](Rewrite why) {
        closeOut.reset();
        out->clear();
        return sink.overCap ? Rewrite::tooLarge : why;
    };
    for (tdir_t page = 0; page < pages; ++page) {
        if (!TIFFSetDirectory(in, page))
            return failed(Rewrite::unreadable);
        PageTags tags;
        std::uint16_t orientation = ORIENTATION_TOPLEFT;
        if (TIFFGetField(in, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
            tags.orientation = orientation;
        std::uint32_t kind = 0;
        if (TIFFGetField(in, TIFFTAG_SUBFILETYPE, &kind))
            tags.kind = kind & (FILETYPE_REDUCEDIMAGE | FILETYPE_PAGE);
        std::uint32_t profileSize = 0;
        void* profile = nullptr;
        if (TIFFGetField(in, TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile && profileSize > 0)
            tags.iccProfile.assign(static_cast<std::uint8_t*>(profile), static_cast<std::uint8_t*>(profile) + profileSize);

        bool written = true;
        if (facts.parts[page].rows) {
            std::uint32_t y = 0;
            const platform::DeepRowsOutcome outcome = platform::readDeepTiffRows(
                data, std::size_t(source.size()),
                [&](const platform::DeepRowsPicture& picture) {
                    startPage(tiff, picture.width, picture.height, picture.channels, tags);
                    return true;
                },
                [&](const std::uint8_t* row) {
                    return written = TIFFWriteScanline(tiff, const_cast<std::uint8_t*>(row), y++, 0) >= 0;
                },
                page);
            if (outcome != platform::DeepRowsOutcome::done)
                return failed(written ? Rewrite::unreadable : Rewrite::unwritable);
        } else {
            QImage picture;
            if (!reader.jumpToImage(page) || !reader.read(&picture) || picture.isNull())
                return failed(Rewrite::unreadable);
            const bool alpha = picture.hasAlphaChannel();
            const bool grey = !alpha && picture.isGrayscale();
            picture = picture.convertToFormat(grey ? QImage::Format_Grayscale8
                                              : alpha ? QImage::Format_RGBA8888
                                                      : QImage::Format_RGB888);
            if (picture.isNull())
                return failed(Rewrite::tooLarge);
            startPage(tiff, picture.width(), picture.height(), grey ? 1 : alpha ? 4 : 3, tags);
            for (int y = 0; y < picture.height() && written; ++y)
                written = TIFFWriteScanline(tiff, const_cast<uchar*>(picture.constScanLine(y)), std::uint32_t(y), 0) >= 0;
        }
        if (!written || !TIFFWriteDirectory(tiff))
            return failed(Rewrite::unwritable);
    }
    closeOut.reset();
    if (sink.overCap) {
        out->clear();
        return Rewrite::tooLarge;
    }
    return Rewrite::done;
}

Rewrite rewriteAnimatedWebp(const QByteArray& source, qint64 budget, QByteArray* out) {
    out->clear();
    if (!platform::libraryAvailable("libwebp.so") || !platform::libraryAvailable("libwebpmux.so"))
        return Rewrite::unavailable;
    QBuffer buffer;
    buffer.setData(source);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "webp");
    reader.setAutoTransform(false);
    reader.setAllocationLimit(int(platform::kDecodeBudgetBytes >> 20));
    if (!reader.canRead() || !reader.supportsAnimation())
        return Rewrite::unreadable;
    const int frames = reader.imageCount();
    // Qt's count leaves out the first pass: -1 for ever, as WebP's 0.
    const int loops = reader.loopCount() < 0 ? 0 : reader.loopCount() + 1;

    WebPConfig config;
    if (!WebPConfigInit(&config))
        return Rewrite::unavailable;
    config.quality = 75;
    std::unique_ptr<WebPAnimEncoder, AnimEncoderDeleter> encoder;
    QByteArray profile;
    QSize canvas;
    int timestamp = 0;
    qint64 decoded = 0;
    for (int i = 0; i < frames; ++i) {
        QImage frame;
        if (!reader.read(&frame) || frame.isNull())
            return Rewrite::unreadable;
        // Each frame is the whole canvas, drawn anew.
        decoded += frame.sizeInBytes();
        if (decoded > budget)
            return Rewrite::tooLarge;
        if (!encoder) {
            canvas = frame.size();
            profile = frame.colorSpace().iccProfile();
            WebPAnimEncoderOptions options;
            if (!WebPAnimEncoderOptionsInit(&options))
                return Rewrite::unavailable;
            options.anim_params.loop_count = loops;
            encoder.reset(WebPAnimEncoderNew(canvas.width(), canvas.height(), &options));
            if (!encoder)
                return Rewrite::unwritable;
        }
        if (frame.size() != canvas)
            return Rewrite::unreadable;
        const QImage rgba = frame.convertToFormat(QImage::Format_RGBA8888);
        frame = QImage();
        WebPPicture picture;
        if (rgba.isNull() || !WebPPictureInit(&picture))
            return Rewrite::tooLarge;
        picture.use_argb = 1;
        picture.width = rgba.width();
        picture.height = rgba.height();
        const bool imported = WebPPictureImportRGBA(&picture, rgba.constBits(), int(rgba.bytesPerLine()));
        const bool added = imported && WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config);
        WebPPictureFree(&picture);
        if (!added)
            return Rewrite::unwritable;
        timestamp += std::max(reader.nextImageDelay(), 0);
    }
    if (!encoder || !WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr))
        return Rewrite::unwritable;
    WebPData assembled;
    WebPDataInit(&assembled);
    if (!WebPAnimEncoderAssemble(encoder.get(), &assembled))
        return Rewrite::unwritable;
    encoder.reset();
    // The profile goes in as its own chunk: the animation's encoder writes
    // none.
    std::unique_ptr<WebPMux, MuxDeleter> mux(WebPMuxCreate(&assembled, 1));
    WebPDataClear(&assembled);
    if (!mux)
        return Rewrite::unwritable;
    if (!profile.isEmpty()) {
        const WebPData chunk{reinterpret_cast<const std::uint8_t*>(profile.constData()), std::size_t(profile.size())};
        if (WebPMuxSetChunk(mux.get(), "ICCP", &chunk, 1) != WEBP_MUX_OK)
            return Rewrite::unwritable;
    }
    WebPData whole;
    WebPDataInit(&whole);
    if (WebPMuxAssemble(mux.get(), &whole) != WEBP_MUX_OK)
        return Rewrite::unwritable;
    *out = QByteArray(reinterpret_cast<const char*>(whole.bytes), qsizetype(whole.size));
    WebPDataClear(&whole);
    return Rewrite::done;
}

}  // namespace photometa::detail
