#pragma once

// Films and pages made at run time for the thumbnail tests and benchmarks:
// real ones, and ones that lie about themselves.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSize>
#include <QString>

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
}

namespace tw::test {

namespace film_detail {

// Writes what the encoder has ready.
inline void writePackets(AVFormatContext* out, AVCodecContext* enc, AVStream* stream, AVPacket* packet) {
    while (avcodec_receive_packet(enc, packet) == 0) {
        av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
        packet->stream_index = stream->index;
        av_interleaved_write_frame(out, packet);
    }
}

// Flushes the encoder, ends the file where all went well, and frees it
// all; whether the film was written.
inline bool finish(AVFormatContext* out, AVCodecContext* enc, AVStream* stream, AVPacket* packet, AVFrame* frame,
                   bool ok) {
    avcodec_send_frame(enc, nullptr);
    writePackets(out, enc, stream, packet);
    if (ok)
        ok = av_write_trailer(out) >= 0;
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

}  // namespace film_detail

// A short MPEG-4 film in one flat colour (Y, Cb, Cr), written with libav
// in the container named (AVI, or "mpegts" for a transport stream).
inline bool writeFilm(const QString& path, QSize size, int y, int cb, int cr, int frames,
                      const char* container = "avi") {
    AVFormatContext* out = nullptr;
    const QByteArray file = QFile::encodeName(path);
    if (avformat_alloc_output_context2(&out, nullptr, container, file.constData()) < 0)
        return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    AVStream* stream = avformat_new_stream(out, nullptr);
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = size.width();
    enc->height = size.height();
    enc->time_base = {1, 10};
    enc->framerate = {10, 1};
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->gop_size = 1;
    bool ok = avcodec_open2(enc, codec, nullptr) >= 0 && avcodec_parameters_from_context(stream->codecpar, enc) >= 0;
    stream->time_base = enc->time_base;
    ok = ok && avio_open(&out->pb, file.constData(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    AVFrame* frame = av_frame_alloc();
    frame->format = enc->pix_fmt;
    frame->width = enc->width;
    frame->height = enc->height;
    ok = ok && av_frame_get_buffer(frame, 0) >= 0;
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] { film_detail::writePackets(out, enc, stream, packet); };
    for (int i = 0; ok && i < frames; ++i) {
        av_frame_make_writable(frame);
        for (int row = 0; row < enc->height; ++row)
            memset(frame->data[0] + row * frame->linesize[0], y, enc->width);
        for (int row = 0; row < enc->height / 2; ++row) {
            memset(frame->data[1] + row * frame->linesize[1], cb, enc->width / 2);
            memset(frame->data[2] + row * frame->linesize[2], cr, enc->width / 2);
        }
        frame->pts = i;
        ok = avcodec_send_frame(enc, frame) >= 0;
        drain();
    }
    return film_detail::finish(out, enc, stream, packet, frame, ok);
}

// A film as a phone records one: stored `size`, with the encoder of that
// name (false when it is not there) in `pixelFormat` (8 or 10 bits), every
// frame dark with a bright band along its stored top edge, and a display
// matrix that turns it `clockwise` degrees when it is shown. The container
// follows the file's extension.
inline bool writePhoneFilm(const QString& path, const char* encoder, QSize size, AVPixelFormat pixelFormat,
                           int frames, int clockwise) {
    const AVCodec* codec = avcodec_find_encoder_by_name(encoder);
    AVFormatContext* out = nullptr;
    const QByteArray file = QFile::encodeName(path);
    if (!codec || avformat_alloc_output_context2(&out, nullptr, nullptr, file.constData()) < 0)
        return false;
    AVStream* stream = avformat_new_stream(out, nullptr);
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = size.width();
    enc->height = size.height();
    enc->time_base = {1, 30};
    enc->framerate = {30, 1};
    enc->pix_fmt = pixelFormat;
    enc->gop_size = 30;
    enc->max_b_frames = 2;
    if (out->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(enc->priv_data, "preset", "ultrafast", 0);
    // One thread: on a busy machine, x265's threads waiting on each other's
    // rows take twice as long as one thread does.
    av_opt_set(enc->priv_data, "x265-params", "pools=none:frame-threads=1:log-level=error", 0);
    bool ok = avcodec_open2(enc, codec, nullptr) >= 0 && avcodec_parameters_from_context(stream->codecpar, enc) >= 0;
    stream->time_base = enc->time_base;
    if (ok && clockwise != 0) {
        auto* matrix = reinterpret_cast<int32_t*>(av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * 4));
        ok = matrix != nullptr;
        if (ok)
            av_display_rotation_set(matrix, clockwise);
    }
    ok = ok && avio_open(&out->pb, file.constData(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    AVFrame* frame = av_frame_alloc();
    frame->format = pixelFormat;
    frame->width = enc->width;
    frame->height = enc->height;
    ok = ok && av_frame_get_buffer(frame, 0) >= 0;
    const bool deep = pixelFormat == AV_PIX_FMT_YUV420P10LE;
    auto put = [&](int plane, int x, int y, int value) {
        uint8_t* row = frame->data[plane] + qsizetype(y) * frame->linesize[plane];
        if (deep)
            reinterpret_cast<uint16_t*>(row)[x] = uint16_t(value * 4);
        else
            row[x] = uint8_t(value);
    };
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] { film_detail::writePackets(out, enc, stream, packet); };
    for (int i = 0; ok && i < frames; ++i) {
        ok = av_frame_make_writable(frame) >= 0;
        for (int y = 0; y < enc->height; ++y)
            for (int x = 0; x < enc->width; ++x)
                put(0, x, y, y < enc->height / 4 ? 235 : 16 + (x + i) % 8);
        for (int plane = 1; plane < 3; ++plane)
            for (int y = 0; y < enc->height / 2; ++y)
                for (int x = 0; x < enc->width / 2; ++x)
                    put(plane, x, y, 128);
        frame->pts = i;
        ok = ok && avcodec_send_frame(enc, frame) >= 0;
        drain();
    }
    return film_detail::finish(out, enc, stream, packet, frame, ok);
}

// A QuickTime film of H.264 at 4096 by 2304, 4:4:4 and 10 bits, whose
// every frame stays a reference for the next six: a decoder holds them
// all, 54 MB each. False when no H.264 encoder is at hand.
inline bool writeDeepReferenceFilm(const QString& path, int frames) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVFormatContext* out = nullptr;
    const QByteArray file = QFile::encodeName(path);
    if (!codec || avformat_alloc_output_context2(&out, nullptr, "mov", file.constData()) < 0)
        return false;
    AVStream* stream = avformat_new_stream(out, nullptr);
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = 4096;
    enc->height = 2304;
    enc->pix_fmt = AV_PIX_FMT_YUV444P10LE;
    enc->time_base = {1, 24};
    enc->flags |= AV_CODEC_FLAG_BITEXACT | AV_CODEC_FLAG_GLOBAL_HEADER;
    enc->max_b_frames = 0;
    enc->gop_size = 1000;
    enc->thread_count = 1;
    av_opt_set(enc->priv_data, "preset", "ultrafast", 0);
    av_opt_set(enc->priv_data, "x264-params", "ref=6:bframes=0:log=-1", 0);
    bool ok = avcodec_open2(enc, codec, nullptr) >= 0 && avcodec_parameters_from_context(stream->codecpar, enc) >= 0;
    stream->time_base = enc->time_base;
    // The index before the samples, as a phone or an editor saves it.
    AVDictionary* options = nullptr;
    av_dict_set(&options, "movflags", "faststart", 0);
    ok = ok && avio_open(&out->pb, file.constData(), AVIO_FLAG_WRITE) >= 0 &&
         avformat_write_header(out, &options) >= 0;
    av_dict_free(&options);
    AVFrame* frame = av_frame_alloc();
    frame->format = enc->pix_fmt;
    frame->width = enc->width;
    frame->height = enc->height;
    ok = ok && av_frame_get_buffer(frame, 0) >= 0;
    // The same picture every time: the film stays small.
    for (int plane = 0; ok && plane < 3; ++plane)
        for (int y = 0; y < enc->height; ++y)
            std::memset(frame->data[plane] + qsizetype(y) * frame->linesize[plane], 1, size_t(frame->linesize[plane]));
    AVPacket* packet = av_packet_alloc();
    auto drain = [&] { film_detail::writePackets(out, enc, stream, packet); };
    for (int i = 0; ok && i < frames; ++i) {
        frame->pts = i;
        ok = avcodec_send_frame(enc, frame) >= 0;
        drain();
    }
    return film_detail::finish(out, enc, stream, packet, frame, ok);
}

// A motion-JPEG film of one frame whose bytes are `jpeg`, whatever its
// header says, in an AVI that claims 64 by 64.
inline bool writeJpegFilm(const QString& path, const QByteArray& jpeg) {
    AVFormatContext* out = nullptr;
    const QByteArray file = QFile::encodeName(path);
    if (avformat_alloc_output_context2(&out, nullptr, "avi", file.constData()) < 0)
        return false;
    AVStream* stream = avformat_new_stream(out, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_MJPEG;
    stream->codecpar->width = 64;
    stream->codecpar->height = 64;
    stream->time_base = {1, 10};
    bool ok = avio_open(&out->pb, file.constData(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    AVPacket* packet = av_packet_alloc();
    ok = ok && av_new_packet(packet, int(jpeg.size())) >= 0;
    if (ok) {
        std::memcpy(packet->data, jpeg.constData(), size_t(jpeg.size()));
        packet->flags |= AV_PKT_FLAG_KEY;
        packet->stream_index = stream->index;
        packet->pts = packet->dts = 0;
        ok = av_interleaved_write_frame(out, packet) >= 0 && av_write_trailer(out) >= 0;
    }
    av_packet_free(&packet);
    avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}

// A one-page PDF whose content is `fills` fills of the whole page, in
// Flate streams of a million each: some hundred kilobytes that take a
// renderer minutes.
inline QByteArray heavyPdf(int fills) {
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    auto object = [&](const QByteArray& body) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    const int perStream = 1000000;
    const int streams = (fills + perStream - 1) / perStream;
    QByteArray contents;
    for (int i = 0; i < streams; ++i)
        contents += QByteArray::number(4 + i) + " 0 R ";
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [" + contents + "] >>");
    const QByteArray fill = "0 0 612 792 re f\n";
    for (int i = 0; i < streams; ++i) {
        const QByteArray deflated = qCompress(fill.repeated(std::min(perStream, fills - i * perStream)), 9).mid(4);
        object("<< /Length " + QByteArray::number(deflated.size()) + " /Filter /FlateDecode >>\nstream\n" + deflated +
               "\nendstream");
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype at : offsets)
        pdf += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

// A one-page PDF of a few kilobytes whose page draws a form that draws the
// next form twice, `depth` deep: 2^depth fills, a page that never ends.
inline QByteArray endlessPdf(int depth = 40) {
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    auto object = [&](const QByteArray& body) {
        offsets.append(pdf.size());
        pdf += QByteArray::number(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
    };
    auto stream = [](const QByteArray& dictionary, const QByteArray& content) {
        return "<< " + dictionary + " /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content +
               "\nendstream";
    };
    // Objects: 1 catalog, 2 pages, 3 page, 4 its content, 5... the forms.
    object("<< /Type /Catalog /Pages 2 0 R >>");
    object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /F 5 0 R >> >> "
           "/Contents 4 0 R >>");
    object(stream({}, "/F Do"));
    for (int level = 0; level < depth; ++level) {
        const QByteArray form = "/Type /XObject /Subtype /Form /BBox [0 0 612 792]";
        if (level + 1 < depth)
            object(stream(form + " /Resources << /XObject << /F " + QByteArray::number(6 + level) + " 0 R >> >>",
                          "/F Do /F Do"));
        else
            object(stream(form, "0 0 612 792 re f"));
    }
    const qsizetype xref = pdf.size();
    pdf += "xref\n0 " + QByteArray::number(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype at : offsets)
        pdf += QByteArray::number(at).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace tw::test
