#pragma once

// The pictures a HEIF (or AVIF) file asks its decoders for, read from the
// coded streams themselves before libheif decodes them. Header-only and free
// of Qt: the image decoder module of the scan checks with the very same code.
//
// libheif sizes an image by its 'ispe' property, but the HEVC or AV1
// decoder it hands the data to allocates the picture its own sequence
// header names, and libheif does not compare the two: 15 kilobytes whose
// 'ispe' says 64 by 64 decode an 8192 by 8192 picture. So every sequence
// header of every coded item is read, from the item's configuration
// property and from its data alike (a header in the data replaces the
// configured one), and the largest picture any of them names is what a
// decode must be judged by.

#include "platform/ImageBounds.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace platform {

struct HeifCodedFacts {
    bool readable = false;  // false: the boxes do not add up, libheif could not read them either
    // The largest picture a sequence header names: of the thumbnails, and
    // of every other coded item (the primary picture, its tiles, its alpha).
    std::int64_t thumbnailPixels = 0;
    std::int64_t otherPixels = 0;
    // The bytes libheif gathers for every item, from the extents the file
    // names: in a real file no more than the file itself. Extents may name
    // the same bytes again and again, and libheif copies each time (a few
    // megabytes become hundreds as soon as the file is read).
    std::uint64_t itemBytes = 0;
    // A derived picture whose own data names another size than its 'ispe',
    // or a coded one whose sequence header names more than its 'ispe' (and
    // the few rows and columns a coded picture is padded by).
    bool derivedSizeDisagrees = false;
    bool codedSizeExceedsStated = false;
    // Whether its items name more bytes than the file holds: such a file is
    // read no further here, and is refused as too large to decode.
    bool namesMoreThan(std::size_t fileBytes) const { return itemBytes > fileBytes; }
};

namespace heif_bounds {

using image_bounds::Bytes;
using image_bounds::times;

// A box's payload: [begin, end) of the file.
struct Box {
    std::uint32_t type = 0;
    std::size_t begin = 0, end = 0;
};

constexpr std::uint32_t fourcc(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

inline std::uint64_t be64(const Bytes& b, std::size_t at) { return std::uint64_t(b.be32(at)) << 32 | b.be32(at + 4); }

// The boxes in [begin, end); false when one runs past it, unless `cutShort`
// (a file cut off in its media data: what it holds is read as far as it goes).
inline bool boxes(const Bytes& b, std::size_t begin, std::size_t end, std::vector<Box>& out, bool cutShort = false) {
    std::size_t at = begin;
    while (at < end) {
        if (end - at < 8)
            return false;
        std::uint64_t size = b.be32(at);
        std::size_t header = 8;
        if (size == 1) {
            if (end - at < 16)
                return false;
            size = be64(b, at + 8);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (cutShort && size > end - at)
            size = end - at;
        if (size < header || size > end - at)
            return false;
        out.push_back({b.be32(at + 4), at + header, at + std::size_t(size)});
        at += std::size_t(size);
        if (out.size() > 100000)
            return false;
    }
    return true;
}

inline const Box* find(const std::vector<Box>& list, std::uint32_t type) {
    for (const Box& box : list)
        if (box.type == type)
            return &box;
    return nullptr;
}

// Bits of a coded header, with HEVC's emulation prevention bytes taken out
// where asked.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size, bool unescape) {
        bytes_.reserve(std::min<std::size_t>(size, 4096));
        int zeros = 0;
        for (std::size_t i = 0; i < size && bytes_.size() < 4096; ++i) {
            if (unescape && zeros >= 2 && data[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = data[i] == 0 ? zeros + 1 : 0;
            bytes_.push_back(data[i]);
        }
    }
    bool ok() const { return !overrun_; }
    std::uint64_t bits(int n) {
        std::uint64_t v = 0;
        for (int i = 0; i < n; ++i) {
            if (at_ >= bytes_.size() * 8) {
                overrun_ = true;
                return 0;
            }
            v = v << 1 | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1);
            ++at_;
        }
        return v;
    }
    void skip(std::size_t n) {
        at_ += n;
        if (at_ > bytes_.size() * 8)
            overrun_ = true;
    }
    // ue(v) of HEVC.
    std::uint64_t golomb() {
        int zeros = 0;
        while (bits(1) == 0 && ok())
            if (++zeros > 32) {
                overrun_ = true;
                return 0;
            }
        return ((std::uint64_t(1) << zeros) - 1) + bits(zeros);
    }
    // uvlc() of AV1.
    std::uint64_t uvlc() {
        int zeros = 0;
        while (bits(1) == 0 && ok())
            ++zeros;
        if (zeros >= 32)
            return 0xFFFFFFFFu;
        return bits(zeros) + (std::uint64_t(1) << zeros) - 1;
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t at_ = 0;
    bool overrun_ = false;
};

// The picture an HEVC sequence parameter set (a whole NAL unit) names; 0
// when the unit is not one, or does not read.
inline std::int64_t hevcSpsPixels(const std::uint8_t* nal, std::size_t size) {
    if (size < 3 || ((nal[0] >> 1) & 0x3F) != 33)
        return 0;
    BitReader r(nal + 2, size - 2, true);
    r.skip(4);
    const int subLayers = int(r.bits(3));
    r.skip(1);
    r.skip(96);  // the general profile, tier and level
    std::vector<std::pair<bool, bool>> present(static_cast<std::size_t>(subLayers));
    for (auto& p : present)
        p = {r.bits(1) != 0, r.bits(1) != 0};
    if (subLayers > 0)
        r.skip(std::size_t(2 * (8 - subLayers)));
    for (const auto& p : present) {
        if (p.first)
            r.skip(88);
        if (p.second)
            r.skip(8);
    }
    r.golomb();  // its id
    if (r.golomb() == 3)
        r.skip(1);
    const std::uint64_t width = r.golomb(), height = r.golomb();
    if (!r.ok())
        return 0;
    return times(std::int64_t(std::min<std::uint64_t>(width, 1u << 31)),
                 std::int64_t(std::min<std::uint64_t>(height, 1u << 31)));
}

// The largest picture the AV1 sequence header OBU payload names; 0 when it
// does not read.
inline std::int64_t av1SequencePixels(const std::uint8_t* data, std::size_t size) {
    BitReader r(data, size, false);
    r.skip(3);  // seq_profile
    r.skip(1);  // still_picture
    if (r.bits(1)) {  // reduced_still_picture_header
        r.skip(5);
    } else {
        bool decoderModel = false;
        int delayBits = 0;
        if (r.bits(1)) {  // timing_info_present_flag
            r.skip(64);
            if (r.bits(1))
                r.uvlc();
            decoderModel = r.bits(1) != 0;
            if (decoderModel) {
                delayBits = int(r.bits(5)) + 1;
                r.skip(32 + 5 + 5);
            }
        }
        const bool initialDelay = r.bits(1) != 0;
        const int points = int(r.bits(5)) + 1;
        for (int i = 0; i < points && r.ok(); ++i) {
            r.skip(12);
            if (r.bits(5) > 7)
                r.skip(1);
            if (decoderModel && r.bits(1))
                r.skip(std::size_t(2 * delayBits + 1));
            if (initialDelay && r.bits(1))
                r.skip(4);
        }
    }
    const int widthBits = int(r.bits(4)) + 1, heightBits = int(r.bits(4)) + 1;
    const std::int64_t width = std::int64_t(r.bits(widthBits)) + 1, height = std::int64_t(r.bits(heightBits)) + 1;
    return r.ok() ? times(width, height) : 0;
}

// The largest picture the AV1 sequence headers among the OBUs in [data,
// data + size) name.
inline std::int64_t av1ObusPixels(const std::uint8_t* data, std::size_t size) {
    std::int64_t most = 0;
    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t header = data[at];
        const int type = (header >> 3) & 0xF;
        std::size_t next = at + 1 + ((header & 4) ? 1 : 0);
        std::uint64_t length = size - std::min(size, next);
        if (header & 2) {  // has_size_field: leb128
            length = 0;
            for (int i = 0; i < 8; ++i, ++next) {
                if (next >= size)
                    return most;
                length |= std::uint64_t(data[next] & 0x7F) << (7 * i);
                if (!(data[next] & 0x80)) {
                    ++next;
                    break;
                }
            }
        }
        if (next > size || length > size - next)
            return most;
        if (type == 1)
            most = std::max(most, av1SequencePixels(data + next, std::size_t(length)));
        at = next + std::size_t(length);
    }
    return most;
}

// The largest picture the HEVC NAL units in [data, data + size), each
// after a 4-byte length as libheif hands them on, name.
inline std::int64_t hevcUnitsPixels(const std::uint8_t* data, std::size_t size) {
    std::int64_t most = 0;
    std::size_t at = 0;
    while (size - at >= 4) {
        const std::uint64_t length = std::uint64_t(data[at]) << 24 | std::uint64_t(data[at + 1]) << 16 |
                                     std::uint64_t(data[at + 2]) << 8 | data[at + 3];
        at += 4;
        if (length > size - at)
            break;
        most = std::max(most, hevcSpsPixels(data + at, std::size_t(length)));
        at += std::size_t(length);
    }
    return most;
}

// The NAL units of an 'hvcC' payload.
inline std::int64_t hvcCPixels(const Bytes& b, const Box& box) {
    std::int64_t most = 0;
    std::size_t at = box.begin + 22;
    if (at >= box.end)
        return 0;
    const int arrays = b.data[at++];
    for (int i = 0; i < arrays; ++i) {
        if (box.end - at < 3)
            return most;
        const std::uint32_t units = b.be16(at + 1);
        at += 3;
        for (std::uint32_t u = 0; u < units; ++u) {
            if (box.end - at < 2)
                return most;
            const std::uint32_t length = b.be16(at);
            at += 2;
            if (length > box.end - at)
                return most;
            most = std::max(most, hevcSpsPixels(b.data + at, length));
            at += length;
        }
    }
    return most;
}

// The output size the data of a derived picture names: an ImageGrid
// (version, flags, rows and columns less one, then the size in 16 or 32
// bits as its flags say) or an ImageOverlay (version, flags, four fill
// values of 16 bits, then the size). False where the data is too short.
inline constexpr std::size_t kDerivedHead = 32;
inline bool derivedOutputSize(std::uint32_t type, const std::vector<std::uint8_t>& data, std::int64_t& width,
                              std::int64_t& height) {
    const Bytes d{data.data(), data.size()};
    if (data.size() < 2 || data[0] != 0)
        return false;
    const bool wide = data[1] & 1;
    const std::size_t at = type == fourcc("grid") ? 4 : 10;
    if (!d.has(at, wide ? 8 : 4))
        return false;
    width = wide ? d.be32(at) : d.be16(at);
    height = wide ? d.be32(at + 4) : d.be16(at + 2);
    return true;
}

inline bool sized(const Bytes& b, std::size_t& at, std::size_t end, int size, std::uint64_t& out) {
    if (size != 0 && size != 4 && size != 8)
        return false;
    if (end - at < std::size_t(size))
        return false;
    out = size == 8 ? be64(b, at) : size == 4 ? b.be32(at) : 0;
    at += std::size_t(size);
    return true;
}

}  // namespace heif_bounds

// Reads the boxes of the file in memory, then every coded item's
// configuration and data.
inline HeifCodedFacts heifCodedFacts(const std::uint8_t* data, std::size_t size) {
    using namespace heif_bounds;
    HeifCodedFacts facts;
    const Bytes b{data, size};
    std::vector<Box> top;
    if (!boxes(b, 0, size, top, true))
        return facts;
    const Box* meta = find(top, fourcc("meta"));
    std::vector<Box> inMeta;
    if (!meta || meta->end - meta->begin < 4 || !boxes(b, meta->begin + 4, meta->end, inMeta))
        return facts;

    // The properties, by their place (from 1), and the coded ones of each item.
    enum class Coding { none, hevc, av1 };
    std::map<std::uint32_t, std::pair<Coding, std::int64_t>> codedItems;  // item -> coding, configured pixels
    std::map<std::uint32_t, std::int64_t> configured;                     // property -> pixels
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> stated;  // item -> its 'ispe'
    if (const Box* iprp = find(inMeta, fourcc("iprp"))) {
        std::vector<Box> inIprp, properties;
        if (!boxes(b, iprp->begin, iprp->end, inIprp))
            return facts;
        if (const Box* ipco = find(inIprp, fourcc("ipco")); ipco && !boxes(b, ipco->begin, ipco->end, properties))
            return facts;
        for (const Box& ipma : inIprp) {
            if (ipma.type != fourcc("ipma"))
                continue;
            std::size_t at = ipma.begin;
            if (ipma.end - at < 8)
                return facts;
            const int version = b.data[at];
            const bool wide = b.data[at + 3] & 1;
            const std::uint32_t entries = b.be32(at + 4);
            at += 8;
            for (std::uint32_t e = 0; e < entries; ++e) {
                const std::size_t idBytes = version < 1 ? 2 : 4;
                if (ipma.end - at < idBytes + 1)
                    return facts;
                const std::uint32_t item = idBytes == 2 ? b.be16(at) : b.be32(at);
                const int count = b.data[at + idBytes];
                at += idBytes + 1;
                for (int i = 0; i < count; ++i) {
                    if (ipma.end - at < (wide ? 2u : 1u))
                        return facts;
                    const std::uint32_t index = wide ? (b.be16(at) & 0x7FFF) : (b.data[at] & 0x7F);
                    at += wide ? 2 : 1;
                    if (index == 0 || index > properties.size())
                        continue;
                    const Box& property = properties[index - 1];
                    if (property.type == fourcc("ispe") && property.end - property.begin >= 12) {
                        stated[item] = {b.be32(property.begin + 4), b.be32(property.begin + 8)};
                        continue;
                    }
                    if (property.type != fourcc("hvcC") && property.type != fourcc("av1C"))
                        continue;
                    // Each property is read once, however many items name it.
                    if (!configured.contains(index)) {
                        std::int64_t most = 0;
                        if (property.type == fourcc("hvcC"))
                            most = hvcCPixels(b, property);
                        else if (property.end - property.begin > 4)  // four bytes, then any configuration OBUs
                            most = av1ObusPixels(b.data + property.begin + 4, property.end - property.begin - 4);
                        configured[index] = most;
                    }
                    codedItems[item] = {property.type == fourcc("hvcC") ? Coding::hevc : Coding::av1, configured[index]};
                }
            }
        }
    }

    // Derived pictures, by their item type.
    std::map<std::uint32_t, std::uint32_t> derived;  // item -> 'grid' or 'iovl'
    if (const Box* iinf = find(inMeta, fourcc("iinf")); iinf && iinf->end - iinf->begin >= 6) {
        const std::size_t first = iinf->begin + (b.data[iinf->begin] == 0 ? 6 : 8);
        std::vector<Box> entries;
        if (first > iinf->end || !boxes(b, first, iinf->end, entries))
            return facts;
        for (const Box& infe : entries) {
            if (infe.type != fourcc("infe") || infe.end - infe.begin < 4)
                continue;
            const int version = b.data[infe.begin];
            const std::size_t idBytes = version == 2 ? 2 : version == 3 ? 4 : 0;
            if (idBytes == 0 || infe.end - infe.begin < 4 + idBytes + 6)
                continue;
            const std::uint32_t item = idBytes == 2 ? b.be16(infe.begin + 4) : b.be32(infe.begin + 4);
            const std::uint32_t type = b.be32(infe.begin + 4 + idBytes + 2);
            if (type == fourcc("grid") || type == fourcc("iovl"))
                derived[item] = type;
        }
    }

    // Thumbnails: the items that refer to another as its thumbnail.
    std::set<std::uint32_t> thumbnails;
    if (const Box* iref = find(inMeta, fourcc("iref")); iref && iref->end - iref->begin >= 4) {
        const bool wide = b.data[iref->begin] != 0;
        std::vector<Box> references;
        if (!boxes(b, iref->begin + 4, iref->end, references))
            return facts;
        for (const Box& reference : references)
            if (reference.type == fourcc("thmb") && reference.end - reference.begin >= (wide ? 4u : 2u))
                thumbnails.insert(wide ? b.be32(reference.begin) : b.be16(reference.begin));
    }

    // Each coded item's data, as libheif gathers it from its extents.
    const Box* idat = find(inMeta, fourcc("idat"));
    std::map<std::uint32_t, std::int64_t> pixels;
    for (const auto& [item, coded] : codedItems)
        pixels[item] = coded.second;
    if (const Box* iloc = find(inMeta, fourcc("iloc"))) {
        std::size_t at = iloc->begin;
        const std::size_t end = iloc->end;
        if (end - at < 8)
            return facts;
        const int version = b.data[at];
        const int offsetSize = b.data[at + 4] >> 4, lengthSize = b.data[at + 4] & 0xF;
        const int baseSize = b.data[at + 5] >> 4, indexSize = version >= 1 ? (b.data[at + 5] & 0xF) : 0;
        at += 6;
        std::uint64_t items = 0;
        if (!sized(b, at, end, version < 2 ? 0 : 4, items))
            return facts;
        if (version < 2) {
            if (end - at < 2)
                return facts;
            items = b.be16(at);
            at += 2;
        }
        // Extents may name any part of the file, many times over: what is
        // gathered of coded items is held to the file's own size, as in
        // any real file, and what every item would gather is counted.
        std::uint64_t gathered = 0;
        for (std::uint64_t i = 0; i < items; ++i) {
            std::uint64_t item = 0, method = 0, base = 0;
            if (version < 2) {
                if (end - at < 2)
                    return facts;
                item = b.be16(at);
                at += 2;
            } else if (!sized(b, at, end, 4, item)) {
                return facts;
            }
            if (version >= 1) {
                if (end - at < 2)
                    return facts;
                method = b.be16(at) & 0xF;
                at += 2;
            }
            if (end - at < 2)
                return facts;
            at += 2;  // data_reference_index: the file itself
            if (!sized(b, at, end, baseSize, base) || end - at < 2)
                return facts;
            const std::uint32_t extents = b.be16(at);
            at += 2;
            const bool coded = codedItems.contains(std::uint32_t(item));
            const auto derivedItem = derived.find(std::uint32_t(item));
            std::vector<std::uint8_t> itemData;
            for (std::uint32_t e = 0; e < extents; ++e) {
                std::uint64_t index = 0, offset = 0, length = 0;
                if (!sized(b, at, end, indexSize, index) || !sized(b, at, end, offsetSize, offset) ||
                    !sized(b, at, end, lengthSize, length))
                    return facts;
                if (!coded) {
                    const std::uint64_t limit = method == 1 && idat ? idat->end - idat->begin : size;
                    const std::uint64_t from = std::min<std::uint64_t>(base + offset, limit);
                    const std::uint64_t named = std::min<std::uint64_t>(length == 0 ? limit - from : length, limit - from);
                    facts.itemBytes += named;
                    // The head of a derived picture's data holds its size.
                    if (derivedItem != derived.end() && itemData.size() < kDerivedHead) {
                        const std::uint8_t* at = (method == 1 && idat ? data + idat->begin : data) + from;
                        const std::size_t take = std::size_t(std::min<std::uint64_t>(named, kDerivedHead - itemData.size()));
                        itemData.insert(itemData.cend(), at, at + take);
                    }
                    continue;
                }
                std::uint64_t from = 0, limit = 0;
                if (method == 0) {
                    from = base + offset;
                    limit = size;
                } else if (method == 1 && idat) {
                    from = idat->begin + base + offset;
                    limit = idat->end;
                } else {
                    return facts;
                }
                if (from > limit || (length == 0 && method != 0))
                    return facts;
                if (length == 0)
                    length = limit - from;
                if (length > limit - from)
                    return facts;
                gathered += length;
                facts.itemBytes += length;
                if (gathered > size) {
                    facts.readable = true;  // read far enough: it names more than it holds
                    return facts;
                }
                itemData.insert(itemData.cend(), data + from, data + from + length);
            }
            if (derivedItem != derived.end()) {
                std::int64_t width = 0, height = 0;
                if (!derivedOutputSize(derivedItem->second, itemData, width, height))
                    continue;  // libheif cannot read it either
                pixels[std::uint32_t(item)] = std::max(pixels[std::uint32_t(item)], times(width, height));
                const auto ispe = stated.find(std::uint32_t(item));
                if (ispe != stated.end() && (ispe->second.first != width || ispe->second.second != height))
                    facts.derivedSizeDisagrees = true;
            }
            if (!coded)
                continue;
            const std::int64_t inData = codedItems.at(std::uint32_t(item)).first == Coding::hevc
                                            ? hevcUnitsPixels(itemData.data(), itemData.size())
                                            : av1ObusPixels(itemData.data(), itemData.size());
            pixels[std::uint32_t(item)] = std::max(pixels[std::uint32_t(item)], inData);
        }
    }
    for (const auto& [item, most] : pixels) {
        const auto ispe = stated.find(item);
        if (ispe != stated.end() && codedItems.contains(item) &&
            most > times(std::int64_t(ispe->second.first) + 64, std::int64_t(ispe->second.second) + 64))
            facts.codedSizeExceedsStated = true;
        std::int64_t& into = thumbnails.contains(item) ? facts.thumbnailPixels : facts.otherPixels;
        into = std::max(into, most);
    }
    facts.readable = true;
    return facts;
}

}  // namespace platform
