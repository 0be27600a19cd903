#pragma once

// A HEIF (or AVIF) read once into what a rewrite of it in place needs: its
// boxes, its items, and the bytes each item's data takes. The cleaner asks
// it who owns a byte before it zeroes or moves one: an Exif extent may name
// bytes of the picture, the thumbnail, a property or the file's head, and a
// kept item's data may sit inside 'meta' itself, where a shorter item table
// would move it. A file it cannot read whole is not cleaned at all.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

namespace photometa {

// Why a HEIF's metadata cannot be taken out in place.
enum class HeifRefusal {
    unreadable,        // boxes or tables that do not read whole, or not as a HEIF's do
    twoItemTables,     // more than one top-level 'meta', or item list in it
    sharedBytes,       // Exif or XMP bytes that something kept owns too, or outside 'mdat' and 'idat'
    keptDataInTables,  // a kept item's data inside 'meta' where a shorter table would move it
    notReadBack,       // the rewrite did not read back as the same pictures without the metadata
};
QString describe(HeifRefusal refusal);

class HeifLayout final {
public:
    // [begin, end) of the file.
    struct Range {
        std::uint64_t begin = 0, end = 0;
    };
    // A box's header starts at `start`; its payload is [begin, end).
    struct Box {
        std::uint32_t type = 0;
        std::size_t start = 0, begin = 0, end = 0;
    };
    struct Item {
        std::uint32_t type = 0;  // its 'infe' item type; 0 when it has none
        bool metadata = false;   // Exif, or XMP ('mime' of RDF)
        // Its data as every location table names it, extent by extent, and
        // of it what is named by its place in the file (not in 'idat').
        std::vector<Range> data, placed;
    };
    // An entry of a table ('infe' in 'iinf', an item in 'iloc', a reference
    // in 'iref', an association in 'ipma'): its bytes and its item.
    struct Entry {
        std::size_t begin = 0, end = 0;
        std::uint32_t item = 0;
        std::vector<std::uint32_t> to;  // references only
    };
    // A table box: what comes before its entries (version, flags, field
    // sizes) ends with a count of `countBytes` (0: none) at `entriesAt`.
    struct Table {
        Box box;
        std::size_t entriesAt = 0;
        int countBytes = 0;
        int idBytes = 0;  // references: the size of an item's id
        std::vector<Entry> entries;
    };

    // Reads the whole file; problem() says why not where it cannot.
    static HeifLayout read(const QByteArray& file);

    std::optional<HeifRefusal> problem() const { return problem_; }
    const Box& meta() const { return meta_; }
    const std::vector<Box>& children() const { return children_; }  // of 'meta', in order
    const std::map<std::uint32_t, Item>& items() const { return items_; }
    // A table of each child of 'meta' that is one ('ipma' boxes: of 'iprp').
    const Table* table(std::size_t child) const;
    const std::vector<Table>& associations() const { return associations_; }
    const std::vector<Box>& propertyBoxes() const { return iprpChildren_; }

    bool removes(std::uint32_t item) const;
    // Sorted and merged: the bytes of the items that go, and of those kept
    // (a track's samples among them: an image sequence's frames).
    std::vector<Range> removedData() const { return gathered(true, &Item::data); }
    std::vector<Range> keptData() const { return gathered(false, &Item::data); }
    std::vector<Range> keptPlacedData() const { return gathered(false, &Item::placed); }
    // Boxes of metadata outside the items, which become 'free' boxes of the
    // same size: XMP and a camera maker's blocks in top-level 'uuid' boxes,
    // and a film's user data and metadata in 'moov' and its tracks.
    const std::vector<Box>& metadataBoxes() const { return metadataBoxes_; }
    // Where metadata may be zeroed: the payloads of 'mdat' and 'idat'.
    std::vector<Range> mediaData() const;

private:
    std::optional<HeifRefusal> parse(const std::uint8_t* data, std::size_t size);
    std::optional<HeifRefusal> parseMovie(const std::uint8_t* data, std::size_t size, const Box& moov);
    std::vector<Range> gathered(bool metadata, std::vector<Range> Item::*ranges) const;

    std::optional<HeifRefusal> problem_;
    std::vector<Box> top_;
    Box meta_;
    std::vector<Box> children_;
    std::optional<Box> idat_;
    std::optional<std::uint32_t> primary_;
    std::vector<Box> iprpChildren_;
    std::map<std::uint32_t, Item> items_;
    std::map<std::size_t, Table> tables_;  // by child
    std::vector<Table> associations_;
    std::vector<Range> samples_;  // of every track, as their chunk tables name them
    std::vector<Box> metadataBoxes_;
};

// The file without its Exif and XMP items, its pictures untouched: no decode
// and no encode. Their entries leave the item tables, their bytes are
// zeroed, and 'meta' keeps its size (a 'free' box takes what the tables gave
// up) and every box holding kept data its place, so every offset into the
// file still holds. The rewrite is read back before it is given: the same
// items with the same data, properties and references, none of the
// metadata, and a file libheif opens. Else why it cannot be done.
std::variant<QByteArray, HeifRefusal> heifWithoutMetadataItems(const QByteArray& source);

}  // namespace photometa
