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

namespace heif_detail {
inline quint32 be32(const QByteArray& b, qsizetype at) {
    return quint32(quint8(b[at])) << 24 | quint32(quint8(b[at + 1])) << 16 | quint32(quint8(b[at + 2])) << 8 |
           quint8(b[at + 3]);
}
inline QByteArray be(quint32 v, int bytes) {
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char(v >> (8 * i)));
    return out;
}
}  // namespace heif_detail

// A small HEIF with an Exif block whose item names `padBytes` of zeros at
// the end of the file `extents` times over: libheif gathers them all as it
// reads the file. Empty when the installed libheif cannot encode.
inline QByteArray heifWithExifNamedOver(int extents, quint32 padBytes) {
    using namespace heif_detail;
    heif_init(nullptr);
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_image_handle* handle = nullptr;
    QByteArray file;
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok &&
        heif_image_create(64, 64, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code == heif_error_Ok &&
        heif_image_add_plane(image, heif_channel_interleaved, 64, 64, 8).code == heif_error_Ok &&
        heif_context_encode_image(ctx, image, encoder, nullptr, &handle).code == heif_error_Ok) {
        const char exif[] = "MM\0*\0\0\0\x08\0\0\0\0\0\0\0\0";
        heif_context_add_exif_metadata(ctx, handle, exif, int(sizeof exif));
        heif_writer writer{};
        writer.writer_api_version = 1;
        writer.write = [](heif_context*, const void* data, size_t size, void* into) {
            static_cast<QByteArray*>(into)->append(static_cast<const char*>(data), qsizetype(size));
            return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
        };
        heif_context_write(ctx, &writer, &file);
    }
    if (handle)
        heif_image_handle_release(handle);
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(ctx);
    // libheif writes ftyp, meta (with an iloc of version 0 and 4-byte
    // fields), then mdat: the iloc is written anew, its items' data moved
    // along by what it grew, and the zeros added at the end.
    const qsizetype meta = file.indexOf("meta") - 4, iloc = file.indexOf("iloc") - 4;
    if (file.isEmpty() || meta < 0 || iloc < meta || file[iloc + 8] != 0 || quint8(file[iloc + 12]) != 0x44 ||
        quint8(file[iloc + 13]) != 0x40)
        return {};
    const quint32 ilocSize = be32(file, iloc), metaSize = be32(file, meta);
    const int items = int(be32(file, iloc + 12) & 0xFFFF);
    const qsizetype grown = qsizetype(8) * (extents - 1);
    QByteArray table = file.mid(iloc + 8, 8);
    qsizetype at = iloc + 16;
    for (int i = 0; i < items; ++i) {
        const quint32 id = be32(file, at) >> 16, base = be32(file, at + 4);
        const int count = int(be32(file, at + 8) >> 16);
        const bool exifItem = i == items - 1;  // added last
        table += be(id, 2) + be(0, 2) + be(exifItem ? quint32(file.size() + grown) : quint32(base + grown), 4);
        table += be(exifItem ? quint32(extents) : quint32(count), 2);
        for (int e = 0; e < count || (exifItem && e < extents); ++e)
            table += exifItem ? be(0, 4) + be(padBytes, 4) : file.mid(at + 10 + 8 * e, 8);
        at += 10 + 8 * count;
    }
    if (table.size() + 8 - qsizetype(ilocSize) != grown)
        return {};
    QByteArray out = file.left(iloc) + be(quint32(table.size() + 8), 4) + "iloc" + table + file.mid(iloc + ilocSize);
    out.replace(meta, 4, be(metaSize + quint32(grown), 4));
    const qsizetype mdat = out.indexOf("mdat", meta + metaSize + grown) - 4;
    if (mdat < 0)
        return {};
    out.replace(mdat, 4, be(be32(out, mdat) + padBytes, 4));
    out.append(QByteArray(qsizetype(padBytes), '\0'));
    return out;
}

// A HEIF whose primary item is a grid with an 'ispe' of stated by stated
// (64 by 64 unless told), naming one tile of side by side pixels tiles by
// tiles times, its data asking for tiles times side square: a couple of
// kilobytes for which libheif allocates the whole output. Empty when the
// installed libheif cannot encode.
inline QByteArray heifLyingGrid(int side = 512, int tiles = 24, quint32 stated = 64) {
    using namespace heif_detail;
    const QByteArray tile = heifPicture(side, side);
    // The tile's configuration box and its coded data, which libheif's
    // writer puts in the one 'mdat' of the file.
    const qsizetype hvcC = tile.indexOf("hvcC") - 4, mdat = tile.indexOf("mdat") - 4;
    if (tile.isEmpty() || hvcC < 0 || mdat < 0)
        return {};
    const QByteArray config = tile.mid(hvcC, be32(tile, hvcC));
    const QByteArray coded = tile.mid(mdat + 8, be32(tile, mdat) - 8);
    auto box = [](const char* type, const QByteArray& payload) { return be(quint32(payload.size() + 8), 4) + type + payload; };
    auto full = [&](const char* type, const QByteArray& payload) { return box(type, QByteArray(4, '\0') + payload); };
    auto ispe = [&](quint32 w, quint32 h) { return full("ispe", be(w, 4) + be(h, 4)); };
    const quint32 output = quint32(side * tiles);
    QByteArray grid;
    grid.append('\0').append('\0').append(char(tiles - 1)).append(char(tiles - 1));
    grid += be(output, 2) + be(output, 2);
    QByteArray dimg = be(1, 2) + be(quint32(tiles * tiles), 2);
    for (int i = 0; i < tiles * tiles; ++i)
        dimg += be(2, 2);
    const QByteArray infeGrid = box("infe", QByteArray("\x02\0\0\0", 4) + be(1, 2) + be(0, 2) + "grid" + QByteArray(1, '\0'));
    const QByteArray infeTile = box("infe", QByteArray("\x02\0\0\0", 4) + be(2, 2) + be(0, 2) + "hvc1" + QByteArray(1, '\0'));
    const QByteArray ipco = box("ipco", config + ispe(stated, stated) + ispe(quint32(side), quint32(side)));
    // The grid: its stated size; the tile: its configuration (essential) and size.
    const QByteArray ipma = full("ipma", be(2, 4) + be(1, 2) + QByteArray("\x01\x02", 2) + be(2, 2) +
                                             QByteArray("\x02\x81\x03", 3));
    auto meta = [&](quint32 tileAt) {
        // iloc version 1: the grid's data in 'idat', the tile's in 'mdat'.
        const QByteArray iloc = box("iloc", QByteArray("\x01\0\0\0\x44\x00", 6) + be(2, 2) + be(1, 2) + be(1, 2) +
                                                be(0, 2) + be(1, 2) + be(0, 4) + be(quint32(grid.size()), 4) +
                                                be(2, 2) + be(0, 2) + be(0, 2) + be(1, 2) + be(tileAt, 4) +
                                                be(quint32(coded.size()), 4));
        return full("meta", full("hdlr", be(0, 4) + "pict" + QByteArray(12, '\0') + QByteArray(1, '\0')) +
                                full("pitm", be(1, 2)) + full("iinf", be(2, 2) + infeGrid + infeTile) +
                                full("iref", box("dimg", dimg)) + box("iprp", ipco + ipma) + iloc + box("idat", grid));
    };
    const QByteArray ftyp = box("ftyp", QByteArray("heic") + be(0, 4) + "mif1heic");
    const quint32 tileAt = quint32(ftyp.size() + meta(0).size() + 8);
    return ftyp + meta(tileAt) + box("mdat", coded);
}

}  // namespace tw::test
