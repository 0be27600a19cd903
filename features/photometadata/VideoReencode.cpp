// The re-encoding way of cleaning a video: the pictures are decoded and
// encoded again (MPEG-4 part 2 at a fine quantiser, with no encoder tag) and
// the sound is written as plain PCM, into a QuickTime movie that carries no
// metadata but the picture's rotation. The reading is checked as strictly as
// the remux's: a file cut short fails.

#include "features/photometadata/ImageMetadataStripper.h"

#include "features/photometadata/MediaIo.h"
#include "platform/BoundedImage.h"
#include "platform/JpegBounds.h"
#include "platform/LazyLibrary.h"
#include "platform/VideoBounds.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswscale/swscale.h>
}

#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace photometa {

namespace {

// Samples go one at a time from the demuxer into the decoder of their track. Each decoder is
// emptied at once: pictures are scaled and passed to the encoder, sound becomes 16-bit samples,
// and both are interleaved into one muxer. The lambdas of the export share the codecs, the
// reusable frames and packets and the running sound clock, so they work only after the header is
// written. At the end the samples are counted against the index, then the decoders and the encoder
// are flushed, and only then is the trailer written.
StripFailure exportFailed(const QString& message) { return StripFailure{StripError::videoExportFailed(message)}; }

// Owns a codec context, so that an early return frees it; freeing one never allocated does
// nothing.
struct Codec {
    AVCodecContext* ctx = nullptr;
    ~Codec() { avcodec_free_context(&ctx); }
};

// The frames and packets reused for the whole film. The constructor cannot report a failed
// allocation, so the user checks all four pointers before the first use. The scaler is created
// only with the first picture; freeing a null one is allowed.
struct Frames {
    AVFrame* frame = av_frame_alloc();
    AVFrame* scaled = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    AVPacket* out = av_packet_alloc();
    SwsContext* sws = nullptr;
    ~Frames() {
        av_frame_free(&frame);
        av_frame_free(&scaled);
        av_packet_free(&packet);
        av_packet_free(&out);
        sws_freeContext(sws);
    }
};

// The frames a video decoder holds at once (its reference frames, those it
// delays, the one it hands out) are bounded in bytes, not only each one in
// pixels: a stream may keep sixteen frames as references, and a 4:4:4
// frame of 10 bits at the pixel limit takes 54 MB. A frame past the bound
// is refused to the decoder, which fails the decode.
class FrameBudget final {
public:
    explicit FrameBudget(int64_t bytes) : limit_(bytes) {}
    FrameBudget(const FrameBudget&) = delete;
    FrameBudget& operator=(const FrameBudget&) = delete;

    // Before the decoder is opened.
    void attach(AVCodecContext* codec) {
        // The context keeps a bare pointer to this budget, and every buffer handed out keeps one
        // as well: the budget must stay where it is, which is why it cannot be copied, and outlive
        // the codec and its frames.
        codec->opaque = this;
        codec->get_buffer2 = &FrameBudget::getBuffer;
    }
    bool exceeded() const { return exceeded_; }

private:
    // Carried by each counted buffer: where to give the bytes back, and the reference to the
    // decoder's real buffer, which keeps the memory alive meanwhile.
    struct Held {
        FrameBudget* budget;
        AVBufferRef* buffer;
    };

    // Called by libavutil when the last reference to a counted buffer goes. The size is read
    // before the real buffer is let go, as the reference is gone afterwards.
    static void release(void* opaque, uint8_t*) {
        auto* held = static_cast<Held*>(opaque);
        held->budget->held_ -= int64_t(held->buffer->size);
        av_buffer_unref(&held->buffer);
        delete held;
    }

    // The decoder's own buffer, each plane of it counted while any frame
    // still refers to it.
    static int getBuffer(AVCodecContext* codec, AVFrame* frame, int flags) {
        auto* self = static_cast<FrameBudget*>(codec->opaque);
        const int made = avcodec_default_get_buffer2(codec, frame, flags);
        if (made < 0)
            return made;
        int64_t bytes = 0;
        for (const AVBufferRef* b : frame->buf)
            bytes += b ? int64_t(b->size) : 0;
        // Planes in extended_buf would escape the count, which looks only at frame->buf; such a
        // frame is refused instead.
        if (frame->nb_extended_buf > 0) {  // not a picture's layout
            av_frame_unref(frame);
            return AVERROR(ENOSYS);
        }
        // The frame is already allocated here, so a refusal has to release it. At a limit of
        // 167,772,160 bytes and 12,441,600 a frame (3840x2160 in 8-bit 4:2:0, without padding),
        // thirteen frames come to 161,740,800 and pass; a fourteenth would make 174,182,400 and is
        // refused. The flag stays set, so that the export can tell this from a damaged film.
        if (self->held_ + bytes > self->limit_) {
            av_frame_unref(frame);
            self->exceeded_ = true;
            return AVERROR(ENOMEM);
        }
        for (AVBufferRef*& b : frame->buf) {
            if (!b)
                continue;
            // The counted buffer points at the same bytes, so frame->data stays valid. Ownership
            // of the real reference moves to the Held only once the wrapper exists.
            auto* held = new (std::nothrow) Held{self, b};
            AVBufferRef* counted = held ? av_buffer_create(b->data, b->size, &FrameBudget::release, held, 0) : nullptr;
            // The plane at hand still belongs to the frame, so the Held is deleted without
            // touching its buffer. Unreferencing the frame then frees this plane directly and
            // gives back the planes already counted through release().
            if (!counted) {
                delete held;
                av_frame_unref(frame);
                return AVERROR(ENOMEM);
            }
            self->held_ += int64_t(b->size);
            b = counted;
        }
        return 0;
    }

    const int64_t limit_;
    std::atomic<int64_t> held_{0};
    bool exceeded_ = false;
};

// False leaves whatever was allocated in `c`, whose destructor frees it. The pixel limit and the
// budget are set before avcodec_open2(), so they hold from the first buffer the decoder asks for.
bool openDecoder(const AVStream* s, Codec* c, FrameBudget* frames = nullptr) {
    const AVCodec* dec = avcodec_find_decoder(s->codecpar->codec_id);
    if (!dec)
        return false;
    c->ctx = avcodec_alloc_context3(dec);
    if (!c->ctx || avcodec_parameters_to_context(c->ctx, s->codecpar) < 0)
        return false;
    c->ctx->pkt_timebase = s->time_base;
    c->ctx->max_pixels = platform::kMaxVideoPixels;
    if (frames)
        frames->attach(c->ctx);
    return avcodec_open2(c->ctx, dec, nullptr) >= 0;
}

// One sample of any common decoded layout as a signed 16-bit value.
int16_t sampleAt(const AVFrame* f, int channel, int index, int channels) {
    const auto fmt = static_cast<AVSampleFormat>(f->format);
    const bool planar = av_sample_fmt_is_planar(fmt);
    const int plane = planar ? channel : 0;
    // Planar sound has one plane per channel, packed sound has the channels side by side: in
    // packed stereo, sample 3 of channel 1 lies at 3 * 2 + 1 = 7.
    const int at = planar ? index : index * channels + channel;
    const uint8_t* d = f->extended_data[plane];
    // Clamped first, since decoded floating-point sound may pass full scale and would not fit 16
    // bits: 1.5 gives 32767, 0.5 gives 16383.
    auto clip = [](double v) { return static_cast<int16_t>(std::clamp(v, -1.0, 1.0) * 32767.0); };
    switch (av_get_packed_sample_fmt(fmt)) {
    // Unsigned 8-bit sound rests at 128: 128 becomes 0, 0 becomes -32768 and 255 becomes 32512.
    case AV_SAMPLE_FMT_U8: return static_cast<int16_t>((d[at] - 128) << 8);
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(d)[at];
    case AV_SAMPLE_FMT_S32: return static_cast<int16_t>(reinterpret_cast<const int32_t*>(d)[at] >> 16);
    case AV_SAMPLE_FMT_FLT: return clip(reinterpret_cast<const float*>(d)[at]);
    case AV_SAMPLE_FMT_DBL: return clip(reinterpret_cast<const double*>(d)[at]);
    default: return 0;
    }
}

}  // namespace

StripStatus ImageMetadataStripper::exportVideoWithoutMetadata(MediaSource& source, int outFd,
                                                              const std::atomic<bool>* cancel) {
    // Asked before any work, as every picture goes through the scaler.
    if (!platform::libraryAvailable("libswscale.so"))
        return exportFailed(QStringLiteral("Cannot create exporter"));
    const auto input = MediaInput::open(source);
    if (!input)
        return exportFailed(QStringLiteral("Reader start failed"));
    AVFormatContext* in = input->format();
    if (QString refusal; !input->findStreams(&refusal))
        return exportFailed(refusal.isEmpty() ? QStringLiteral("Reader start failed") : refusal);
    int video = -1, audio = -1;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream* s = in->streams[i];
        // The first real video track and the first sound track are taken. A cover picture is
        // stored as a video track too, and is passed over by its disposition.
        if (video < 0 && s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            video = static_cast<int>(i);
        else if (audio < 0 && s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            audio = static_cast<int>(i);
    }
    if (video < 0)
        return exportFailed(QStringLiteral("No video track"));
    AVStream* vin = in->streams[video];
    // Widened before multiplying, as two large dimensions can overflow an int. This judges the
    // size the container states; max_pixels in openDecoder() holds the decoder to the same limit.
    if (int64_t(vin->codecpar->width) * vin->codecpar->height > platform::kMaxVideoPixels)
        return exportFailed(platform::describe(platform::ImageRefusal::tooMuchMemory));

    // A phone's 4K film of 10-bit HEVC holds some 145 MB of frames; the
    // encoder and the scaled frame take some 110 MB more at that size.
    FrameBudget decoded(160LL << 20);
    // Declared after the budget and so destroyed before it: freeing the video decoder releases
    // counted buffers, which still write to the budget.
    Codec vdec, venc, adec;
    if (!openDecoder(vin, &vdec, &decoded))
        return exportFailed(QStringLiteral("Cannot create exporter"));
    // Sound that cannot be decoded does not fail the export: the film is then written without it,
    // and every later step for sound asks withAudio.
    const bool withAudio = audio >= 0 && openDecoder(in->streams[audio], &adec) && adec.ctx->ch_layout.nb_channels > 0;
    const auto output = MediaOutput::create(outFd, "mov");
    if (!output)
        return exportFailed(QStringLiteral("Cannot create exporter"));
    AVFormatContext* out = output->format();

    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!encoder || !(venc.ctx = avcodec_alloc_context3(encoder)))
        return exportFailed(QStringLiteral("Cannot create exporter"));
    // The size is the opened decoder's. It stays fixed for the whole film; a frame of another size
    // is scaled to it.
    venc.ctx->width = vdec.ctx->width;
    venc.ctx->height = vdec.ctx->height;
    venc.ctx->sample_aspect_ratio = vdec.ctx->sample_aspect_ratio;
    venc.ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    venc.ctx->time_base = vin->time_base;
    // The bit-exact flag keeps the encoder from writing its name and version into the stream. The
    // other makes global_quality a fixed quantiser, here 2, given in lambda units.
    venc.ctx->flags |= AV_CODEC_FLAG_BITEXACT | AV_CODEC_FLAG_QSCALE;
    venc.ctx->global_quality = FF_QP2LAMBDA * 2;
    // QuickTime keeps the codec's headers in the container rather than in the stream. This must be
    // set before the encoder is opened, as opening it produces them for the parameters copied
    // below.
    if (out->oformat->flags & AVFMT_GLOBALHEADER)
        venc.ctx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (venc.ctx->width <= 0 || venc.ctx->height <= 0 || avcodec_open2(venc.ctx, encoder, nullptr) < 0)
        return exportFailed(QStringLiteral("Cannot create exporter"));

    AVStream* vout = avformat_new_stream(out, nullptr);
    if (!vout || avcodec_parameters_from_context(vout->codecpar, venc.ctx) < 0)
        return exportFailed(QStringLiteral("Cannot create exporter"));
    vout->time_base = venc.ctx->time_base;
    size_t matrixSize = 0;
    // A display matrix is nine 32-bit numbers, 36 bytes; a shorter one is not copied. Without it,
    // a film shot upright would play on its side.
    if (const uint8_t* m = av_stream_get_side_data(vin, AV_PKT_DATA_DISPLAYMATRIX, &matrixSize); m && matrixSize >= 36) {
        uint8_t* copy = av_stream_new_side_data(vout, AV_PKT_DATA_DISPLAYMATRIX, matrixSize);
        if (!copy)
            return exportFailed(QStringLiteral("Cannot create exporter"));
        std::memcpy(copy, m, matrixSize);
    }
    AVStream* aout = nullptr;
    const int channels = withAudio ? adec.ctx->ch_layout.nb_channels : 0;
    if (withAudio) {
        aout = avformat_new_stream(out, nullptr);
        if (!aout)
            return exportFailed(QStringLiteral("Cannot create exporter"));
        aout->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        aout->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
        aout->codecpar->sample_rate = adec.ctx->sample_rate;
        av_channel_layout_default(&aout->codecpar->ch_layout, channels);
        aout->codecpar->format = AV_SAMPLE_FMT_S16;
        aout->codecpar->bits_per_coded_sample = 16;
        // Bytes of one sample across all channels: 4 for stereo.
        aout->codecpar->block_align = 2 * channels;
        // One tick is one sample, so the sound's timestamps are plain sample counts.
        aout->time_base = AVRational{1, adec.ctx->sample_rate};
    }
    for (unsigned i = 0; i < in->nb_streams; ++i)
        if (static_cast<int>(i) != video && !(withAudio && static_cast<int>(i) == audio))
            in->streams[i]->discard = AVDISCARD_ALL;
    // The chapters come first, because the muxer lays out its tracks when it writes the header.
    if (!copyChapters(in, out) || avformat_write_header(out, nullptr) < 0)
        return exportFailed(QStringLiteral("Writer start failed"));

    Frames f;
    if (!f.frame || !f.scaled || !f.packet || !f.out)
        return exportFailed(QStringLiteral("Export failed"));
    // Sound samples written so far, which is also the timestamp of the next packet: with frames of
    // 1024 samples, 0, 1024, 2048.
    int64_t nextAudio = 0;
    StripStatus status;

    auto writeVideoPackets = [&]() -> bool {
        for (;;) {
            const int r = avcodec_receive_packet(venc.ctx, f.out);
            // Either the encoder wants another frame or it has been flushed to its end; both mean
            // that nothing is waiting.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0)
                return false;
            // The muxer may have changed the track's time base while writing the header, so the
            // one asked for earlier cannot be relied on.
            av_packet_rescale_ts(f.out, venc.ctx->time_base, vout->time_base);
            f.out->stream_index = vout->index;
            if (av_interleaved_write_frame(out, f.out) < 0 || output->writeFailed())
                return false;
        }
    };
    // Scales one decoded picture to the encoder's size and format and writes what the encoder
    // gives back; a null frame flushes the encoder, which takes no more pictures after that.
    auto encodeFrame = [&](AVFrame* frame) -> bool {
        if (frame) {
            // The same scaler is returned while size and format stay as they were, and a new one
            // is made when they change in mid-film.
            f.sws = sws_getCachedContext(f.sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                         venc.ctx->width, venc.ctx->height, venc.ctx->pix_fmt, SWS_BICUBIC, nullptr,
                                         nullptr, nullptr);
            // A fresh buffer for each picture, as the encoder may still hold a reference to the
            // last one. Unreferencing also resets the frame's fields, so format, size and time are
            // set after it.
            av_frame_unref(f.scaled);
            f.scaled->format = venc.ctx->pix_fmt;
            f.scaled->width = venc.ctx->width;
            f.scaled->height = venc.ctx->height;
            if (!f.sws || av_frame_get_buffer(f.scaled, 0) < 0 ||
                sws_scale(f.sws, frame->data, frame->linesize, 0, frame->height, f.scaled->data, f.scaled->linesize) <= 0)
                return false;
            f.scaled->pts = frame->best_effort_timestamp;
        }
        return avcodec_send_frame(venc.ctx, frame ? f.scaled : nullptr) >= 0 && writeVideoPackets();
    };
    // Takes every picture the decoder has ready; with flush, also those it held back for
    // reordering. No packet may be sent after a flush.
    auto drainVideo = [&](bool flush) -> bool {
        if (flush && avcodec_send_packet(vdec.ctx, nullptr) < 0)
            return false;
        for (;;) {
            const int r = avcodec_receive_frame(vdec.ctx, f.frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0 || !encodeFrame(f.frame))
                return false;
            av_frame_unref(f.frame);
        }
    };
    auto drainAudio = [&](bool flush) -> bool {
        if (flush && avcodec_send_packet(adec.ctx, nullptr) < 0)
            return false;
        for (;;) {
            const int r = avcodec_receive_frame(adec.ctx, f.frame);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0)
                return false;
            const int n = f.frame->nb_samples;
            // Two bytes for each sample of each channel: 1024 stereo samples take 4096 bytes.
            if (av_new_packet(f.out, n * channels * 2) < 0)
                return false;
            auto* pcm = reinterpret_cast<int16_t*>(f.out->data);
            for (int s = 0; s < n; ++s)
                for (int c = 0; c < channels; ++c)
                    pcm[s * channels + c] = sampleAt(f.frame, c, s, channels);
            f.out->pts = f.out->dts = nextAudio;
            f.out->duration = n;
            nextAudio += n;
            f.out->stream_index = aout->index;
            av_frame_unref(f.frame);
            if (av_interleaved_write_frame(out, f.out) < 0 || output->writeFailed())
                return false;
        }
    };

    // Samples read of the video (0) and of the sound (1), in the order of `streams` below.
    int64_t delivered[2] = {0, 0};
    for (;;) {
        if (cancel && cancel->load()) {
            status = exportFailed(QStringLiteral("Export cancelled"));
            break;
        }
        const int r = av_read_frame(in, f.packet);
        if (r == AVERROR_EOF)
            break;
        if (r < 0 || (f.packet->flags & AV_PKT_FLAG_CORRUPT)) {
            av_packet_unref(f.packet);
            status = exportFailed(QStringLiteral("Export failed"));
            break;
        }
        bool ok = true;
        if (f.packet->stream_index == video) {
            ++delivered[0];
            // Asked of each video sample before the decoder is given it.
            if (const auto refusal = frameRefusal(vin, f.packet->data, size_t(f.packet->size));
                refusal != platform::ImageRefusal::none) {
                av_packet_unref(f.packet);
                status = exportFailed(platform::describe(refusal));
                break;
            }
            // Draining after every packet is what lets any error from sending count as a failure:
            // a decoder left full would answer EAGAIN to a sound packet.
            ok = avcodec_send_packet(vdec.ctx, f.packet) >= 0 && drainVideo(false);
        } else if (withAudio && f.packet->stream_index == audio) {
            ++delivered[1];
            ok = avcodec_send_packet(adec.ctx, f.packet) >= 0 && drainAudio(false);
        }
        av_packet_unref(f.packet);
        if (!ok) {
            // The decoder reports only that it failed; the budget knows whether memory was the
            // reason.
            status = exportFailed(decoded.exceeded() ? platform::describe(platform::ImageRefusal::tooMuchMemory)
                                                     : QStringLiteral("Export failed"));
            break;
        }
    }
    if (status)
        return status;
    const int streams[2] = {video, withAudio ? audio : -1};
    for (int slot = 0; slot < 2; ++slot) {
        if (streams[slot] < 0)
            continue;
        // The demuxer can end a track quietly where the file stops: with 300 samples in the index
        // and 299 read, the export fails. A track without an index cannot be checked this way.
        const int indexed = avformat_index_get_entries_count(in->streams[streams[slot]]);
        if (indexed > 0 && delivered[slot] < indexed)
            return exportFailed(QStringLiteral("Export failed"));
    }
    // The order matters: the decoder's last pictures must reach the encoder before the encoder
    // itself is flushed, and all packets must be written before the trailer.
    if (!drainVideo(true) || !encodeFrame(nullptr) || (withAudio && !drainAudio(true)))
        return exportFailed(decoded.exceeded() ? platform::describe(platform::ImageRefusal::tooMuchMemory)
                                               : QStringLiteral("Export failed"));
    if (av_write_trailer(out) < 0 || !output->flush())
        return exportFailed(QStringLiteral("Finish failed"));
    return std::nullopt;
}

}  // namespace photometa
