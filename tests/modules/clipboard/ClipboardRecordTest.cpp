/*
 * Checks the clipboard record format and the accessors that read it, in memory and without a
 * history folder. One group of tests encodes a record or its metadata through codec, sometimes
 * alters the property list in between, and looks at what decoding gives back or whether it
 * succeeds at all. The other group builds records by hand and asks for text, images and previews.
 * Those tests keep changing the blobs of one record between assertions, so each expectation
 * depends on the statements before it and they cannot be reordered freely.
 */
#include "modules/clipboard/ClipboardRecord.h"
#include "platform/PropertyList.h"

#include <QBuffer>
#include <QImage>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace clipboard;
using platform::PlistValue;
using platform::PropertyList;

namespace {

// Leaves fileNamePreview and sourceAppName unset, because the round-trip test checks that unset
// optionals get no key in the encoding. The second item has no blobs, so an empty item has to
// survive the trip as well.
ClipboardRecordFile fullRecord() {
    ClipboardRecordFile r;
    r.meta.id = QUuid::createUuid();
    // A quarter is exact in binary floating point, so the decoded date can be compared for
    // equality and a loss of the fraction would show.
    r.meta.createdAt = 787654321.25;
    r.meta.fingerprint = QStringLiteral("k:text;;t:Grüße");
    r.meta.kind = ClipboardKind::text;
    r.meta.plainTextPreview = QStringLiteral("Grüße");
    r.meta.hasImage = false;
    r.meta.typeKeys = {QStringLiteral("text/plain"), QStringLiteral("text/plain;charset=utf-8")};
    r.meta.sourceBundleID = QStringLiteral("org.example.editor");
    ClipboardPBItem item;
    // The literal is split before the last letter because a hex escape takes as many hex digits as
    // follow, and "e" is one of them.
    item.blobs[QStringLiteral("text/plain")] = {false, QByteArray("Gr\xc3\xbc\xc3\x9f" "e")};
    item.blobs[QStringLiteral("application/x-list")] = {true, PropertyList::toBinary(QVariantList{1, 2})};
    r.items = {item, ClipboardPBItem{}};
    // The length is given because the first byte is zero; taken as a C string the bookmark would
    // be empty.
    r.fileBookmarks = {QByteArray("\x00\x01", 2)};
    return r;
}

PlistValue metaDict(const ClipboardRecordMeta& m) { return codec::encodeMeta(m); }

// PNG keeps pixels without loss, so a test can tell which blob was decoded by comparing the colour
// of one pixel exactly.
QByteArray png(QColor color) {
    QImage img(4, 3, QImage::Format_ARGB32);
    img.fill(color);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

}  // namespace

TEST(ClipboardRecord, RoundTripsThroughABinaryPropertyList) {
    const ClipboardRecordFile r = fullRecord();
    const QByteArray bytes = codec::encodeRecord(r);
    ASSERT_TRUE(bytes.startsWith("bplist00"));
    auto back = codec::decodeRecord(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);

    // Dates are property-list dates since 2001; absent optionals are left out.
    auto v = PropertyList::decode(bytes);
    const PlistValue* meta = v->find(QStringLiteral("meta"));
    EXPECT_EQ(meta->find(QStringLiteral("createdAt"))->type(), PlistValue::Type::Date);
    EXPECT_EQ(meta->find(QStringLiteral("id"))->stringValue(), canonicalIdText(r.meta.id));
    EXPECT_EQ(canonicalIdText(r.meta.id), canonicalIdText(r.meta.id).toUpper());
    EXPECT_EQ(meta->find(QStringLiteral("fileNamePreview")), nullptr);
    EXPECT_EQ(meta->find(QStringLiteral("sourceAppName")), nullptr);

    // An empty record is valid.
    ClipboardRecordFile empty;
    empty.meta.id = QUuid::createUuid();
    auto e = codec::decodeRecord(codec::encodeRecord(empty));
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->plainText());
    EXPECT_FALSE(e->bestImage());
}

TEST(ClipboardRecord, DecodingIsWholeOrNothing) {
    // Each case alters its own fresh dictionary made from this one, so no change leaks into the
    // next case.
    const ClipboardRecordMeta good = fullRecord().meta;
    struct Case {
        const char* name;
        std::function<void(PlistValue&)> change;
        bool decodes;
    };
    const std::vector<Case> cases = {
        {"optionals absent", [](PlistValue& d) {
             d.remove(QStringLiteral("plainTextPreview"));
             d.remove(QStringLiteral("sourceBundleID"));
         }, true},
        {"unknown key", [](PlistValue& d) { d.insert(QStringLiteral("later"), PlistValue::integer(1)); }, true},
        {"no typeKeys", [](PlistValue& d) { d.remove(QStringLiteral("typeKeys")); }, false},
        {"no hasImage", [](PlistValue& d) { d.remove(QStringLiteral("hasImage")); }, false},
        {"capitalised kind", [](PlistValue& d) { d.insert(QStringLiteral("kind"), PlistValue::string(QStringLiteral("Text"))); }, false},
        {"date as number", [](PlistValue& d) { d.insert(QStringLiteral("createdAt"), PlistValue::real(3)); }, false},
        {"date not a number", [](PlistValue& d) { d.insert(QStringLiteral("createdAt"), PlistValue::date(std::nan(""))); }, false},
        {"date infinite", [](PlistValue& d) {
             // The type is right here, as in the case before, so the value itself has to be
             // refused; a check of the type alone would let both through.
             d.insert(QStringLiteral("createdAt"), PlistValue::date(std::numeric_limits<double>::infinity()));
         }, false},
        {"bad id", [](PlistValue& d) { d.insert(QStringLiteral("id"), PlistValue::string(QStringLiteral("abc"))); }, false},
        {"optional of wrong type", [](PlistValue& d) { d.insert(QStringLiteral("sourceAppName"), PlistValue::integer(2)); }, false},
    };
    // The changed dictionary is decoded alone and then as the second entry of an index. The entry
    // before it is good, so a refused index can only be due to the changed one.
    for (const Case& c : cases) {
        PlistValue d = metaDict(good);
        c.change(d);
        EXPECT_EQ(codec::decodeMeta(d).has_value(), c.decodes) << c.name;
        // One bad entry makes the whole index undecodable.
        PlistValue index = PlistValue::array();
        index.append(metaDict(good));
        index.append(d);
        EXPECT_EQ(codec::decodeIndex(PropertyList::encode(index, PropertyList::Format::Binary)).has_value(), c.decodes)
            << c.name;
    }
    EXPECT_FALSE(codec::decodeRecord("not a property list"));
}

TEST(ClipboardRecord, DatesBeyondTheClockKeepTheirOrder) {
    const QDateTime reference = fromReferenceSeconds(0);
    EXPECT_EQ(reference, QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc()));
    // 1e300 seconds do not fit the 64-bit milliseconds a QDateTime works with. The result still
    // has to sort after 1e9 seconds, a date in 2032, or the newest-first order would break.
    EXPECT_GT(fromReferenceSeconds(1e300), fromReferenceSeconds(1e9));
    EXPECT_LT(fromReferenceSeconds(-1e300), fromReferenceSeconds(-1e9));
    EXPECT_EQ(fromReferenceSeconds(std::nan("")), reference);
}

TEST(ClipboardRecord, AccessorsMapTypeIdentifiersToMimeTypes) {
    ClipboardRecordFile r;
    r.meta.kind = ClipboardKind::rich;
    ClipboardPBItem item;
    // A string offered only as a property-list value.
    item.blobs[QStringLiteral("text/plain;charset=utf-8")] = {true, PropertyList::toBinary(QStringLiteral("plist text"))};
    item.blobs[QStringLiteral("text/plain")] = {false, QByteArray(" \n\t ")};
    r.items = {item};

    // One type identifier reaches both MIME names. textData unwraps the string from the property
    // list, while rawData skips that blob and gives the next one untouched, even though it is
    // blank.
    EXPECT_EQ(r.textData({types::utf8PlainText}), QByteArray("plist text"));
    EXPECT_EQ(r.rawData({types::utf8PlainText}), QByteArray(" \n\t "));  // the plist blob is passed over
    EXPECT_FALSE(r.plainText());        // plist blob passed over, blank blob too
    EXPECT_FALSE(r.plainPreviewText(10));

    r.items[0].blobs[QStringLiteral("text/plain")] = {false, QByteArray("  caf\xc3\xa9 au lait \n")};
    EXPECT_EQ(r.plainText(), QStringLiteral("  café au lait \n"));
    EXPECT_EQ(r.plainTextTrimmed(), QStringLiteral("café au lait"));
    // The leading blanks are gone before the limit applies, and the limit counts characters: the
    // four kept here take five bytes in UTF-8.
    EXPECT_EQ(r.plainPreviewText(4), QStringLiteral("café"));
    r.items[0].blobs[QStringLiteral("text/plain")] = {false, QByteArray("\xff\xfe")};  // not UTF-8
    EXPECT_FALSE(r.plainText());

    // Previews beat blobs.
    r.meta.fileNamePreview = QStringLiteral("a.txt\nb.txt");
    EXPECT_EQ(r.plainText(), QStringLiteral("a.txt\nb.txt"));
}

TEST(ClipboardRecord, BestImagePrefersTheListedTypesAndSkipsWhatDoesNotDecode) {
    ClipboardRecordFile r;
    ClipboardPBItem item;
    item.blobs[QStringLiteral("image/tiff")] = {false, QByteArray("broken")};
    item.blobs[QStringLiteral("image/png")] = {true, png(Qt::red)};  // property-list blobs never count
    item.blobs[QStringLiteral("image/x-custom")] = {false, png(Qt::blue)};
    r.items = {item};
    auto img = r.bestImage();
    ASSERT_TRUE(img);
    // The TIFF does not decode and the PNG is marked as a property list, so the search falls
    // through to a type that is not on the preferred list.
    EXPECT_EQ(img->pixelColor(0, 0), QColor(Qt::blue));

    ClipboardPBItem second;
    second.blobs[QStringLiteral("image/png")] = {false, png(Qt::green)};
    r.items.push_back(second);
    // A preferred type in a later item beats an unlisted type in an earlier one, so the types are
    // ranked across the items and not within one item at a time.
    EXPECT_EQ(r.bestImage()->pixelColor(0, 0), QColor(Qt::green));
}

TEST(ClipboardRecord, RichFallbackOnlyWhenNoTextIsOffered) {
    ClipboardRecordFile r;
    r.meta.kind = ClipboardKind::rich;
    ClipboardPBItem priv;
    priv.blobs[QStringLiteral("application/x-private")] = {false, QByteArray("x")};
    r.items = {priv};

    // Builds the items anew from the present state of r on each call, so the changes made to r
    // between the calls below take effect.
    auto rebuilt = [&] {
        std::vector<std::unique_ptr<QMimeData>> items;
        for (const auto& i : r.items)
            items.push_back(i.makePasteboardItem());
        r.addRichFallback(items);
        return items;
    };
    EXPECT_EQ(rebuilt().size(), 1u);  // no text at all: nothing added

    r.meta.plainTextPreview = QStringLiteral("Zürich");
    auto items = rebuilt();
    ASSERT_EQ(items.size(), 2u);
    // The added item comes first, ahead of the private one, and carries the preview as its text.
    EXPECT_EQ(items[0]->text(), QStringLiteral("Zürich"));

    r.items[0].blobs[QStringLiteral("text/rtf")] = {false, QByteArray("{\\rtf1 x}")};
    EXPECT_EQ(rebuilt().size(), 1u);

    // The RTF is taken out again as well, so that the kind is the one difference from the case
    // above that did get a fallback.
    r.meta.kind = ClipboardKind::text;
    r.items[0].blobs.erase(QStringLiteral("text/rtf"));
    EXPECT_EQ(rebuilt().size(), 1u);  // only rich records get one
}

TEST(ClipboardRecord, RichPreviewsReadRtfAndHtml) {
    ClipboardRecordFile r;
    ClipboardPBItem item;
    item.blobs[QStringLiteral("text/rtf")] = {
        false, QByteArray("{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}{\\colortbl;\\red0;}\\f0 Hello \\b bold\\b0\\par "
                          "na\\'efve \\u8364? end}")};
    item.blobs[QStringLiteral("text/html")] = {false, QByteArray("<p>  <b>Caf\xc3\xa9</b> &amp; co </p>")};
    r.items = {item};
    EXPECT_EQ(r.rtfPreviewText(100), QStringLiteral("Hello bold\nnaïve € end"));
    EXPECT_EQ(r.rtfPreviewText(5), QStringLiteral("Hello"));
    EXPECT_EQ(r.htmlPreviewText(100), QStringLiteral("Café & co"));
    EXPECT_EQ(htmlToPlainText("<h2>Title</h2><p>Body</p>"), QStringLiteral("Title\nBody"));
    EXPECT_FALSE(rtfToPlainText("plain"));
}
