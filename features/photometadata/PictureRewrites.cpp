/*
 * Rebuilds pictures by decoding their pixels and encoding them again, so that the output holds
 * only what is carried over on purpose: the colour profile, the orientation and page kind of a
 * TIFF, the delays and loop count of a WebP. TIFF files go page by page, animated WebP files frame
 * by frame, and deep PNG files row by row into 8 bits a channel. The PNG path has one core that
 * writes through a sink, either to memory or to a descriptor. Results tell a source that cannot be
 * read from an output that cannot be written, and libtiff and libwebp are looked for before their
 * first call.
 */
#include "features/photometadata/PictureRewrites.h"

#include "platform/BoundedImage.h"
#include "platform/DeepRows.h"
#include "platform/LazyLibrary.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>
#include <QtEndian>

#include <webp/encode.h>
#include <webp/mux.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include <png.h>
#include <tiffio.h>
#include <unistd.h>

namespace photometa::detail {

namespace {

// ---- TIFF pages

// The TIFF being written, in memory, held within a cap.
struct TiffOut {
    // The array belongs to the caller. The position works like a file offset and moves with reads,
    // writes and seeks. Once set, overCap stays set, because libtiff reports a refused write as an
    // ordinary failure and the true reason would be lost.
    QByteArray* bytes;
    qint64 cap;
    qsizetype at = 0;
    bool overCap = false;
};
// libtiff may read back what it has written. At the end the count is cut short: with 100 bytes,
// position 90 and 20 wanted, 10 are given. A position past the end makes the difference negative,
// which the clamp turns into 0.
tmsize_t tiffOutRead(thandle_t h, void* into, tmsize_t count) {
    auto* o = static_cast<TiffOut*>(h);
    const qsizetype take = std::clamp<qsizetype>(o->bytes->size() - o->at, 0, qsizetype(count));
    std::memcpy(into, o->bytes->constData() + o->at, size_t(take));
    o->at += take;
    return tmsize_t(take);
}
tmsize_t tiffOutWrite(thandle_t h, void* from, tmsize_t count) {
    auto* o = static_cast<TiffOut*>(h);
    // Tested before the array grows, so memory never passes the cap: with a cap of 1000 and
    // position 990, a write of 20 is refused whole. The -1 tells libtiff that the write failed.
    if (o->at + qint64(count) > o->cap) {
        o->overCap = true;
        return -1;
    }
    // Grows only when the write reaches past the end. A write further back replaces bytes in
    // place, as libtiff needs when it returns to fill in an offset.
    if (o->at + qsizetype(count) > o->bytes->size())
        o->bytes->resize(o->at + qsizetype(count));
    std::memcpy(o->bytes->data() + o->at, from, size_t(count));
    o->at += qsizetype(count);
    return count;
}
toff_t tiffOutSeek(thandle_t h, toff_t offset, int whence) {
    auto* o = static_cast<TiffOut*>(h);
    // Any other whence counts from the start. Offsets are unsigned in libtiff, so a step backwards
    // arrives as a huge number, and the signed cast below turns it back into a negative one.
    const qsizetype from = whence == SEEK_CUR ? o->at : whence == SEEK_END ? o->bytes->size() : 0;
    o->at = from + qsizetype(offset);
    return toff_t(o->at);
}
// Nothing to release: the bytes stay with the caller after TIFFClose.
int tiffOutClose(thandle_t) { return 0; }
toff_t tiffOutSize(thandle_t h) { return toff_t(static_cast<TiffOut*>(h)->bytes->size()); }
// 0 says that no mapping exists, which makes libtiff use the read and seek callbacks.
int tiffOutMap(thandle_t, void**, toff_t*) { return 0; }
void tiffOutUnmap(thandle_t, void*, toff_t) {}

// What a page keeps besides its pixels.
struct PageTags {
    // These defaults hold for a page that lacks the tag. The profile is a copy, because the
    // pointer libtiff hands out belongs to the directory being read.
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    std::uint32_t kind = 0;  // SubfileType
    std::vector<std::uint8_t> iccProfile;
};

// Opens the directory of a page and starts it at 8 bits a sample: 1 sample
// (grey), 3 (RGB) or 4 (RGB and alpha, not premultiplied).
void startPage(TIFF* tiff, int width, int height, int samples, const PageTags& tags) {
    // The order matters. Predictor and deflate quality belong to the codec and are known only
    // after the compression is set, and the default strip size is worked out from the width,
    // samples and bits set before it.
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
    // RGB accounts for three samples, so the fourth has to be declared for readers to take it as
    // alpha. The tag takes a count and an array, hence the 1 and the pointer.
    if (samples == 4) {
        const std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    }
    if (!tags.iccProfile.empty())
        TIFFSetField(tiff, TIFFTAG_ICCPROFILE, std::uint32_t(tags.iccProfile.size()), tags.iccProfile.data());
}

// ---- WebP frames

struct AnimEncoderDeleter {
    // Ownership through a deleter lets each early return of rewriteAnimatedWebp release the
    // encoder; the mux below is held the same way.
    void operator()(WebPAnimEncoder* e) const { WebPAnimEncoderDelete(e); }
};
struct MuxDeleter {
    void operator()(WebPMux* m) const { WebPMuxDelete(m); }
};

// ---- deep PNG

// Where a PNG rewrite goes: appended to memory, or written to a descriptor
// through a buffer of its own. The first failed write is kept, so a full
// disk is never taken for a finished file.
class PngSink {
public:
    // In memory mode the descriptor stays -1, so flush() has no loop to run and reports success.
    // The sink owns neither target: it does not close the descriptor.
    explicit PngSink(QByteArray* bytes) : bytes_(bytes) {}
    explicit PngSink(int fd) : fd_(fd) { buffer_.reserve(kBuffer); }
    void write(const char* data, std::size_t length) {
        if (bytes_) {
            bytes_->append(data, qsizetype(length));
            return;
        }
        buffer_.append(data, qsizetype(length));
        // The result can be ignored here, as a failure stays in failed_ and pngWriteToSink looks
        // at it after each write.
        if (buffer_.size() >= kBuffer)
            flush();
    }
    bool flush() {
        qsizetype done = 0;
        // A write may take only part of the buffer: if 100 of 256 KiB go out, the next round sends
        // the other 156. An interrupted call is repeated, and 0 counts as a failure so that the
        // loop cannot spin without progress.
        while (fd_ >= 0 && !failed_ && done < buffer_.size()) {
            const ssize_t n = ::write(fd_, buffer_.constData() + done, size_t(buffer_.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                failed_ = true;
            else
                done += n;
        }
        buffer_.clear();
        return !failed_;
    }
    bool failed() const { return failed_; }

private:
    static constexpr qsizetype kBuffer = 256 * 1024;
    QByteArray* bytes_ = nullptr;
    int fd_ = -1;
    QByteArray buffer_;
    bool failed_ = false;
};

// png_error does not return. It reaches pngWriteFailed, which jumps to the setjmp set last, so
// nothing may be placed after it that has to run.
void pngWriteToSink(png_structp png, png_bytep data, size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    sink->write(reinterpret_cast<const char*>(data), length);
    if (sink->failed())
        png_error(png, "cannot write");
}
// The sink has its own buffer, which deepPngRewrite empties at the end, so a flush asked for by
// libpng needs no work.
void pngFlushNothing(png_structp) {}
void pngWriteFailed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarningQuiet(png_structp, png_const_charp) {}

// Frees libpng's structures on every way out of deepPngRewrite, including a failure between
// creating the first and the second.
struct PngWriteState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriteState() {
        if (png)
            png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

// The row reader drives the work: it hands over the picture's facts, then the rows, and the two
// callbacks feed them to libpng. A callback that returns false stops the reading, so no full
// picture is held here.
Rewrite deepPngRewrite(const platform::DeepRowsSource& source, PngSink& sink) {
    // Kept on the heap so that a longjmp cannot leave the handles indeterminate, as it may with
    // local variables changed after setjmp.
    auto state = std::make_unique<PngWriteState>();
    PngWriteState& w = *state;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngWriteFailed, pngWarningQuiet);
    w.info = w.png ? png_create_info_struct(w.png) : nullptr;
    if (!w.info)
        return Rewrite::unwritable;
    bool written = true;
    const platform::DeepRowsOutcome outcome = platform::readDeepPngRows(
        source,
        [&](const platform::DeepRowsPicture& picture) {
            // Each callback sets its own jump target, because one set in a function that has since
            // returned must not be jumped to. A libpng error thus comes back here and ends the
            // reading with false.
            if (setjmp(png_jmpbuf(w.png)))
                return written = false;
            png_set_write_fn(w.png, &sink, pngWriteToSink, pngFlushNothing);
            // A photo's rows differ little from their left: as small as
            // libpng's default and a third of its time, which a 24
            // megapixel photo needs to stay within seconds.
            png_set_compression_level(w.png, 4);
            png_set_filter(w.png, 0, PNG_FILTER_SUB);
            png_set_IHDR(w.png, w.info, png_uint_32(picture.width), png_uint_32(picture.height), 8,
                         picture.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            if (!picture.iccProfile.empty())
                png_set_iCCP(w.png, w.info, "icc", PNG_COMPRESSION_TYPE_BASE, picture.iccProfile.data(),
                             png_uint_32(picture.iccProfile.size()));
            png_write_info(w.png, w.info);
            return true;
        },
        [&](const std::uint8_t* row) {
            if (setjmp(png_jmpbuf(w.png)))
                return written = false;
            png_write_row(w.png, const_cast<png_bytep>(row));
            return true;
        });
    // Both are needed: all rows were read and none failed to be written. png_write_end adds the
    // closing chunk, and the flush sends what is still buffered; without it the tail of the file
    // would not reach the descriptor.
    if (outcome == platform::DeepRowsOutcome::done && written) {
        if (setjmp(png_jmpbuf(w.png)))
            return Rewrite::unwritable;
        png_write_end(w.png, w.info);
        return sink.flush() ? Rewrite::done : Rewrite::unwritable;
    }
    // A stop comes from a callback that returned false, so the writing failed. The same goes for a
    // finished read whose last row could not be written. Any other outcome is blamed on the
    // source.
    return outcome == platform::DeepRowsOutcome::stopped || outcome == platform::DeepRowsOutcome::done
               ? Rewrite::unwritable
               : Rewrite::unreadable;
}

}  // namespace

// Reads the source two ways at once: libtiff supplies the page count and the tags, while the
// pixels come from the row reader or from Qt, page by page. The new file grows in the caller's
// array under outputCap.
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
    // The equality also keeps facts.parts[page] within range in the loop below.
    if (pages == 0 || std::size_t(pages) != facts.parts.size())
        return Rewrite::unreadable;

    // Declared before the closer of the output, and so destroyed after it: TIFFClose may still
    // write through the callbacks into this sink.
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
    // The orientation tag is copied to the new page, so the pixels must stay as stored; turning
    // them here too would rotate the picture twice.
    reader.setAutoTransform(false);
    // Qt takes the limit in megabytes, hence the shift by 20 from bytes.
    reader.setAllocationLimit(int(platform::kDecodeBudgetBytes >> 20));

    // Closes before clearing, since closing may write more bytes into the array. A passed cap
    // outranks the reason given, because it shows up elsewhere only as a failed write.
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
        // The tag has eight defined values; anything else leaves the default, top left.
        if (TIFFGetField(in, TIFFTAG_ORIENTATION, &orientation) && orientation >= 1 && orientation <= 8)
            tags.orientation = orientation;
        std::uint32_t kind = 0;
        // Only the bits for a reduced image and for a page of several are kept. A source value of
        // 5 becomes 1: the mask bit goes, as the page is written as an ordinary grey or RGB
        // picture.
        if (TIFFGetField(in, TIFFTAG_SUBFILETYPE, &kind))
            tags.kind = kind & (FILETYPE_REDUCEDIMAGE | FILETYPE_PAGE);
        std::uint32_t profileSize = 0;
        void* profile = nullptr;
        if (TIFFGetField(in, TIFFTAG_ICCPROFILE, &profileSize, &profile) && profile && profileSize > 0)
            tags.iccProfile.assign(static_cast<std::uint8_t*>(profile), static_cast<std::uint8_t*>(profile) + profileSize);

        bool written = true;
        // Pages marked for rows are streamed and never held whole; the others are decoded by Qt
        // into one image.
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
            // The flag tells the two failures apart: it is false only when a row could not be
            // written, and otherwise the source is at fault.
            if (outcome != platform::DeepRowsOutcome::done)
                return failed(written ? Rewrite::unreadable : Rewrite::unwritable);
        } else {
            QImage picture;
            if (!reader.jumpToImage(page) || !reader.read(&picture) || picture.isNull())
                return failed(Rewrite::unreadable);
            // Alpha goes before grey. A grey page with alpha becomes RGBA, because startPage knows
            // no layout of two samples.
            const bool alpha = picture.hasAlphaChannel();
            const bool grey = !alpha && picture.isGrayscale();
            picture = picture.convertToFormat(grey ? QImage::Format_Grayscale8
                                              : alpha ? QImage::Format_RGBA8888
                                                      : QImage::Format_RGB888);
            if (picture.isNull())
                return failed(Rewrite::tooLarge);
            startPage(tiff, picture.width(), picture.height(), grey ? 1 : alpha ? 4 : 3, tags);
            // Rows are passed one at a time because QImage pads them to 4 bytes: at 5 pixels of
            // RGB, 15 bytes count and the 16th is padding, which must not enter the file.
            for (int y = 0; y < picture.height() && written; ++y)
                written = TIFFWriteScanline(tiff, const_cast<uchar*>(picture.constScanLine(y)), std::uint32_t(y), 0) >= 0;
        }
        // Finishes this page and leaves an empty directory, which the next startPage fills.
        if (!written || !TIFFWriteDirectory(tiff))
            return failed(Rewrite::unwritable);
    }
    // The cap is tested only after closing, as the last bytes may be written by TIFFClose itself.
    closeOut.reset();
    if (sink.overCap) {
        out->clear();
        return Rewrite::tooLarge;
    }
    return Rewrite::done;
}

// Decodes each frame to the full canvas, encodes it with its start time, and then adds the colour
// profile to the assembled file. The budget limits the decoded bytes of all frames together.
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
    // Quality runs from 0 to 100. WebPConfigInit leaves lossless off, so the frames are compressed
    // with loss.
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
        // The sum counts frames already released, so it bounds the work and not just the memory:
        // at 1000 x 1000 with 4 bytes a pixel, a budget of 10,000,000 ends at the third frame.
        if (decoded > budget)
            return Rewrite::tooLarge;
        // The encoder waits for the first frame, which gives the canvas size. That frame's profile
        // stands for the whole animation.
        if (!encoder) {
            canvas = frame.size();
            profile = frame.colorSpace().iccProfile();
            WebPAnimEncoderOptions options;
            if (!WebPAnimEncoderOptionsInit(&options))
                return Rewrite::unavailable;
            // WebP counts all passes: a source that plays 3 times gives 2 from Qt and 3 here.
            options.anim_params.loop_count = loops;
            encoder.reset(WebPAnimEncoderNew(canvas.width(), canvas.height(), &options));
            if (!encoder)
                return Rewrite::unwritable;
        }
        if (frame.size() != canvas)
            return Rewrite::unreadable;
        const QImage rgba = frame.convertToFormat(QImage::Format_RGBA8888);
        // Lets go of the decoded frame before encoding, so that a second full canvas is not held
        // meanwhile.
        frame = QImage();
        WebPPicture picture;
        if (rgba.isNull() || !WebPPictureInit(&picture))
            return Rewrite::tooLarge;
        // Must be set before the import, which otherwise fills the YUV planes instead of the ARGB
        // buffer.
        picture.use_argb = 1;
        picture.width = rgba.width();
        picture.height = rgba.height();
        const bool imported = WebPPictureImportRGBA(&picture, rgba.constBits(), int(rgba.bytesPerLine()));
        const bool added = imported && WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config);
        // Freed before the result is looked at, so the failing path does not leak it.
        WebPPictureFree(&picture);
        if (!added)
            return Rewrite::unwritable;
        // The time is where the next frame starts: delays of 100, 100 and 50 ms place the frames
        // at 0, 100 and 200. A negative delay counts as 0, as times must not run backwards.
        timestamp += std::max(reader.nextImageDelay(), 0);
    }
    // The empty frame closes the animation, and its time gives the last frame its length: 250 in
    // the example above. With no frames there is no encoder, and the rewrite fails here.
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
    // The mux was created with its copy flag set, so the assembled bytes can go at once.
    WebPDataClear(&assembled);
    if (!mux)
        return Rewrite::unwritable;
    if (!profile.isEmpty()) {
        // This only points at the profile's bytes; the 1 passed below makes the mux copy them.
        const WebPData chunk{reinterpret_cast<const std::uint8_t*>(profile.constData()), std::size_t(profile.size())};
        if (WebPMuxSetChunk(mux.get(), "ICCP", &chunk, 1) != WEBP_MUX_OK)
            return Rewrite::unwritable;
    }
    WebPData whole;
    WebPDataInit(&whole);
    if (WebPMuxAssemble(mux.get(), &whole) != WEBP_MUX_OK)
        return Rewrite::unwritable;
    *out = QByteArray(reinterpret_cast<const char*>(whole.bytes), qsizetype(whole.size));
    // The bytes come from libwebp's allocator and were copied into the QByteArray just before, so
    // they are released here.
    WebPDataClear(&whole);
    return Rewrite::done;
}

Rewrite rewriteDeepPng(const QByteArray& source, QByteArray* out) {
    out->clear();
    PngSink sink(out);
    const Rewrite done = deepPngRewrite(
        platform::memoryRowsSource(reinterpret_cast<const std::uint8_t*>(source.constData()), std::size_t(source.size())),
        sink);
    // The sink appends as it goes, so a failure midway leaves part of a PNG in the array.
    if (done != Rewrite::done)
        out->clear();
    return done;
}

// Writes start at the output descriptor's current offset. After a failure the output may already
// hold part of a picture, since full buffers are written along the way, and the caller has to
// discard it.
Rewrite streamDeepPng(int sourceFd, int outFd) {
    // Read through a buffer of its own from the file's start, whatever the
    // descriptor's offset.
    std::vector<std::uint8_t> buffer(256 * 1024);
    std::size_t have = 0, used = 0;
    off_t offset = 0;
    PngSink sink(outFd);
    return deepPngRewrite(
        [&](std::uint8_t* into, std::size_t count) {
            // Delivers the exact count or false. With 10 bytes left and 25 wanted, it copies 10,
            // refills and copies 15; a file that ends too early gives false.
            while (count > 0) {
                if (used == have) {
                    const ssize_t n = ::pread(sourceFd, buffer.data(), buffer.size(), offset);
                    if (n < 0 && errno == EINTR)
                        continue;
                    if (n <= 0)
                        return false;
                    offset += n;
                    have = std::size_t(n);
                    used = 0;
                }
                const std::size_t take = std::min(count, have - used);
                std::memcpy(into, buffer.data() + used, take);
                used += take;
                into += take;
                count -= take;
            }
            return true;
        },
        sink);
}

// Answers from the head and the chunk headers alone, with pread, so the descriptor's offset stays
// as it was. Any read that falls short gives false.
bool isDeepPngFile(int fd) {
    auto readAt = [fd](void* into, std::size_t count, off_t at) {
        ssize_t n = 0;
        do {
            n = ::pread(fd, into, count, at);
        } while (n < 0 && errno == EINTR);
        return n == ssize_t(count);
    };
    // 33 bytes are the 8 of the PNG signature and the 25 of the IHDR chunk: 4 for length, 4 for
    // type, 13 of data and 4 of checksum. The next chunk therefore starts at 33.
    std::uint8_t head[33];
    if (!readAt(head, sizeof head, 0))
        return false;
    const platform::ImageFacts facts = platform::imageFacts(head, sizeof head);
    if (facts.format != platform::ImageFormat::png || facts.refusal != platform::ImageRefusal::none ||
        facts.parts.size() != 1 || !facts.parts.front().rows)
        return false;
    // An animated PNG is no still picture: the chunks before its data are
    // looked through for its animation chunk.
    off_t at = 33;
    // The limit ends the walk through a file with endless small chunks; one that shows no picture
    // data within 1024 chunks is refused.
    for (int chunk = 0; chunk < 1024; ++chunk) {
        std::uint8_t header[8];
        if (!readAt(header, sizeof header, at))
            return false;
        // The animation chunk has to stand before the first picture data, so reaching the data
        // first settles that the picture is still.
        if (std::memcmp(header + 4, "IDAT", 4) == 0)
            return true;
        if (std::memcmp(header + 4, "acTL", 4) == 0 || std::memcmp(header + 4, "IEND", 4) == 0)
            return false;
        // The length counts the data alone; 12 more cover the length, type and checksum fields. A
        // chunk with 100 bytes of data moves the position by 112.
        at += 12 + off_t(qFromBigEndian<quint32>(header));
    }
    return false;
}

}  // namespace photometa::detail
