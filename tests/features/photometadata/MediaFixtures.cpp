/*
 * Makes small photos, animations, scans and movies for the tests, and reads movies back so that a
 * test can check what is left in them. Most image makers start from one gradient picture, encode
 * it with the library for their format, and return the finished bytes. Exif tags come from one
 * shared function, whether they are written by Exiv2 or handed over as a raw block. Movies are
 * muxed with FFmpeg into a temporary file, and the functions that inspect them open the bytes
 * through MediaIo. Tests repeat the fixed place, dates and names as expected values, so a change
 * here has to be made there too.
 */
#include "MediaFixtures.h"

#include "features/photometadata/MediaIo.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>

#include <exiv2/exiv2.hpp>
#include <gif_lib.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <cstring>

namespace phototest {

namespace {

// Each group of tags hangs on its own flag, so a file can carry a place without a camera, or an
// orientation alone. With orientation 0 and both flags off the result is empty.
Exiv2::ExifData exifFor(const ImageMeta& meta) {
    Exiv2::ExifData exif;
    // The cast selects Exiv2's unsigned short, the type this tag has in Exif; a plain int would be
    // stored as a signed long.
    if (meta.orientation)
        exif["Exif.Image.Orientation"] = static_cast<uint16_t>(meta.orientation);
    if (meta.exif) {
        exif["Exif.Image.Make"] = meta.make;
        exif["Exif.Image.Model"] = meta.model;
        exif["Exif.Image.Software"] = "Darkroom 3.1";
        exif["Exif.Image.DateTime"] = "2023:07:14 18:05:09";
        exif["Exif.Photo.DateTimeOriginal"] = "2023:07:14 18:05:09";
    }
    if (meta.gps) {
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        // Degrees, minutes and seconds as fractions: 48 + 51/60 + 28.31/3600 is about 48.85786.
        exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 2831/100";
        exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
        // 2 + 17/60 + 42/3600 gives 2.295 degrees east.
        exif["Exif.GPSInfo.GPSLongitude"] = "2/1 17/1 4200/100";
    }
    return exif;
}


// giflib's output callback: UserData is the byte array given to EGifOpen. The full size must be
// returned, because giflib takes a different count for a failed write.
int gifWrite(GifFileType* gif, const GifByteType* data, int size) {
    static_cast<QByteArray*>(gif->UserData)->append(reinterpret_cast<const char*>(data), size);
    return size;
}

// Callback for heif_context_write, whose last argument arrives here as user. It may be called with
// the file in pieces, so it appends.
heif_error heifWrite(heif_context*, const void* data, size_t size, void* user) {
    static_cast<QByteArray*>(user)->append(static_cast<const char*>(data), static_cast<qsizetype>(size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

// Exif is always replaced, even by an empty set, while IPTC, XMP and the comment are replaced only
// when asked for and otherwise stay as the input had them. Exiv2 edits its own in-memory file, so
// the result is read back from image->io() and not from bytes.
QByteArray withMetadata(QByteArray bytes, const ImageMeta& meta) {
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                                           static_cast<long>(bytes.size()));
    // writeMetadata writes the complete set held by the image object, so whatever the input
    // already carries has to be loaded first or it would be lost.
    image->readMetadata();
    image->setExifData(exifFor(meta));
    if (meta.iptc) {
        Exiv2::IptcData iptc;
        iptc["Iptc.Application2.Byline"] = "Ada Fotograf";
        image->setIptcData(iptc);
    }
    if (meta.xmp) {
        Exiv2::XmpData xmp;
        xmp["Xmp.dc.creator"] = "Ada Fotograf";
        // XMP writes degrees and decimal minutes with the hemisphere at the end: 48 + 51.47/60 is
        // about 48.8578, the same spot as the Exif place.
        xmp["Xmp.exif.GPSLatitude"] = "48,51.47N";
        image->setXmpData(xmp);
    }
    if (!meta.comment.isEmpty())
        image->setComment(meta.comment.toStdString());
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    // Reading begins at the current position, so return to the start to get the whole file.
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf buf = io.read(static_cast<long>(io.size()));
    // The byte array takes its own copy, since buf releases its memory on return.
    return QByteArray(reinterpret_cast<const char*>(buf.pData_), buf.size_);
}

// Red grows from left to right and green from top to bottom, with blue fixed at 128. At 64 pixels
// wide the last column has red 63 * 255 / 64 = 251. Both sides must be at least 1.
QImage testPicture(int width, int height) {
    QImage img(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            img.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, 128));
    QPainter p(&img);
    // At the default 64 by 48 the red block is 16 by 12 pixels in the top left corner, so each
    // rotation or mirroring puts it somewhere recognisable.
    p.fillRect(0, 0, width / 4, height / 4, Qt::red);
    return img;
}

QByteArray jpegWithMetadata(const ImageMeta& meta) {
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    QImageWriter(&b, "jpg").write(testPicture());
    b.close();
    return withMetadata(bytes, meta);
}

// Qt's PNG writer stores an image's texts as PNG text chunks. The key is taken as Latin-1, the
// character set of PNG keywords, and the text as UTF-8.
QByteArray pngWithText(const QByteArray& key, const QByteArray& text) {
    QImage img = testPicture();
    img.setText(QString::fromLatin1(key), QString::fromUtf8(text));
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    QImageWriter(&b, "png").write(img);
    return bytes;
}

// Writes 8 by 8 frames that are each filled with one colour. The order of calls is the order of
// blocks in the file: screen, loop block, comment, then a control block before each image.
QByteArray animatedGif(int frames) {
    QByteArray out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, gifWrite, &err);
    // Extension blocks belong to GIF89a. The version goes out with the screen description, so it
    // has to be chosen before that.
    EGifSetGifVersion(gif, true);
    GifColorType colors[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colors);
    // Four colours need 2 bits, which is the colour resolution passed here; 0 is the background
    // index.
    EGifPutScreenDesc(gif, 8, 8, 2, 0, map);
    const unsigned char loop[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    // The 1 marks the loop sub-block, and the next two bytes are the repeat count, low byte first,
    // where 0 means for ever.
    const unsigned char loopData[] = {1, 0, 0};
    // The name and the loop data are two sub-blocks of a single extension, so they sit between one
    // leader and one trailer.
    EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(gif, sizeof loop, loop);
    EGifPutExtensionBlock(gif, sizeof loopData, loopData);
    EGifPutExtensionTrailer(gif);
    EGifPutComment(gif, "made by Ada at 48.85N");
    for (int f = 0; f < frames; ++f) {
        GraphicsControlBlock gcb{};
        // GIF delays are in hundredths of a second, so each frame shows for half a second.
        gcb.DelayTime = 50;
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        const size_t n = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
        EGifPutImageDesc(gif, 0, 0, 8, 8, false, nullptr);
        GifPixelType line[8];
        for (int y = 0; y < 8; ++y) {
            // Frames 0, 1 and 2 are red, green and blue, and frame 3 is red again. Index 0, black,
            // is not drawn.
            std::fill(std::begin(line), std::end(line), static_cast<GifPixelType>(1 + f % 3));
            EGifPutLine(gif, line, 8);
        }
    }
    // Closing writes the end marker through gifWrite, so out is complete only after this call.
    EGifCloseFile(gif, &err);
    // giflib keeps its own copy of the colour map, so this one is still ours to free.
    GifFreeMapObject(map);
    return out;
}

// Only exifFor looks at the meta made here, so its IPTC and XMP flags have no effect, and make,
// model and dates go in whatever the arguments are. The orientation is written as a tag; the
// pixels are not turned.
QByteArray heicWithMetadata(int orientation, bool gps) {
    heif_context* ctx = heif_context_alloc();
    heif_encoder* enc = nullptr;
    heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &enc);
    const QImage pic = testPicture().convertToFormat(QImage::Format_RGBA8888);
    heif_image* img = nullptr;
    heif_image_create(pic.width(), pic.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGBA, &img);
    heif_image_add_plane(img, heif_channel_interleaved, pic.width(), pic.height(), 8);
    int stride = 0;
    uint8_t* data = heif_image_get_plane(img, heif_channel_interleaved, &stride);
    // Copied row by row because libheif may pad its rows: 64 pixels take 256 bytes, but stride can
    // be larger.
    for (int y = 0; y < pic.height(); ++y)
        std::memcpy(data + y * stride, pic.constScanLine(y), static_cast<size_t>(pic.width()) * 4);
    heif_image_handle* handle = nullptr;
    heif_context_encode_image(ctx, img, enc, nullptr, &handle);
    ImageMeta meta;
    meta.orientation = orientation;
    meta.gps = gps;
    Exiv2::Blob blob;
    // This gives the bare TIFF structure that Exif consists of, without the marker a JPEG segment
    // puts before it.
    Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exifFor(meta));
    // The Exif block is attached to an encoded image, so this needs the handle from the encoding
    // and must come before the file is written.
    heif_context_add_exif_metadata(ctx, handle, blob.data(), static_cast<int>(blob.size()));
    QByteArray out;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = heifWrite;
    heif_context_write(ctx, &writer, &out);
    heif_image_handle_release(handle);
    heif_image_release(img);
    heif_encoder_release(enc);
    heif_context_free(ctx);
    return out;
}

// The order is fixed by FFmpeg: create all tracks, write the header, send packets, write the
// trailer, and only then read the file. Tracks are numbered as they are added: cover, film, audio,
// subtitle, skipping those not wanted. The result is empty when there is no MJPEG encoder, while a
// refused header ends the program.
QByteArray movie(const MovieSpec& spec) {
    // Moving the index to the front reopens the file by name, so the movie
    // is written to a real file first.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(spec.mp4 ? QStringLiteral("m.mp4") : QStringLiteral("m.mov")));
    AVFormatContext* fmt = nullptr;
    avformat_alloc_output_context2(&fmt, nullptr, spec.mp4 ? "mp4" : "mov", path.constData());
    // The loosest compliance level, at which FFmpeg also accepts what it otherwise holds back as
    // experimental.
    fmt->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    avio_open(&fmt->pb, path.constData(), AVIO_FLAG_WRITE);
    if (spec.metadata) {
        av_dict_set(&fmt->metadata, "creation_time", "2023-07-14T18:05:09.000000Z", 0);
        // ISO 6709 text: signed latitude, longitude and altitude, closed by a slash. It is the
        // source of the 48.8577 and 2.295 expected of a video.
        av_dict_set(&fmt->metadata, "location", "+48.8577+002.2950+035.000/", 0);
        av_dict_set(&fmt->metadata, "make", "Quelvo", 0);
        av_dict_set(&fmt->metadata, "model", "Tarn One", 0);
        av_dict_set(&fmt->metadata, "title", "Ada at the tower", 0);
    }
    AVStream* cover = nullptr;
    if (spec.coverArt) {
        // A cover picture, listed before the film.
        cover = avformat_new_stream(fmt, nullptr);
        // No encoder stands behind this track, so its parameters are set by hand. The size is that
        // of the default testPicture, which is sent below as a finished PNG.
        cover->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        cover->codecpar->codec_id = AV_CODEC_ID_PNG;
        cover->codecpar->width = 64;
        cover->codecpar->height = 48;
        // The flag makes the muxer store the picture as cover art and not as a second film track.
        cover->disposition |= AV_DISPOSITION_ATTACHED_PIC;
        cover->time_base = AVRational{1, 90000};
    }
    // With MJPEG every picture is a complete JPEG that depends on no other, which is what allows
    // frameBytes to take a picture's place.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) {
        avio_closep(&fmt->pb);
        avformat_free_context(fmt);
        return {};
    }
    AVCodecContext* enc = avcodec_alloc_context3(codec);
    enc->width = 32;
    enc->height = 16;
    enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
    // One tick is one frame, so the loop counter can serve as timestamp; the default 12 frames
    // last half a second.
    enc->time_base = AVRational{1, 24};
    enc->flags |= AV_CODEC_FLAG_BITEXACT;
    // Such containers keep the codec's header in the track description and not in the packets. The
    // encoder has to know before it is opened.
    if (fmt->oformat->flags & AVFMT_GLOBALHEADER)
        enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    avcodec_open2(enc, codec, nullptr);
    AVStream* vs = avformat_new_stream(fmt, nullptr);
    // Taken after opening, when the encoder has filled in everything the track must declare.
    avcodec_parameters_from_context(vs->codecpar, enc);
    // Only a wish: writing the header may choose another time base, which is why packets are
    // rescaled before they are written.
    vs->time_base = enc->time_base;
    if (spec.metadata)
        av_dict_set(&vs->metadata, "handler_name", "Ada's camera", 0);
    if (spec.rotation) {
        // A display matrix is nine 32-bit integers. The memory belongs to the track, so it is not
        // freed here.
        auto* m = reinterpret_cast<int32_t*>(av_stream_new_side_data(vs, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        av_display_rotation_set(m, spec.rotation);
    }
    AVStream* as = nullptr;
    // The MOV gets 16-bit mono PCM, at 2 bytes a sample, and the MP4 gets MP3. Neither has an
    // encoder; the packets are put together by hand in the frame loop.
    if (spec.audio) {
        as = avformat_new_stream(fmt, nullptr);
        as->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        as->codecpar->codec_id = spec.mp4 ? AV_CODEC_ID_MP3 : AV_CODEC_ID_PCM_S16LE;
        as->codecpar->sample_rate = spec.mp4 ? 44100 : 8000;
        av_channel_layout_default(&as->codecpar->ch_layout, 1);
        as->codecpar->format = AV_SAMPLE_FMT_S16;
        as->codecpar->bits_per_coded_sample = 16;
        as->codecpar->block_align = 2;
        as->time_base = AVRational{1, as->codecpar->sample_rate};
        if (spec.mp4) {
            as->codecpar->frame_size = 1152;
            as->codecpar->bit_rate = 32000;
        }
    }
    AVStream* ss = nullptr;
    if (spec.subtitle) {
        ss = avformat_new_stream(fmt, nullptr);
        ss->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
        ss->codecpar->codec_id = AV_CODEC_ID_MOV_TEXT;
        ss->time_base = AVRational{1, 1000};
    }
    AVDictionary* opts = nullptr;
    // Takes effect in av_write_trailer, where the muxer moves the finished index before the
    // samples and corrects their offsets.
    if (spec.faststart)
        av_dict_set(&opts, "movflags", "faststart", 0);
    // Every track and its metadata must be in place by now, as the header fixes the list of
    // tracks.
    const bool headerWritten = avformat_write_header(fmt, &opts) >= 0;
    av_dict_free(&opts);
    if (!headerWritten)
        qFatal("the test film's header could not be written");

    // The whole PNG goes into one packet, written once and ahead of the film's frames.
    if (cover) {
        QByteArray png;
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        QImageWriter(&b, "png").write(testPicture());
        AVPacket* c = av_packet_alloc();
        av_new_packet(c, static_cast<int>(png.size()));
        std::memcpy(c->data, png.constData(), static_cast<size_t>(png.size()));
        c->stream_index = cover->index;
        c->flags |= AV_PKT_FLAG_KEY;
        // Writing takes over the packet's data and leaves the packet blank, so the free that
        // follows only releases the shell. The same holds for the packets below.
        av_interleaved_write_frame(fmt, c);
        av_packet_free(&c);
    }
    AVFrame* frame = av_frame_alloc();
    frame->format = enc->pix_fmt;
    frame->width = enc->width;
    frame->height = enc->height;
    av_frame_get_buffer(frame, 0);
    AVPacket* pkt = av_packet_alloc();
    for (int i = 0; i < spec.frames; ++i) {
        // The encoder may still hold the previous frame's buffer; this makes a private copy if so,
        // before the pixels change.
        av_frame_make_writable(frame);
        // Plane 0 is brightness at 32 by 16, planes 1 and 2 are colour at 16 by 8. Frame 0 gets
        // the values 40, 70 and 100, and frame 11 gets 150, 180 and 210. memset keeps the low byte
        // only, so plane 2 wraps from 250 on frame 15 to 4 on frame 16.
        for (int p = 0; p < 3; ++p) {
            for (int y = 0; y < (p ? enc->height / 2 : enc->height); ++y)
                std::memset(frame->data[p] + y * frame->linesize[p], 40 + i * 10 + p * 30,
                            static_cast<size_t>(p ? enc->width / 2 : enc->width));
        }
        frame->pts = i;
        avcodec_send_frame(enc, frame);
        // One frame sent may yield no packet or several, so take whatever is ready.
        while (avcodec_receive_packet(enc, pkt) == 0) {
            av_packet_rescale_ts(pkt, enc->time_base, vs->time_base);
            pkt->stream_index = vs->index;
            // Swaps the payload but keeps time, duration, flags and track. The properties must be
            // copied before pkt is emptied, and after the track number has been set on it.
            if (!spec.frameBytes.isEmpty()) {
                AVPacket* lie = av_packet_alloc();
                av_new_packet(lie, static_cast<int>(spec.frameBytes.size()));
                std::memcpy(lie->data, spec.frameBytes.constData(), static_cast<size_t>(spec.frameBytes.size()));
                av_packet_copy_props(lie, pkt);
                av_packet_unref(pkt);
                av_packet_move_ref(pkt, lie);
                av_packet_free(&lie);
            }
            av_interleaved_write_frame(fmt, pkt);
        }
        if (as) {
            // At 8000 samples a second one film frame lasts 333.3 samples, so MOV sound keeps pace
            // with the picture. The MP4 sends one 1152-sample packet per frame, about 26 ms, so
            // its sound ends before the film does.
            const int samples = spec.mp4 ? 1152 : 333;
            AVPacket* a = av_packet_alloc();
            av_new_packet(a, spec.mp4 ? 144 : samples * 2);
            std::memset(a->data, 0, static_cast<size_t>(a->size));
            if (spec.mp4) {  // a silent MPEG audio frame header
                a->data[0] = 0xFF;
                a->data[1] = 0xF3;
                a->data[2] = 0x44;
                a->data[3] = 0xC4;
            }
            // Counted in samples, so packets follow each other without a gap: in the MOV they
            // start at 0, 333, 666 and so on.
            a->pts = a->dts = static_cast<int64_t>(i) * samples;
            a->duration = samples;
            a->stream_index = as->index;
            av_packet_rescale_ts(a, AVRational{1, as->codecpar->sample_rate}, as->time_base);
            av_interleaved_write_frame(fmt, a);
            av_packet_free(&a);
        }
        if (ss && i == 0) {
            AVPacket* s = av_packet_alloc();
            av_new_packet(s, 6);
            // A mov_text sample is a two-byte length, high byte first, and then the text: 4 and
            // "Ada!", six bytes in all.
            std::memcpy(s->data, "\0\4Ada!", 6);
            s->pts = s->dts = 0;
            s->duration = 500;
            s->stream_index = ss->index;
            av_interleaved_write_frame(fmt, s);
            av_packet_free(&s);
        }
    }
    // A null frame tells the encoder that the film is over, and it hands out what it still holds.
    // This has to happen before the trailer.
    avcodec_send_frame(enc, nullptr);
    while (avcodec_receive_packet(enc, pkt) == 0) {
        av_packet_rescale_ts(pkt, enc->time_base, vs->time_base);
        pkt->stream_index = vs->index;
        av_interleaved_write_frame(fmt, pkt);
    }
    // Writes the index, without which the file cannot be played.
    av_write_trailer(fmt);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    // Flushes the last bytes to disk, so it comes before the file is read. fmt owns the pointer,
    // so it also comes before fmt is freed.
    avio_closep(&fmt->pb);
    avformat_free_context(fmt);
    // dir deletes the file when the function returns, after the bytes have been read.
    return readFile(QFile::decodeName(path));
}

namespace {

// f is skipped when the bytes cannot be opened, so callers set their default first and return it
// in that case. source is declared before input because input reads from it and has to go first.
template <typename F>
void withInput(const QByteArray& bytes, F&& f) {
    photometa::MemoryMediaSource source(bytes);
    auto input = photometa::MediaInput::open(source);
    if (input)
        f(input->format());
}

}  // namespace

// Each pair is a packet's byte offset and its size.
std::vector<std::pair<int64_t, int>> samplePositions(const QByteArray& movie) {
    std::vector<std::pair<int64_t, int>> out;
    withInput(movie, [&](AVFormatContext* f) {
        AVPacket* p = av_packet_alloc();
        while (av_read_frame(f, p) == 0) {
            out.emplace_back(p->pos, p->size);
            av_packet_unref(p);
        }
        av_packet_free(&p);
    });
    // Packets of several tracks need not arrive in file order; sorting the pairs orders them by
    // offset.
    std::sort(out.begin(), out.end());
    return out;
}

// av_display_rotation_set counts clockwise and av_display_rotation_get counterclockwise, so a film
// made with 90 reads back as -90.
double movieRotation(const QByteArray& movie) {
    double rotation = 0;
    withInput(movie, [&](AVFormatContext* f) {
        for (unsigned i = 0; i < f->nb_streams; ++i)
            if (f->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                size_t size = 0;
                const uint8_t* m = av_stream_get_side_data(f->streams[i], AV_PKT_DATA_DISPLAYMATRIX, &size);
                if (m)
                    rotation = av_display_rotation_get(reinterpret_cast<const int32_t*>(m));
                // Leaves the lambda at the first video track, even if it has no matrix, so later
                // tracks cannot change the answer.
                return;
            }
    });
    return rotation;
}

// Each entry in keys is "key=value", and a track's own entries start with "stream:", so a test can
// look for a leaked value as well as for a name.
MovieFacts movieFacts(const QByteArray& movie) {
    MovieFacts facts;
    withInput(movie, [&](AVFormatContext* f) {
        const AVDictionaryEntry* e = nullptr;
        // An empty key with this flag matches every entry, and passing the last entry back moves
        // on to the next.
        while ((e = av_dict_get(f->metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
            facts.keys << QString::fromUtf8(e->key) + QLatin1Char('=') + QString::fromUtf8(e->value);
        for (unsigned i = 0; i < f->nb_streams; ++i) {
            const AVStream* s = f->streams[i];
            // The loop before ended with e at null, as does each round of this one, so every track
            // starts from its first entry.
            while ((e = av_dict_get(s->metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
                facts.keys << QStringLiteral("stream:") + QString::fromUtf8(e->key) + QLatin1Char('=') +
                                  QString::fromUtf8(e->value);
            // A cover picture counts as video here, because FFmpeg presents it as a video track.
            if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                ++facts.video;
            else if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
                ++facts.audio;
            else
                ++facts.other;
        }
        // The brand tells a QuickTime movie from an MPEG-4 file.
        const AVDictionaryEntry* brand = av_dict_get(f->metadata, "major_brand", nullptr, 0);
        // Brands are padded to four characters, so QuickTime's "qt" comes with spaces that are
        // trimmed off.
        facts.muxer = brand ? QString::fromLatin1(brand->value).trimmed() : QString();
        AVPacket* p = av_packet_alloc();
        while (av_read_frame(f, p) == 0) {
            if (f->streams[p->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                ++facts.videoPackets;
            av_packet_unref(p);
        }
        av_packet_free(&p);
    });
    return facts;
}

// At 64 by 48 the bar is 12 by 16 pixels and starts at x = 16 + 8 * index, so it moves right with
// each frame and is out of the picture from index 6. The hue moves by 97 degrees: 0, 97, 194. On
// frame 1 the bar is blended with the gradient, so the picture itself stays opaque.
QImage framePicture(int index, int width, int height) {
    QImage picture = testPicture(width, height).convertToFormat(QImage::Format_ARGB32);
    QPainter p(&picture);
    p.fillRect(width / 4 + index * width / 8, height / 3, width / 5, height / 3,
               QColor::fromHsv(index * 97 % 360, 200, 230, index == 1 ? 128 : 255));
    return picture;
}

// Works in two passes: the encoder makes the bare animation, then a mux adds the metadata chunks
// to it. Any failure along the way leaves the result empty.
QByteArray animatedWebp(const std::vector<int>& durations, int loops, int width, int height, const QByteArray& icc) {
    WebPAnimEncoderOptions options;
    WebPConfig config;
    // These calls fail when the library does not match the headers the program was built with.
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config))
        return {};
    options.anim_params.loop_count = loops;
    config.lossless = 1;
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
    bool ok = encoder != nullptr;
    // The encoder wants start times, not lengths: durations of 100 and 50 put frames at 0 and 100,
    // and the closing call at 150 gives the last frame its length.
    int timestamp = 0;
    for (std::size_t i = 0; ok && i < durations.size(); ++i) {
        const QImage rgba = framePicture(int(i), width, height).convertToFormat(QImage::Format_RGBA8888);
        WebPPicture picture;
        WebPPictureInit(&picture);
        // Must be set before the import, so that the pixels stay ARGB, as lossless coding needs,
        // and are not converted to YUV.
        picture.use_argb = 1;
        picture.width = width;
        picture.height = height;
        ok = WebPPictureImportRGBA(&picture, rgba.constBits(), int(rgba.bytesPerLine())) &&
             WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        // The import allocates the pixel memory, so it is released each round, also when adding
        // the frame failed.
        WebPPictureFree(&picture);
        timestamp += durations[i];
    }
    WebPData data;
    WebPDataInit(&data);
    // The null frame ends the animation and must come before assembling.
    ok = ok && WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr) && WebPAnimEncoderAssemble(encoder, &data);
    if (encoder)
        WebPAnimEncoderDelete(encoder);
    QByteArray out;
    if (ok) {
        // The camera's Exif and an XMP packet, as chunks of their own.
        Exiv2::Blob blob;
        // A default ImageMeta has camera, dates and place but no orientation.
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, exifFor(ImageMeta{}));
        // The name stands in an XML comment, so it is found by searching the bytes and not among
        // the XMP properties.
        const QByteArray xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><!-- Ada Fotograf --></x:xmpmeta>";
        WebPMux* mux = WebPMuxCreate(&data, 1);
        const WebPData exif{blob.data(), blob.size()};
        const WebPData packet{reinterpret_cast<const uint8_t*>(xmp.constData()), size_t(xmp.size())};
        const WebPData profile{reinterpret_cast<const uint8_t*>(icc.constData()), size_t(icc.size())};
        WebPData whole;
        WebPDataInit(&whole);
        // Chunk names have four characters, hence the space in "XMP ". The chain stops at the
        // first failure, and out then stays empty.
        if (mux && WebPMuxSetChunk(mux, "EXIF", &exif, 1) == WEBP_MUX_OK &&
            WebPMuxSetChunk(mux, "XMP ", &packet, 1) == WEBP_MUX_OK &&
            (icc.isEmpty() || WebPMuxSetChunk(mux, "ICCP", &profile, 1) == WEBP_MUX_OK) &&
            WebPMuxAssemble(mux, &whole) == WEBP_MUX_OK)
            out = QByteArray(reinterpret_cast<const char*>(whole.bytes), qsizetype(whole.size));
        WebPDataClear(&whole);
        WebPMuxDelete(mux);
    }
    WebPDataClear(&data);
    return out;
}

// libtiff writes to a named file here, which is read back once closed. If a page fails, the rest
// are skipped and the result is empty.
QByteArray multiPageTiff(const std::vector<TiffPage>& pages) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("seiten.tif")));
    TIFF* tiff = TIFFOpen(path.constData(), "w");
    if (!tiff)
        return {};
    bool ok = true;
    for (std::size_t i = 0; ok && i < pages.size(); ++i) {
        const TiffPage& page = pages[i];
        const int samples = page.grey ? 1 : page.alpha ? 4 : 3;
        // The pixel format has to agree with samples: 1, 4 or 3 bytes a pixel, in the order in
        // which libtiff stores them.
        const QImage picture = framePicture(int(i), page.width, page.height)
                                   .convertToFormat(page.grey ? QImage::Format_Grayscale8
                                                    : page.alpha ? QImage::Format_RGBA8888
                                                                 : QImage::Format_RGB888);
        // Finishing a page clears its tags, so the full set is given again for each page, and
        // before its first row.
        TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, page.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        // Only the tag is set; the pixels stay unturned, so a reader that ignores it shows the
        // picture the wrong way round.
        TIFFSetField(tiff, TIFFTAG_ORIENTATION, uint16_t(page.orientation));
        TIFFSetField(tiff, TIFFTAG_SOFTWARE, "Quelvo Scan 2");
        TIFFSetField(tiff, TIFFTAG_ARTIST, "Ada Fotograf");
        // Pages count from 0: the second of three is written as 1 and 3.
        TIFFSetField(tiff, TIFFTAG_PAGENUMBER, uint16_t(i), uint16_t(pages.size()));
        if (page.alpha) {
            // Unassociated alpha means colours not multiplied by it, as in Format_RGBA8888.
            const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (!page.iccProfile.isEmpty())
            TIFFSetField(tiff, TIFFTAG_ICCPROFILE, uint32_t(page.iccProfile.size()), page.iccProfile.constData());
        // Row by row, because Qt pads rows to 4 bytes: an RGB row of 63 pixels is 189 bytes of
        // data in 192.
        for (int y = 0; ok && y < page.height; ++y)
            ok = TIFFWriteScanline(tiff, const_cast<uchar*>(picture.constScanLine(y)), uint32_t(y), 0) >= 0;
        ok = ok && TIFFWriteDirectory(tiff);
    }
    // The file is complete only once closed, so this comes before reading it.
    TIFFClose(tiff);
    QFile file(QFile::decodeName(path));
    return ok && file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces a file that already exists. Writing fewer bytes than given counts as failure.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// An empty result can mean an empty file or one that could not be opened.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace phototest
