/*
 * Removes Exif and XMP from a HEIF file in place, so the result is as long as the source and what
 * stays outside the 'meta' box keeps its position. HeifLayout::read parses the file into offsets:
 * its boxes, the entries of the item tables, and the byte ranges of items and movie samples.
 * heifWithoutMetadataItems first turns metadata boxes outside the items into empty 'free' boxes
 * and parses again. It then zeroes the data of metadata items and rebuilds 'meta' without their
 * entries, padded to its old size. Last, the result is parsed once more and compared with the
 * layout it came from. Anything the parser cannot account for ends in a HeifRefusal rather than a
 * guess.
 */
#include "features/photometadata/HeifLayout.h"

#include "platform/HeifBounds.h"

#include <QtEndian>

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace photometa {

namespace hb = platform::heif_bounds;

namespace {

using Range = HeifLayout::Range;
using Box = HeifLayout::Box;

constexpr std::uint32_t kIinf = hb::fourcc("iinf"), kIloc = hb::fourcc("iloc"), kIref = hb::fourcc("iref"),
                        kIprp = hb::fourcc("iprp"), kIpma = hb::fourcc("ipma"), kIdat = hb::fourcc("idat"),
                        kPitm = hb::fourcc("pitm"), kMeta = hb::fourcc("meta"), kMdat = hb::fourcc("mdat"),
                        kFree = hb::fourcc("free"), kInfe = hb::fourcc("infe"), kExif = hb::fourcc("Exif"),
                        kMime = hb::fourcc("mime");

// The boxes in [begin, end), each with where its header starts.
bool boxesOf(const hb::Bytes& b, std::size_t begin, std::size_t end, std::vector<Box>& out) {
    // The box list gives where each payload lies but not where its header starts, so the header is
    // taken to start where the box before it ended. Boxes are added to what `out` already holds,
    // and a failed parse adds none.
    std::vector<hb::Box> list;
    if (!hb::boxes(b, begin, end, list))
        return false;
    std::size_t at = begin;
    for (const hb::Box& box : list) {
        out.push_back({box.type, at, box.begin, box.end});
        at = box.end;
    }
    return true;
}

// Sorts by start, drops empty ranges and joins those that touch or overlap: [20,30), [10,20) and
// [25,28) become the single [10,30). The binary search in meets depends on this form, because only
// then do the ends rise along with the starts.
std::vector<Range> merged(std::vector<Range> ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    std::vector<Range> out;
    for (const Range& r : ranges) {
        if (r.begin == r.end)
            continue;
        if (!out.empty() && r.begin <= out.back().end)
            out.back().end = std::max(out.back().end, r.end);
        else
            out.push_back(r);
    }
    return out;
}

// Whether any of the sorted, merged `ranges` meets [begin, end).
bool meets(const std::vector<Range>& ranges, std::uint64_t begin, std::uint64_t end) {
    // Finds the first range that ends after `begin`; only that one needs a look, since later ones
    // start further on. With [10,20) and [30,40), a query for [20,30) finds [30,40), which does
    // not start before 30, so nothing is met.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), begin, [](std::uint64_t v, const Range& r) { return v < r.end; });
    return it != ranges.end() && it->begin < end;
}

// The whole of `r` must lie in one single range, so one that runs across two neighbours does not
// count. The order of `ranges` does not matter here, unlike in meets.
bool within(const std::vector<Range>& ranges, const Range& r) {
    return std::any_of(ranges.begin(), ranges.end(), [&](const Range& in) { return in.begin <= r.begin && r.end <= in.end; });
}

// Writes the lowest `bytes` bytes of the value, most significant first: be(0x102, 4) gives 00 00
// 01 02. Higher bits are dropped, so the caller picks a width that holds the value.
QByteArray be(std::uint64_t v, int bytes) {
    QByteArray out;
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((v >> (8 * i)) & 0xFF));
    return out;
}

// The size field counts its own 8 bytes of header, so a payload of 12 bytes gives a box of size
// 20.
QByteArray boxOf(std::uint32_t type, const QByteArray& payload) {
    return be(std::uint64_t(payload.size()) + 8, 4) + be(type, 4) + payload;
}

// Makes a copy of its own, so a piece taken from a buffer stays as it was when that buffer is
// written to later. Nothing is checked here: the offsets must come from a layout of the same file.
QByteArray bytesOf(const QByteArray& file, std::size_t begin, std::size_t end) {
    return QByteArray(file.constData() + begin, qsizetype(end - begin));
}

}  // namespace

// The empty text at the end is reached only by a value that none of the cases names.
QString describe(HeifRefusal refusal) {
    switch (refusal) {
    case HeifRefusal::unreadable:
        return QStringLiteral("Parts of this file cannot be read, so its metadata cannot be removed safely.");
    case HeifRefusal::twoItemTables:
        return QStringLiteral("This file holds two tables of its items, so its metadata cannot be removed safely.");
    case HeifRefusal::sharedBytes:
        return QStringLiteral("Its metadata shares bytes with what the picture keeps, so it cannot be removed safely.");
    case HeifRefusal::keptDataInTables:
        return QStringLiteral("Picture data lies among its item tables, so its metadata cannot be removed safely.");
    case HeifRefusal::notReadBack:
        return QStringLiteral("The cleaned file did not read back as the same pictures, so nothing was changed.");
    }
    return {};
}

// A failure is not thrown or returned but kept in the layout, whose other fields may then be half
// filled, so problem() has to be asked before anything else is used. What the parser stores are
// offsets into `file`, so they only mean something together with those bytes or a copy laid out
// the same way.
HeifLayout HeifLayout::read(const QByteArray& file) {
    HeifLayout layout;
    layout.problem_ = layout.parse(reinterpret_cast<const std::uint8_t*>(file.constData()), std::size_t(file.size()));
    return layout;
}

// Tables are found by the position of their box among the children of 'meta', not by type, because
// a type such as 'iref' is not limited to one box. Null means that the child is not a table of
// entries the parser keeps here; 'iprp' is one such, its tables being held apart.
const HeifLayout::Table* HeifLayout::table(std::size_t child) const {
    const auto it = tables_.find(child);
    return it == tables_.end() ? nullptr : &it->second;
}

// An id that no table mentions counts as staying, so a reference to it is kept as it was.
bool HeifLayout::removes(std::uint32_t item) const {
    const auto it = items_.find(item);
    return it != items_.end() && it->second.metadata;
}

// The member pointer picks which ranges of each item to collect. Movie samples belong to no item,
// so they are added whenever the kept side is asked for; without that, bytes a track plays could
// be taken for free to zero.
std::vector<Range> HeifLayout::gathered(bool metadata, std::vector<Range> Item::*ranges) const {
    std::vector<Range> out;
    for (const auto& [id, item] : items_)
        if (item.metadata == metadata)
            out.insert(out.end(), (item.*ranges).begin(), (item.*ranges).end());
    if (!metadata)
        out.insert(out.end(), samples_.begin(), samples_.end());
    return merged(std::move(out));
}

// Follows each track down to its sample tables and turns them into file ranges in samples_, which
// then count as kept data. On the way it notes the 'udta' and 'meta' boxes of the movie and of its
// tracks, to be emptied later.
std::optional<HeifRefusal> HeifLayout::parseMovie(const std::uint8_t* data, std::size_t size, const Box& moov) {
    constexpr auto unreadable = HeifRefusal::unreadable;
    const hb::Bytes b{data, size};
    std::vector<Box> children;
    if (!boxesOf(b, moov.begin, moov.end, children))
        return unreadable;
    // Null stands both for no such box and for more than one, so a caller that refuses null also
    // refuses a file where it would have to choose between two.
    auto only = [&](const std::vector<Box>& in, std::uint32_t type) -> const Box* {
        const Box* found = nullptr;
        for (const Box& box : in)
            if (box.type == type) {
                if (found)
                    return nullptr;
                found = &box;
            }
        return found;
    };
    for (const Box& c : children) {
        if (c.type == hb::fourcc("udta") || c.type == kMeta)
            metadataBoxes_.push_back(c);
        if (c.type != hb::fourcc("trak"))
            continue;
        std::vector<Box> trak, mdia, minf, stbl;
        if (!boxesOf(b, c.begin, c.end, trak))
            return unreadable;
        for (const Box& t : trak)
            if (t.type == hb::fourcc("udta") || t.type == kMeta)
                metadataBoxes_.push_back(t);
        const Box* m = only(trak, hb::fourcc("mdia"));
        if (!m || !boxesOf(b, m->begin, m->end, mdia))
            return unreadable;
        const Box* i = only(mdia, hb::fourcc("minf"));
        if (!i || !boxesOf(b, i->begin, i->end, minf))
            return unreadable;
        const Box* t = only(minf, hb::fourcc("stbl"));
        if (!t || !boxesOf(b, t->begin, t->end, stbl))
            return unreadable;
        const Box* stsc = only(stbl, hb::fourcc("stsc"));
        const Box* stsz = only(stbl, hb::fourcc("stsz"));
        const Box* stco = only(stbl, hb::fourcc("stco"));
        const Box* co64 = only(stbl, hb::fourcc("co64"));
        // The last condition is true when both offset tables are there and when neither is, so
        // exactly one has to be found.
        if (!stsc || !stsz || (stco == nullptr) == (co64 == nullptr))
            return unreadable;
        // Chunks: where each starts.
        const Box& offsets = stco ? *stco : *co64;
        // 'stco' holds 32-bit chunk offsets and 'co64' 64-bit ones; apart from this width both are
        // read alike.
        const std::size_t width = stco ? 4 : 8;
        if (offsets.end - offsets.begin < 8)
            return unreadable;
        const std::uint64_t chunks = b.be32(offsets.begin + 4);
        // The count is compared with what the box has room for before any entry is read. Version,
        // flags and count take 8 bytes, so an 'stco' payload of 20 bytes holds at most (20 - 8) /
        // 4 = 3 chunks.
        if (chunks > (offsets.end - offsets.begin - 8) / width)
            return unreadable;
        // Samples: their sizes, one for all or one each.
        if (stsz->end - stsz->begin < 12)
            return unreadable;
        // A size other than 0 applies to every sample and no list follows, which is why the room
        // for a list is checked only when it is 0.
        const std::uint32_t fixed = b.be32(stsz->begin + 4);
        const std::uint64_t samples = b.be32(stsz->begin + 8);
        if (fixed == 0 && samples > (stsz->end - stsz->begin - 12) / 4)
            return unreadable;
        // How many samples each run of chunks holds.
        if (stsc->end - stsc->begin < 8)
            return unreadable;
        const std::uint64_t runs = b.be32(stsc->begin + 4);
        // Each run takes 12 bytes: its first chunk, the samples in each of its chunks, and a
        // description index that is not needed here.
        if (runs > (stsc->end - stsc->begin - 8) / 12)
            return unreadable;
        std::uint64_t sample = 0;
        std::uint64_t run = 0;
        // Chunks are numbered from 1, and a run lasts until the first chunk of the next. Take 10
        // samples, a run from chunk 1 with 3 samples a chunk and one from chunk 4 with 2: chunks 1
        // to 3 hold 9, and chunk 4 is cut to the 1 that is left. Chunks after the last sample are
        // not looked at.
        for (std::uint64_t chunk = 1; chunk <= chunks && sample < samples; ++chunk) {
            while (run + 1 < runs && b.be32(stsc->begin + 8 + std::size_t(run + 1) * 12) <= chunk)
                ++run;
            // Without a run the read below would go past the box. A track with no chunks or no
            // samples never gets here, so its empty table is accepted.
            if (runs == 0)
                return unreadable;
            // Capping at the samples left keeps the index into the size list below within the
            // count checked above.
            const std::uint64_t held = std::min<std::uint64_t>(b.be32(stsc->begin + 8 + std::size_t(run) * 12 + 4),
                                                               samples - sample);
            std::uint64_t bytes = 0;
            if (fixed != 0) {
                bytes = held * fixed;
            } else {
                for (std::uint64_t n = 0; n < held; ++n)
                    bytes += b.be32(stsz->begin + 12 + std::size_t(sample + n) * 4);
            }
            const std::size_t at = offsets.begin + 8 + std::size_t(chunk - 1) * width;
            const std::uint64_t begin = width == 4 ? b.be32(at) : hb::be64(b, at);
            // Testing `begin` first keeps the subtraction from wrapping, and subtracting instead
            // of adding keeps a huge offset from overflowing into a small end.
            if (begin > size || bytes > size - begin)
                return unreadable;
            // Chunks that follow each other are one range; a real sequence
            // has far fewer ranges than this.
            if (!samples_.empty() && samples_.back().end == begin)
                samples_.back().end = begin + bytes;
            else if (samples_.size() < (std::size_t(1) << 20))
                samples_.push_back({begin, begin + bytes});
            else
                return unreadable;
            sample += held;
        }
    }
    return std::nullopt;
}

// These are the only places where item data may be zeroed: the payloads of the 'mdat' boxes and of
// 'idat', without their headers. The list is not merged, which suits within but not meets.
std::vector<Range> HeifLayout::mediaData() const {
    std::vector<Range> out;
    for (const Box& box : top_)
        if (box.type == kMdat)
            out.push_back({box.begin, box.end});
    if (idat_)
        out.push_back({idat_->begin, idat_->end});
    return out;
}

// Returns nothing when the whole file was understood. The strictness matters because tables are
// later rebuilt from the entries found here: a byte that was skipped over silently would be lost
// then.
std::optional<HeifRefusal> HeifLayout::parse(const std::uint8_t* data, std::size_t size) {
    constexpr auto unreadable = HeifRefusal::unreadable;
    const hb::Bytes b{data, size};
    if (!boxesOf(b, 0, size, top_))
        return unreadable;
    const auto metas = std::count_if(top_.begin(), top_.end(), [](const Box& box) { return box.type == kMeta; });
    // With two 'meta' boxes at the top, taking items out of one would leave the other still naming
    // them.
    if (metas > 1)
        return HeifRefusal::twoItemTables;
    if (metas == 0)
        return unreadable;
    meta_ = *std::find_if(top_.begin(), top_.end(), [](const Box& box) { return box.type == kMeta; });
    // XMP beside the items (Adobe's 'uuid'), and a camera maker's blocks of
    // Exif-like tags (Canon's 'uuid' of CMT boxes).
    static const QByteArray kXmpUuid = QByteArray::fromHex("be7acfcb97a942e89c71999491e3afac");
    static const QByteArray kCanonUuid = QByteArray::fromHex("85c0b687820f11e08111f4ce462b6a48");
    for (const Box& box : top_) {
        // The first 16 payload bytes of a 'uuid' box tell its kind, so a shorter one cannot be
        // compared and is left alone.
        if (box.type == hb::fourcc("uuid") && box.end - box.begin >= 16) {
            const QByteArray id(reinterpret_cast<const char*>(data + box.begin), 16);
            if (id == kXmpUuid || id == kCanonUuid)
                metadataBoxes_.push_back(box);
        } else if (box.type == hb::fourcc("moov")) {
            if (auto why = parseMovie(data, size, box))
                return why;
        }
    }
    // Four bytes of version and flags stand before the children of 'meta'; reading boxes from its
    // very start would take them for a size.
    if (meta_.end - meta_.begin < 4 || !boxesOf(b, meta_.begin + 4, meta_.end, children_))
        return unreadable;
    // One item list, one primary, one set of properties, one 'idat': with
    // two, which one a reader takes is its own choice.
    for (const std::uint32_t once : {kIinf, kPitm, kIprp, kIdat})
        if (std::count_if(children_.begin(), children_.end(), [&](const Box& c) { return c.type == once; }) > 1)
            return once == kIinf ? HeifRefusal::twoItemTables : unreadable;
    // This needs a pass of its own before the tables are read: the children may come in any order,
    // and an 'iloc' ahead of 'idat' already needs to know where it lies.
    for (const Box& c : children_)
        if (c.type == kIdat)
            idat_ = c;

    for (std::size_t i = 0; i < children_.size(); ++i) {
        const Box& c = children_[i];
        const std::size_t length = c.end - c.begin;
        if (c.type == kPitm) {
            // Version and flags take 4 bytes, then comes an id of 2 bytes in version 0 or 4 in
            // version 1, hence the lengths of 6 and 8.
            if (length < 6 || data[c.begin] > 1 || (data[c.begin] == 1 && length < 8))
                return unreadable;
            primary_ = data[c.begin] == 0 ? b.be16(c.begin + 4) : b.be32(c.begin + 4);
        } else if (c.type == kIinf) {
            // Item information: an entry of version 2 or 3 for each item.
            if (length < 6)
                return unreadable;
            // Version 0 counts its entries in 2 bytes and later ones in 4, so the entries start at
            // 4 + 2 = 6 or 4 + 4 = 8. The length check above covers only the shorter form, so the
            // start is tested again below.
            Table t{c, c.begin + (data[c.begin] == 0 ? 6 : 8), data[c.begin] == 0 ? 2 : 4, 0, {}};
            if (t.entriesAt > c.end)
                return unreadable;
            const std::uint64_t count = t.countBytes == 2 ? b.be16(c.begin + 4) : b.be32(c.begin + 4);
            std::vector<Box> infes;
            if (!boxesOf(b, t.entriesAt, c.end, infes) || infes.size() != count)
                return unreadable;
            for (const Box& infe : infes) {
                const int version = infe.end - infe.begin >= 4 ? data[infe.begin] : 0;
                // Any other version gets a width of 0 and is refused below, since it does not
                // state an item type in this form. Version 2 needs at least 4 + 2 + 2 + 4 = 12
                // bytes: version and flags, id, protection index, type.
                const std::size_t idBytes = version == 2 ? 2 : version == 3 ? 4 : 0;
                if (infe.type != kInfe || idBytes == 0 || infe.end - infe.begin < 4 + idBytes + 2 + 4)
                    return unreadable;
                const std::uint32_t id = idBytes == 2 ? b.be16(infe.begin + 4) : b.be32(infe.begin + 4);
                const std::size_t typeAt = infe.begin + 4 + idBytes + 2;
                // The entry may already exist if 'iloc' came first, but its type is then still 0.
                // A type other than 0 therefore means an earlier description, not just a known
                // location.
                Item& item = items_[id];
                if (item.type != 0)
                    return unreadable;  // described twice
                item.type = b.be32(typeAt);
                if (item.type == kExif) {
                    item.metadata = true;
                } else if (item.type == kMime) {
                    // The item's name, then its content type.
                    const char* name = reinterpret_cast<const char*>(data + typeAt + 4);
                    const std::size_t left = infe.end - typeAt - 4;
                    // The search for the end of the name stops at the end of the box. If there is
                    // no terminator, no content type can be read and the item stays as one that is
                    // kept.
                    const std::size_t nameLength = qstrnlen(name, uint(left));
                    if (nameLength < left) {
                        const char* type = name + nameLength + 1;
                        const QByteArray contentType(type, qsizetype(qstrnlen(type, uint(left - nameLength - 1))));
                        // Only XMP's content type marks a 'mime' item as metadata, in whatever
                        // case it is written; an item of type image/jpeg, say, stays.
                        item.metadata = contentType.compare("application/rdf+xml", Qt::CaseInsensitive) == 0;
                    }
                }
                // The entry spans the whole box with its header, so it can later be copied into a
                // new table as it is.
                t.entries.push_back({infe.start, infe.end, id, {}});
            }
            tables_[i] = std::move(t);
        } else if (c.type == kIloc) {
            if (length < 8)
                return unreadable;
            const int version = data[c.begin];
            if (version > 2)
                return unreadable;
            // Each byte holds two field widths, one in each half: 0x44 means offsets of 4 bytes
            // and lengths of 4. Index fields exist only from version 1 on, so before that the
            // width is taken as 0.
            const int offsetSize = data[c.begin + 4] >> 4, lengthSize = data[c.begin + 4] & 0xF;
            const int baseSize = data[c.begin + 5] >> 4, indexSize = version >= 1 ? (data[c.begin + 5] & 0xF) : 0;
            // The 2 bytes of field widths follow version and flags, so the count is at 6 and the
            // entries start at 8, or at 10 when version 2 counts in 4 bytes.
            Table t{c, c.begin + 6 + (version < 2 ? 2 : 4), version < 2 ? 2 : 4, 0, {}};
            if (t.entriesAt > c.end)
                return unreadable;
            const std::uint64_t count = t.countBytes == 2 ? b.be16(c.begin + 6) : b.be32(c.begin + 6);
            std::size_t at = t.entriesAt;
            for (std::uint64_t n = 0; n < count; ++n) {
                const std::size_t entry = at;
                std::uint64_t id = 0, method = 0, base = 0, extents = 0;
                // Version 2 has ids of 4 bytes, read here; for the older versions the 2 bytes are
                // read just below.
                if (!hb::sized(b, at, c.end, version < 2 ? 0 : 4, id))
                    return unreadable;
                if (version < 2) {
                    if (c.end - at < 2)
                        return unreadable;
                    id = b.be16(at);
                    at += 2;
                }
                if (version >= 1) {
                    if (c.end - at < 2)
                        return unreadable;
                    method = b.be16(at) & 0xF;
                    at += 2;
                }
                if (c.end - at < 2)
                    return unreadable;
                at += 2;  // its data reference: readers take every item's data from this file
                if (!hb::sized(b, at, c.end, baseSize, base) || c.end - at < 2)
                    return unreadable;
                extents = b.be16(at);
                at += 2;
                // Data by its place in the file or in 'idat'; data built from
                // other items is not read here.
                if (method > 1 || (method == 1 && !idat_))
                    return unreadable;
                // Offsets count from the start of the file or from the start of the payload of
                // 'idat'. With 'idat' at 1000 to 1500, base 0, offset 20 and length 30 name the
                // bytes [1020,1050).
                const std::uint64_t from = method == 0 ? 0 : idat_->begin;
                const std::uint64_t limit = method == 0 ? size : idat_->end;
                // This creates the item if 'iinf' has not described it. One that is never
                // described stays unmarked, so its data counts as kept and its bytes are
                // protected.
                Item& item = items_[std::uint32_t(id)];
                for (std::uint64_t e = 0; e < extents; ++e) {
                    std::uint64_t index = 0, offset = 0, extent = 0;
                    if (!hb::sized(b, at, c.end, indexSize, index) || !hb::sized(b, at, c.end, offsetSize, offset) ||
                        !hb::sized(b, at, c.end, lengthSize, extent))
                        return unreadable;
                    // The first test rules out that base and offset wrap around when added; only
                    // then can their sum be compared with the room there is.
                    if (offset > std::numeric_limits<std::uint64_t>::max() - base || base + offset > limit - from)
                        return unreadable;
                    const std::uint64_t begin = from + base + offset;
                    if (extent == 0)
                        extent = limit - begin;  // to the end of what it is in
                    if (extent > limit - begin)
                        return unreadable;
                    // All data goes into `data`, but only what is named by its place in the file
                    // goes into `placed` as well. Those bytes must not move, while data in 'idat'
                    // is found again wherever that box ends up.
                    item.data.push_back({begin, begin + extent});
                    if (method == 0)
                        item.placed.push_back({begin, begin + extent});
                }
                t.entries.push_back({entry, at, std::uint32_t(id), {}});
            }
            // Bytes after the last entry belong to nothing known here, and a table rebuilt from
            // its entries would drop them.
            if (at != c.end)
                return unreadable;
            tables_[i] = std::move(t);
        } else if (c.type == kIref) {
            if (length < 4 || data[c.begin] > 1)
                return unreadable;
            const int idBytes = data[c.begin] == 0 ? 2 : 4;
            // 'iref' has no count of its references, so the count width is 0 and none is written
            // back. The id width is kept because its entries are built anew, not copied.
            Table t{c, c.begin + 4, 0, idBytes, {}};
            std::vector<Box> references;
            if (!boxesOf(b, t.entriesAt, c.end, references))
                return unreadable;
            for (const Box& r : references) {
                std::size_t at = r.begin;
                if (r.end - at < std::size_t(idBytes) + 2)
                    return unreadable;
                Entry e{r.start, r.end, idBytes == 2 ? b.be16(at) : b.be32(at), {}};
                const std::uint32_t count = b.be16(at + std::size_t(idBytes));
                at += std::size_t(idBytes) + 2;
                // The ids must fill the box exactly: with ids of 2 bytes, a count of 3 needs 2 + 2
                // + 6 = 10 bytes of payload.
                if (r.end - at != std::size_t(count) * std::size_t(idBytes))
                    return unreadable;
                for (std::uint32_t n = 0; n < count; ++n, at += std::size_t(idBytes))
                    e.to.push_back(idBytes == 2 ? b.be16(at) : b.be32(at));
                t.entries.push_back(std::move(e));
            }
            tables_[i] = std::move(t);
        } else if (c.type == kIprp) {
            // All children are kept in their order, and the tables of the 'ipma' ones are added to
            // associations_ in the same order. childWithout walks both lists side by side and
            // relies on that.
            if (!boxesOf(b, c.begin, c.end, iprpChildren_))
                return unreadable;
            for (const Box& p : iprpChildren_) {
                if (p.type != kIpma)
                    continue;
                if (p.end - p.begin < 8 || data[p.begin] > 1)
                    return unreadable;
                const std::size_t idBytes = data[p.begin] == 0 ? 2 : 4;
                // The lowest flag bit says whether a property index takes 2 bytes or 1. The
                // indexes themselves are not read; their width serves to find where each entry
                // ends.
                const std::size_t indexBytes = (data[p.begin + 3] & 1) ? 2 : 1;
                Table t{p, p.begin + 8, 4, int(idBytes), {}};
                const std::uint32_t count = b.be32(p.begin + 4);
                std::size_t at = t.entriesAt;
                for (std::uint32_t n = 0; n < count; ++n) {
                    if (p.end - at < idBytes + 1)
                        return unreadable;
                    const std::uint32_t id = idBytes == 2 ? b.be16(at) : b.be32(at);
                    const std::size_t associations = data[at + idBytes];
                    if ((p.end - at - idBytes - 1) / indexBytes < associations)
                        return unreadable;
                    // With an id of 2 bytes and 3 associations of 1 byte each, an entry takes 2 +
                    // 1 + 3 = 6 bytes.
                    const std::size_t end = at + idBytes + 1 + associations * indexBytes;
                    t.entries.push_back({at, end, id, {}});
                    at = end;
                }
                if (at != p.end)
                    return unreadable;
                associations_.push_back(std::move(t));
            }
        }
    }
    // If the primary item were itself metadata, removing it would leave 'pitm' naming an item that
    // is gone.
    if (primary_ && removes(*primary_))
        return unreadable;
    return std::nullopt;
}

namespace {

// A table without the entries of the items that go; nothing when none goes.
std::optional<QByteArray> tableWithout(const HeifLayout& layout, const HeifLayout::Table& t, const QByteArray& file) {
    QByteArray entries;
    std::uint64_t kept = 0;
    bool changed = false;
    for (const HeifLayout::Entry& e : t.entries) {
        // A reference that starts at a removed item goes as a whole, such as the one that ties an
        // Exif item to its picture.
        if (layout.removes(e.item)) {
            changed = true;
            continue;
        }
        if (t.box.type != kIref) {
            entries += bytesOf(file, e.begin, e.end);
            ++kept;
            continue;
        }
        // A reference keeps the items that stay.
        QByteArray to;
        std::uint32_t left = 0;
        for (const std::uint32_t id : e.to)
            if (!layout.removes(id)) {
                to += be(id, t.idBytes);
                ++left;
            }
        if (left != e.to.size())
            changed = true;
        if (left == 0)
            continue;
        // The type follows the 4 bytes of size at the start of the old box. The box is built anew,
        // since its size and its count change with the ids that were left out.
        const std::uint32_t type = qFromBigEndian<quint32>(file.constData() + e.begin + 4);
        entries += boxOf(type, be(e.item, t.idBytes) + be(left, 2) + to);
    }
    if (!changed)
        return std::nullopt;
    // What stands between the box header and the count is copied as it was: version and flags, and
    // for 'iloc' its field widths too, without which the copied entries could not be read. The new
    // count is never larger than the old one, so it fits the same width.
    return boxOf(t.box.type, bytesOf(file, t.box.begin, t.entriesAt - std::size_t(t.countBytes)) +
                                 (t.countBytes ? be(kept, t.countBytes) : QByteArray()) + entries);
}

// What child `i` of 'meta' becomes; nothing when it stays as it is.
std::optional<QByteArray> childWithout(const HeifLayout& layout, std::size_t i, const QByteArray& file) {
    const Box& c = layout.children()[i];
    if (const HeifLayout::Table* t = layout.table(i))
        return tableWithout(layout, *t, file);
    if (c.type != kIprp)
        return std::nullopt;
    // The property boxes stay even where only a removed item used them. The association entries
    // name properties by position, so dropping one would make the entries that are kept point at
    // the wrong ones.
    QByteArray body;
    bool changed = false;
    auto association = layout.associations().begin();
    for (const Box& p : layout.propertyBoxes()) {
        std::optional<QByteArray> rewritten;
        if (p.type == kIpma)
            rewritten = tableWithout(layout, *association++, file);
        changed = changed || rewritten.has_value();
        body += rewritten ? *rewritten : bytesOf(file, p.start, p.end);
    }
    return changed ? std::optional(boxOf(kIprp, body)) : std::nullopt;
}

// `size` is that of the whole box, header included, so it must be at least 8.
QByteArray freeBox(std::size_t size) { return boxOf(kFree, QByteArray(qsizetype(size) - 8, '\0')); }

// Compares the two lists as if each were one run of bytes, so the same data may be split
// differently. [0,10) and [20,30) against [5,25) are compared as two steps of 10 bytes, after
// which both lists are used up.
bool sameBytes(const QByteArray& a, const std::vector<Range>& inA, const QByteArray& b, const std::vector<Range>& inB) {
    std::size_t i = 0, j = 0;
    std::uint64_t atA = inA.empty() ? 0 : inA[0].begin, atB = inB.empty() ? 0 : inB[0].begin;
    for (;;) {
        // Moves on to the next range that still has bytes, passing over empty ones. The index
        // reaches the size of the list once all of it has been compared.
        while (i < inA.size() && atA == inA[i].end && ++i < inA.size())
            atA = inA[i].begin;
        while (j < inB.size() && atB == inB[j].end && ++j < inB.size())
            atB = inB[j].begin;
        // If only one side has run out, the other holds more data and the two differ.
        if (i == inA.size() || j == inB.size())
            return i == inA.size() && j == inB.size();
        const std::uint64_t n = std::min(inA[i].end - atA, inB[j].end - atB);
        if (std::memcmp(a.constData() + atA, b.constData() + atB, std::size_t(n)) != 0)
            return false;
        atA += n;
        atB += n;
    }
}

// Whether [begin, end) of `a` equals the same bytes of `b` but where `skip`
// is, which `b` must hold as zeros.
bool sameBut(const QByteArray& a, const QByteArray& b, std::uint64_t begin, std::uint64_t end,
             const std::vector<Range>& skip) {
    // `skip` must be sorted and merged, since `at` only moves forward. For [0,100) with [40,50)
    // skipped, bytes 0 to 40 and 50 to 100 are compared and 40 to 50 must be zeros in `b`.
    std::uint64_t at = begin;
    for (const Range& r : skip) {
        if (r.end <= at || r.begin >= end)
            continue;
        const std::uint64_t from = std::max(r.begin, at), to = std::min(r.end, end);
        if (std::memcmp(a.constData() + at, b.constData() + at, std::size_t(from - at)) != 0)
            return false;
        for (std::uint64_t z = from; z < to; ++z)
            if (b[qsizetype(z)] != 0)
                return false;
        at = to;
    }
    return std::memcmp(a.constData() + at, b.constData() + at, std::size_t(end - at)) == 0;
}

// The entries of the items that stay, as bytes (references as their items).
std::vector<QByteArray> keptEntries(const HeifLayout& layout, const HeifLayout::Table& t, const QByteArray& file) {
    std::vector<QByteArray> out;
    for (const HeifLayout::Entry& e : t.entries) {
        if (layout.removes(e.item))
            continue;
        if (t.box.type != kIref) {
            out.push_back(bytesOf(file, e.begin, e.end));
            continue;
        }
        QByteArray reference = bytesOf(file, e.begin + 4, e.begin + 8) + be(e.item, 4);
        for (const std::uint32_t id : e.to)
            if (!layout.removes(id))
                reference += be(id, 4);
        if (reference.size() > 12)
            out.push_back(reference);
    }
    return out;
}

// What libheif reads of a file: whether it opens with a primary picture,
// and whether that has Exif or XMP.
struct LibheifReading {
    bool opens = false, metadata = false;
};
LibheifReading readByLibheif(const QByteArray& file) {
    LibheifReading reading;
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    // libheif reads straight from the memory of `file` here, so those bytes have to outlive the
    // context, which is freed before this returns.
    reading.opens =
        ctx &&
        heif_context_read_from_memory_without_copy(ctx, file.constData(), std::size_t(file.size()), nullptr).code ==
            heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok;
    if (reading.opens) {
        const int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
        std::vector<heif_item_id> ids(std::size_t(std::max(count, 0)));
        heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
        for (const heif_item_id id : ids) {
            const QByteArray type = heif_image_handle_get_metadata_type(handle, id);
            const QByteArray content = heif_image_handle_get_metadata_content_type(handle, id);
            if (type == "Exif" || (type == "mime" && content.compare("application/rdf+xml", Qt::CaseInsensitive) == 0))
                reading.metadata = true;
        }
    }
    if (handle)
        heif_image_handle_release(handle);
    heif_context_free(ctx);
    return reading;
}

// The cleaned file read back against the layout of its source: every item
// kept with the same data, properties and references, nothing else
// changed but the metadata's bytes (zeros now), and libheif opens it and
// finds no metadata. Its pictures decode as before, as what they decode
// from is the same.
bool readsBackClean(const HeifLayout& before, const QByteArray& source, const QByteArray& out) {
    // Running the full parser on the result means that what was written has to meet the same rules
    // as what was read.
    const HeifLayout after = HeifLayout::read(out);
    if (after.problem() || out.size() != source.size() || after.meta().start != before.meta().start ||
        after.meta().end != before.meta().end)
        return false;
    std::size_t kept = 0;
    for (const auto& [id, item] : before.items()) {
        if (item.metadata)
            continue;
        ++kept;
        const auto it = after.items().find(id);
        if (it == after.items().end() || it->second.metadata || it->second.type != item.type ||
            !sameBytes(source, item.data, out, it->second.data))
            return false;
    }
    // Each kept item was found above, so an equal number means nothing else is left: a removed
    // item that any table still described or located would show up as one more.
    if (after.items().size() != kept)
        return false;
    // Outside 'meta', only the metadata's bytes changed, to zeros.
    const std::vector<Range> removed = before.removedData();
    if (!sameBut(source, out, 0, before.meta().start, removed) ||
        !sameBut(source, out, before.meta().end, std::uint64_t(source.size()), removed))
        return false;
    // Inside it, the same boxes but for the tables and the space they left.
    auto significant = [](const HeifLayout& l) {
        // 'free' boxes are passed over because the rebuilding adds them as padding. The rest must
        // match one by one, in the same order.
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < l.children().size(); ++i)
            if (l.children()[i].type != kFree)
                out.push_back(i);
        return out;
    };
    const std::vector<std::size_t> was = significant(before), is = significant(after);
    if (was.size() != is.size())
        return false;
    for (std::size_t n = 0; n < was.size(); ++n) {
        const Box &a = before.children()[was[n]], &b = after.children()[is[n]];
        if (a.type != b.type)
            return false;
        const HeifLayout::Table *ta = before.table(was[n]), *tb = after.table(is[n]);
        if (ta || tb) {
            if (!ta || !tb || keptEntries(before, *ta, source) != keptEntries(after, *tb, out))
                return false;
        } else if (a.type == kIdat) {
            if (a.end - a.begin != b.end - b.begin)
                return false;
            // The same bytes where 'idat' now is, but the metadata's zeros.
            const std::int64_t moved = std::int64_t(b.begin) - std::int64_t(a.begin);
            // 'idat' may have slid within 'meta', while the removed ranges are offsets in the
            // source. Each byte is therefore looked up at its old place and compared at its new
            // one: a box moved from 900 to 860 has `moved` at -40.
            for (std::uint64_t at = a.begin; at < a.end; ++at) {
                const bool gone = meets(removed, at, at + 1);
                const char now = out[qsizetype(std::int64_t(at) + moved)];
                if (gone ? now != 0 : now != source[qsizetype(at)])
                    return false;
            }
        } else if (a.type == kIprp) {
            if (before.propertyBoxes().size() != after.propertyBoxes().size() ||
                before.associations().size() != after.associations().size())
                return false;
            for (std::size_t p = 0; p < before.propertyBoxes().size(); ++p) {
                const Box &pa = before.propertyBoxes()[p], &pb = after.propertyBoxes()[p];
                if (pa.type != pb.type || (pa.type != kIpma && bytesOf(source, pa.start, pa.end) != bytesOf(out, pb.start, pb.end)))
                    return false;
            }
            for (std::size_t p = 0; p < before.associations().size(); ++p)
                if (keptEntries(before, before.associations()[p], source) !=
                    keptEntries(after, after.associations()[p], out))
                    return false;
        } else if (bytesOf(source, a.begin, a.end) != bytesOf(out, b.begin, b.end)) {
            return false;
        }
    }

    // What a viewer reads of it: a file libheif opened before it opens
    // now, without the metadata.
    const LibheifReading now = readByLibheif(out);
    // A file that libheif could not open even before is not refused for failing now; it then
    // passes on the comparisons above alone.
    return now.opens ? !now.metadata : !readByLibheif(source).opens;
}

}  // namespace

std::variant<QByteArray, HeifRefusal> heifWithoutMetadataItems(const QByteArray& original) {
    const HeifLayout first = HeifLayout::read(original);
    if (first.problem())
        return *first.problem();
    // The boxes of metadata outside the items become 'free' boxes of their
    // size, emptied: nothing moves. None holds what is kept.
    QByteArray source = original;
    const std::vector<Range> keptFirst = first.keptData();
    for (const Box& box : first.metadataBoxes()) {
        // A box is emptied whole, so it must not hold a byte that any item or movie sample uses,
        // whether that item stays or goes.
        if (meets(keptFirst, box.start, box.end) || meets(first.removedData(), box.start, box.end))
            return HeifRefusal::sharedBytes;
        // The type stands after the 4 bytes of size, which are left alone, so every box behind
        // this one stays where it was.
        std::memcpy(source.data() + box.start + 4, "free", 4);
        std::memset(source.data() + box.begin, 0, box.end - box.begin);
    }
    // The layout is read again because the boxes just emptied must no longer be found as metadata,
    // and all that follows works from the changed bytes.
    const HeifLayout layout = HeifLayout::read(source);
    if (layout.problem() || !layout.metadataBoxes().empty())
        return HeifRefusal::notReadBack;
    const auto& items = layout.items();
    if (std::none_of(items.begin(), items.end(), [](const auto& i) { return i.second.metadata; }))
        return source;  // nothing else to take out

    // A byte is zeroed only where it is the metadata's alone, in the media
    // data: never a kept item's, a box's or the file's head.
    const std::vector<Range> removed = layout.removedData(), kept = layout.keptData(), media = layout.mediaData();
    for (const Range& r : removed)
        if (!within(media, r) || meets(kept, r.begin, r.end))
            return HeifRefusal::sharedBytes;
    // `source` stays untouched from here on, as the read-back compares the finished file with it.
    // The zeroing comes before 'meta' is rebuilt, so an 'idat' copied into the new box already
    // carries the zeros.
    QByteArray work = source;
    for (const Range& r : removed)
        std::memset(work.data() + r.begin, 0, std::size_t(r.end - r.begin));

    // 'meta' again, of the same size: a box whose bytes a kept item names by
    // their place in the file keeps that place, the space the tables gave
    // up going to a 'free' box before it. Data in 'idat' is named from its
    // start, and moves with it.
    const std::vector<Range> placed = layout.keptPlacedData();
    const Box& meta = layout.meta();
    // The old header with its size is reused, along with version and flags; this is right only
    // because the box ends up exactly as long as before.
    QByteArray body = bytesOf(work, meta.start, meta.begin + 4);
    // Pads the new 'meta' up to a given file offset. With meta.start at 100 and 60 bytes written,
    // the next byte goes to 160: place 180 gets a 'free' box of 20, while place 165 fails, because
    // a box cannot be smaller than its 8 bytes of header.
    auto fillTo = [&](std::size_t place) {
        const std::size_t at = meta.start + std::size_t(body.size());
        if (place < at)
            return false;
        const std::size_t gap = place - at;
        if (gap > 0 && gap < 8)
            return false;
        if (gap > 0)
            body += freeBox(gap);
        return true;
    };
    for (std::size_t i = 0; i < layout.children().size(); ++i) {
        const Box& c = layout.children()[i];
        const bool holdsKept = meets(placed, c.start, c.end);
        if (std::optional<QByteArray> rewritten = childWithout(layout, i, work)) {
            // A rewritten table changes its bytes and its length, so kept data named inside it
            // could not stay as it was.
            if (holdsKept)
                return HeifRefusal::keptDataInTables;
            body += *rewritten;
        } else {
            // Only a child that holds such bytes is put back at its old offset. The others close
            // up behind what was written before, and the space gathers until the next one that
            // must stay put, or the end.
            if (holdsKept && !fillTo(c.start))
                return HeifRefusal::keptDataInTables;
            body += bytesOf(work, c.start, c.end);
        }
    }
    // The space left over goes into one last 'free' box. The body must end exactly where 'meta'
    // did, or copying it back would overwrite what follows or leave old table bytes behind.
    if (!fillTo(meta.end) || meta.start + std::size_t(body.size()) != meta.end)
        return HeifRefusal::keptDataInTables;
    std::memcpy(work.data() + meta.start, body.constData(), std::size_t(body.size()));

    if (!readsBackClean(layout, source, work))
        return HeifRefusal::notReadBack;
    return work;
}

}  // namespace photometa
