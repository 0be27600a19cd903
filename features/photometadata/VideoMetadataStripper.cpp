// The video side of the stripper: a remux of every video, audio and
// subtitle track without any container metadata, checked so that a file cut
// short is never taken for a finished one.

#include "features/photometadata/ImageMetadataStripper.h"

#include "features/photometadata/KeptReadBack.h"
#include "features/photometadata/MediaIo.h"
#include "features/photometadata/ReplaceInPlace.h"
#include "platform/SafeFile.h"

#include <QFile>
#include <QFileInfo>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <unistd.h>

#include <vector>

namespace photometa {

namespace {

StripFailure exportFailed(const QString& message) { return StripFailure{StripError::videoExportFailed(message)}; }

StripFailure exportFailed(int code, const char* fallback) {
    const QString text = code < 0 ? avErrorText(code) : QString();
    return exportFailed(text.isEmpty() ? QString::fromLatin1(fallback) : text);
}

bool copyStream(AVFormatContext* out, const AVStream* in, bool withDisplayMatrix) {
    AVStream* s = avformat_new_stream(out, nullptr);
    if (!s || avcodec_parameters_copy(s->codecpar, in->codecpar) < 0)
        return false;
    // Keep the stored codec tag where the new container knows it for this
    // codec (hvc1 stays hvc1); otherwise the muxer picks one.
    const uint32_t tag = in->codecpar->codec_tag;
    unsigned int known = 0;
    if (out->oformat->codec_tag && av_codec_get_id(out->oformat->codec_tag, tag) != in->codecpar->codec_id &&
        av_codec_get_tag2(out->oformat->codec_tag, in->codecpar->codec_id, &known))
        s->codecpar->codec_tag = 0;
    s->time_base = in->time_base;
    if (withDisplayMatrix) {
        size_t size = 0;
        const uint8_t* matrix = av_stream_get_side_data(in, AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (matrix && size >= 9 * sizeof(int32_t)) {
            uint8_t* copy = av_stream_new_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, size);
            if (!copy)
                return false;
            std::memcpy(copy, matrix, size);
        }
    }
    return true;
}

}  // namespace

StripStatus ImageMetadataStripper::exportVideoWithoutMetadataStrict(MediaSource& source, int outFd, bool mpeg4,
                                                                    const std::atomic<bool>* cancel) {
    const auto input = MediaInput::open(source);
    if (!input)
        return exportFailed(QStringLiteral("Reader start failed"));
    AVFormatContext* in = input->format();

    const auto output = MediaOutput::create(outFd, mpeg4 ? "mp4" : "mov");
    if (!output)
        return exportFailed(QStringLiteral("Writer start failed"));
    AVFormatContext* out = output->format();
    // Every track the person sees or hears is kept, a second sound track
    // (a recorder's microphone beside the desktop) and subtitles as well.
    std::vector<int> slotOf(in->nb_streams, -1);
    std::vector<int> kept;
    bool anyVideo = false;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* s = in->streams[i];
        if (!detail::isKeptTrack(s)) {
            s->discard = AVDISCARD_ALL;
            continue;
        }
        const bool video = s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        anyVideo = anyVideo || video;
        if (!copyStream(out, s, video))
            return exportFailed(QStringLiteral("Writer start failed"));
        slotOf[i] = int(kept.size());
        kept.push_back(int(i));
    }
    if (!anyVideo)
        return exportFailed(QStringLiteral("No video track"));
    if (const int r = avformat_write_header(out, nullptr); r < 0)
        return exportFailed(r, "Writer start failed");

    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return exportFailed(QStringLiteral("Reader start failed"));
    std::vector<int64_t> delivered(kept.size(), 0);
    StripStatus status;
    for (;;) {
        if (cancel && cancel->load()) {
            status = exportFailed(QStringLiteral("Export cancelled"));
            break;
        }
        const int r = av_read_frame(in, packet);
        if (r == AVERROR_EOF)
            break;
        if (r < 0) {
            status = exportFailed(r, "Export failed");
            break;
        }
        const int slot = packet->stream_index >= 0 && unsigned(packet->stream_index) < in->nb_streams
                             ? slotOf[size_t(packet->stream_index)]
                             : -1;
        if (slot < 0) {
            av_packet_unref(packet);
            continue;
        }
        // A sample cut short by the end of the file comes back flagged.
        if (packet->flags & AV_PKT_FLAG_CORRUPT) {
            av_packet_unref(packet);
            status = exportFailed(QStringLiteral("Export failed"));
            break;
        }
        ++delivered[size_t(slot)];
        const AVMediaType type = in->streams[packet->stream_index]->codecpar->codec_type;
        av_packet_rescale_ts(packet, in->streams[packet->stream_index]->time_base, out->streams[slot]->time_base);
        packet->stream_index = slot;
        packet->pos = -1;
        if (const int w = av_interleaved_write_frame(out, packet); w < 0 || output->writeFailed()) {
            status = exportFailed(w, type == AVMEDIA_TYPE_VIDEO   ? "Append video failed"
                                     : type == AVMEDIA_TYPE_AUDIO ? "Append audio failed"
                                                                  : "Append subtitles failed");
            break;
        }
    }
    av_packet_free(&packet);
    if (status)
        return status;
    // The demuxer ends a track quietly when the file stops before its last
    // sample: every copied track must have delivered all its indexed samples.
    for (size_t slot = 0; slot < kept.size(); ++slot) {
        const int indexed = avformat_index_get_entries_count(in->streams[kept[slot]]);
        if (indexed > 0 && delivered[slot] < indexed)
            return exportFailed(QStringLiteral("Export failed"));
    }
    if (const int t = av_write_trailer(out); t < 0)
        return exportFailed(t, "Finish failed");
    if (!output->flush())
        return exportFailed(QStringLiteral("Finish failed"));
    return std::nullopt;
}

StripStatus ImageMetadataStripper::stripVideoMetadata(const QByteArray& from, const QByteArray& to, bool reencode,
                                                      const std::atomic<bool>* cancel) {
    const int src = platform::SafeFile::openRegular(from);
    if (src < 0)
        return exportFailed(QStringLiteral("Reader start failed"));
    FdMediaSource source(src);
    const bool mpeg4 = QFileInfo(QFile::decodeName(to)).suffix().toLower() == QLatin1String("mp4");
    StripStatus status = detail::writeNewFile(to, [&](int fd) {
        return reencode ? exportVideoWithoutMetadata(source, fd, cancel)
                        : exportVideoWithoutMetadataStrict(source, fd, mpeg4, cancel);
    });
    ::close(src);
    return status;
}

StripStatus ImageMetadataStripper::stripVideoMetadataInPlaceStrict(const QByteArray& path,
                                                                   const std::atomic<bool>* cancel) {
    return stripVideoMetadataInPlace(path, false, cancel);
}

StripStatus ImageMetadataStripper::stripVideoMetadataInPlace(const QByteArray& path, bool reencode,
                                                             const std::atomic<bool>* cancel) {
    // The rewrite is always a QuickTime movie, also under a name ending in mp4.
    return detail::replaceInPlace(
        path, QStringLiteral("mov"),
        [&](int src, int tmp) {
            FdMediaSource source(src);
            return reencode ? exportVideoWithoutMetadata(source, tmp, cancel)
                            : exportVideoWithoutMetadataStrict(source, tmp, false, cancel);
        },
        // A film encoded again keeps its tracks but not their samples.
        [reencode](int src, int tmp) { return detail::filmKept(src, tmp, !reencode); });
}

}  // namespace photometa
