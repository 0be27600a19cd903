#include "ui/thumbnailer/FrameDecoders.h"

#include <QByteArray>
#include <QFile>
#include <QTransform>

#include <poppler-qt6.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>

#include "platform/JpegBounds.h"
#include "platform/VideoBounds.h"

namespace ui::thumbs {

namespace {

QImage fitWithin(const QImage& image, QSize maxPixels) {
    if (image.isNull() || (image.width() <= maxPixels.width() && image.height() <= maxPixels.height()))
        return image;
    return image.scaled(maxPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

struct FdSource {
    int fd = -1;
    int64_t size = 0;
};

int readFd(void* opaque, uint8_t* buf, int size) {
    auto* src = static_cast<FdSource*>(opaque);
    ssize_t got;
    while ((got = ::read(src->fd, buf, static_cast<size_t>(size))) < 0 && errno == EINTR) {
    }
    if (got == 0)
        return AVERROR_EOF;
    return got < 0 ? AVERROR(errno) : static_cast<int>(got);
}

int64_t seekFd(void* opaque, int64_t offset, int whence) {
    auto* src = static_cast<FdSource*>(opaque);
    if (whence == AVSEEK_SIZE)
        return src->size;
    const off_t at = ::lseek(src->fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// Owns everything a frame grab allocates.
struct VideoGrab {
    FdSource source;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* sws = nullptr;

    ~VideoGrab() {
        sws_freeContext(sws);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&codec);
        if (format)
            avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};

ChildDecode failed(ChildStatus status) { return ChildDecode{status, {}}; }

// A failure of libav as what it means here: memory it could not have is
// the bound at work.
ChildStatus statusOf(int avError) {
    return avError == AVERROR(ENOMEM) || avError == AVERROR(ERANGE) ? ChildStatus::tooLarge : ChildStatus::unreadable;
}

bool isJpegCodec(AVCodecID id) { return id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_MJPEGB; }

}  // namespace

bool isRefusedDemuxer(const char* name) {
    if (!name)
        return true;
    const QByteArray n(name);
    for (const char* refused : {"hls", "applehttp", "m3u8", "concat", "dash", "sdp", "rtsp", "rtp", "tee", "lavfi"})
        if (n.contains(refused))
            return true;
    return false;
}

bool isPictureDemuxer(const char* name) {
    if (!name)
        return true;
    const QByteArray n(name);
    if (n.endsWith("_pipe") || n.startsWith("image2"))
        return true;
    for (const char* still : {"gif", "apng", "mpjpeg", "alias_pix", "brender_pix", "jpegxl_anim", "ico", "webp"})
        if (n == still)
            return true;
    return false;
}

ChildDecode decodeVideoFrame(int fd, QSize maxPixels) {
    VideoGrab g;
    g.source.fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return failed(ChildStatus::unreadable);
    g.source.size = st.st_size;
    constexpr int kBuffer = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    if (!buffer)
        return failed(ChildStatus::tooLarge);
    g.io = avio_alloc_context(buffer, kBuffer, 0, &g.source, readFd, nullptr, seekFd);
    if (!g.io) {
        av_free(buffer);
        return failed(ChildStatus::tooLarge);
    }
    // The container is told by its content, as the desktop's players do;
    // a picture renamed .mov is refused here, before any codec sees it.
    const AVInputFormat* input = nullptr;
    if (av_probe_input_buffer2(g.io, &input, "", nullptr, 0, 0) < 0 || !input || isRefusedDemuxer(input->name))
        return failed(ChildStatus::unreadable);
    if (isPictureDemuxer(input->name))
        return failed(ChildStatus::notAVideo);

    g.format = avformat_alloc_context();
    if (!g.format)
        return failed(ChildStatus::tooLarge);
    g.format->pb = g.io;
    g.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    // Anything the demuxer would open besides our descriptor is refused, and
    // no other demuxer may be chosen.
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    av_dict_set(&options, "format_whitelist", input->name, 0);
    const int opened = avformat_open_input(&g.format, "", input, &options);
    av_dict_free(&options);
    if (opened < 0) {
        g.format = nullptr;  // freed by avformat_open_input on failure
        return failed(statusOf(opened));
    }
    // Finding the streams may decode a first frame: the same pixel limit
    // holds for the decoders it opens, and they decode on one thread, as the
    // frame's own decoder does. With a thread a core, each thread holds
    // frames of its own, and how many depends on how busy the machine is.
    std::vector<AVDictionary*> streamOptions(g.format->nb_streams, nullptr);
    for (AVDictionary*& o : streamOptions) {
        av_dict_set_int(&o, "max_pixels", platform::kMaxVideoPixels, 0);
        av_dict_set_int(&o, "threads", 1, 0);
    }
    const int found = avformat_find_stream_info(g.format, streamOptions.empty() ? nullptr : streamOptions.data());
    for (AVDictionary*& o : streamOptions)
        av_dict_free(&o);
    if (found < 0)
        return failed(statusOf(found));
    const AVCodec* decoder = nullptr;
    const int streamIndex = av_find_best_stream(g.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || !decoder)
        return failed(ChildStatus::unreadable);
    AVStream* stream = g.format->streams[streamIndex];
    const AVCodecParameters* par = stream->codecpar;
    if (par->width > 0 && par->height > 0 && int64_t(par->width) * par->height > platform::kMaxVideoPixels)
        return failed(ChildStatus::tooLarge);
    g.codec = avcodec_alloc_context3(decoder);
    if (!g.codec || avcodec_parameters_to_context(g.codec, par) < 0)
        return failed(ChildStatus::unreadable);
    g.codec->thread_count = 1;
    g.codec->max_pixels = platform::kMaxVideoPixels;
    if (const int r = avcodec_open2(g.codec, decoder, nullptr); r < 0)
        return failed(statusOf(r));

    // A frame a little into the film says more than its first (often black) one.
    if (g.format->duration > 0) {
        const int64_t at = std::min<int64_t>(g.format->duration / 10, 10LL * AV_TIME_BASE);
        if (av_seek_frame(g.format, -1, at, AVSEEK_FLAG_BACKWARD) >= 0)
            avcodec_flush_buffers(g.codec);
    }

    g.packet = av_packet_alloc();
    g.frame = av_frame_alloc();
    if (!g.packet || !g.frame)
        return failed(ChildStatus::tooLarge);
    const bool jpegFrames = isJpegCodec(g.codec->codec_id);
    bool got = false;
    int lastError = 0;
    for (int packets = 0; packets < 1000 && !got; ++packets) {
        const int r = av_read_frame(g.format, g.packet);
        if (r < 0) {
            avcodec_send_packet(g.codec, nullptr);  // drain what the decoder holds
        } else if (g.packet->stream_index != streamIndex) {
            av_packet_unref(g.packet);
            continue;
        } else {
            // A motion-JPEG frame is a JPEG: the bounds of every JPEG the app
            // decodes hold for it, from its markers, before the codec runs.
            if (jpegFrames) {
                const platform::ImageRefusal refusal = platform::jpegRefusal(g.packet->data, size_t(g.packet->size));
                if (refusal != platform::ImageRefusal::none) {
                    av_packet_unref(g.packet);
                    return failed(refusal == platform::ImageRefusal::tooManyScans ? ChildStatus::tooManyScans
                                                                                  : ChildStatus::tooLarge);
                }
            }
            const int sent = avcodec_send_packet(g.codec, g.packet);
            if (sent < 0)
                lastError = sent;
            av_packet_unref(g.packet);
        }
        const int received = avcodec_receive_frame(g.codec, g.frame);
        got = received == 0;
        if (received < 0 && received != AVERROR(EAGAIN) && received != AVERROR_EOF)
            lastError = received;
        if (r < 0)
            break;
    }
    if (!got || g.frame->width <= 0 || g.frame->height <= 0)
        return failed(statusOf(lastError));

    QSize display(g.frame->width, g.frame->height);
    const AVRational sar = g.frame->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den)
        display.setWidth(std::max(1, static_cast<int>(display.width() * av_q2d(sar))));
    // A phone stores a portrait film on its side, with a display matrix that
    // turns it upright: the frame is shown as a player shows it.
    int quarterTurns = 0;  // clockwise
    size_t matrixSize = 0;
    if (const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize);
        matrix && matrixSize >= 9 * sizeof(int32_t)) {
        const double counterclockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
        if (std::isfinite(counterclockwise))
            quarterTurns = ((-static_cast<int>(std::lround(counterclockwise / 90.0))) % 4 + 4) % 4;
    }
    const QSize shown = quarterTurns % 2 ? display.transposed() : display;
    QSize target = shown.scaled(maxPixels, Qt::KeepAspectRatio).boundedTo(shown).expandedTo(QSize(1, 1));
    if (quarterTurns % 2)
        target.transpose();  // scaled as stored, then turned
    g.sws = sws_getContext(g.frame->width, g.frame->height, static_cast<AVPixelFormat>(g.frame->format),
                           target.width(), target.height(), AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr,
                           nullptr);
    if (!g.sws)
        return failed(ChildStatus::unreadable);
    QImage image(target, QImage::Format_RGB32);
    if (image.isNull())
        return failed(ChildStatus::tooLarge);
    uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    sws_scale(g.sws, g.frame->data, g.frame->linesize, 0, g.frame->height, dst, dstStride);
    if (quarterTurns != 0)
        image = image.transformed(QTransform().rotate(90.0 * quarterTurns));
    return ChildDecode{ChildStatus::decoded, image};
}

ChildDecode renderPdfPage(int fd, QSize maxPixels) {
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return failed(ChildStatus::unreadable);
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(&file);
    if (!doc || doc->isLocked() || doc->numPages() < 1)
        return failed(ChildStatus::unreadable);
    doc->setRenderHint(Poppler::Document::Antialiasing);
    doc->setRenderHint(Poppler::Document::TextAntialiasing);
    std::unique_ptr<Poppler::Page> page = doc->page(0);
    if (!page)
        return failed(ChildStatus::unreadable);
    const QSizeF points = page->pageSizeF();
    if (points.width() <= 0 || points.height() <= 0)
        return failed(ChildStatus::unreadable);
    const double scale = std::min(maxPixels.width() / points.width(), maxPixels.height() / points.height());
    const double dpi = std::clamp(72.0 * scale, 1.0, 600.0);
    const QImage image = page->renderToImage(dpi, dpi);
    if (image.isNull())
        return failed(ChildStatus::tooLarge);  // the page's bitmap could not be had
    return ChildDecode{ChildStatus::decoded, fitWithin(image, maxPixels)};
}

}  // namespace ui::thumbs
