#pragma once

// HEIF pictures made at run time with libheif's own encoder. A test that
// includes this links libheif.

#include <QByteArray>

#include <libheif/heif.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace tw::test {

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

// What making a file with libheif holds, let go of at the end. libheif
// stays set up, as in the app: once it is taken down, a later use in the
// same process (one that never set it up) crashes.
struct Making {
    heif_context* ctx = nullptr;
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_image_handle* handle = nullptr;
    Making() {
        heif_init(nullptr);
        ctx = heif_context_alloc();
    }
    Making(const Making&) = delete;
    Making& operator=(const Making&) = delete;
    // An encoder for `format` and an empty width by height picture to fill.
    bool begin(heif_compression_format format, int width, int height, heif_chroma chroma) {
        return heif_context_get_encoder_for_format(ctx, format, &encoder).code == heif_error_Ok &&
               heif_image_create(width, height, heif_colorspace_RGB, chroma, &image).code == heif_error_Ok &&
               heif_image_add_plane(image, heif_channel_interleaved, width, height, 8).code == heif_error_Ok;
    }
    ~Making() {
        if (handle)
            heif_image_handle_release(handle);
        if (image)
            heif_image_release(image);
        if (encoder)
            heif_encoder_release(encoder);
        heif_context_free(ctx);
    }
    // The file libheif writes of what was encoded; empty when it cannot.
    QByteArray written() const {
        QByteArray out;
        heif_writer writer{};
        writer.writer_api_version = 1;
        writer.write = [](heif_context*, const void* data, size_t size, void* into) {
            static_cast<QByteArray*>(into)->append(static_cast<const char*>(data), qsizetype(size));
            return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
        };
        return heif_context_write(ctx, &writer, &out).code == heif_error_Ok ? out : QByteArray();
    }
};

// XMP naming the maker, as a phone writes it.
inline const QByteArray kMakerXmp =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
    R"(<rdf:Description xmlns:tiff="http://ns.adobe.com/tiff/1.0/" tiff:Make="Quelvo"/>)"
    R"(</rdf:RDF></x:xmpmeta>)";
}  // namespace heif_detail

// A width by height HEIF of a smooth gradient, encoded as fast as the
// encoder goes (a few hundred kilobytes even at 64 megapixels); empty when
// the installed libheif cannot encode. AV1 makes an AVIF.
inline QByteArray heifPicture(int width, int height, heif_compression_format format = heif_compression_HEVC) {
    heif_detail::Making m;
    bool ok = m.begin(format, width, height, heif_chroma_interleaved_RGB);
    if (ok) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(m.image, heif_channel_interleaved, &stride);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = plane + qsizetype(y) * stride + qsizetype(x) * 3;
                p[0] = uint8_t(qint64(x) * 255 / width);
                p[1] = uint8_t(qint64(y) * 255 / height);
                p[2] = 128;
            }
        heif_encoder_set_lossy_quality(m.encoder, 50);
        heif_encoder_set_parameter(m.encoder, "preset", "ultrafast");  // HEVC
        heif_encoder_set_parameter(m.encoder, "speed", "9");           // AV1
        ok = heif_context_encode_image(m.ctx, m.image, m.encoder, nullptr, nullptr).code == heif_error_Ok;
    }
    return ok ? m.written() : QByteArray();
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

// A small HEIF with an Exif block whose item names `padBytes` of zeros at
// the end of the file `extents` times over: libheif gathers them all as it
// reads the file. Empty when the installed libheif cannot encode.
inline QByteArray heifWithExifNamedOver(int extents, quint32 padBytes) {
    using namespace heif_detail;
    QByteArray file;
    {
        Making m;
        if (m.begin(heif_compression_HEVC, 64, 64, heif_chroma_interleaved_RGB) &&
            heif_context_encode_image(m.ctx, m.image, m.encoder, nullptr, &m.handle).code == heif_error_Ok) {
            const char exif[] = "MM\0*\0\0\0\x08\0\0\0\0\0\0\0\0";
            heif_context_add_exif_metadata(m.ctx, m.handle, exif, int(sizeof exif));
            file = m.written();
        }
    }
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


// A small photo as a phone keeps it, made by libheif: a width by height
// picture with an alpha plane (an auxiliary image) and a thumbnail linked by
// 'thmb', and with `metadata` an Exif block naming the maker and the place
// and XMP naming the maker ("Quelvo" in both). libheif writes ftyp, meta
// (its location table of version 0 with 4-byte fields) and mdat: the
// pictures, then the Exif and the XMP. The same arguments make the same
// pictures. Empty when the installed libheif cannot encode.
inline QByteArray heifWithMetadata(int width = 160, int height = 120, bool metadata = true) {
    using namespace heif_detail;
    Making m;
    bool ok = m.begin(heif_compression_HEVC, width, height, heif_chroma_interleaved_RGBA);
    if (ok) {
        int stride = 0;
        uint8_t* plane = heif_image_get_plane(m.image, heif_channel_interleaved, &stride);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = plane + qsizetype(y) * stride + qsizetype(x) * 4;
                p[0] = uint8_t(x * 255 / width);
                p[1] = uint8_t(y * 255 / height);
                p[2] = uint8_t((x + y) * 127 / (width + height) + 64);
                p[3] = uint8_t(x < width / 4 ? 96 : 255);
            }
        heif_encoder_set_lossy_quality(m.encoder, 60);
        heif_encoder_set_parameter(m.encoder, "preset", "ultrafast");
        ok = heif_context_encode_image(m.ctx, m.image, m.encoder, nullptr, &m.handle).code == heif_error_Ok &&
             heif_context_encode_thumbnail(m.ctx, m.image, m.handle, m.encoder, nullptr, 64, nullptr).code == heif_error_Ok;
    }
    if (ok && metadata) {
        // Big-endian TIFF: IFD0 with Make and the GPS IFD's place, the GPS
        // IFD with 48° 51' 28.31" N, 2° 17' 40.2" E.
        QByteArray exif("MM\0*\0\0\0\x08", 8);
        exif += be(2, 2) + be(0x010F, 2) + be(2, 2) + be(7, 4) + be(38, 4);  // Make, ASCII, 7 at 38
        exif += be(0x8825, 2) + be(4, 2) + be(1, 4) + be(46, 4) + be(0, 4);  // GPS IFD at 46
        exif += QByteArray("Quelvo\0\0", 8);
        exif += be(4, 2);
        exif += be(1, 2) + be(2, 2) + be(2, 4) + QByteArray("N\0\0\0", 4);  // GPSLatitudeRef
        exif += be(2, 2) + be(5, 2) + be(3, 4) + be(100, 4);                // GPSLatitude at 100
        exif += be(3, 2) + be(2, 2) + be(2, 4) + QByteArray("E\0\0\0", 4);  // GPSLongitudeRef
        exif += be(4, 2) + be(5, 2) + be(3, 4) + be(124, 4) + be(0, 4);     // GPSLongitude at 124
        exif += be(48, 4) + be(1, 4) + be(51, 4) + be(1, 4) + be(2831, 4) + be(100, 4);
        exif += be(2, 4) + be(1, 4) + be(17, 4) + be(1, 4) + be(402, 4) + be(10, 4);
        ok = heif_context_add_exif_metadata(m.ctx, m.handle, exif.constData(), int(exif.size())).code == heif_error_Ok &&
             heif_context_add_XMP_metadata(m.ctx, m.handle, kMakerXmp.constData(), int(kMakerXmp.size())).code ==
                 heif_error_Ok;
    }
    return ok ? m.written() : QByteArray();
}

// Layouts made from a file libheif wrote (ftyp, meta, mdat; a location
// table of version 0 or 1 with 4-byte fields, an extent to an item): each
// answers an empty file where the file is not of that kind.
namespace heif_layout {

using heif_detail::be;
using heif_detail::be32;

// A box's header starts at `start`, its payload is [begin, end).
struct Box {
    qsizetype start = -1, begin = -1, end = -1;
    bool found() const { return start >= 0; }
};

// The `skip`th box of `type` among the boxes in [from, to).
inline Box child(const QByteArray& f, qsizetype from, qsizetype to, const char* type, int skip = 0) {
    for (qsizetype at = from; at + 8 <= to;) {
        const qsizetype size = be32(f, at);
        if (size < 8 || at + size > to)
            return {};
        if (f.mid(at + 4, 4) == type && skip-- == 0)
            return {at, at + 8, at + size};
        at += size;
    }
    return {};
}
inline Box meta(const QByteArray& f) { return child(f, 0, f.size(), "meta"); }
inline Box inMeta(const QByteArray& f, const char* type) {
    const Box m = meta(f);
    return m.found() ? child(f, m.begin + 4, m.end, type) : Box{};
}

// An item's entry in the location table: where its construction method
// (version 1) and its base offset are written, and where its data is.
struct Location {
    quint32 item = 0;
    qsizetype methodAt = -1, baseAt = -1;
    bool inIdat = false;
    quint32 at = 0, length = 0;  // in the file
};
inline std::vector<Location> locations(const QByteArray& f) {
    const Box iloc = inMeta(f, "iloc"), idat = inMeta(f, "idat");
    const int version = iloc.found() ? f[iloc.begin] : -1;
    if ((version != 0 && version != 1) || quint8(f[iloc.begin + 4]) != 0x44 || (quint8(f[iloc.begin + 5]) & 0xF0) != 0x40 ||
        (version == 1 && (f[iloc.begin + 5] & 0xF) != 0))
        return {};
    std::vector<Location> out;
    const int count = int(be32(f, iloc.begin + 4) & 0xFFFF);
    qsizetype at = iloc.begin + 8;
    for (int i = 0; i < count && at + 18 <= iloc.end; ++i) {
        Location l;
        l.item = be32(f, at) >> 16;
        at += 2;
        if (version == 1) {
            l.methodAt = at;
            l.inIdat = (be32(f, at) >> 16 & 0xF) == 1;
            at += 2;
        }
        l.baseAt = at + 2;
        if ((be32(f, at + 6) >> 16) != 1 || (l.inIdat && !idat.found()))
            return {};
        l.at = be32(f, at + 2) + be32(f, at + 8) + quint32(l.inIdat ? idat.begin : 0);
        l.length = be32(f, at + 12);
        out.push_back(l);
        at += 16;
    }
    return out;
}
inline Location locationOf(const QByteArray& f, quint32 item) {
    for (const Location& l : locations(f))
        if (l.item == item)
            return l;
    return {};
}

// The id of the first item of this type ("Exif", "mime" for the XMP, "hvc1").
inline quint32 itemOfType(const QByteArray& f, const char* type) {
    const Box iinf = inMeta(f, "iinf");
    for (int n = 0; iinf.found(); ++n) {
        const Box infe = child(f, iinf.begin + 6, iinf.end, "infe", n);
        if (!infe.found())
            break;
        if (f[infe.begin] == 2 && f.mid(infe.begin + 8, 4) == type)
            return be32(f, infe.begin + 4) >> 16;
    }
    return 0;
}
inline quint32 primaryItem(const QByteArray& f) {
    const Box pitm = inMeta(f, "pitm");
    return pitm.found() ? be32(f, pitm.begin + 4) >> 16 : 0;
}
// The coded items whose data makes the thumbnail (its tiles, where it is a
// grid), as the references name them.
inline std::vector<quint32> thumbnailItems(const QByteArray& f) {
    const Box iref = inMeta(f, "iref");
    const Box thmb = iref.found() ? child(f, iref.begin + 4, iref.end, "thmb") : Box{};
    if (!thmb.found())
        return {};
    const quint32 thumbnail = be32(f, thmb.begin) >> 16;
    for (int n = 0;; ++n) {
        const Box dimg = child(f, iref.begin + 4, iref.end, "dimg", n);
        if (!dimg.found())
            return {thumbnail};
        if (be32(f, dimg.begin) >> 16 == thumbnail) {
            std::vector<quint32> tiles;
            for (quint32 i = 0; i < (be32(f, dimg.begin + 2) >> 16); ++i)
                tiles.push_back(be32(f, dimg.begin + 4 + 2 * qsizetype(i)) >> 16);
            return tiles;
        }
    }
}

// The auxiliary image (an alpha plane) of an item, as 'auxl' names it.
inline quint32 auxiliaryOf(const QByteArray& f, quint32 item) {
    const Box iref = inMeta(f, "iref");
    for (int n = 0; iref.found(); ++n) {
        const Box auxl = child(f, iref.begin + 4, iref.end, "auxl", n);
        if (!auxl.found())
            break;
        if (be32(f, auxl.begin + 4) >> 16 == item)
            return be32(f, auxl.begin) >> 16;
    }
    return 0;
}

// The item's entry pointed at `at` of the file for `length` bytes.
inline void setLocation(QByteArray& f, const Location& l, quint32 at, quint32 length) {
    if (l.methodAt >= 0)
        f.replace(l.methodAt, 2, be(0, 2));
    f.replace(l.baseAt, 4, be(at, 4));
    f.replace(l.baseAt + 6, 8, be(0, 4) + be(length, 4));
}

// The file with the item's data named at [at, at + length) of the file.
inline QByteArray withLocation(QByteArray f, quint32 item, quint32 at, quint32 length) {
    const Location l = locationOf(f, item);
    if (l.baseAt < 0)
        return {};
    setLocation(f, l, at, length);
    return f;
}

// The file with the data of `items` copied into a box of `type` at the end
// of 'meta', after its item tables, and named there by its place in the
// file; what follows 'meta' moves along by what it grew.
inline QByteArray withDataInMeta(const QByteArray& f, const std::vector<quint32>& items, const char* type = "free") {
    const Box m = meta(f);
    const std::vector<Location> all = locations(f);
    if (!m.found() || all.empty())
        return {};
    QByteArray data;
    std::vector<std::pair<quint32, quint32>> moved;  // item, its place in the box
    for (const quint32 item : items) {
        const Location l = locationOf(f, item);
        if (l.baseAt < 0)
            return {};
        moved.emplace_back(item, quint32(data.size()));
        data += f.mid(l.at, l.length);
    }
    const quint32 grown = quint32(data.size() + 8);
    QByteArray out = f.left(m.end) + be(grown, 4) + type + data + f.mid(m.end);
    out.replace(m.start, 4, be(quint32(m.end - m.start) + grown, 4));
    for (const Location& l : all) {
        if (l.inIdat)
            continue;
        quint32 at = l.at + grown;
        for (const auto& [item, place] : moved)
            if (item == l.item)
                at = quint32(m.end) + 8 + place;
        setLocation(out, l, at, l.length);
    }
    return out;
}

// The file with the entries of its Exif and XMP moved from its item list
// into a second list after it.
inline QByteArray withSecondItemList(const QByteArray& f) {
    const Box m = meta(f), iinf = inMeta(f, "iinf");
    if (!iinf.found() || f[iinf.begin] != 0)
        return {};
    QByteArray kept, moved;
    quint32 keptCount = 0, movedCount = 0;
    for (int n = 0;; ++n) {
        const Box infe = child(f, iinf.begin + 6, iinf.end, "infe", n);
        if (!infe.found())
            break;
        const bool metadata = f.mid(infe.begin + 8, 4) == "Exif" || f.mid(infe.begin + 8, 4) == "mime";
        (metadata ? moved : kept) += f.mid(infe.start, infe.end - infe.start);
        ++(metadata ? movedCount : keptCount);
    }
    auto list = [&](const QByteArray& entries, quint32 count) {
        return be(quint32(entries.size() + 14), 4) + "iinf" + f.mid(iinf.begin, 4) + be(count, 2) + entries;
    };
    const QByteArray lists = list(kept, keptCount) + list(moved, movedCount);
    const qsizetype grown = lists.size() - (iinf.end - iinf.start);
    QByteArray out = f.left(iinf.start) + lists + f.mid(iinf.end);
    out.replace(m.start, 4, be(quint32(m.end - m.start + grown), 4));
    for (const Location& l : locations(out))
        if (!l.inIdat)
            setLocation(out, l, quint32(l.at + grown), l.length);
    return out;
}

// How relaid() writes a file again: the same items, properties and
// references, their data placed and named as said.
struct Relayout {
    int ilocVersion = 1;                             // 0 (every item in 'mdat'), 1 or 2
    int offsetSize = 4, lengthSize = 4, baseSize = 0;  // 0, 4 or 8 (a length never 0)
    bool metadataInIdat = false;      // the Exif and XMP in 'idat'
    bool splitMetadata = false;       // the Exif and XMP each in two extents, apart (needs an offset)
    bool secondExifItem = false;      // another Exif item naming the same bytes
    bool twoLocationTables = false;   // the metadata's entries again in a second 'iloc'
    bool mdatFirst = false;           // 'mdat' before 'meta'
    bool largeSizes = false;          // 'meta' and 'mdat' with 64-bit sizes
};

inline QByteArray relaid(const QByteArray& f, const Relayout& how) {
    const Box m = meta(f), idat = inMeta(f, "idat"), iinf = inMeta(f, "iinf");
    const Box ftyp = child(f, 0, f.size(), "ftyp");
    const std::vector<Location> all = locations(f);
    const bool keepIdat = how.ilocVersion >= 1 && idat.found();
    if (!m.found() || !ftyp.found() || !iinf.found() || f[iinf.begin] != 0 || all.empty() ||
        (how.metadataInIdat && !keepIdat))
        return {};
    const quint32 exif = itemOfType(f, "Exif"), xmp = itemOfType(f, "mime");
    auto isMetadata = [&](quint32 id) { return id == exif || id == xmp; };
    quint32 largest = 0;
    for (const Location& l : all)
        largest = std::max(largest, l.item);
    const quint32 copy = how.secondExifItem ? largest + 1 : 0;

    // Where each item's pieces go: in 'idat' or 'mdat', at an offset in it.
    struct Piece {
        bool inIdat;
        quint64 at, length;
    };
    std::vector<std::pair<quint32, std::vector<Piece>>> placed;
    QByteArray mdatData, idatData = keepIdat ? f.mid(idat.begin, idat.end - idat.begin) : QByteArray();
    std::vector<std::pair<quint32, QByteArray>> metadata;
    for (const Location& l : all) {
        if (isMetadata(l.item)) {
            metadata.emplace_back(l.item, f.mid(l.at, l.length));
            continue;
        }
        if (l.inIdat && keepIdat) {
            placed.push_back({l.item, {{true, quint64(l.at - idat.begin), l.length}}});
            continue;
        }
        placed.push_back({l.item, {{false, quint64(mdatData.size()), l.length}}});
        mdatData += f.mid(l.at, l.length);
    }
    QByteArray& into = how.metadataInIdat ? idatData : mdatData;
    const int halves = how.splitMetadata ? 2 : 1;
    for (int h = 0; h < halves; ++h)
        for (auto& [id, data] : metadata) {
            const qsizetype from = h == 0 ? 0 : data.size() / 2, to = halves == 1 || h == 1 ? data.size() : data.size() / 2;
            auto it = std::find_if(placed.begin(), placed.end(), [&](const auto& p) { return p.first == id; });
            if (it == placed.end())
                it = placed.insert(placed.end(), {id, std::vector<Piece>{}});
            it->second.push_back({how.metadataInIdat, quint64(into.size()), quint64(to - from)});
            into += data.mid(from, to - from);
        }
    if (copy)
        placed.push_back({copy, std::find_if(placed.begin(), placed.end(), [&](const auto& p) { return p.first == exif; })->second});

    auto box = [&](const char* type, const QByteArray& payload, bool large) {
        return large ? be(1, 4) + type + be(0, 4) + be(quint32(payload.size() + 16), 4) + payload
                     : be(quint32(payload.size() + 8), 4) + type + payload;
    };
    auto sized = [](quint64 v, int size) { return size == 8 ? be(quint32(v >> 32), 4) + be(quint32(v), 4) : be(quint32(v), size); };
    auto iloc = [&](quint64 mdatAt, bool ofMetadata) {
        const int v = how.ilocVersion;
        QByteArray entries;
        quint32 count = 0;
        for (const auto& [id, pieces] : placed) {
            if (ofMetadata && !isMetadata(id) && id != copy)
                continue;
            ++count;
            const quint64 first = pieces.front().at + (pieces.front().inIdat ? 0 : mdatAt);
            const quint64 base = how.baseSize ? first : 0;
            entries += be(id, v < 2 ? 2 : 4);
            if (v >= 1)
                entries += be(pieces.front().inIdat ? 1 : 0, 2);
            entries += be(0, 2) + sized(base, how.baseSize) + be(quint32(pieces.size()), 2);
            for (const Piece& p : pieces)
                entries += sized(p.at + (p.inIdat ? 0 : mdatAt) - base, how.offsetSize) + sized(p.length, how.lengthSize);
        }
        return box("iloc", QByteArray(1, char(v)) + QByteArray(3, '\0') + char(how.offsetSize << 4 | how.lengthSize) +
                               char(how.baseSize << 4) + be(count, v < 2 ? 2 : 4) + entries,
                   false);
    };
    auto metaBox = [&](quint64 mdatAt) {
        QByteArray body = f.mid(m.begin, 4);
        for (qsizetype at = m.begin + 4; at < m.end;) {
            const qsizetype size = be32(f, at);
            const QByteArray type = f.mid(at + 4, 4);
            if (type == "iloc") {
                body += iloc(mdatAt, false);
                if (how.twoLocationTables)
                    body += iloc(mdatAt, true);
            } else if (type == "idat") {
                if (keepIdat)
                    body += box("idat", idatData, false);
            } else if (type == "iinf" && copy) {
                const QByteArray infe = box("infe", QByteArray("\x02\0\0\0", 4) + be(copy, 2) + be(0, 2) + "Exif" + QByteArray(1, '\0'), false);
                body += box("iinf", f.mid(iinf.begin, 4) + be((be32(f, iinf.begin + 4) >> 16) + 1, 2) +
                                        f.mid(iinf.begin + 6, iinf.end - iinf.begin - 6) + infe,
                            false);
            } else {
                body += f.mid(at, size);
            }
            at += size;
        }
        return box("meta", body, how.largeSizes);
    };
    const QByteArray head = f.mid(ftyp.start, ftyp.end - ftyp.start);
    const qsizetype mdatHeader = how.largeSizes ? 16 : 8;
    const qsizetype metaSize = metaBox(0).size();
    const quint64 mdatAt = quint64(head.size() + mdatHeader + (how.mdatFirst ? 0 : metaSize));
    const QByteArray mdat = box("mdat", mdatData, how.largeSizes);
    return how.mdatFirst ? head + mdat + metaBox(mdatAt) : head + metaBox(mdatAt) + mdat;
}

// Two top-level 'meta' boxes: the one of `withItems`, and the one of
// `without` (the same pictures, written without the metadata), in that
// order unless `withoutFirst`; each file's 'mdat' follows, and each table
// names its own.
inline QByteArray withTwoMetas(const QByteArray& withItems, const QByteArray& without, bool withoutFirst) {
    const Box ma = meta(withItems), mb = meta(without);
    const Box da = child(withItems, 0, withItems.size(), "mdat"), db = child(without, 0, without.size(), "mdat");
    if (!ma.found() || !mb.found() || !da.found() || !db.found() || locations(withItems).empty() ||
        locations(without).empty())
        return {};
    const QByteArray head = withItems.left(ma.start);
    const qsizetype metas = (ma.end - ma.start) + (mb.end - mb.start);
    const qsizetype mdatA = head.size() + metas, mdatB = mdatA + (da.end - da.start);
    // Each table's places move by where its 'mdat' now is.
    auto moved = [](QByteArray file, qsizetype by) {
        for (const Location& l : locations(file))
            if (!l.inIdat)
                setLocation(file, l, quint32(l.at + by), l.length);
        const Box m = meta(file);
        return file.mid(m.start, m.end - m.start);
    };
    const QByteArray a = moved(withItems, mdatA - da.start), b = moved(without, mdatB - db.start);
    return head + (withoutFirst ? b + a : a + b) + withItems.mid(da.start, da.end - da.start) +
           without.mid(db.start, db.end - db.start);
}

}  // namespace heif_layout

}  // namespace tw::test
