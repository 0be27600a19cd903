/*
 * Removes metadata from JPEG, PNG, GIF, WebP and TIFF files by working on their containers: the
 * coded pictures are copied byte for byte and not decoded. For each format a reader splits the
 * file into pieces with checked bounds, a rule picks those that stay, and the output is parsed
 * again and compared with the source before it is returned. Whatever does not parse or compare
 * ends in a text saying why, not in a partly cleaned file. PNG and TIFF run through read and write
 * callbacks, so one routine serves both memory and open files; there an empty text stands for a
 * failed read or write. JPEG needs the most care, since its index and XMP give the sizes and
 * places of further pictures and a film, which change with cleaning.
 */
#include "features/photometadata/ContainerCleaning.h"

#include "features/photometadata/StripStatus.h"
#include "platform/LazyLibrary.h"

#include <QtEndian>

#include <cerrno>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

#include <exiv2/exiv2.hpp>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

namespace photometa::detail {

namespace {

using u8 = std::uint8_t;

QString unreadable() {
    return QStringLiteral("Parts of this file cannot be read, so its metadata cannot be removed safely.");
}
// No file holds more pieces than this (segments, chunks, blocks): a real
// one holds thousands at most, and each piece is looked at.
constexpr std::size_t kMostPieces = std::size_t(1) << 20;

// The PNG reader answers this while it has met no picture data, and unreadable() once it has.
QString noPicture() { return describe(ImageMetadataStripperError::cannotCreateImageSource); }
QString notReadBack() {
    return QStringLiteral("The cleaned file did not read back as the same pictures, so nothing was changed.");
}

const u8* bytesOf(const QByteArray& b) { return reinterpret_cast<const u8*>(b.constData()); }
// The readers here check no bounds: the caller makes sure that two or four bytes are there. The
// bytes 01 2C read as 300 in big-endian order.
std::uint32_t be16(const u8* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t be32(const u8* p) { return be16(p) << 16 | be16(p + 2); }
std::uint32_t le32(const u8* p) { return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24; }
// Only the low 16 bits are written, since each cast to char drops the rest; 0x0112 becomes 01 12.
void putBe16(QByteArray& out, std::uint32_t v) {
    out.append(char(v >> 8));
    out.append(char(v));
}
void putBe32(QByteArray& out, std::uint32_t v) {
    putBe16(out, v >> 16);
    putBe16(out, v & 0xFFFF);
}
void putLe32(QByteArray& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.append(char(v >> (8 * i)));
}

// ---- Exif orientation

// The orientation an Exif block (a TIFF structure) names in its first
// directory; 0 where it names none.
int orientationIn(const u8* tiff, std::size_t size) {
    // The TIFF header takes eight bytes: byte order, the number 42 and the first directory's
    // offset. Having them also keeps size - 2 below from wrapping.
    if (size < 8)
        return 0;
    const bool little = tiff[0] == 'I' && tiff[1] == 'I';
    if (!little && !(tiff[0] == 'M' && tiff[1] == 'M'))
        return 0;
    auto r16 = [&](std::size_t at) { return little ? std::uint32_t(tiff[at]) | std::uint32_t(tiff[at + 1]) << 8 : be16(tiff + at); };
    auto r32 = [&](std::size_t at) { return little ? le32(tiff + at) : be32(tiff + at); };
    const std::uint32_t ifd = r32(4);
    // The offset comes from the file, so it must leave room for the two-byte entry count before
    // that is read.
    if (ifd > size - 2)
        return 0;
    const std::uint32_t count = r16(ifd);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries of 12 bytes follow the two-byte count: with the directory at 8, entry 0 starts
        // at 10 and entry 1 at 22.
        const std::size_t at = ifd + 2 + std::size_t(i) * 12;
        if (at + 12 > size)
            return 0;
        // Type 3 is a 16-bit number, which sits in the first two bytes of the entry's value field
        // in either byte order. A value outside 1 to 8 counts as no orientation.
        if (r16(at) == 0x0112 && r16(at + 2) == 3) {
            const int o = int(r16(at + 8));
            return o >= 1 && o <= 8 ? o : 0;
        }
    }
    return 0;
}

// ---- XMP

// What a viewer needs of a photo's XMP: where its film and other pictures
// lie (motion photos, the container directory) and how a gain map renders.
// Nothing of the person, the place or the camera.
bool keptXmpKey(const std::string& key) {
    // These are prefix matches, so a property such as Xmp.GCamera.MotionPhotoVersion stays along
    // with the plain MotionPhoto.
    return key.rfind("Xmp.GCamera.MotionPhoto", 0) == 0 || key.rfind("Xmp.GCamera.MicroVideo", 0) == 0 ||
           key.rfind("Xmp.Container.", 0) == 0 || key.rfind("Xmp.hdrgm.", 0) == 0;
}

// A plain byte search that runs before any parsing. A packet without these words is dropped
// unparsed, so a broken packet of no interest cannot stop the cleaning; a chance match only costs
// a parse, as keptXmpKey() still decides on each property.
bool namesOtherParts(const QByteArray& packet) {
    for (const char* word : {"MotionPhoto", "MicroVideo", "Container", "hdrgm"})
        if (packet.contains(word))
            return true;
    return false;
}

// The lengths a photo's XMP gives its other parts, written anew once they
// are cleaned: each secondary item of its container directory, in order,
// and the film's distance from the file's end (GCamera's MicroVideoOffset).
struct PartLengths {
    // The primary picture has no entry here, so items[0] belongs to the directory's second item.
    std::vector<std::uint64_t> items;
    std::optional<std::uint64_t> film;
};

// The namespaces of a photo's parts, known to the XMP library by the
// prefixes our keys use. The library learns a namespace only from a packet
// that declares it, so a key of one this packet lacks (a directory without
// a film's offset) would otherwise be refused, or read only once some
// earlier photo had taught it; and a packet that names the same namespace by
// another prefix is read by ours.
void knowPartNamespaces() {
    // The registration is global to the library, so it runs once per process, under call_once
    // because cleanings may run on several threads. A failure is swallowed and not tried again.
    static std::once_flag once;
    std::call_once(once, [] {
        try {
            Exiv2::XmpProperties::registerNs("http://ns.google.com/photos/1.0/camera/", "GCamera");
            Exiv2::XmpProperties::registerNs("http://ns.google.com/photos/1.0/container/", "Container");
            Exiv2::XmpProperties::registerNs("http://ns.google.com/photos/1.0/container/item/", "Item");
        } catch (const std::exception&) {
        }
    });
}

// Items count from 1, as XMP arrays do: item 2 and "Length" give
// Xmp.Container.Directory[2]/Container:Item/Item:Length.
std::string directoryKey(std::size_t item, const char* field) {
    return "Xmp.Container.Directory[" + std::to_string(item) + "]/Container:Item/Item:" + field;
}

// What a photo's first XMP packet says of its parts: each directory item's
// MIME type, length and padding (the primary first), and the film's offset.
struct XmpParts {
    // Length and padding stay unset where the packet leaves them out or holds something other than
    // a whole number; callers treat that differently from a zero length.
    struct Item {
        std::string mime;
        std::optional<std::uint64_t> length, padding;
    };
    std::vector<Item> items;
    std::optional<std::uint64_t> microVideoOffset;
};

// A missing property and one that is no unsigned number, such as "-5" or "abc", give the same
// empty answer. Spaces around the number are allowed.
std::optional<std::uint64_t> number(const Exiv2::XmpData& data, const std::string& key) {
    const auto it = data.findKey(Exiv2::XmpKey(key));
    if (it == data.end())
        return std::nullopt;
    bool ok = false;
    const qulonglong v = QString::fromStdString(it->toString()).trimmed().toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(v) : std::nullopt;
}

// Two kinds of nothing are kept apart: a packet that names no parts gives an empty XmpParts, one
// that cannot be decoded gives nullopt. The JPEG cleaner refuses the file only for the second.
std::optional<XmpParts> xmpParts(const QByteArray& packet) {
    if (!namesOtherParts(packet))
        return XmpParts{};
    knowPartNamespaces();
    try {
        Exiv2::XmpData all;
        if (Exiv2::XmpParser::decode(all, packet.toStdString()) != 0)
            return std::nullopt;
        XmpParts parts;
        // The list ends at the first item without a MIME type, and at 63 items at the latest.
        for (std::size_t i = 1; i < 64; ++i) {
            const auto mime = all.findKey(Exiv2::XmpKey(directoryKey(i, "Mime")));
            if (mime == all.end())
                break;
            parts.items.push_back({mime->toString(), number(all, directoryKey(i, "Length")),
                                   number(all, directoryKey(i, "Padding"))});
        }
        parts.microVideoOffset = number(all, "Xmp.GCamera.MicroVideoOffset");
        return parts;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// An XMP packet without anything but what keptXmpKey() keeps, the lengths
// of its parts as `lengths` gives them; the packet itself where it holds
// nothing else and no length changes, empty where nothing stays.
std::variant<QByteArray, QString> xmpKept(const QByteArray& packet, const PartLengths* lengths) {
    if (!namesOtherParts(packet))
        return QByteArray();
    knowPartNamespaces();
    try {
        Exiv2::XmpData all;
        if (Exiv2::XmpParser::decode(all, packet.toStdString()) != 0)
            throw std::runtime_error("undecodable");
        Exiv2::XmpData kept;
        for (const Exiv2::Xmpdatum& datum : all)
            if (keptXmpKey(datum.key()))
                kept.add(datum);
        bool changed = false;
        if (lengths) {
            // Corrects a number the packet already holds and adds none it lacks. A value that is
            // already right leaves `changed` false, so the packet can go out untouched.
            auto set = [&](const std::string& key, std::uint64_t value) {
                const auto it = kept.findKey(Exiv2::XmpKey(key));
                if (it == kept.end() || it->toString() == std::to_string(value))
                    return;
                it->setValue(std::to_string(value));
                changed = true;
            };
            // The shift by two skips the primary and turns a count from 0 into one from 1:
            // items[0] goes to Directory[2], items[1] to Directory[3].
            for (std::size_t i = 0; i < lengths->items.size(); ++i)
                set(directoryKey(i + 2, "Length"), lengths->items[i]);
            if (lengths->film)
                set("Xmp.GCamera.MicroVideoOffset", *lengths->film);
        }
        if (kept.empty())
            return QByteArray();
        // Equal counts mean that nothing was filtered out. The original bytes are then returned,
        // which spares the packet a new encoding.
        if (kept.count() == all.count() && !changed)
            return packet;
        std::string out;
        if (Exiv2::XmpParser::encode(out, kept, Exiv2::XmpParser::useCompactFormat) != 0)
            throw std::runtime_error("unencodable");
        return QByteArray::fromStdString(out);
    } catch (const std::exception&) {
        return QStringLiteral("Its XMP, which tells where its other pictures or its film lie, cannot be read, so its "
                              "metadata cannot be removed safely.");
    }
}

// ---- JPEG

constexpr int kEntropy = -1;  // coded data between markers

// A segment begins at its 0xFF byte and runs to just past its payload, which starts four bytes in,
// after the marker and the length. For coded data, begin is the first data byte itself.
struct JpegPiece {
    std::size_t begin = 0, end = 0;
    int marker = 0;
};

// A JPEG's pieces from its start to its end marker: segments, and the coded
// data after each scan header, as they lie.
struct JpegModel {
    std::vector<JpegPiece> pieces;
    std::size_t end = 0;  // just past its end marker
    // Set only when the end marker was reached. On an early return the pieces read so far stay in
    // the model, and holdsCmyk() makes use of them.
    bool whole = false;
};

// Walks the file marker by marker. The start and end markers become pieces of their own, so
// writing the kept pieces one after another gives a complete JPEG.
JpegModel readJpeg(const u8* d, std::size_t size) {
    JpegModel m;
    if (size < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return m;
    m.pieces.push_back({0, 2, 0xD8});
    std::size_t at = 2;
    for (;;) {
        if (at + 2 > size || d[at] != 0xFF || m.pieces.size() > kMostPieces)
            return m;
        // Padding before a marker moves `at` forward and so falls into no piece: FF FF FF E1
        // becomes a piece starting at the last FF.
        while (at + 2 < size && d[at + 1] == 0xFF)
            ++at;  // fill bytes
        const int marker = d[at + 1];
        if (marker == 0xD9) {
            m.pieces.push_back({at, at + 2, marker});
            m.end = at + 2;
            m.whole = true;
            return m;
        }
        if (marker == 0x00 || marker == 0xFF)
            return m;
        // These markers stand alone with no length field; reading one would take the following
        // bytes for a length and lose the way.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            m.pieces.push_back({at, at + 2, marker});
            at += 2;
            continue;
        }
        if (at + 4 > size)
            return m;
        // The length counts its own two bytes but not the marker. A length of 16 makes a piece of
        // 18 bytes, and anything under 2 is impossible.
        const std::size_t length = be16(d + at + 2);
        if (length < 2 || length > size - at - 2)
            return m;
        m.pieces.push_back({at, at + 2 + length, marker});
        at += 2 + length;
        if (marker != 0xDA)
            continue;
        // Coded data follows a scan header without any length, so its end must be searched for. A
        // progressive JPEG has several scans; the outer loop takes up again at the marker that
        // ends each one.
        const std::size_t from = at;
        for (;;) {
            const void* found = at < size ? std::memchr(d + at, 0xFF, size - at) : nullptr;
            if (!found)
                return m;
            at = std::size_t(static_cast<const u8*>(found) - d);
            if (at + 1 >= size)
                return m;
            const int next = d[at + 1];
            // FF 00 is a data byte of FF and D0 to D7 are restart markers; both belong to the
            // coded data. After FF FF only one byte is skipped, because the second FF may begin a
            // real marker.
            if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
                at += 2;
            else if (next == 0xFF)
                ++at;
            else
                break;
        }
        if (at > from)
            m.pieces.push_back({from, at, kEntropy});
    }
}

// The length test comes first, so a short segment is never read past its end. Callers that count a
// closing zero in `length` have it compared as well.
bool payloadStarts(const u8* d, const JpegPiece& p, const char* text, std::size_t length) {
    return p.end - p.begin >= 4 + length && std::memcmp(d + p.begin + 4, text, length) == 0;
}

// Declared as an array so that sizeof counts the closing zero: 29 bytes in all, which puts the XMP
// itself 33 bytes into its segment.
const char kXmpName[] = "http://ns.adobe.com/xap/1.0/";  // and its zero
const char kMpfName[] = "MPF";

bool isMpf(const u8* d, const JpegPiece& p) { return p.marker == 0xE2 && payloadStarts(d, p, kMpfName, 4); }

// Only `keep` is copied as it stands. `exif` and `xmp` mark segments that are left out and may be
// replaced by ones written anew.
enum class Keep { drop, keep, exif, xmp };

// Picks by marker, and by the name an application segment opens with. Tables, frame and scan
// headers fall through to the last line and stay; a named kind not listed here is dropped, so an
// unknown application segment does not survive.
Keep judge(const u8* d, const JpegPiece& p) {
    const int m = p.marker;
    if (m == 0xE0)
        return payloadStarts(d, p, "JFIF", 5) ? Keep::keep : Keep::drop;
    if (m == 0xE1) {
        if (payloadStarts(d, p, "Exif\0", 6))
            return Keep::exif;
        return payloadStarts(d, p, kXmpName, sizeof kXmpName) ? Keep::xmp : Keep::drop;
    }
    // A colour profile, the index of further pictures and the gain map's ISO data share this
    // marker, and each changes how the file is shown.
    if (m == 0xE2)
        return payloadStarts(d, p, "ICC_PROFILE", 12) || isMpf(d, p) ||
                       payloadStarts(d, p, "urn:iso:std:iso:ts:21496:-1", 28)
                   ? Keep::keep
                   : Keep::drop;
    // Decoders learn from Adobe's segment how the colours are coded; without it a CMYK or RGB JPEG
    // can come out in wrong colours.
    if (m == 0xEE)
        return payloadStarts(d, p, "Adobe", 5) ? Keep::keep : Keep::drop;
    if ((m >= 0xE3 && m <= 0xEF) || m == 0xFE)
        return Keep::drop;
    return Keep::keep;
}

// The length field counts itself, so a payload may hold 65533 bytes at most, which callers must
// ensure. The orientation payload is 6 + 26 = 32 bytes, giving a length of 34 and a segment of 36.
QByteArray segment(int marker, const QByteArray& payload) {
    QByteArray out;
    out.append(char(0xFF));
    out.append(char(marker));
    putBe16(out, std::uint32_t(payload.size() + 2));
    return out + payload;
}

// One picture of a JPEG cleaned: `orientation` 0 writes no Exif.
struct CleanedPicture {
    QByteArray bytes;
    qsizetype mpfAt = -1;  // where its MPF segment starts in `bytes`
    bool keptXmp = false;
    bool directory = false;  // its XMP lists other parts by their lengths
};

// Works in two passes: the first finds and filters the XMP, the second copies the kept pieces and
// slips in the new segments. Without `lengths`, as for the secondary pictures, the numbers in the
// XMP stay as they are.
std::variant<CleanedPicture, QString> cleanPicture(const u8* d, const JpegModel& m, int orientation,
                                                  const PartLengths* lengths = nullptr) {
    CleanedPicture out;
    QByteArray xmp;
    bool sawXmp = false;
    for (const JpegPiece& p : m.pieces)
        if (p.marker == 0xE1 && judge(d, p) == Keep::xmp) {
            // What finds other parts is in the first packet; any other goes.
            if (sawXmp)
                continue;
            sawXmp = true;
            const std::size_t skip = 4 + sizeof kXmpName;
            auto kept = xmpKept(QByteArray(reinterpret_cast<const char*>(d + p.begin + skip), qsizetype(p.end - p.begin - skip)),
                                lengths);
            if (const QString* why = std::get_if<QString>(&kept))
                return *why;
            xmp = std::get<QByteArray>(kept);
        }
    QByteArray added;
    if (orientation > 0)
        added += segment(0xE1, QByteArray("Exif\0\0", 6) + exifWithOrientation(orientation));
    if (!xmp.isEmpty()) {
        const QByteArray payload = QByteArray(kXmpName, sizeof kXmpName) + xmp;
        // A segment's 16-bit length also counts its own two bytes, leaving 65533 for the name and
        // the packet together. Re-encoding can make a packet longer than it was.
        if (payload.size() > 0xFFFF - 2)
            return QStringLiteral("Its XMP is too long to be written again, so its metadata cannot be removed safely.");
        added += segment(0xE1, payload);
        out.keptXmp = true;
        out.directory = xmp.contains("Directory");
    }
    // What is added goes after the JFIF marker where one comes first, else
    // right after the start.
    const bool jfifFirst = m.pieces.size() > 1 && m.pieces[1].marker == 0xE0 && judge(d, m.pieces[1]) == Keep::keep;
    for (std::size_t i = 0; i < m.pieces.size(); ++i) {
        const JpegPiece& p = m.pieces[i];
        if (p.marker == kEntropy || judge(d, p) == Keep::keep) {
            // Noted before the segment is appended, so it is the position in the output. The
            // caller needs it to write new sizes and offsets into the copied index.
            if (isMpf(d, p) && out.mpfAt < 0)
                out.mpfAt = out.bytes.size();
            out.bytes.append(reinterpret_cast<const char*>(d + p.begin), qsizetype(p.end - p.begin));
        }
        // The test runs for the chosen piece whether or not that piece was itself copied, so the
        // new segments go in exactly once.
        if (i == (jfifFirst ? 1u : 0u))
            out.bytes += added;
    }
    return out;
}

// The index of pictures in a JPEG's MPF segment: where each entry's size
// and offset lie, read in the segment's byte order. Offsets count from the
// TIFF header that follows "MPF".
struct MpIndex {
    // Each entry takes 16 bytes, with the picture's size at +4 and its offset at +8. Entry 0 is
    // the primary picture.
    std::size_t base = 0;     // the TIFF header, in the file
    std::size_t entries = 0;  // the first entry, in the file
    std::uint32_t count = 0;
    bool little = false;
    std::uint32_t read32(const u8* d, std::size_t at) const { return little ? le32(d + at) : be32(d + at); }
};

std::optional<MpIndex> readMpIndex(const u8* d, const JpegPiece& p) {
    MpIndex index;
    // Marker, length and the name with its zero take 2 + 2 + 4 bytes before the TIFF header.
    index.base = p.begin + 8;
    const std::size_t end = p.end;
    if (end < index.base + 8)
        return std::nullopt;
    const u8* t = d + index.base;
    index.little = t[0] == 'I' && t[1] == 'I';
    if (!index.little && !(t[0] == 'M' && t[1] == 'M'))
        return std::nullopt;
    auto r16 = [&](std::size_t at) { return index.little ? std::uint32_t(d[at]) | std::uint32_t(d[at + 1]) << 8 : be16(d + at); };
    // Summed in 64 bits, so a huge 32-bit offset in the file cannot wrap round and pass the check
    // that follows.
    const std::uint64_t ifd = index.base + std::uint64_t(index.read32(d, index.base + 4));
    if (ifd + 2 > end)
        return std::nullopt;
    const std::uint32_t tags = r16(std::size_t(ifd));
    if (ifd + 2 + std::uint64_t(tags) * 12 > end)
        return std::nullopt;
    for (std::uint32_t i = 0; i < tags; ++i) {
        const std::size_t at = std::size_t(ifd) + 2 + std::size_t(i) * 12;
        // Tag 0xB002 is the list of pictures; the other tags of this directory are not needed.
        if (r16(at) != 0xB002)
            continue;
        const std::uint32_t bytes = index.read32(d, at + 4);
        const std::uint64_t from = index.base + std::uint64_t(index.read32(d, at + 8));
        // The list must be whole 16-byte entries lying inside this very segment: 48 bytes are
        // three pictures. As the segment is copied unchanged, the list keeps its distance from the
        // TIFF header in the output.
        if (r16(at + 2) != 7 || bytes % 16 != 0 || bytes == 0 || bytes <= 4 || from + bytes > end)
            return std::nullopt;
        index.entries = std::size_t(from);
        index.count = bytes / 16;
        return index;
    }
    return std::nullopt;
}

// Overwrites four bytes that must already exist. The value 0x01020304 is stored as 04 03 02 01
// when little, else as 01 02 03 04.
void put32At(QByteArray& out, qsizetype at, std::uint32_t v, bool little) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = char(little ? v >> (8 * i) : v >> (8 * (3 - i)));
}

}  // namespace

// Builds the smallest Exif that works, 26 bytes: the header, a directory at 8 with one entry, and
// a zero for no further directory. The orientation ends up at byte 18, where orientationIn() looks
// for it.
QByteArray exifWithOrientation(int orientation) {
    QByteArray out("MM\0*", 4);
    putBe32(out, 8);
    putBe16(out, 1);
    putBe16(out, 0x0112);
    putBe16(out, 3);
    putBe32(out, 1);
    putBe16(out, std::uint32_t(orientation));
    putBe16(out, 0);
    putBe32(out, 0);
    return out;
}

namespace {

// The first XMP packet of a JPEG's primary picture, raw.
QByteArray firstXmp(const u8* d, const JpegModel& m) {
    // Stops at the first matching segment, the same one cleanPicture() keeps, so the lengths read
    // here and those written there belong to one packet. The result is empty where there is none.
    const std::size_t skip = 4 + sizeof kXmpName;
    for (const JpegPiece& p : m.pieces)
        if (p.marker == 0xE1 && judge(d, p) == Keep::xmp)
            return QByteArray(reinterpret_cast<const char*>(d + p.begin + skip), qsizetype(p.end - p.begin - skip));
    return {};
}

// An MP4 or QuickTime film opens with a box of four size bytes, the type "ftyp" and a four-byte
// brand, hence the twelve bytes.
bool isFilm(const u8* d, std::size_t begin, std::size_t end) {
    return end >= begin + 12 && std::memcmp(d + begin + 4, "ftyp", 4) == 0;
}

// Where a motion photo's film lies after its pictures (from `after`): as
// long as its XMP directory or its MicroVideoOffset says, counted from the
// file's end, or, where neither says, all that follows when it is a film.
std::optional<std::size_t> filmBegin(const u8* d, std::size_t size, std::size_t after, const XmpParts& parts) {
    std::optional<std::uint64_t> length;
    for (const XmpParts::Item& item : parts.items)
        if (item.mime.rfind("video/", 0) == 0 && item.length)
            length = item.length;
    // The directory comes first; the older offset counts only where the directory gives no length
    // for a video.
    if (!length)
        length = parts.microVideoOffset;
    // A stated length counts only if a film really starts there. With a file of 5,000,000 bytes
    // and a length of 2,000,000, the film must begin at 3,000,000; otherwise the search falls back
    // to the bytes right after the pictures.
    if (length && *length > 0 && *length <= size - after && isFilm(d, std::size_t(size - *length), size))
        return std::size_t(size - *length);
    if (isFilm(d, after, size))
        return after;
    return std::nullopt;
}

}  // namespace

// Gives the film's start and length, or nothing where no film is found. jpegWithoutMetadata() also
// runs it on its own output, to check that the film can still be found.
std::optional<std::pair<qsizetype, qsizetype>> motionPhotoFilm(const QByteArray& jpeg) {
    const u8* d = bytesOf(jpeg);
    const std::size_t size = std::size_t(jpeg.size());
    const JpegModel primary = readJpeg(d, size);
    if (!primary.whole)
        return std::nullopt;
    // Past the pictures the MPF index names, where it reads.
    std::size_t after = primary.end;
    const auto mpf = std::find_if(primary.pieces.begin(), primary.pieces.end(), [&](const JpegPiece& p) { return isMpf(d, p); });
    if (mpf != primary.pieces.end())
        if (const auto index = readMpIndex(d, *mpf))
            for (std::uint32_t i = 1; i < index->count; ++i) {
                // Entry 0 is the primary, whose end is already known, so the loop starts at 1.
                // Entries reaching past the file are passed over here, while the cleaner refuses
                // them.
                const std::size_t at = index->entries + std::size_t(i) * 16;
                const std::uint64_t end = std::uint64_t(index->base) + index->read32(d, at + 8) + index->read32(d, at + 4);
                if (index->read32(d, at + 8) != 0 && end <= size)
                    after = std::max<std::size_t>(after, std::size_t(end));
            }
    // An XMP packet that cannot be decoded is treated like none at all; the film may still be
    // found by its first bytes.
    const auto parts = xmpParts(firstXmp(d, primary));
    const auto begin = filmBegin(d, size, after, parts.value_or(XmpParts{}));
    if (!begin)
        return std::nullopt;
    return std::pair(qsizetype(*begin), qsizetype(size - *begin));
}

// The order of work follows from what depends on what. The secondary pictures and the film are
// cleaned first, because the primary's XMP states their new lengths; the primary comes next; the
// index is patched last, once all parts have their places in the output. The final section parses
// the result afresh and compares it with the source.
Cleaned jpegWithoutMetadata(const QByteArray& source, int orientation, const CleanFilm& cleanFilm) {
    const u8* d = bytesOf(source);
    const std::size_t size = std::size_t(source.size());
    const JpegModel primary = readJpeg(d, size);
    if (!primary.whole)
        return unreadable();

    // The pictures its MPF index names after its end, each cleaned too.
    struct Other {
        std::size_t begin = 0, end = 0;
        QByteArray bytes;
        // The place in the index, kept because the list is sorted by position in the file while
        // the index may follow another order.
        std::uint32_t entry = 0;
        qsizetype at = 0;  // in the output
    };
    std::vector<Other> others;
    std::optional<MpIndex> index;
    const auto mpf = std::find_if(primary.pieces.begin(), primary.pieces.end(),
                                  [&](const JpegPiece& p) { return isMpf(d, p); });
    if (mpf != primary.pieces.end()) {
        index = readMpIndex(d, *mpf);
        if (!index)
            return QStringLiteral("Its index of other pictures cannot be read, so its metadata cannot be removed safely.");
        for (std::uint32_t i = 1; i < index->count; ++i) {
            const std::size_t at = index->entries + std::size_t(i) * 16;
            const std::uint32_t length = index->read32(d, at + 4), offset = index->read32(d, at + 8);
            if (length == 0 && offset == 0)
                continue;  // a picture it does not hold
            const std::uint64_t begin = std::uint64_t(index->base) + offset;
            // An offset of 0 stands for the primary picture, so a secondary entry may not use it.
            // A picture that starts inside the primary or runs past the file makes the index
            // unusable.
            if (offset == 0 || begin < primary.end || begin + length > size)
                return unreadable();
            others.push_back({std::size_t(begin), std::size_t(begin + length), {}, i, 0});
        }
        // The copying further down moves one cursor forward through the source, so it needs the
        // pictures in file order without overlap. Once they are sorted, comparing neighbours is
        // enough.
        std::sort(others.begin(), others.end(), [](const Other& a, const Other& b) { return a.begin < b.begin; });
        for (std::size_t i = 0; i + 1 < others.size(); ++i)
            if (others[i].end > others[i + 1].begin)
                return unreadable();
        for (Other& o : others) {
            const JpegModel picture = readJpeg(d + o.begin, o.end - o.begin);
            if (!picture.whole)
                return unreadable();
            // Each secondary picture keeps its own orientation, the first valid one its Exif
            // names. The TIFF data starts ten bytes into the segment: four for marker and length,
            // six for the Exif name. With 0 no Exif is written.
            int own = 0;
            for (const JpegPiece& p : picture.pieces)
                if (p.marker == 0xE1 && judge(d + o.begin, p) == Keep::exif && own == 0)
                    own = orientationIn(d + o.begin + p.begin + 10, p.end - p.begin - 10);
            auto c = cleanPicture(d + o.begin, picture, own);
            if (const QString* why = std::get_if<QString>(&c))
                return *why;
            // Bytes the index counts to this picture but which lie past its end marker are kept
            // with it.
            o.bytes = std::get<CleanedPicture>(c).bytes +
                      QByteArray(reinterpret_cast<const char*>(d + o.begin + picture.end), qsizetype(o.end - o.begin - picture.end));
        }
    }
    // Sorted and free of overlap, so the last picture also ends furthest into the file.
    const std::size_t afterPictures = others.empty() ? primary.end : others.back().end;

    // A motion photo's film keeps its place, time and title in its own
    // container: it is cleaned as a film is, its samples kept.
    const QByteArray xmp = firstXmp(d, primary);
    const std::optional<XmpParts> parts = xmpParts(xmp);
    if (!xmp.isEmpty() && !parts)
        return QStringLiteral("Its XMP, which tells where its other pictures or its film lie, cannot be read, so its "
                              "metadata cannot be removed safely.");
    const std::optional<std::size_t> film = filmBegin(d, size, afterPictures, parts.value_or(XmpParts{}));
    QByteArray cleanedFilm;
    if (film) {
        // The film is taken to run to the end of the file, so everything from its start on is
        // handed over.
        auto c = cleanFilm(source.mid(qsizetype(*film)));
        if (const QString* why = std::get_if<QString>(&c))
            return QStringLiteral("Its film keeps its place, time and title, and cannot be cleaned (%1), so it was left "
                                  "as it was.")
                .arg(why->endsWith(QLatin1Char('.')) ? why->chopped(1) : *why);
        cleanedFilm = std::get<QByteArray>(c);
    }
    // Without a film this is the end of the file, so the copying of what follows the pictures then
    // takes in the whole rest.
    const std::size_t filmAt = film.value_or(size);

    // The lengths its XMP gives its parts, as they are once cleaned: each
    // secondary item of its directory in the order the parts lie, and the
    // film's distance from the end.
    PartLengths lengths;
    const bool directory = parts && parts->items.size() > 1;
    if (directory) {
        std::vector<std::uint64_t> sizes;
        for (const Other& o : others)
            sizes.push_back(std::uint64_t(o.bytes.size()));
        if (film)
            sizes.push_back(std::uint64_t(cleanedFilm.size()));
        // Padding would shift where a reader looks for the next part, and the output is not laid
        // out with any.
        const bool padded = std::any_of(parts->items.begin() + 1, parts->items.end(),
                                        [](const XmpParts::Item& i) { return i.padding.value_or(0) != 0; });
        // The parts are matched to directory items by order alone, so their numbers must agree: a
        // primary, a gain map and a film make three items and two sizes. Any other count leaves it
        // unclear which length belongs to which part.
        if (sizes.size() != parts->items.size() - 1 || padded)
            return QStringLiteral("Its XMP lists its other pictures by their sizes, which cleaning them changes, so its "
                                  "metadata cannot be removed safely.");
        lengths.items = sizes;
    }
    // The film is the last thing in the output, so its distance from the end is simply its length.
    if (film && parts && parts->microVideoOffset)
        lengths.film = std::uint64_t(cleanedFilm.size());
    // The primary always gets an orientation, with values out of range drawn to the nearest of 1
    // to 8; a 0 is written as 1, upright.
    auto first = cleanPicture(d, primary, std::clamp(orientation, 1, 8), &lengths);
    if (const QString* why = std::get_if<QString>(&first))
        return *why;
    CleanedPicture& cleaned = std::get<CleanedPicture>(first);

    QByteArray out = std::move(cleaned.bytes);
    const qsizetype firstSize = out.size();
    std::size_t cursor = primary.end;
    for (Other& o : others) {
        // Bytes between two pictures are carried over unchanged. `o.at` is taken after them, so it
        // is the picture's true start in the output.
        out.append(reinterpret_cast<const char*>(d + cursor), qsizetype(o.begin - cursor));
        o.at = out.size();
        out += o.bytes;
        cursor = o.end;
    }
    // What lies between the pictures and the film stays as it was.
    out.append(reinterpret_cast<const char*>(d + cursor), qsizetype(filmAt - cursor));
    const qsizetype filmOut = out.size();
    out += cleanedFilm;
    if (index) {
        if (cleaned.mpfAt < 0)
            return unreadable();
        const qsizetype base = cleaned.mpfAt + 8;
        // The index segment was copied whole, so the list lies as far from the TIFF header as it
        // did in the source.
        const qsizetype entries = base + qsizetype(index->entries - index->base);
        if (std::uint64_t(out.size()) > 0xFFFFFFFFu)
            return unreadable();
        // Only the primary's size changes here; the offset in entry 0 is left alone, as the
        // primary still starts the file.
        put32At(out, entries + 4, std::uint32_t(firstSize), index->little);
        for (const Other& o : others) {
            // Offsets count from the index's TIFF header and not from the file's start: with that
            // header at 200 and the picture at 10200, 10000 is written.
            put32At(out, entries + qsizetype(o.entry) * 16 + 4, std::uint32_t(o.bytes.size()), index->little);
            put32At(out, entries + qsizetype(o.entry) * 16 + 8, std::uint32_t(o.at - base), index->little);
        }
    }

    // Read back: the same coded data, the same pictures where the index says.
    const u8* w = bytesOf(out);
    const JpegModel again = readJpeg(w, std::size_t(out.size()));
    if (!again.whole || qsizetype(again.end) != firstSize)
        return notReadBack();
    // Gathers what decoding depends on: coded data, frame and scan headers, and the tables, whose
    // markers run from C0 to DF. Application segments are left out because cleaning changes them
    // on purpose.
    auto coded = [](const u8* data, const JpegModel& model) {
        QByteArray all;
        for (const JpegPiece& p : model.pieces)
            if (p.marker == kEntropy || (p.marker >= 0xC0 && p.marker <= 0xDF && p.marker != 0xD8 && p.marker != 0xD9))
                all.append(reinterpret_cast<const char*>(data + p.begin), qsizetype(p.end - p.begin));
        return all;
    };
    if (coded(d, primary) != coded(w, again))
        return notReadBack();
    if (index) {
        const auto mpfAgain = std::find_if(again.pieces.begin(), again.pieces.end(), [&](const JpegPiece& p) { return isMpf(w, p); });
        const std::optional<MpIndex> now = mpfAgain == again.pieces.end() ? std::nullopt : readMpIndex(w, *mpfAgain);
        if (!now || now->count != index->count)
            return notReadBack();
        for (const Other& o : others) {
            const std::size_t at = now->entries + std::size_t(o.entry) * 16;
            const std::uint64_t begin = std::uint64_t(now->base) + now->read32(w, at + 8);
            const std::uint32_t length = now->read32(w, at + 4);
            if (begin + length > std::uint64_t(out.size()))
                return notReadBack();
            const JpegModel was = readJpeg(d + o.begin, o.end - o.begin);
            const JpegModel is = readJpeg(w + begin, length);
            if (!is.whole || coded(d + o.begin, was) != coded(w + begin, is))
                return notReadBack();
        }
    }
    // The lengths its XMP gives, read back against where the parts lie.
    const std::optional<XmpParts> partsAgain = xmpParts(firstXmp(w, again));
    if (!partsAgain)
        return notReadBack();
    if (directory) {
        std::vector<std::uint64_t> lying;
        for (const Other& o : others)
            lying.push_back(std::uint64_t(o.bytes.size()));
        if (film)
            lying.push_back(std::uint64_t(out.size() - filmOut));
        if (partsAgain->items.size() != parts->items.size())
            return notReadBack();
        // The first directory item is the primary, hence the shift by one. An item that states no
        // length has nothing to compare.
        for (std::size_t i = 0; i < lying.size(); ++i)
            if (partsAgain->items[i + 1].length && *partsAgain->items[i + 1].length != lying[i])
                return notReadBack();
    }
    if (film && parts && parts->microVideoOffset && partsAgain->microVideoOffset != std::uint64_t(out.size() - filmOut))
        return notReadBack();
    if (film) {
        // The film must turn up at the expected place by the same search a source file goes
        // through, and hold exactly the cleaned bytes.
        const auto found = motionPhotoFilm(out);
        if (!found || found->first != filmOut || out.mid(filmOut) != cleanedFilm)
            return notReadBack();
    } else if (out.right(qsizetype(size - afterPictures)) != source.right(qsizetype(size - afterPictures))) {
        return notReadBack();
    }
    return out;
}

// ---- PNG

namespace {

using ReadAt = std::function<bool(std::uint64_t at, void* into, std::size_t count)>;
using Write = std::function<bool(const char* data, std::size_t count)>;

// A chunk spends 12 bytes besides its data: four for the length, four for the type and four for
// the CRC.
struct PngChunk {
    std::uint64_t begin = 0, end = 0;  // the whole chunk, length to CRC
    char type[4] = {};
    bool is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
};

// The chunks of a PNG from their headers alone, to its end chunk; why not
// where they do not read whole.
std::variant<std::vector<PngChunk>, QString> walkPng(const ReadAt& read, std::uint64_t size) {
    u8 head[8];
    if (size < 8 || !read(0, head, 8) || std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0)
        return noPicture();
    std::vector<PngChunk> chunks;
    // Tells a damaged picture from something that holds none: once picture data was seen, a fault
    // is reported as unreadable.
    bool data = false;
    for (std::uint64_t at = 8;;) {
        if (size - at < 12 || !read(at, head, 8) || chunks.size() > kMostPieces)
            return data ? unreadable() : noPicture();
        const std::uint64_t length = be32(head);
        // `at` never passes `size` and 12 bytes are known to be left, so neither subtraction can
        // wrap. The header chunk at 8 with 13 data bytes ends at 8 + 12 + 13 = 33.
        if (length > size - at - 12)
            return data ? unreadable() : noPicture();
        PngChunk c{at, at + 12 + length, {}};
        std::memcpy(c.type, head + 4, 4);
        chunks.push_back(c);
        data = data || c.is("IDAT");
        at = c.end;
        // The walk ends here even if more bytes follow; they belong to no chunk and are therefore
        // not copied.
        if (c.is("IEND"))
            break;
    }
    if (!chunks.front().is("IHDR") || !data)
        return noPicture();
    return chunks;
}

// Chunks a viewer needs that are not critical: colours, transparency,
// frames of an animation, and how large a pixel is.
bool keptPngChunk(const PngChunk& c) {
    // PNG marks an optional chunk by a lower-case first letter, which is bit 0x20. "IDAT" starts
    // with 0x49 and is critical, "tEXt" with 0x74 and is not.
    if ((c.type[0] & 0x20) == 0)
        return true;  // critical
    // The optional chunks are kept by name, so texts, times, Exif and any chunk unknown here drop
    // out.
    for (const char* t : {"tRNS", "iCCP", "sRGB", "gAMA", "cHRM", "sBIT", "cICP", "mDCv", "cLLi", "bKGD", "hIST",
                          "sPLT", "pHYs", "acTL", "fcTL", "fdAT"})
        if (c.is(t))
            return true;
    return false;
}

// The CRC covers the type and the data but not the length, so both are joined before it is
// computed.
QByteArray pngChunk(const char* type, const QByteArray& data) {
    QByteArray out;
    putBe32(out, std::uint32_t(data.size()));
    const QByteArray body = QByteArray(type, 4) + data;
    out += body;
    putBe32(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
    return out;
}

// Copies what stays of a PNG, a buffer at a time; the orientation its Exif
// names (other than 1) stays as an Exif of that value alone, before its
// picture's data. Then reads the copy back: the same chunks as kept.
std::optional<QString> pngCopy(const ReadAt& in, std::uint64_t size, const Write& write, const ReadAt& written,
                               const std::function<std::uint64_t()>& writtenSize) {
    const auto walked = walkPng(in, size);
    if (const QString* why = std::get_if<QString>(&walked))
        return *why;
    const auto* chunks = &std::get<std::vector<PngChunk>>(walked);
    // Exif data above 64 KiB is not read, and an orientation it may hold is then not carried over.
    // With several Exif chunks the last one read decides.
    int orientation = 0;
    for (const PngChunk& c : *chunks)
        if (c.is("eXIf") && c.end - c.begin <= 12 + 65536) {
            QByteArray exif(qsizetype(c.end - c.begin - 12), Qt::Uninitialized);
            if (in(c.begin + 8, exif.data(), std::size_t(exif.size())))
                orientation = orientationIn(bytesOf(exif), std::size_t(exif.size()));
        }
    std::vector<char> buffer(256 * 1024);
    auto copy = [&](std::uint64_t from, std::uint64_t to) {
        for (std::uint64_t at = from; at < to;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(buffer.size(), to - at));
            if (!in(at, buffer.data(), n) || !write(buffer.data(), n))
                return false;
            at += n;
        }
        return true;
    };
    // An empty text, as against no value, says that reading or writing failed; the callers turn it
    // into their own message or error number.
    if (!write("\x89PNG\r\n\x1a\n", 8))
        return QString();
    // Orientation 1 is what a viewer assumes anyway, and 0 means none was named, so neither needs
    // an Exif chunk.
    bool placed = orientation <= 1;
    std::vector<const PngChunk*> kept;
    for (const PngChunk& c : *chunks) {
        if (!placed && (c.is("IDAT") || c.is("IEND"))) {
            const QByteArray exif = pngChunk("eXIf", exifWithOrientation(orientation));
            if (!write(exif.constData(), std::size_t(exif.size())))
                return QString();
            placed = true;
        }
        if (!keptPngChunk(c))
            continue;
        if (!copy(c.begin, c.end))
            return QString();
        kept.push_back(&c);
    }
    // Asking for the size also flushes what is still buffered when the output is a file, so the
    // walk sees the complete copy.
    const auto walkedAgain = walkPng(written, writtenSize());
    if (!std::holds_alternative<std::vector<PngChunk>>(walkedAgain))
        return notReadBack();
    const auto* again = &std::get<std::vector<PngChunk>>(walkedAgain);
    std::vector<char> other(buffer.size());
    std::size_t next = 0;
    for (const PngChunk& c : *again) {
        // The Exif written above has no counterpart among the kept chunks. Where none was written,
        // an Exif chunk in the output is not skipped and fails the comparison.
        if (c.is("eXIf") && orientation > 1)
            continue;
        if (next == kept.size() || c.end - c.begin != kept[next]->end - kept[next]->begin)
            return notReadBack();
        const std::uint64_t from = kept[next++]->begin;
        for (std::uint64_t at = 0; at < c.end - c.begin;) {
            const std::size_t n = std::size_t(std::min<std::uint64_t>(buffer.size(), c.end - c.begin - at));
            if (!in(from + at, buffer.data(), n) || !written(c.begin + at, other.data(), n) ||
                std::memcmp(buffer.data(), other.data(), n) != 0)
                return notReadBack();
            at += n;
        }
    }
    // Chunks missing from the end of the output would otherwise go unnoticed, as the loop only
    // looks at those it finds.
    if (next != kept.size())
        return notReadBack();
    return std::nullopt;
}

// Holds a reference, so the array must outlive the reader. It also sees the array grow, which lets
// copiedInMemory() make the reader for its output before a byte is written.
ReadAt memoryReader(const QByteArray& bytes) {
    return [&bytes](std::uint64_t at, void* into, std::size_t count) {
        // Testing the position first keeps the subtraction from wrapping, and adding the two
        // numbers, which could overflow, is avoided.
        if (at > std::uint64_t(bytes.size()) || count > std::uint64_t(bytes.size()) - at)
            return false;
        std::memcpy(into, bytes.constData() + at, count);
        return true;
    };
}

// Fills the whole request or fails: short reads are continued, and the end of the file counts as
// failure. pread leaves the descriptor's own position alone.
ReadAt fileReader(int fd) {
    return [fd](std::uint64_t at, void* into, std::size_t count) {
        auto* p = static_cast<char*>(into);
        while (count > 0) {
            const ssize_t n = ::pread(fd, p, count, off_t(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            p += n;
            at += std::uint64_t(n);
            count -= std::size_t(n);
        }
        return true;
    };
}

// A failed fstat gives 0, which the PNG and TIFF readers then refuse as too short.
std::uint64_t fileSize(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? std::uint64_t(st.st_size) : 0;
}

// A copy that streams (pngCopy, tiffCopy) made in memory.
using Copy = std::optional<QString> (*)(const ReadAt&, std::uint64_t, const Write&, const ReadAt&,
                                        const std::function<std::uint64_t()>&);
// Appending to memory is always reported as done, so an empty reason here does not come from a
// write; it is answered with the read-back text, as there is no error number to give.
Cleaned copiedInMemory(Copy copy, const QByteArray& source) {
    QByteArray out;
    const auto why = copy(
        memoryReader(source), std::uint64_t(source.size()),
        [&](const char* data, std::size_t count) {
            out.append(data, qsizetype(count));
            return true;
        },
        memoryReader(out), [&] { return std::uint64_t(out.size()); });
    if (why)
        return why->isEmpty() ? notReadBack() : *why;
    return out;
}

}  // namespace

Cleaned pngWithoutMetadata(const QByteArray& source) { return copiedInMemory(pngCopy, source); }

namespace {

// Writes to an open file through a buffer of its own, a megabyte at a time,
// and reads back what it wrote (flushed first). Remembers the first failed
// write's errno, so a full disk is said as such.
class BufferedOut final {
public:
    // The descriptor is borrowed and not closed here. Output goes to absolute offsets from 0,
    // wherever the descriptor's own position stands.
    explicit BufferedOut(int fd) : fd_(fd), reader_(fileReader(fd)) {}
    // True may only mean that the bytes were taken into the buffer; a full disk can show up in a
    // later call or in the last flush.
    bool write(const char* data, std::size_t count) {
        pending_.append(data, qsizetype(count));
        return pending_.size() < 1024 * 1024 || flush();
    }
    // Writes what is pending at its place behind the flushed part, going on after short writes.
    // The first error sticks: later flushes write nothing and keep returning false.
    bool flush() {
        qsizetype done = 0;
        while (error_ == 0 && done < pending_.size()) {
            const ssize_t n = ::pwrite(fd_, pending_.constData() + done, std::size_t(pending_.size() - done),
                                       off_t(flushed_ + std::uint64_t(done)));
            if (n < 0 && errno == EINTR)
                continue;
            // A write that takes no bytes sets no errno, so EIO stands in; without it the loop
            // would spin forever.
            if (n <= 0)
                error_ = n < 0 ? errno : EIO;
            else
                done += n;
        }
        flushed_ += std::uint64_t(pending_.size());
        pending_.clear();
        return error_ == 0;
    }
    Write writer() {
        return [this](const char* data, std::size_t count) { return write(data, count); };
    }
    // Flushing first matters: up to a megabyte of the newest bytes may still be in the buffer and
    // not in the file.
    ReadAt reader() {
        return [this](std::uint64_t at, void* into, std::size_t count) { return flush() && reader_(at, into, count); };
    }
    // After a failed write the size is given as 0, so the read-back fails and the copy cannot pass
    // for complete.
    std::function<std::uint64_t()> size() {
        return [this] { return flush() ? flushed_ : 0; };
    }
    int error() const { return error_; }
    // What a copy through it answers: a failed write (a full disk) is said
    // as such, whatever the read-back then found.
    std::optional<QString> failed(const std::optional<QString>& why, int* writeError) {
        if (!why)
            flush();
        if (error_ == 0)
            return why;
        if (writeError)
            *writeError = error_;
        return QString();
    }

private:
    int fd_;
    ReadAt reader_;
    QByteArray pending_;
    std::uint64_t flushed_ = 0;
    int error_ = 0;
};

}  // namespace

// No value means the copy is written and checked, a text says why it was refused, and an empty
// text means that reading or writing failed. In that case `writeError` is set only if a write was
// the cause.
std::optional<QString> streamPngWithoutMetadata(int sourceFd, int outFd, int* writeError) {
    BufferedOut out(outFd);
    const auto why = pngCopy(fileReader(sourceFd), fileSize(sourceFd), out.writer(), out.reader(), out.size());
    return out.failed(why, writeError);
}

// ---- GIF

namespace {

// The sub-blocks from `at` to their terminator: where they end, or 0.
std::size_t subBlocksEnd(const u8* d, std::size_t size, std::size_t at) {
    // Each sub-block opens with its length, and a length of 0 ends the chain: 03 a b c 00 starting
    // at 100 gives 105. As no chain can end at 0, that value is free to mean that the terminator
    // is missing.
    while (at < size) {
        const std::size_t length = d[at];
        if (length == 0)
            return at + 1;
        at += 1 + length;
    }
    return 0;
}

struct GifBlock {
    std::size_t begin = 0, end = 0;
    bool kept = true;
    bool picture = false;
};

std::optional<std::vector<GifBlock>> readGif(const u8* d, std::size_t size) {
    // Six bytes of signature and seven of screen description come before anything else.
    if (size < 13 || (std::memcmp(d, "GIF87a", 6) != 0 && std::memcmp(d, "GIF89a", 6) != 0))
        return std::nullopt;
    std::vector<GifBlock> blocks;
    std::size_t at = 13;
    // The low three bits give the size of the colour table as a power of two: 7 means 256 colours,
    // 3 << 8 = 768 bytes.
    if (d[10] & 0x80)
        at += 3u << ((d[10] & 7) + 1);
    if (at > size)
        return std::nullopt;
    // The header and the global colour table form one block that always stays.
    blocks.push_back({0, at, true, false});
    for (;;) {
        if (at >= size || blocks.size() > kMostPieces)
            return std::nullopt;
        if (d[at] == 0x3B) {
            blocks.push_back({at, at + 1, true, false});
            return blocks;  // what follows the trailer is no part of it
        }
        if (d[at] == 0x2C) {
            if (size - at < 11)
                return std::nullopt;
            // The picture's description takes ten bytes, then comes its own colour table if it has
            // one. `data` then points at the code size byte, and the sub-blocks start after it.
            std::size_t data = at + 10;
            if (d[at + 9] & 0x80)
                data += 3u << ((d[at + 9] & 7) + 1);
            if (data + 1 >= size)
                return std::nullopt;
            const std::size_t end = subBlocksEnd(d, size, data + 1);
            if (end == 0)
                return std::nullopt;
            blocks.push_back({at, end, true, true});
            at = end;
            continue;
        }
        if (d[at] != 0x21 || size - at < 3)
            return std::nullopt;
        const int label = d[at + 1];
        // The introducer and the label take two bytes, and from there an extension is a plain
        // chain of sub-blocks. Even an unknown label can therefore be stepped over and dropped.
        const std::size_t end = subBlocksEnd(d, size, at + 2);
        if (end == 0)
            return std::nullopt;
        bool kept = label == 0xF9 || label == 0x01;  // frame timing and transparency; text drawn as a picture
        if (label == 0xFF) {
            // Loops, and a colour profile.
            const QByteArray name(reinterpret_cast<const char*>(d + at + 3), std::min<qsizetype>(11, qsizetype(size - at - 3)));
            // An application extension opens with an 11-byte name. Any other name goes, XMP
            // included.
            kept = d[at + 2] == 11 && (name == "NETSCAPE2.0" || name == "ANIMEXTS1.0" || name == "ICCRGBG1012");
        }
        blocks.push_back({at, end, kept, false});
        at = end;
    }
}

}  // namespace

Cleaned gifWithoutMetadata(const QByteArray& source) {
    const auto blocks = readGif(bytesOf(source), std::size_t(source.size()));
    if (!blocks)
        return unreadable();
    // `pictures` gathers only the image blocks, so the check can compare them with those found
    // when the output is read again.
    QByteArray out, pictures;
    for (const GifBlock& b : *blocks) {
        if (b.kept)
            out += source.mid(qsizetype(b.begin), qsizetype(b.end - b.begin));
        if (b.picture)
            pictures += source.mid(qsizetype(b.begin), qsizetype(b.end - b.begin));
    }
    const auto again = readGif(bytesOf(out), std::size_t(out.size()));
    QByteArray picturesAgain;
    if (again)
        for (const GifBlock& b : *again) {
            // The output was built from kept blocks alone, so one judged otherwise now means that
            // the two readings disagree.
            if (!b.kept)
                return notReadBack();
            if (b.picture)
                picturesAgain += out.mid(qsizetype(b.begin), qsizetype(b.end - b.begin));
        }
    if (!again || picturesAgain != pictures)
        return notReadBack();
    return out;
}

// ---- WebP

namespace {

struct WebpChunk {
    std::size_t begin = 0, end = 0;  // header to padding
    char type[4] = {};
    bool is(const char* t) const { return std::memcmp(type, t, 4) == 0; }
};

std::optional<std::vector<WebpChunk>> readWebp(const u8* d, std::size_t size) {
    if (size < 20 || std::memcmp(d, "RIFF", 4) != 0 || std::memcmp(d + 8, "WEBP", 4) != 0)
        return std::nullopt;
    // The size field leaves out the first eight bytes, so a file of 1008 bytes states 1000. Bytes
    // after the stated end belong to no chunk and are not copied.
    const std::uint64_t riff = le32(d + 4);
    if (riff + 8 > size || riff < 4)
        return std::nullopt;
    const std::size_t end = std::size_t(riff + 8);
    std::vector<WebpChunk> chunks;
    for (std::size_t at = 12; at < end;) {
        if (end - at < 8 || chunks.size() > kMostPieces)
            return std::nullopt;
        const std::uint64_t length = le32(d + at + 4);
        // Chunks of odd length are followed by one filler byte that their length does not count: 7
        // bytes of data take up 8.
        const std::uint64_t padded = length + (length & 1);
        // The last chunk is accepted without its filler byte; in that case its end is drawn back
        // to the end of the data.
        if (padded > end - at - 8 && !(length == end - at - 8))
            return std::nullopt;
        WebpChunk c{at, std::size_t(std::min<std::uint64_t>(at + 8 + padded, end)), {}};
        std::memcpy(c.type, d + at, 4);
        chunks.push_back(c);
        at = c.end;
    }
    if (chunks.empty())
        return std::nullopt;
    return chunks;
}

// Pictures, transparency, animation and the colour profile stay. Exif, XMP and any chunk not named
// here are dropped.
bool keptWebp(const WebpChunk& c) {
    for (const char* t : {"VP8 ", "VP8L", "VP8X", "ALPH", "ANIM", "ANMF", "ICCP"})
        if (c.is(t))
            return true;
    return false;
}

}  // namespace

Cleaned webpWithoutMetadata(const QByteArray& source, int orientation) {
    const u8* d = bytesOf(source);
    const auto chunks = readWebp(d, std::size_t(source.size()));
    if (!chunks)
        return unreadable();
    // Only the extended form has the flags that announce Exif and XMP. Its first chunk must hold 8
    // header and 10 data bytes before the flags are touched.
    const bool extended = chunks->front().is("VP8X");
    if (extended && chunks->front().end - chunks->front().begin < 18)
        return unreadable();
    const bool hadExif = std::any_of(chunks->begin(), chunks->end(), [](const WebpChunk& c) { return c.is("EXIF"); });
    // `body` goes to the output with its flags changed, while `kept` holds the same chunks as they
    // were in the source, for the comparison at the end.
    QByteArray body, kept;
    for (const WebpChunk& c : *chunks) {
        if (!keptWebp(c))
            continue;
        QByteArray bytes = source.mid(qsizetype(c.begin), qsizetype(c.end - c.begin));
        kept += bytes;
        // 0x08 announces Exif and 0x04 XMP. Flags of 0x2C become 0x20, which leaves only the
        // colour profile.
        if (c.is("VP8X"))
            bytes[8] = char(bytes[8] & ~0x0C);  // no Exif, no XMP
        body += bytes;
    }
    // The orientation stays where the file had Exif to carry it.
    if (extended && hadExif) {
        // The block is 26 bytes, an even number, so it needs no filler byte. It is appended last,
        // behind the picture chunks.
        const QByteArray exif = exifWithOrientation(std::clamp(orientation, 1, 8));
        body += QByteArray("EXIF", 4);
        putLe32(body, std::uint32_t(exif.size()));
        body += exif;
        // The extended header is the first chunk in `body`, so its flags are at byte 8. The Exif
        // bit cleared earlier is set again for the block just added.
        body[8 + 0] = char(body[8] | 0x08);
    }
    QByteArray out("RIFF", 4);
    // The size also counts the four letters "WEBP" that follow it.
    putLe32(out, std::uint32_t(body.size() + 4));
    out += QByteArray("WEBP", 4) + body;
    const auto again = readWebp(bytesOf(out), std::size_t(out.size()));
    if (!again)
        return notReadBack();
    QByteArray keptAgain;
    for (const WebpChunk& c : *again) {
        if (c.is("EXIF"))
            continue;
        if (!keptWebp(c))
            return notReadBack();
        QByteArray bytes = out.mid(qsizetype(c.begin), qsizetype(c.end - c.begin));
        // The flags were changed on purpose, so the source's byte is put back before comparing;
        // all other bytes must agree by themselves.
        if (c.is("VP8X"))
            bytes[8] = source[qsizetype(chunks->front().begin) + 8];
        keptAgain += bytes;
    }
    if (keptAgain != kept)
        return notReadBack();
    return out;
}

// ---- TIFF

namespace {

// The tags that say who, where, when and with what: gone from every page.
bool metadataTag(std::uint32_t tag) {
    // A tag listed here is left out by keptPage(), and readTiff() does not fetch a value of it
    // that lies outside its entry. A tag added here thus takes effect in both places.
    switch (tag) {
    case 269:    // DocumentName
    case 270:    // ImageDescription
    case 271:    // Make
    case 272:    // Model
    case 285:    // PageName: a scan's marker, an editor's page label
    case 305:    // Software
    case 306:    // DateTime
    case 315:    // Artist
    case 316:    // HostComputer
    // These two list unused stretches of the source file, which mean nothing once everything has
    // been laid out anew.
    case 288:    // FreeOffsets
    case 289:    // FreeByteCounts
    case 700:    // XMP
    case 18246:  // Rating
    case 18249:  // RatingPercent
    case 32781:  // ImageID: the path of the picture it stands for
    case 33432:  // Copyright
    case 33550:  // GeoTIFF: ModelPixelScale
    case 33723:  // IPTC
    case 33918:  // Intergraph's packet data, flags and matrix: where GeoTIFF began
    case 33919:
    case 33920:
    case 33922:  // GeoTIFF: ModelTiepoint
    case 34264:  // GeoTIFF: ModelTransformation
    // The value is only an offset to another directory. That directory is not carried over, so a
    // tag left behind would point at unrelated bytes.
    case 34665:  // Exif
    case 34735:  // GeoTIFF: its keys, numbers and texts
    case 34736:
    case 34737:
    case 34853:  // GPS
    case 34858:  // TimeZoneOffset
    case 36867:  // DateTimeOriginal
    case 36868:  // DateTimeDigitized
    case 37510:  // UserComment
    case 40965:  // Interoperability
    case 42016:  // ImageUniqueID
    case 42112:  // GDAL's metadata and its no-data value
    case 42113:
    case 50341:  // PrintIM
    case 50708:  // UniqueCameraModel
    case 50735:  // CameraSerialNumber
        return true;
    default:
        return (tag >= 40091 && tag <= 40095)     // the Windows title, comment, author, keywords, subject
               || (tag >= 42032 && tag <= 42037);  // owner, serial numbers and lens
    }
}

// Photoshop's image resources without those of metadata (IPTC, Exif, XMP,
// its digest, addresses, captions) and the thumbnail, which may show what
// a crop took away.
std::optional<QByteArray> photoshopKept(const u8* d, std::size_t size) {
    QByteArray out;
    for (std::size_t at = 0; at < size;) {
        // The smallest resource is 12 bytes: signature, number, an empty name padded to two bytes,
        // and the data length.
        if (size - at < 12 || std::memcmp(d + at, "8BIM", 4) != 0)
            return std::nullopt;
        const std::uint32_t id = be16(d + at + 4);
        // The name is a length byte plus its letters, filled up to an even count: an empty name
        // takes 2 bytes, a name of three letters 4, one of four letters 6.
        std::size_t name = 1 + std::size_t(d[at + 6]);
        name += name & 1;
        if (size - at < 6 + name + 4)
            return std::nullopt;
        const std::uint64_t length = be32(d + at + 6 + name);
        // Data of odd length is followed by a filler byte. The check below lets the last resource
        // end without it.
        const std::uint64_t end = at + 6 + name + 4 + length + (length & 1);
        if (end > size && at + 6 + name + 4 + length != size)
            return std::nullopt;
        const std::size_t stop = std::size_t(std::min<std::uint64_t>(end, size));
        static const std::set<std::uint32_t> gone{0x03F0, 0x0404, 0x0409, 0x040B, 0x040C, 0x041E,
                                                  0x0422, 0x0423, 0x0424, 0x0425, 0x0426};
        if (!gone.count(id))
            out.append(reinterpret_cast<const char*>(d + at), qsizetype(stop - at));
        at = stop;
    }
    return out;
}

struct TiffEntry {
    std::uint32_t tag = 0, type = 0, count = 0;
    QByteArray value;  // in the file's byte order; not read for a metadata tag
};
struct TiffPiece {
    std::uint64_t at = 0, length = 0;
};
struct TiffPageModel {
    std::vector<TiffEntry> entries;
    // The coded pieces (strips or tiles, or an old JPEG stream), in order,
    // where they lie in the file: copied, never held.
    std::uint32_t offsetsTag = 0, countsTag = 0;
    std::vector<TiffPiece> pieces;
};
struct TiffModel {
    bool little = false;
    std::vector<TiffPageModel> pages;
};

// The size of one value in bytes. 0 means an unknown type, whose total size cannot be worked out;
// readTiff() then refuses the file.
int typeSize(std::uint32_t type) {
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
    }
}

// The values a TIFF's tags hold, read whole: its pictures lie elsewhere and
// are copied a buffer at a time, so this bounds what a file of any size
// takes to clean.
constexpr std::uint64_t kMostTiffValueBytes = 64ull << 20;

// Reads a classic TIFF's pages from its directories; why not, where it
// cannot.
std::variant<TiffModel, QString> readTiff(const ReadAt& read, std::uint64_t size) {
    TiffModel model;
    u8 head[8];
    if (size < 8 || !read(0, head, 8))
        return unreadable();
    model.little = head[0] == 'I' && head[1] == 'I';
    if (!model.little && !(head[0] == 'M' && head[1] == 'M'))
        return unreadable();
    const bool little = model.little;
    auto r16 = [&](const u8* p) { return little ? std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 : be16(p); };
    auto r32 = [&](const u8* p) { return little ? le32(p) : be32(p); };
    // BigTIFF uses 64-bit offsets and larger entries, so this reader would misread it; it gets a
    // message of its own.
    if (r16(head + 2) == 43)
        return QStringLiteral("Metadata is not removed from a BigTIFF file here, so it was left as it was.");
    if (r16(head + 2) != 42)
        return unreadable();
    std::set<std::uint32_t> seen;
    std::uint64_t held = 0;
    std::vector<u8> directory;
    for (std::uint32_t ifd = r32(head + 4); ifd != 0;) {
        u8 countBytes[2];
        // The directories form a chain of offsets. Meeting one a second time means that the chain
        // loops, and without this test the walk would not end.
        if (!seen.insert(ifd).second || seen.size() > 65535 || ifd > size - 2 || !read(ifd, countBytes, 2))
            return unreadable();
        const std::uint32_t count = r16(countBytes);
        // Twelve bytes for each entry plus the offset of the next directory: 3 entries take 40
        // bytes.
        const std::uint64_t length = std::uint64_t(count) * 12 + 4;
        if (std::uint64_t(ifd) + 2 + length > size)
            return unreadable();
        directory.resize(std::size_t(length));
        if (!read(ifd + 2, directory.data(), directory.size()))
            return unreadable();
        TiffPageModel page;
        std::vector<std::uint64_t> offsets, counts;
        for (std::uint32_t i = 0; i < count; ++i) {
            const u8* at = directory.data() + std::size_t(i) * 12;
            TiffEntry e{r16(at), r16(at + 2), r32(at + 4), {}};
            const int unit = typeSize(e.type);
            if (unit == 0)
                return unreadable();
            const std::uint64_t bytes = std::uint64_t(e.count) * std::uint64_t(unit);
            // A value of up to four bytes sits in the entry itself, a longer one elsewhere with
            // its offset in that place. Two 16-bit numbers fit; three need 6 bytes and do not.
            if (bytes <= 4) {
                e.value = QByteArray(reinterpret_cast<const char*>(at + 8), qsizetype(bytes));
            } else {
                const std::uint64_t from = r32(at + 8);
                if (from + bytes > size)
                    return unreadable();
                // What goes is never read; what stays is held once, within
                // a bound no real file comes near.
                if (!metadataTag(e.tag)) {
                    // The sum runs over all pages of the file, so many pages of moderate size meet
                    // the same bound as one large value.
                    held += bytes;
                    if (held > kMostTiffValueBytes)
                        return unreadable();
                    e.value = QByteArray(qsizetype(bytes), Qt::Uninitialized);
                    if (!read(from, e.value.data(), std::size_t(bytes)))
                        return unreadable();
                }
            }
            auto numbers = [&](std::vector<std::uint64_t>& into) {
                const auto* v = reinterpret_cast<const u8*>(e.value.constData());
                for (std::uint32_t n = 0; n < e.count; ++n)
                    into.push_back(unit == 2 ? r16(v + n * 2u) : r32(v + n * 4u));
                return e.type == 3 || e.type == 4;
            };
            if (e.tag == 273 || e.tag == 324 || e.tag == 513) {
                // A page may name its pieces in one way only; strips and tiles together would
                // leave it unclear which offsets to rewrite.
                if (!numbers(offsets) || page.offsetsTag)
                    return unreadable();
                page.offsetsTag = e.tag;
            } else if (e.tag == 279 || e.tag == 325 || e.tag == 514) {
                if (!numbers(counts) || page.countsTag)
                    return unreadable();
                page.countsTag = e.tag;
            } else if (e.tag == 330 || e.tag == 400 || (e.tag >= 515 && e.tag <= 521) ||
                       (e.type == 13 && !metadataTag(e.tag))) {
                // The copy moves everything to new offsets but rewrites only those of a page's
                // pieces, so other pointers would lead to the wrong bytes.
                return QStringLiteral("This TIFF holds pictures its pages point to, so its metadata cannot be removed "
                                      "safely.");
            }
            page.entries.push_back(std::move(e));
        }
        // Offsets and lengths must come as a pair of equal size: strips use tags 273 and 279,
        // tiles 324 and 325, an old JPEG stream 513 and 514.
        if (page.offsetsTag == 0 || offsets.size() != counts.size() ||
            page.countsTag != (page.offsetsTag == 273 ? 279u : page.offsetsTag + 1))
            return unreadable();
        // From here on each piece is known to lie within the file. The subtraction cannot wrap,
        // because the offset was compared first.
        for (std::size_t n = 0; n < offsets.size(); ++n) {
            if (offsets[n] > size || counts[n] > size - offsets[n])
                return unreadable();
            page.pieces.push_back({offsets[n], counts[n]});
        }
        model.pages.push_back(std::move(page));
        // The next directory's offset follows the last entry, and 0 ends the chain.
        ifd = r32(directory.data() + std::size_t(count) * 12);
    }
    if (model.pages.empty())
        return unreadable();
    return model;
}

// What stays of a page: its entries but the metadata (the Photoshop block
// without its metadata), the coded pieces as they are.
std::optional<TiffPageModel> keptPage(const TiffPageModel& page) {
    TiffPageModel kept;
    kept.offsetsTag = page.offsetsTag;
    kept.countsTag = page.countsTag;
    kept.pieces = page.pieces;
    for (const TiffEntry& e : page.entries) {
        if (metadataTag(e.tag))
            continue;
        // Tag 34377 holds Photoshop's resources, where picture settings and metadata are mixed. It
        // is filtered, and dropped altogether if nothing is left.
        if (e.tag == 34377) {
            auto resources = photoshopKept(reinterpret_cast<const u8*>(e.value.constData()), std::size_t(e.value.size()));
            if (!resources)
                return std::nullopt;
            if (resources->isEmpty())
                continue;
            TiffEntry left = e;
            left.value = *resources;
            // The count is in units of the entry's type, so the shorter value must still be a
            // whole number of units; otherwise the page is refused.
            left.count = std::uint32_t(resources->size() / typeSize(e.type));
            if (left.count * typeSize(e.type) != resources->size())
                return std::nullopt;
            kept.entries.push_back(std::move(left));
            continue;
        }
        kept.entries.push_back(e);
    }
    return kept;
}

// Writes the kept pages, each piece copied from the source a buffer at a
// time: first where everything goes is worked out, then it is written in
// that order. False when a read or a write failed.
bool writeTiff(const TiffModel& model, const ReadAt& source, const Write& write) {
    const bool little = model.little;
    auto w16 = [&](QByteArray& into, std::uint32_t v) {
        if (little) {
            into.append(char(v));
            into.append(char(v >> 8));
        } else {
            putBe16(into, v);
        }
    };
    auto w32 = [&](QByteArray& into, std::uint32_t v) {
        if (little)
            putLe32(into, v);
        else
            putBe32(into, v);
    };
    struct Layout {
        std::vector<std::uint64_t> placed;  // each piece
        std::vector<QByteArray> values;     // each entry's, the offsets written anew
        std::vector<std::uint64_t> where;   // of each value that does not fit its entry
        std::uint64_t ifd = 0;
    };
    std::vector<Layout> layouts;
    // The header takes the first eight bytes. For each page the pieces come next, then the long
    // values, then the directory, each starting at an even offset.
    std::uint64_t at = 8;
    auto align = [&] { at += at & 1; };
    for (const TiffPageModel& page : model.pages) {
        Layout l;
        for (const TiffPiece& piece : page.pieces) {
            align();
            l.placed.push_back(at);
            at += piece.length;
        }
        for (const TiffEntry& e : page.entries) {
            QByteArray v = e.value;
            // The old offsets mean nothing in the new file. They are replaced by the planned ones,
            // written as 32-bit numbers whatever the source used.
            if (e.tag == page.offsetsTag) {
                v.clear();
                for (const std::uint64_t p : l.placed)
                    w32(v, std::uint32_t(p));
            }
            std::uint64_t where = 0;
            if (v.size() > 4) {
                align();
                where = at;
                at += std::uint64_t(v.size());
            }
            l.values.push_back(std::move(v));
            l.where.push_back(where);
        }
        align();
        l.ifd = at;
        // Two bytes for the count, twelve for each entry and four for the next offset: ten entries
        // take 126 bytes. The entries' count is final here, so the plan matches what is written.
        at += 2 + 12 * std::uint64_t(page.entries.size()) + 4;
        layouts.push_back(std::move(l));
    }
    // A classic TIFF names nothing past 4 GiB.
    if (at > 0xFFFFFFFFull)
        return false;

    // The output can only be appended to, so this running count is what tells the position. It
    // must grow with each write, or the padding would miss the planned places.
    std::uint64_t written = 0;
    auto put = [&](const QByteArray& bytes) {
        written += std::uint64_t(bytes.size());
        return write(bytes.constData(), std::size_t(bytes.size()));
    };
    // Fills the gap up to a planned offset with zeros. `to` may not lie behind what is written
    // already, which holds because writing follows the order of the plan.
    auto padTo = [&](std::uint64_t to) { return to == written || put(QByteArray(qsizetype(to - written), '\0')); };
    QByteArray header(little ? "II" : "MM", 2);
    w16(header, 42);
    w32(header, std::uint32_t(layouts.front().ifd));
    if (!put(header))
        return false;
    std::vector<char> buffer(1 << 20);
    for (std::size_t p = 0; p < model.pages.size(); ++p) {
        const TiffPageModel& page = model.pages[p];
        const Layout& l = layouts[p];
        for (std::size_t n = 0; n < page.pieces.size(); ++n) {
            if (!padTo(l.placed[n]))
                return false;
            for (std::uint64_t done = 0; done < page.pieces[n].length;) {
                const std::size_t chunk = std::size_t(std::min<std::uint64_t>(buffer.size(), page.pieces[n].length - done));
                if (!source(page.pieces[n].at + done, buffer.data(), chunk) || !write(buffer.data(), chunk))
                    return false;
                done += chunk;
                written += chunk;
            }
        }
        for (std::size_t i = 0; i < l.values.size(); ++i)
            if (l.values[i].size() > 4 && (!padTo(l.where[i]) || !put(l.values[i])))
                return false;
        if (!padTo(l.ifd))
            return false;
        QByteArray directory;
        w16(directory, std::uint32_t(page.entries.size()));
        for (std::size_t i = 0; i < page.entries.size(); ++i) {
            const TiffEntry& e = page.entries[i];
            const bool offsets = e.tag == page.offsetsTag;
            w16(directory, e.tag);
            // The type and count must match the rewritten list: type 4 with one 32-bit offset for
            // each piece, even where the source had 16-bit ones.
            w16(directory, offsets ? 4 : e.type);
            w32(directory, offsets ? std::uint32_t(page.pieces.size()) : e.count);
            // The same limit of four bytes as in the plan decides between an offset and the value
            // itself, which is filled up with zeros behind.
            if (l.values[i].size() > 4)
                w32(directory, std::uint32_t(l.where[i]));
            else
                directory += l.values[i] + QByteArray(4 - l.values[i].size(), '\0');
        }
        // The next page's directory is not written yet, but its place is known from the plan; the
        // last page gets 0.
        w32(directory, p + 1 < layouts.size() ? std::uint32_t(layouts[p + 1].ifd) : 0);
        if (!put(directory))
            return false;
    }
    return true;
}

// The same pages read back: the same entries (the offsets aside) and every
// piece byte for byte, compared a buffer at a time.
bool samePages(const TiffModel& expected, const ReadAt& source, const TiffModel& got, const ReadAt& written) {
    if (expected.pages.size() != got.pages.size())
        return false;
    std::vector<char> a(1 << 20), b(1 << 20);
    for (std::size_t p = 0; p < expected.pages.size(); ++p) {
        const TiffPageModel &x = expected.pages[p], &y = got.pages[p];
        if (x.entries.size() != y.entries.size() || x.pieces.size() != y.pieces.size())
            return false;
        for (std::size_t i = 0; i < x.entries.size(); ++i) {
            const TiffEntry &e = x.entries[i], &f = y.entries[i];
            if (e.tag != f.tag)
                return false;
            // The offsets differ by design and are not compared here; the pieces they lead to are
            // compared byte by byte below.
            if (e.tag != x.offsetsTag && (e.type != f.type || e.count != f.count || e.value != f.value))
                return false;
        }
        for (std::size_t n = 0; n < x.pieces.size(); ++n) {
            if (x.pieces[n].length != y.pieces[n].length)
                return false;
            for (std::uint64_t done = 0; done < x.pieces[n].length;) {
                const std::size_t chunk = std::size_t(std::min<std::uint64_t>(a.size(), x.pieces[n].length - done));
                if (!source(x.pieces[n].at + done, a.data(), chunk) || !written(y.pieces[n].at + done, b.data(), chunk) ||
                    std::memcmp(a.data(), b.data(), chunk) != 0)
                    return false;
                done += chunk;
            }
        }
    }
    return true;
}

// How many pages libtiff, which a viewer reads it with, finds; -1 where it
// cannot open the file.
int libtiffPages(const ReadAt& read, std::uint64_t size) {
    struct Source {
        const ReadAt* read;
        std::uint64_t size;
        toff_t at = 0;
    } source{&read, size};
    auto readFn = [](thandle_t h, void* into, tmsize_t count) -> tmsize_t {
        auto* s = static_cast<Source*>(h);
        // A request past the end is cut to what is left: at 90 of 100 bytes, asking for 20 gives
        // 10, and from beyond the end it gives 0.
        const toff_t take = std::min<toff_t>(toff_t(count), toff_t(s->size) - std::min<toff_t>(s->at, s->size));
        if (take > 0 && !(*s->read)(s->at, into, std::size_t(take)))
            return -1;
        s->at += take;
        return tmsize_t(take);
    };
    auto writeFn = [](thandle_t, void*, tmsize_t) -> tmsize_t { return -1; };
    auto seekFn = [](thandle_t h, toff_t offset, int whence) -> toff_t {
        auto* s = static_cast<Source*>(h);
        s->at = (whence == SEEK_CUR ? s->at : whence == SEEK_END ? toff_t(s->size) : 0) + offset;
        return s->at;
    };
    auto closeFn = [](thandle_t) { return 0; };
    auto sizeFn = [](thandle_t h) -> toff_t { return toff_t(static_cast<Source*>(h)->size); };
    // Answering 0 declines memory mapping, so libtiff fetches its data through readFn.
    auto mapFn = [](thandle_t, void**, toff_t*) { return 0; };
    auto unmapFn = [](thandle_t, void*, toff_t) {};
    // The "h" reads only the header at opening and leaves the first directory alone. `source` is
    // on the stack, which is fine because the handle is closed before this function returns.
    TIFF* tiff = TIFFClientOpen("cleaned", "rh", &source, readFn, writeFn, seekFn, closeFn, sizeFn, mapFn, unmapFn);
    if (!tiff)
        return -1;
    const int pages = int(TIFFNumberOfDirectories(tiff));
    TIFFClose(tiff);
    return pages;
}

// The kept pages written and read back; nothing, or why the file is left
// as it was (empty: the write failed).
std::optional<QString> tiffCopy(const ReadAt& in, std::uint64_t size, const Write& write, const ReadAt& written,
                                const std::function<std::uint64_t()>& writtenSize) {
    auto read = readTiff(in, size);
    if (const QString* why = std::get_if<QString>(&read))
        return *why;
    const TiffModel& model = std::get<TiffModel>(read);
    TiffModel kept;
    kept.little = model.little;
    for (const TiffPageModel& page : model.pages) {
        auto left = keptPage(page);
        if (!left)
            return unreadable();
        kept.pages.push_back(std::move(*left));
    }
    if (!writeTiff(kept, in, write))
        return QString();
    // For a file this also flushes the last buffered bytes. The size is taken once and used for
    // both checks below.
    const std::uint64_t outSize = writtenSize();
    auto again = readTiff(written, outSize);
    // The output is compared with the kept pages, not with the source's, so that the removed
    // entries do not count as differences.
    if (!std::holds_alternative<TiffModel>(again) || !samePages(kept, in, std::get<TiffModel>(again), written))
        return notReadBack();
    // This second opinion is asked only where libtiff is present. A result of -1 turns into a huge
    // unsigned number, so it cannot equal the count of pages.
    if (platform::libraryAvailable("libtiff.so") && std::size_t(libtiffPages(written, outSize)) != kept.pages.size())
        return notReadBack();
    return std::nullopt;
}

}  // namespace

Cleaned tiffWithoutMetadata(const QByteArray& source) { return copiedInMemory(tiffCopy, source); }

// The answer reads as for streamPngWithoutMetadata(): no value for success, a text for a refusal,
// an empty text for a failed read or write.
std::optional<QString> streamTiffWithoutMetadata(int sourceFd, int outFd, int* writeError) {
    BufferedOut out(outFd);
    const auto why = tiffCopy(fileReader(sourceFd), fileSize(sourceFd), out.writer(), out.reader(), out.size());
    return out.failed(why, writeError);
}

// Answers for JPEG and TIFF; other data, or a TIFF the reader refuses, gives false. A JPEG is
// recognised by its first two bytes, anything else is tried as a TIFF.
bool holdsCmyk(const QByteArray& source) {
    const u8* d = bytesOf(source);
    const std::size_t size = std::size_t(source.size());
    if (size >= 2 && d[0] == 0xFF && d[1] == 0xD8) {
        // The first frame header decides. C4, C8 and CC lie in the same range but start no frame.
        // The number of colour channels follows marker, length, precision, height and width, which
        // take 2 + 2 + 1 + 2 + 2 = 9 bytes, and four channels count as CMYK.
        for (const JpegPiece& p : readJpeg(d, size).pieces)
            if (p.marker >= 0xC0 && p.marker <= 0xCF && p.marker != 0xC4 && p.marker != 0xC8 && p.marker != 0xCC)
                return p.end - p.begin > 9 && d[p.begin + 9] == 4;
        return false;
    }
    // In a TIFF, tag 262 tells how colours are meant, and 5 stands for separated inks. The value
    // keeps the file's byte order, so its low byte comes first in a little-endian file and second
    // in a big-endian one. One such page is enough.
    auto read = readTiff(memoryReader(source), std::uint64_t(size));
    if (const TiffModel* model = std::get_if<TiffModel>(&read))
        for (const TiffPageModel& page : model->pages)
            for (const TiffEntry& e : page.entries)
                if (e.tag == 262 && e.value.size() >= 2 &&
                    (model->little ? std::uint8_t(e.value[0]) : std::uint8_t(e.value[1])) == 5)
                    return true;
    return false;
}

}  // namespace photometa::detail
