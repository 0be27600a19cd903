#pragma once

// HEIF pictures made at run time with libheif's own encoder. A test that
// includes this links libheif.

#include <QByteArray>

#include <libheif/heif.h>

namespace tw::test {

// A width by height HEIF of a smooth gradient, encoded as fast as the
// encoder goes (a few hundred kilobytes even at 64 megapixels); empty when
// the installed libheif cannot encode. AV1 makes an AVIF.
inline QByteArray heifPicture(int width, int height, heif_compression_format format = heif_compression_HEVC) {
    heif_init(nullptr);
    QByteArray out;
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    bool ok = heif_context_get_encoder_for_format(ctx, format, &encoder).code == heif_error_Ok &&
              heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code ==
                  heif_error_Ok &&
              heif_image_add_plane(image, heif_channel_interleaved, width, height, 8).code == heif_error_Ok;
    if (ok) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = plane + qsizetype(y) * stride + qsizetype(x) * 3;
                p[0] = uint8_t(qint64(x) * 255 / width);
                p[1] = uint8_t(qint64(y) * 255 / height);
                p[2] = 128;
            }
        heif_encoder_set_lossy_quality(encoder, 50);
        heif_encoder_set_parameter(encoder, "preset", "ultrafast");  // HEVC
        heif_encoder_set_parameter(encoder, "speed", "9");           // AV1
        ok = heif_context_encode_image(ctx, image, encoder, nullptr, nullptr).code == heif_error_Ok;
    }
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = [](heif_context*, const void* data, size_t size, void* into) {
        static_cast<QByteArray*>(into)->append(static_cast<const char*>(data), qsizetype(size));
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    };
    if (ok && heif_context_write(ctx, &writer, &out).code != heif_error_Ok)
        out.clear();
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(ctx);
    // libheif stays set up, as in the app: once it is taken down, a later
    // use in the same process (one that never set it up) crashes.
    return ok ? out : QByteArray();
}

// The same file with every image's 'ispe' property saying width by height,
// whatever its coded stream says.
inline QByteArray withStatedSize(QByteArray heif, quint32 width, quint32 height) {
    for (qsizetype at = heif.indexOf("ispe"); at >= 0 && at + 16 <= heif.size(); at = heif.indexOf("ispe", at + 4)) {
        for (int i = 0; i < 4; ++i) {
            heif[at + 8 + i] = char(width >> (24 - 8 * i));
            heif[at + 12 + i] = char(height >> (24 - 8 * i));
        }
    }
    return heif;
}

}  // namespace tw::test
