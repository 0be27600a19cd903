/*
 * Turns clipboard records into property-list bytes and back, and reads images, text and previews
 * out of them. Stored blobs are keyed by type; the accessors expand their identifiers into an
 * ordered list of MIME types through one table, and a shared walk over the blobs hands each match
 * to a callback until one accepts it. Text previews pass through the HTML or RTF converter, then
 * trimming and a cut at whole characters. The codec writes nested dictionaries and rejects the
 * whole value when a required part is missing or has the wrong type.
 */
#include "modules/clipboard/ClipboardRecord.h"

#include "platform/BoundedImage.h"
#include "platform/PropertyList.h"

#include <QTextBoundaryFinder>
#include <QTextDocumentFragment>
#include <QStringDecoder>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace clipboard {

using platform::PlistValue;
using platform::PropertyList;

namespace {

// The zero point shared by both date conversions, fixed to UTC so that stored seconds do not
// depend on the machine's time zone.
const QDateTime& referenceDate() {
    static const QDateTime ref(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return ref;
}

bool isLineOrSpace(QChar c) { return c.isSpace(); }

}  // namespace

// These strings go into the files, so changing one makes the records already stored under it
// undecodable. A new kind needs a case here and an entry in the list kindFromRawValue walks, or it
// would be written but not read back.
QString kindRawValue(ClipboardKind kind) {
    switch (kind) {
    case ClipboardKind::text: return QStringLiteral("text");
    case ClipboardKind::image: return QStringLiteral("image");
    case ClipboardKind::files: return QStringLiteral("files");
    case ClipboardKind::rich: return QStringLiteral("rich");
    case ClipboardKind::empty: return QStringLiteral("empty");
    }
    // Reached only by a value outside the enumeration; it is then stored as an empty record.
    return QStringLiteral("empty");
}

// Searches by encoding each kind in turn, so the strings are spelled in kindRawValue alone. An
// unknown string gives nothing, which makes decodeMeta reject the entry.
std::optional<ClipboardKind> kindFromRawValue(const QString& raw) {
    for (auto k : {ClipboardKind::text, ClipboardKind::image, ClipboardKind::files, ClipboardKind::rich,
                   ClipboardKind::empty})
        if (kindRawValue(k) == raw)
            return k;
    return std::nullopt;
}

// Whole milliseconds divided by 1000: a date 1500 ms after the reference gives 1.5, and one before
// it gives a negative number. Anything finer than a millisecond is lost.
double toReferenceSeconds(const QDateTime& date) {
    return static_cast<double>(referenceDate().msecsTo(date)) / 1000.0;
}

QDateTime fromReferenceSeconds(double seconds) {
    // Milliseconds beyond what a count holds are taken as its far end (not a
    // number as the reference date): converting them as they are is undefined.
    constexpr double limit = 9.0e18;
    // The limit lies just under the largest qint64 (about 9.22e18), so the cast below stays in
    // range even for an infinity. The cast drops fractions of a millisecond: 0.0019 s becomes 1
    // ms.
    const double ms = std::isnan(seconds) ? 0.0 : std::clamp(seconds * 1000.0, -limit, limit);
    return referenceDate().addMSecs(static_cast<qint64>(ms)).toUTC();
}

QDateTime ClipboardRecordMeta::createdDate() const { return fromReferenceSeconds(createdAt); }
void ClipboardRecordMeta::setCreatedDate(const QDateTime& date) { createdAt = toReferenceSeconds(date); }

// QUuid writes lower-case digits, hence the conversion. Record file names are built from this
// text, so its case matters on a case-sensitive file system.
QString canonicalIdText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
QString recordFileName(const QUuid& id) { return canonicalIdText(id) + QStringLiteral(".plist"); }

std::optional<QUuid> parseIdText(const QString& text) {
    // 36 is 32 digits and 4 hyphens. The check turns away the form in braces (38 characters),
    // which QUuid would accept.
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    // QUuid reports a failed parse as the null id, which is also what the all-zero text means.
    // Comparing the text tells the two apart.
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

// Moves both ends inwards over white space. For text that is all white space the first loop
// reaches the end, the second does nothing, and the result is empty.
QString trimmedText(const QString& text) {
    qsizetype b = 0, e = text.size();
    while (b < e && isLineOrSpace(text[b]))
        ++b;
    while (e > b && isLineOrSpace(text[e - 1]))
        --e;
    return text.mid(b, e - b);
}

// Cuts at grapheme boundaries, so a surrogate pair or a letter with its combining marks is never
// split. For "e" + U+0301 + "x" and n = 1 the first boundary is at 2, and both code units of the
// accented letter are kept.
QString firstCharacters(const QString& text, int n) {
    if (n <= 0)
        return {};
    if (text.size() <= n)
        return text;  // never more characters than code units
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype pos = 0;
    while (count < n) {
        const qsizetype next = finder.toNextBoundary();
        // The text has fewer characters than n although it has more code units: two accented
        // letters of two units each with n = 3 give boundaries 2 and 4, then -1.
        if (next < 0)
            return text;
        pos = next;
        ++count;
    }
    return text.left(pos);
}

// ---- MIME aliases ------------------------------------------------------

namespace types {

QStringList mimeTypesFor(const QString& identifier) {
    // The order within an entry is the order of preference. The two plain-text identifiers list
    // the same MIME types in opposite order, so each tries its own closest match first.
    static const std::map<QString, QStringList> table = {
        {utf8PlainText, {QStringLiteral("text/plain;charset=utf-8"), QStringLiteral("text/plain")}},
        {text, {QStringLiteral("text/plain"), QStringLiteral("text/plain;charset=utf-8")}},
        {rtf, {QStringLiteral("text/rtf"), QStringLiteral("application/rtf"), QStringLiteral("text/richtext")}},
        {html, {QStringLiteral("text/html")}},
        {tiff, {QStringLiteral("image/tiff")}},
        {png, {QStringLiteral("image/png")}},
        {pngPasteboard, {QStringLiteral("image/png")}},
        {jpeg, {QStringLiteral("image/jpeg")}},
        {fileURL, {QStringLiteral("text/uri-list")}},
        {url, {QStringLiteral("text/uri-list"), QStringLiteral("text/x-moz-url")}},
    };
    QStringList out;
    if (auto it = table.find(identifier); it != table.end())
        out = it->second;
    // Appended for known and unknown identifiers alike, so blobs stored under the identifier
    // itself are found and a caller may also pass a MIME type directly.
    out.append(identifier);
    return out;
}

// Keeps the first position of a repeated type. utf8PlainText followed by text gives
// "text/plain;charset=utf-8", "text/plain", "public.utf8-plain-text", "public.text": the second
// identifier adds only its own name.
QStringList expand(const QStringList& identifiers) {
    QStringList out;
    for (const QString& id : identifiers)
        for (const QString& m : mimeTypesFor(id))
            if (!out.contains(m))
                out.append(m);
    return out;
}

bool isSyntheticFormat(const QString& mime) {
    // X11 selection targets (TARGETS, MULTIPLE, UTF8_STRING...) have no slash.
    if (!mime.contains(u'/'))
        return true;
    // These formats do contain a slash, so they have to be matched by name.
    return mime.startsWith(QLatin1String("application/x-qt-")) || mime == QLatin1String("image/x-qt-image");
}

}  // namespace types

// ---- accessors ---------------------------------------------------------

namespace {

// Calls fn(blob) for the blobs of the types in lookup order until it returns true.
template <class Fn>
void forEachBlob(const std::vector<ClipboardPBItem>& items, const QStringList& identifiers, Fn fn) {
    // Types are the outer loop and items the inner one: a preferred type in the last item wins
    // over a lesser type in the first. A callback that returns false only passes on that blob, and
    // the search goes on.
    for (const QString& type : types::expand(identifiers))
        for (const ClipboardPBItem& item : items) {
            auto it = item.blobs.find(type);
            if (it != item.blobs.end() && fn(it->second))
                return;
        }
}

// Unwraps a property-list blob whose top-level value is a string. Broken data and other value
// types both give nothing, so callers cannot tell them apart.
std::optional<QString> plistString(const QByteArray& data) {
    auto v = PropertyList::decode(data);
    if (!v || v->type() != PlistValue::Type::String)
        return std::nullopt;
    return v->stringValue();
}

std::optional<QString> strictUtf8(const QByteArray& data) {
    // Stateless makes a sequence cut off at the end of the data count as an error instead of being
    // held back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Must be a QString and not auto: the decoder returns a proxy that does its work on
    // conversion, and hasError below would otherwise be asked before anything was decoded.
    QString s = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return s;
}

const QStringList& plainTypes() {
    static const QStringList t{types::utf8PlainText, types::utf8PlainText, types::text};
    return t;
}

// Takes the first blob that is raw bytes, valid UTF-8 and not blank; one that fails a test leaves
// the search to the next. The trimmed flag changes only the text returned, not which blob is
// chosen, since blankness is judged on the trimmed text either way.
std::optional<QString> plainFromBlobs(const std::vector<ClipboardPBItem>& items, bool trimmed) {
    std::optional<QString> out;
    forEachBlob(items, plainTypes(), [&](const ClipboardBlob& b) {
        if (b.isPlist)
            return false;
        auto s = strictUtf8(b.data);
        if (!s)
            return false;
        QString t = trimmedText(*s);
        if (t.isEmpty())
            return false;
        out = trimmed ? t : *s;
        return true;
    });
    return out;
}

// Trims before cutting, so leading blank lines do not use up the length. Blank text gives nothing
// rather than an empty preview.
std::optional<QString> cutPreview(const QString& text, int maxLength) {
    QString t = trimmedText(text);
    if (t.isEmpty())
        return std::nullopt;
    return firstCharacters(t, maxLength);
}

}  // namespace

std::unique_ptr<QMimeData> ClipboardPBItem::makePasteboardItem() const {
    auto mime = std::make_unique<QMimeData>();
    for (const auto& [type, blob] : blobs) {
        // A property-list string is offered as plain UTF-8, which a reader of a MIME type can use.
        // Other property-list values, and those that fail to decode, fall through to their
        // serialised bytes.
        if (blob.isPlist) {
            if (auto s = plistString(blob.data)) {
                mime->setData(type, s->toUtf8());
                continue;
            }
        }
        mime->setData(type, blob.data);
    }
    return mime;
}

// Works in two passes. The first tries the listed formats in order of preference across all items
// and moves on when one does not decode. The second takes whatever else is stored under an
// "image/" key, such as "image/bmp", in item order and then key order.
std::optional<QImage> ClipboardRecordFile::bestImage() const {
    std::optional<QImage> out;
    forEachBlob(items, {types::tiff, types::tiff, types::png, types::jpeg, types::pngPasteboard},
                [&](const ClipboardBlob& b) {
                    if (b.isPlist)
                        return false;
                    QImage img = platform::readBoundedImage(b.data).image;
                    if (img.isNull())
                        return false;
                    out = std::move(img);
                    return true;
                });
    if (out)
        return out;
    for (const ClipboardPBItem& item : items)
        for (const auto& [type, b] : item.blobs) {
            if (b.isPlist || !type.startsWith(QLatin1String("image/")))
                continue;  // decoding every text blob as an image would be slow and pointless
            QImage img = platform::readBoundedImage(b.data).image;
            if (!img.isNull())
                return img;
        }
    return std::nullopt;
}

// An empty raw blob counts as found and gives empty data, not nothing. A property-list blob
// without a string is passed over, so a later type can still answer.
std::optional<QByteArray> ClipboardRecordFile::textData(const QStringList& identifiers) const {
    std::optional<QByteArray> out;
    forEachBlob(items, identifiers, [&](const ClipboardBlob& b) {
        if (!b.isPlist) {
            out = b.data;
            return true;
        }
        if (auto s = plistString(b.data)) {
            out = s->toUtf8();
            return true;
        }
        return false;
    });
    return out;
}

// Differs from textData in passing over property-list blobs even when they hold a string, so the
// bytes returned are as they were stored.
std::optional<QByteArray> ClipboardRecordFile::rawData(const QStringList& identifiers) const {
    std::optional<QByteArray> out;
    forEachBlob(items, identifiers, [&](const ClipboardBlob& b) {
        if (b.isPlist)
            return false;
        out = b.data;
        return true;
    });
    return out;
}

// The summary's previews come before the blobs, so a record that holds only its summary still has
// text. Blobs are read when both previews are missing or empty.
std::optional<QString> ClipboardRecordFile::plainText() const {
    if (meta.plainTextPreview && !meta.plainTextPreview->isEmpty())
        return meta.plainTextPreview;
    if (meta.fileNamePreview && !meta.fileNamePreview->isEmpty())
        return meta.fileNamePreview;
    return plainFromBlobs(items, false);
}

// Same order as plainText. Trimming applies to text taken from the blobs; a preview is returned as
// it is stored.
std::optional<QString> ClipboardRecordFile::plainTextTrimmed() const {
    if (meta.plainTextPreview && !meta.plainTextPreview->isEmpty())
        return meta.plainTextPreview;
    if (meta.fileNamePreview && !meta.fileNamePreview->isEmpty())
        return meta.fileNamePreview;
    return plainFromBlobs(items, true);
}

// Goes by the formats of the payloads already rebuilt, not by the record's blobs: a single payload
// offering one of the listed types is enough to leave the list alone. Otherwise it tries RTF, then
// HTML, then plain text, and adds nothing if the record has none of them.
void ClipboardRecordFile::addRichFallback(std::vector<std::unique_ptr<QMimeData>>& rebuilt) const {
    if (meta.kind != ClipboardKind::rich)
        return;
    const QStringList offered = types::expand({types::rtf, types::html, types::utf8PlainText});
    for (const auto& item : rebuilt)
        for (const QString& f : item->formats())
            if (offered.contains(f))
                return;
    auto front = std::make_unique<QMimeData>();
    if (auto rtf = textData({types::rtf, types::rtf}))
        front->setData(QStringLiteral("text/rtf"), *rtf);
    else if (auto html = textData({types::html, types::html}))
        front->setData(QStringLiteral("text/html"), *html);
    else if (auto text = plainText())
        front->setText(*text);
    else
        return;
    // Goes in front, so code that looks only at the first payload gets the text. The insertion
    // shifts the others by one.
    rebuilt.insert(rebuilt.begin(), std::move(front));
}

// Converts the first RTF blob that yields visible text. Data that is not RTF, or that holds
// nothing but white space, is passed over in favour of the next blob.
std::optional<QString> ClipboardRecordFile::rtfPreviewText(int maxLength) const {
    std::optional<QString> out;
    forEachBlob(items, {types::rtf, types::rtf}, [&](const ClipboardBlob& b) {
        if (b.isPlist)
            return false;
        auto s = rtfToPlainText(b.data);
        if (!s || trimmedText(*s).isEmpty())
            return false;
        out = cutPreview(*s, maxLength);
        return true;
    });
    return out;
}

// Works as rtfPreviewText does, for HTML blobs: markup without visible text, such as a lone image
// tag, does not end the search.
std::optional<QString> ClipboardRecordFile::htmlPreviewText(int maxLength) const {
    std::optional<QString> out;
    forEachBlob(items, {types::html, types::html}, [&](const ClipboardBlob& b) {
        if (b.isPlist)
            return false;
        auto s = htmlToPlainText(b.data);
        if (!s || trimmedText(*s).isEmpty())
            return false;
        out = cutPreview(*s, maxLength);
        return true;
    });
    return out;
}

// Unlike plainText it does not look at fileNamePreview, so a record with nothing but file names
// gives no preview here.
std::optional<QString> ClipboardRecordFile::plainPreviewText(int maxLength) const {
    if (meta.plainTextPreview && !meta.plainTextPreview->isEmpty())
        return firstCharacters(*meta.plainTextPreview, maxLength);
    if (auto s = plainFromBlobs(items, true))
        return firstCharacters(*s, maxLength);
    return std::nullopt;
}

// ---- rich text ---------------------------------------------------------

std::optional<QString> htmlToPlainText(const QByteArray& html) {
    // Bytes that are not valid UTF-8 are read as Latin-1, which has a character for every byte
    // value, so the conversion gives a result for any input.
    auto s = strictUtf8(html);
    if (!s)
        s = QString::fromLatin1(html);
    QString text = QTextDocumentFragment::fromHtml(*s).toPlainText();
    // Paragraph and line separators of the document become line feeds.
    text.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
    return text;
}

std::optional<QString> rtfToPlainText(const QByteArray& rtf, qsizetype enough) {
    if (!rtf.startsWith("{\\rtf"))
        return std::nullopt;
    // Destinations whose text is not body text.
    static const QSet<QByteArray> skipped = {"fonttbl", "colortbl", "stylesheet", "info", "pict", "header",
                                             "footer", "listtable", "listoverridetable", "themedata",
                                             "datastore", "latentstyles", "xmlnstbl", "generator", "object"};
    struct Group {
        bool skip;
        int uc;
    };
    // The bottom entry stands for text outside any group and is never popped, so stack.back() is
    // valid throughout.
    std::vector<Group> stack{{false, 1}};
    QString out;
    QByteArray pendingBytes;  // \'hh bytes, decoded together (code page 1252 as the common case)
    auto flushBytes = [&] {
        if (!pendingBytes.isEmpty()) {
            if (!stack.back().skip)
                out += QString::fromLatin1(pendingBytes);
            pendingBytes.clear();
        }
    };
    int skipChars = 0;
    qsizetype counted = 0, shown = 0;  // out's characters looked at, and those no white space
    const qsizetype n = rtf.size();
    for (qsizetype i = 0; i < n; ++i) {
        // Counts in batches of at least 4096 new characters, each character once, so the cost
        // stays linear. The output may therefore run well past `enough`, and a document giving
        // fewer than 4096 characters is converted whole.
        if (enough >= 0 && out.size() - counted >= 4096) {
            for (; counted < out.size(); ++counted)
                shown += out[counted].isSpace() ? 0 : 1;
            if (shown >= enough)
                break;
        }
        const char c = rtf[i];
        if (c == '{') {
            // Pending bytes belong to the group that was open when they were read. They have to be
            // flushed before the stack changes, or the skip flag of another group would decide
            // about them.
            flushBytes();
            // A new group starts with a copy of its parent's state, so everything nested in a
            // skipped destination is skipped too. Changes made inside end with the closing brace.
            stack.push_back(stack.back());
            // Bounds the stack's growth on deeply nested input; 999 groups open at once still
            // pass.
            if (stack.size() > 1000)
                return std::nullopt;
            continue;
        }
        if (c == '}') {
            flushBytes();
            // A closing brace too many is ignored instead of emptying the stack.
            if (stack.size() > 1)
                stack.pop_back();
            continue;
        }
        if (c == '\\' && i + 1 < n) {
            const char d = rtf[i + 1];
            if (d == '\'' && i + 3 < n) {
                bool ok = false;
                const int v = rtf.mid(i + 2, 2).toInt(&ok, 16);
                // Moves to the second hex digit; the loop's own step then passes it.
                i += 3;
                if (skipChars > 0) {
                    --skipChars;
                    continue;
                }
                if (ok)
                    pendingBytes.append(static_cast<char>(v));
                continue;
            }
            // Any other escape ends a run of \'hh bytes. They go out first to keep the text in
            // order.
            flushBytes();
            if (d == '\\' || d == '{' || d == '}') {
                if (!stack.back().skip)
                    out += QChar::fromLatin1(d);
                ++i;
                continue;
            }
            if (d == '*') {
                // \* marks a destination that a reader may ignore if it does not know it. The rest
                // of the group is dropped without looking at its name.
                stack.back().skip = true;
                ++i;
                continue;
            }
            if (d == '~') {
                if (!stack.back().skip)
                    out += QChar(0x00A0);
                ++i;
                continue;
            }
            // A control symbol is one character with no parameter. A backslash before a line break
            // means a new paragraph; the symbols not handled above give no text.
            if (!std::isalpha(static_cast<unsigned char>(d))) {
                ++i;
                if ((d == '\n' || d == '\r') && !stack.back().skip)
                    out += u'\n';
                continue;
            }
            // A control word is letters, an optional signed number and one optional space that
            // ends it and is not text. In "\fs24 Hi" j stops at 3 and k at 5, the space moves k to
            // 6, and i = 5 lets the loop go on at "H".
            qsizetype j = i + 1;
            while (j < n && std::isalpha(static_cast<unsigned char>(rtf[j])))
                ++j;
            const QByteArray word = rtf.mid(i + 1, j - i - 1);
            qsizetype k = j;
            if (k < n && (rtf[k] == '-' || std::isdigit(static_cast<unsigned char>(rtf[k])))) {
                ++k;
                while (k < n && std::isdigit(static_cast<unsigned char>(rtf[k])))
                    ++k;
            }
            const bool hasParam = k > j;
            const int param = hasParam ? rtf.mid(j, k - j).toInt() : 0;
            if (k < n && rtf[k] == ' ')
                ++k;
            i = k - 1;
            if (skipped.contains(word)) {
                stack.back().skip = true;
            } else if (word == "par" || word == "line" || word == "sect" || word == "row") {
                if (!stack.back().skip)
                    out += u'\n';
            } else if (word == "tab" || word == "cell") {
                if (!stack.back().skip)
                    out += u'\t';
            } else if (word == "uc" && hasParam) {
                stack.back().uc = std::max(0, param);
            } else if (word == "u" && hasParam) {
                if (!stack.back().skip)
                    out += QChar(static_cast<char16_t>(param < 0 ? param + 65536 : param));
                // Set even in a skipped group, since the fallback characters follow there as well.
                skipChars = stack.back().uc;
            }
            continue;
        }
        // Bare line breaks only wrap the source of an RTF file; breaks in the text come from
        // control words such as \par.
        if (c == '\r' || c == '\n')
            continue;
        flushBytes();
        if (skipChars > 0) {
            --skipChars;
            continue;
        }
        if (!stack.back().skip)
            out += QChar::fromLatin1(c);
    }
    // The input, or the early stop, may end right after escaped bytes that have not gone out yet.
    flushBytes();
    return out;
}

// ---- codec -------------------------------------------------------------

namespace codec {

namespace {

// A missing key and a value of another type both give null, so one null test covers both for
// required keys. The pointer refers into dict and is valid only as long as dict is.
const PlistValue* field(const PlistValue& dict, const char* key, PlistValue::Type type) {
    const PlistValue* v = dict.find(QString::fromLatin1(key));
    return v && v->type() == type ? v : nullptr;
}

// Absent is fine; present with another type is not.
bool optionalString(const PlistValue& dict, const char* key, std::optional<QString>& out) {
    const PlistValue* v = dict.find(QString::fromLatin1(key));
    if (!v)
        return true;
    if (v->type() != PlistValue::Type::String)
        return false;
    out = v->stringValue();
    return true;
}

// The blobs sit one level down, under "blobs", because their keys are arbitrary type names.
// decodeItem expects the same shape.
PlistValue encodeItem(const ClipboardPBItem& item) {
    PlistValue blobs = PlistValue::dictionary();
    for (const auto& [type, blob] : item.blobs) {
        PlistValue b = PlistValue::dictionary();
        b.insert(QStringLiteral("isPlist"), PlistValue::boolean(blob.isPlist));
        b.insert(QStringLiteral("data"), PlistValue::data(blob.data));
        blobs.insert(type, std::move(b));
    }
    PlistValue out = PlistValue::dictionary();
    out.insert(QStringLiteral("blobs"), std::move(blobs));
    return out;
}

std::optional<ClipboardPBItem> decodeItem(const PlistValue& v) {
    if (v.type() != PlistValue::Type::Dictionary)
        return std::nullopt;
    const PlistValue* blobs = field(v, "blobs", PlistValue::Type::Dictionary);
    if (!blobs)
        return std::nullopt;
    ClipboardPBItem item;
    // Keys and values are parallel lists: the value at i belongs to the key at i.
    for (size_t i = 0; i < blobs->keys().size(); ++i) {
        const PlistValue& b = blobs->items()[i];
        if (b.type() != PlistValue::Type::Dictionary)
            return std::nullopt;
        const PlistValue* isPlist = field(b, "isPlist", PlistValue::Type::Boolean);
        const PlistValue* data = field(b, "data", PlistValue::Type::Data);
        // One malformed blob rejects the whole item, and through decodeRecord the whole record, so
        // a restore never offers a partial set of types.
        if (!isPlist || !data)
            return std::nullopt;
        item.blobs[blobs->keys()[i]] = ClipboardBlob{isPlist->boolValue(), data->dataValue()};
    }
    return item;
}

}  // namespace

// Optional fields are written only when set, since decodeMeta reads an absent key as no value. The
// other keys are required there and are written even when empty or false.
PlistValue encodeMeta(const ClipboardRecordMeta& meta) {
    PlistValue d = PlistValue::dictionary();
    d.insert(QStringLiteral("id"), PlistValue::string(canonicalIdText(meta.id)));
    d.insert(QStringLiteral("createdAt"), PlistValue::date(meta.createdAt));
    d.insert(QStringLiteral("fingerprint"), PlistValue::string(meta.fingerprint));
    d.insert(QStringLiteral("kind"), PlistValue::string(kindRawValue(meta.kind)));
    if (meta.plainTextPreview)
        d.insert(QStringLiteral("plainTextPreview"), PlistValue::string(*meta.plainTextPreview));
    if (meta.fileNamePreview)
        d.insert(QStringLiteral("fileNamePreview"), PlistValue::string(*meta.fileNamePreview));
    d.insert(QStringLiteral("hasImage"), PlistValue::boolean(meta.hasImage));
    PlistValue keys = PlistValue::array();
    for (const QString& k : meta.typeKeys)
        keys.append(PlistValue::string(k));
    d.insert(QStringLiteral("typeKeys"), std::move(keys));
    if (meta.sourceBundleID)
        d.insert(QStringLiteral("sourceBundleID"), PlistValue::string(*meta.sourceBundleID));
    if (meta.sourceAppName)
        d.insert(QStringLiteral("sourceAppName"), PlistValue::string(*meta.sourceAppName));
    if (meta.omittedBytes)
        d.insert(QStringLiteral("omittedBytes"), PlistValue::integer(*meta.omittedBytes));
    return d;
}

std::optional<ClipboardRecordMeta> decodeMeta(const PlistValue& v) {
    if (v.type() != PlistValue::Type::Dictionary)
        return std::nullopt;
    const PlistValue* id = field(v, "id", PlistValue::Type::String);
    const PlistValue* created = field(v, "createdAt", PlistValue::Type::Date);
    const PlistValue* fp = field(v, "fingerprint", PlistValue::Type::String);
    const PlistValue* kind = field(v, "kind", PlistValue::Type::String);
    const PlistValue* hasImage = field(v, "hasImage", PlistValue::Type::Boolean);
    const PlistValue* typeKeys = field(v, "typeKeys", PlistValue::Type::Array);
    // Must come before the first dereference below; each of these pointers is null if its key is
    // missing or has another type.
    if (!id || !created || !fp || !kind || !hasImage || !typeKeys)
        return std::nullopt;
    ClipboardRecordMeta m;
    auto uuid = parseIdText(id->stringValue());
    auto k = kindFromRawValue(kind->stringValue());
    if (!uuid || !k)
        return std::nullopt;
    // A date that is not a number cannot be ordered: the index would not sort.
    if (!std::isfinite(created->dateSeconds()))
        return std::nullopt;
    m.id = *uuid;
    m.createdAt = created->dateSeconds();
    m.fingerprint = fp->stringValue();
    m.kind = *k;
    m.hasImage = hasImage->boolValue();
    for (const PlistValue& t : typeKeys->items()) {
        if (t.type() != PlistValue::Type::String)
            return std::nullopt;
        m.typeKeys.append(t.stringValue());
    }
    // These four may be absent, but one present with another type rejects the entry.
    if (!optionalString(v, "plainTextPreview", m.plainTextPreview) ||
        !optionalString(v, "fileNamePreview", m.fileNamePreview) ||
        !optionalString(v, "sourceBundleID", m.sourceBundleID) ||
        !optionalString(v, "sourceAppName", m.sourceAppName))
        return std::nullopt;
    // Our own addition, read leniently: older writers never set it.
    if (const PlistValue* omitted = field(v, "omittedBytes", PlistValue::Type::Integer);
        omitted && omitted->integerValue() >= 0)
        m.omittedBytes = omitted->integerValue();
    return m;
}

QByteArray encodeRecord(const ClipboardRecordFile& record) {
    PlistValue d = PlistValue::dictionary();
    d.insert(QStringLiteral("meta"), encodeMeta(record.meta));
    PlistValue items = PlistValue::array();
    for (const ClipboardPBItem& item : record.items)
        items.append(encodeItem(item));
    d.insert(QStringLiteral("items"), std::move(items));
    // Written even when the record has no bookmarks: decodeRecord requires the key and accepts an
    // empty array.
    PlistValue marks = PlistValue::array();
    for (const QByteArray& b : record.fileBookmarks)
        marks.append(PlistValue::data(b));
    d.insert(QStringLiteral("fileBookmarks"), std::move(marks));
    return PropertyList::encode(d, PropertyList::Format::Binary);
}

// Builds the record step by step and gives it out only at the end, so any failure in the summary,
// an item or a bookmark leaves the caller with nothing rather than half a record.
std::optional<ClipboardRecordFile> decodeRecord(const QByteArray& bytes) {
    auto v = PropertyList::decode(bytes);
    if (!v || v->type() != PlistValue::Type::Dictionary)
        return std::nullopt;
    const PlistValue* meta = field(*v, "meta", PlistValue::Type::Dictionary);
    const PlistValue* items = field(*v, "items", PlistValue::Type::Array);
    const PlistValue* marks = field(*v, "fileBookmarks", PlistValue::Type::Array);
    if (!meta || !items || !marks)
        return std::nullopt;
    ClipboardRecordFile r;
    auto m = decodeMeta(*meta);
    if (!m)
        return std::nullopt;
    r.meta = std::move(*m);
    for (const PlistValue& i : items->items()) {
        auto item = decodeItem(i);
        if (!item)
            return std::nullopt;
        r.items.push_back(std::move(*item));
    }
    for (const PlistValue& b : marks->items()) {
        if (b.type() != PlistValue::Type::Data)
            return std::nullopt;
        r.fileBookmarks.push_back(b.dataValue());
    }
    return r;
}

// Each entry has the same form as the "meta" part of a record file, so a change to encodeMeta
// alters both kinds of file. The order of the entries is kept.
QByteArray encodeIndex(const std::vector<ClipboardRecordMeta>& metas) {
    PlistValue a = PlistValue::array();
    a.items().reserve(metas.size());
    for (const ClipboardRecordMeta& m : metas)
        a.append(encodeMeta(m));
    return PropertyList::encode(a, PropertyList::Format::Binary);
}

std::optional<std::vector<ClipboardRecordMeta>> decodeIndex(const QByteArray& bytes) {
    auto v = PropertyList::decode(bytes);
    if (!v || v->type() != PlistValue::Type::Array)
        return std::nullopt;
    std::vector<ClipboardRecordMeta> out;
    out.reserve(v->items().size());
    for (const PlistValue& i : v->items()) {
        auto m = decodeMeta(i);
        // One bad entry makes the whole index undecodable; a caller never gets a list with entries
        // silently left out.
        if (!m)
            return std::nullopt;
        out.push_back(std::move(*m));
    }
    return out;
}

}  // namespace codec

}  // namespace clipboard
