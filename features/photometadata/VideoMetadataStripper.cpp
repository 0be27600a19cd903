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
#include <QScopeGuard>
#include <QStringList>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <memory>
#include <numeric>
#include <vector>

#include <unistd.h>

namespace photometa {

namespace {

StripFailure exportFailed(const QString& message) { return StripFailure{StripError::videoExportFailed(message)}; }

StripFailure exportFailed(int code, const char* otherwise) {
    return exportFailed(failureWords(code, QString::fromLatin1(otherwise)));
}

QString trackWord(AVMediaType type) {
    switch (type) {
    case AVMEDIA_TYPE_VIDEO: return QStringLiteral("video");
    case AVMEDIA_TYPE_AUDIO: return QStringLiteral("audio");
    default: return QStringLiteral("subtitle");
    }
}

// "video in Google VP9, audio in PCM signed 24-bit little-endian"
QString tracksInWords(const AVFormatContext* in, const std::vector<int>& kept) {
    QStringList words;
    for (int i : kept) {
        const AVCodecParameters* p = in->streams[i]->codecpar;
        const AVCodecDescriptor* d = avcodec_descriptor_get(p->codec_id);
        words << trackWord(p->codec_type) + QStringLiteral(" in ") +
                     QString::fromUtf8(d ? (d->long_name ? d->long_name : d->name) : "an unknown format");
    }
    return words.join(QStringLiteral(", "));
}

bool copyStream(AVFormatContext* out, const AVStream* in, bool withDisplayMatrix) {
    AVStream* s = avformat_new_stream(out, nullptr);
    const AVCodecParameters* par = in->codecpar;
    if (!s || avcodec_parameters_copy(s->codecpar, par) < 0)
        return false;
    // Keep the stored codec tag where the new container knows it for this
    // codec (hvc1 stays hvc1); otherwise the muxer picks one.
    const uint32_t tag = par->codec_tag;
    unsigned int known = 0;
    if (out->oformat->codec_tag && av_codec_get_id(out->oformat->codec_tag, tag) != par->codec_id &&
        av_codec_get_tag2(out->oformat->codec_tag, par->codec_id, &known))
        s->codecpar->codec_tag = 0;
    s->time_base = in->time_base;
    s->sample_aspect_ratio = in->sample_aspect_ratio;
    // How a player chooses among the tracks is the track's, not metadata
    // about the person: its language (a second sound track in another
    // language, subtitles) and whether it plays by default or is forced.
    s->disposition = in->disposition;
    if (const AVDictionaryEntry* language = av_dict_get(in->metadata, "language", nullptr, 0))
        if (av_dict_set(&s->metadata, "language", language->value, 0) < 0)
            return false;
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

// The container a film is: a QuickTime movie (its brand "qt", or none, as
// older cameras write them), a 3GPP film, or else an MPEG-4 file.
const char* containerOf(const AVFormatContext* in) {
    const AVDictionaryEntry* brand = av_dict_get(in->metadata, "major_brand", nullptr, 0);
    if (!brand || qstrncmp(brand->value, "qt", 2) == 0)
        return "mov";
    if (qstrncmp(brand->value, "3gp", 3) == 0)
        return "3gp";
    if (qstrncmp(brand->value, "3g2", 3) == 0)
        return "3g2";
    return "mp4";
}

// The movie's own clock ticks at every track's rate (their least common
// multiple), so that a track that starts late (its empty edit) or an edit
// of a few samples keeps its exact time; at the muxer's default of 1000 a
// second, a film at 15 frames a second starting at its third frame would be
// moved by a third of a millisecond.
void setMovieClock(AVFormatContext* out) {
    int64_t ticks = 1;
    for (unsigned i = 0; i < out->nb_streams; ++i) {
        const int64_t rate = out->streams[i]->time_base.den;
        if (rate <= 0)
            continue;
        ticks = ticks / std::gcd(ticks, rate) * rate;
        if (ticks > INT32_MAX)
            return;  // the muxer's own clock, rounding to a millisecond
    }
    av_opt_set_int(out->priv_data, "movie_timescale", ticks, 0);
}

}  // namespace

StripStatus ImageMetadataStripper::exportVideoWithoutMetadataStrict(MediaSource& source, int outFd,
                                                                    FilmContainer container,
                                                                    const std::atomic<bool>* cancel) {
    const auto input = MediaInput::open(source);
    if (!input)
        return exportFailed(QStringLiteral("Reader start failed"));
    AVFormatContext* in = input->format();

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
        anyVideo = anyVideo || s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
        slotOf[i] = int(kept.size());
        kept.push_back(int(i));
    }
    if (!anyVideo)
        return exportFailed(QStringLiteral("No video track"));

    if (QString refusal; !input->findStreams(&refusal))
        return exportFailed(refusal.isEmpty() ? QStringLiteral("Reader start failed") : refusal);

    std::unique_ptr<MediaOutput> output;
    const char* const first = container == FilmContainer::quickTime ? "mov"
                              : container == FilmContainer::mpeg4  ? "mp4"
                                                                   : containerOf(in);
    std::vector<const char*> order{first};
    for (const char* other : {"mov", "mp4"})
        if (qstrcmp(other, first) != 0)
            order.push_back(other);
    for (const char* muxer : order) {
        output = MediaOutput::create(outFd, muxer);
        if (!output)
            return exportFailed(QStringLiteral("Writer start failed"));
        for (size_t slot = 0; slot < kept.size(); ++slot) {
            const AVStream* s = in->streams[kept[slot]];
            if (!copyStream(output->format(), s, s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO))
                return exportFailed(QStringLiteral("Writer start failed"));
        }
        // Its chapters (a chapter track, Nero's list) are written anew by
        // the muxer from these.
        if (!copyChapters(in, output->format()))
            return exportFailed(QStringLiteral("Writer start failed"));
        const int r = avformat_init_output(output->format(), nullptr);
        if (output->writeFailed())
            return exportFailed(AVERROR(output->writeError()), "Writer start failed");
        if (r >= 0)
            break;
        output.reset();
        // Nothing of a refused start may stay in the file.
        if (::ftruncate(outFd, 0) != 0 || ::lseek(outFd, 0, SEEK_SET) != 0)
            return exportFailed(AVERROR(errno), "Writer start failed");
    }
    if (!output)
        return exportFailed(QStringLiteral("Neither a QuickTime movie nor an MPEG-4 file can hold its tracks as they "
                                           "are (%1).")
                                .arg(tracksInWords(in, kept)));
    AVFormatContext* out = output->format();
    setMovieClock(out);
    if (const int r = avformat_write_header(out, nullptr); r < 0)
        return exportFailed(output->writeFailed() ? AVERROR(output->writeError()) : r, "Writer start failed");

    AVPacket* packet = av_packet_alloc();
    if (!packet)
        return exportFailed(QStringLiteral("Export failed"));
    auto freePacket = qScopeGuard([&] { av_packet_free(&packet); });
    std::vector<int64_t> delivered(kept.size(), 0);
    std::vector<int64_t> lastDts(kept.size(), AV_NOPTS_VALUE);
    for (;;) {
        if (cancel && cancel->load())
            return exportFailed(QStringLiteral("Export cancelled"));
        const int r = av_read_frame(in, packet);
        if (r == AVERROR_EOF)
            break;
        if (r < 0)
            return exportFailed(r, "The film could not be read to its end: it is damaged.");
        const int index = packet->stream_index;
        const int slot = index >= 0 && unsigned(index) < in->nb_streams ? slotOf[size_t(index)] : -1;
        if (slot < 0) {
            av_packet_unref(packet);
            continue;
        }
        // A sample cut short by the end of the file comes back flagged.
        if (packet->flags & AV_PKT_FLAG_CORRUPT)
            return exportFailed(QStringLiteral("The film is cut short: it ends inside a sample."));
        const AVStream* s = in->streams[index];
        const AVMediaType type = s->codecpar->codec_type;
        ++delivered[size_t(slot)];
        // A muxer takes each track's samples in decoding order only: a film
        // whose index says otherwise is refused with that.
        const int64_t dts = packet->dts, last = lastDts[size_t(slot)];
        if (dts != AV_NOPTS_VALUE &&
            ((last != AV_NOPTS_VALUE && (dts < last || (dts == last && type != AVMEDIA_TYPE_SUBTITLE))) ||
             (packet->pts != AV_NOPTS_VALUE && packet->pts < dts)))
            return exportFailed(QStringLiteral("The samples of its track %1 (%2) are out of order.")
                                    .arg(slot + 1)
                                    .arg(trackWord(type)));
        if (dts != AV_NOPTS_VALUE)
            lastDts[size_t(slot)] = dts;
        av_packet_rescale_ts(packet, s->time_base, out->streams[slot]->time_base);
        packet->stream_index = slot;
        packet->pos = -1;
        if (const int w = av_interleaved_write_frame(out, packet); w < 0 || output->writeFailed())
            return exportFailed(output->writeFailed() ? AVERROR(output->writeError()) : w,
                                type == AVMEDIA_TYPE_VIDEO   ? "Append video failed"
                                : type == AVMEDIA_TYPE_AUDIO ? "Append audio failed"
                                                             : "Append subtitles failed");
    }
    // The demuxer ends a track quietly when the file stops before its last
    // sample: every copied track must have delivered all its indexed samples.
    for (size_t slot = 0; slot < kept.size(); ++slot) {
        const int indexed = avformat_index_get_entries_count(in->streams[kept[slot]]);
        if (indexed > 0 && delivered[slot] < indexed)
            return exportFailed(QStringLiteral("The film is cut short: its track %1 (%2) ends before its last sample.")
                                    .arg(slot + 1)
                                    .arg(trackWord(in->streams[kept[slot]]->codecpar->codec_type)));
    }
    if (const int t = av_write_trailer(out); t < 0)
        return exportFailed(output->writeFailed() ? AVERROR(output->writeError()) : t, "Finish failed");
    if (!output->flush())
        return exportFailed(AVERROR(output->writeError() ? output->writeError() : EIO), "Finish failed");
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
                        : exportVideoWithoutMetadataStrict(
                              source, fd, mpeg4 ? FilmContainer::mpeg4 : FilmContainer::quickTime, cancel);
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
    // The remux keeps the film's own container: a QuickTime movie written
    // over an MPEG-4 file would lose what only MPEG-4 holds (a track's
    // language outside QuickTime's own list, forced subtitles), and some
    // players do not open one. The re-encoding always writes a QuickTime
    // movie.
    return detail::replaceInPlace(
        path, QStringLiteral("mov"),
        [&](int src, int tmp) {
            FdMediaSource source(src);
            return reencode ? exportVideoWithoutMetadata(source, tmp, cancel)
                            : exportVideoWithoutMetadataStrict(source, tmp, FilmContainer::asTheSource, cancel);
        },
        // A film encoded again keeps its tracks but not their samples.
        [reencode](int src, int tmp) { return detail::filmKept(src, tmp, !reencode); });
}

}  // namespace photometa
