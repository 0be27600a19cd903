#include "ui/ThumbnailGenerators.h"

#include <QFile>
#include <QImageReader>
#include <QMimeDatabase>

#include <poppler-qt6.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <mutex>

#include <QHash>

#include "platform/BoundedImage.h"
#include "platform/LazyLibrary.h"
#include "platform/SafeFile.h"

namespace ui::thumbs {

namespace {

// A QFile over a descriptor that SafeFile opened; the file owns the descriptor.
std::unique_ptr<QFile> openSafely(const QString& path) {
    const int fd = platform::SafeFile::openRegular(path);
    if (fd < 0)
        return nullptr;
    auto file = std::make_unique<QFile>();
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

QImage fitWithin(const QImage& image, QSize maxPixels) {
    if (image.isNull() || (image.width() <= maxPixels.width() && image.height() <= maxPixels.height()))
        return image;
    return image.scaled(maxPixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

bool startsWithAny(const QMimeType& type, const QString& prefix) {
    if (type.name().startsWith(prefix))
        return true;
    for (const QString& parent : type.allAncestors())
        if (parent.startsWith(prefix))
            return true;
    return false;
}

}  // namespace

ContentKind kindOf(const QMimeType& type) {
    if (!type.isValid() || type.isDefault())
        return ContentKind::none;
    if (startsWithAny(type, QStringLiteral("video/")))
        return ContentKind::movie;
    if (startsWithAny(type, QStringLiteral("image/")))
        return ContentKind::image;
    if (type.inherits(QStringLiteral("application/pdf")))
        return ContentKind::pdf;
    return ContentKind::none;
}

ContentKind resolveKind(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return ContentKind::none;
    // By name only: sniffing the content would read the file on the GUI thread.
    // The kind depends only on the extension here, so it is looked up once per extension.
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= slash + 1)
        return ContentKind::none;  // no extension (or a dot file)
    const QString suffix = path.mid(dot + 1).toLower();
    static std::mutex mutex;
    static QHash<QString, ContentKind> bySuffix;
    std::lock_guard lock(mutex);
    const auto it = bySuffix.constFind(suffix);
    if (it != bySuffix.constEnd())
        return *it;
    static const QMimeDatabase db;
    const ContentKind kind = kindOf(db.mimeTypeForFile(QStringLiteral("x.") + suffix, QMimeDatabase::MatchExtension));
    bySuffix.insert(suffix, kind);
    return kind;
}

platform::BoundedImageRead readImage(const QString& path, QSize maxPixels) {
    auto file = openSafely(path);
    if (!file)
        return {};
    platform::BoundedImageRead read = platform::readBoundedImage(*file, [&](QImageReader& reader) {
        reader.setAutoTransform(true);
        // Decoded straight at the small size where the format can (JPEG
        // scales in the decoder), else scaled as it is read.
        reader.setScaledSize(platform::scaledToFit(reader.size(), maxPixels));
    });
    read.image = fitWithin(read.image, maxPixels);
    return read;
}

QImage generateImage(const QString& path, QSize maxPixels) { return readImage(path, maxPixels).image; }

QImage generatePdf(const QString& path, QSize maxPixels) {
    if (!platform::libraryAvailable("libpoppler-qt6.so"))
        return {};
    auto file = openSafely(path);
    if (!file)
        return {};
    std::unique_ptr<Poppler::Document> doc = Poppler::Document::load(file.get());
    if (!doc || doc->isLocked() || doc->numPages() < 1)
        return {};
    doc->setRenderHint(Poppler::Document::Antialiasing);
    doc->setRenderHint(Poppler::Document::TextAntialiasing);
    std::unique_ptr<Poppler::Page> page = doc->page(0);
    if (!page)
        return {};
    const QSizeF points = page->pageSizeF();
    if (points.width() <= 0 || points.height() <= 0)
        return {};
    const double scale = std::min(maxPixels.width() / points.width(), maxPixels.height() / points.height());
    const double dpi = std::clamp(72.0 * scale, 1.0, 600.0);
    return fitWithin(page->renderToImage(dpi, dpi), maxPixels);
}

bool isRefusedDemuxer(const char* name) {
    if (!name)
        return true;
    const QByteArray n(name);
    for (const char* refused : {"hls", "applehttp", "m3u8", "concat", "dash", "sdp", "rtsp", "rtp", "tee", "lavfi"})
        if (n.contains(refused))
            return true;
    return false;
}

namespace {

struct FdSource {
    int fd = -1;
    int64_t size = 0;
};

int readFd(void* opaque, uint8_t* buf, int size) {
    auto* src = static_cast<FdSource*>(opaque);
    const ssize_t got = ::read(src->fd, buf, static_cast<size_t>(size));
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
        if (source.fd >= 0)
            ::close(source.fd);
    }
};

}  // namespace

QImage generateVideoFrame(const QString& path, QSize maxPixels) {
    for (const char* library : {"libavformat.so", "libavcodec.so", "libavutil.so", "libswscale.so"})
        if (!platform::libraryAvailable(library))
            return {};
    VideoGrab g;
    // The file is read through our own descriptor, so no URL is ever opened.
    g.source.fd = platform::SafeFile::openRegular(path);
    if (g.source.fd < 0)
        return {};
    struct stat st {};
    if (::fstat(g.source.fd, &st) != 0)
        return {};
    g.source.size = st.st_size;
    constexpr int kBuffer = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    if (!buffer)
        return {};
    g.io = avio_alloc_context(buffer, kBuffer, 0, &g.source, readFd, nullptr, seekFd);
    if (!g.io) {
        av_free(buffer);
        return {};
    }
    const AVInputFormat* input = nullptr;
    if (av_probe_input_buffer2(g.io, &input, "", nullptr, 0, 0) < 0 || !input || isRefusedDemuxer(input->name))
        return {};

    g.format = avformat_alloc_context();
    if (!g.format)
        return {};
    g.format->pb = g.io;
    g.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    // Anything the demuxer would open besides our descriptor is limited to
    // local files, and to the same demuxer.
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", input->name, 0);
    const int opened = avformat_open_input(&g.format, "", input, &options);
    av_dict_free(&options);
    if (opened < 0) {
        g.format = nullptr;  // freed by avformat_open_input on failure
        return {};
    }
    if (avformat_find_stream_info(g.format, nullptr) < 0)
        return {};
    const AVCodec* decoder = nullptr;
    const int streamIndex = av_find_best_stream(g.format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || !decoder)
        return {};
    AVStream* stream = g.format->streams[streamIndex];
    g.codec = avcodec_alloc_context3(decoder);
    if (!g.codec || avcodec_parameters_to_context(g.codec, stream->codecpar) < 0)
        return {};
    g.codec->thread_count = 1;
    if (avcodec_open2(g.codec, decoder, nullptr) < 0)
        return {};

    // A frame a little into the film says more than its first (often black) one.
    if (g.format->duration > 0) {
        const int64_t at = std::min<int64_t>(g.format->duration / 10, 10LL * AV_TIME_BASE);
        if (av_seek_frame(g.format, -1, at, AVSEEK_FLAG_BACKWARD) >= 0)
            avcodec_flush_buffers(g.codec);
    }

    g.packet = av_packet_alloc();
    g.frame = av_frame_alloc();
    if (!g.packet || !g.frame)
        return {};
    bool got = false;
    for (int packets = 0; packets < 1000 && !got; ++packets) {
        const int r = av_read_frame(g.format, g.packet);
        if (r < 0) {
            avcodec_send_packet(g.codec, nullptr);  // drain what the decoder holds
        } else if (g.packet->stream_index != streamIndex) {
            av_packet_unref(g.packet);
            continue;
        } else {
            avcodec_send_packet(g.codec, g.packet);
            av_packet_unref(g.packet);
        }
        got = avcodec_receive_frame(g.codec, g.frame) == 0;
        if (r < 0)
            break;
    }
    if (!got || g.frame->width <= 0 || g.frame->height <= 0)
        return {};

    QSize display(g.frame->width, g.frame->height);
    const AVRational sar = g.frame->sample_aspect_ratio;
    if (sar.num > 0 && sar.den > 0 && sar.num != sar.den)
        display.setWidth(std::max(1, static_cast<int>(display.width() * av_q2d(sar))));
    const QSize target = display.scaled(maxPixels, Qt::KeepAspectRatio).boundedTo(display).expandedTo(QSize(1, 1));
    g.sws = sws_getContext(g.frame->width, g.frame->height, static_cast<AVPixelFormat>(g.frame->format),
                           target.width(), target.height(), AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr,
                           nullptr);
    if (!g.sws)
        return {};
    QImage image(target, QImage::Format_RGB32);
    if (image.isNull())
        return {};
    uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(image.bytesPerLine()), 0, 0, 0};
    sws_scale(g.sws, g.frame->data, g.frame->linesize, 0, g.frame->height, dst, dstStride);
    return image;
}

QImage generate(ContentKind kind, const QString& path, QSize maxPixels) {
    switch (kind) {
    case ContentKind::image:
        return generateImage(path, maxPixels);
    case ContentKind::pdf:
        return generatePdf(path, maxPixels);
    case ContentKind::movie:
        return generateVideoFrame(path, maxPixels);
    case ContentKind::none:
        break;
    }
    return {};
}

}  // namespace ui::thumbs
