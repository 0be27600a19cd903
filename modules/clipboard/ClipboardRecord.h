#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QMimeData>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class PlistValue;
}

namespace clipboard {

// What a record holds, as its raw value is stored.
enum class ClipboardKind { text, image, files, rich, empty };

QString kindRawValue(ClipboardKind kind);
std::optional<ClipboardKind> kindFromRawValue(const QString& raw);  // exact, case-sensitive

// One representation of one clipboard item. isPlist: the owner gave no bytes
// for the type but a property-list value, kept serialised as a binary list.
struct ClipboardBlob {
    bool isPlist = false;
    QByteArray data;
    friend bool operator==(const ClipboardBlob&, const ClipboardBlob&) = default;
};

// One clipboard item: its representations by type. Linux clipboards speak
// MIME types; each is kept verbatim as its key ("text/plain" and
// "text/plain;charset=utf-8" are two keys), so a restore is lossless.
struct ClipboardPBItem {
    std::map<QString, ClipboardBlob> blobs;
    friend bool operator==(const ClipboardPBItem&, const ClipboardPBItem&) = default;

    // A new clipboard payload carrying every representation. A property-list
    // blob is offered as its serialised bytes: MIME clipboards carry bytes only.
    std::unique_ptr<QMimeData> makePasteboardItem() const;
};

// A record's summary; also its entry in the index.
struct ClipboardRecordMeta {
    QUuid id;
    double createdAt = 0;  // seconds since 2001-01-01 00:00:00 UTC, as the files hold dates
    QString fingerprint;
    ClipboardKind kind = ClipboardKind::empty;
    std::optional<QString> plainTextPreview;
    std::optional<QString> fileNamePreview;
    bool hasImage = false;
    QStringList typeKeys;
    std::optional<QString> sourceBundleID;
    std::optional<QString> sourceAppName;
    // The size of a representation too large to keep ("omittedBytes"), when
    // its owner told it; the record then holds its summary only.
    std::optional<qint64> omittedBytes;

    QDateTime createdDate() const;
    void setCreatedDate(const QDateTime& date);
    friend bool operator==(const ClipboardRecordMeta&, const ClipboardRecordMeta&) = default;
};

// The canonical text of a record id: upper-case hexadecimal with hyphens.
QString canonicalIdText(const QUuid& id);
// The file name of a record: "<canonical id>.plist".
QString recordFileName(const QUuid& id);
// Parses a canonical (or lower-case) UUID text; nothing for anything else.
std::optional<QUuid> parseIdText(const QString& text);

// Seconds since 2001-01-01 UTC and back.
double toReferenceSeconds(const QDateTime& date);
QDateTime fromReferenceSeconds(double seconds);

// The type identifiers the record accessors are written in, and the MIME
// types a Linux clipboard offers for them. Every accessor maps its list of
// identifiers through this one table; an identifier also matches itself.
namespace types {
inline const QString utf8PlainText = QStringLiteral("public.utf8-plain-text");
inline const QString text = QStringLiteral("public.text");
inline const QString rtf = QStringLiteral("public.rtf");
inline const QString html = QStringLiteral("public.html");
inline const QString tiff = QStringLiteral("public.tiff");
inline const QString png = QStringLiteral("public.png");
inline const QString jpeg = QStringLiteral("public.jpeg");
inline const QString pngPasteboard = QStringLiteral("com.apple.pngpasteboardtype");
inline const QString fileURL = QStringLiteral("public.file-url");
inline const QString url = QStringLiteral("public.url");

// The MIME types standing for one identifier, in order of preference,
// followed by the identifier itself.
QStringList mimeTypesFor(const QString& identifier);
// The list of identifiers expanded in order, duplicates removed.
QStringList expand(const QStringList& identifiers);
// Qt's synthetic formats and the X11 selection targets, which are never
// stored (they are made up by the toolkit, not offered by the owner).
bool isSyntheticFormat(const QString& mime);
}  // namespace types

// One record file.
struct ClipboardRecordFile {
    ClipboardRecordMeta meta;
    std::vector<ClipboardPBItem> items;
    std::vector<QByteArray> fileBookmarks;
    friend bool operator==(const ClipboardRecordFile&, const ClipboardRecordFile&) = default;

    // --- read-side accessors; none writes a file or the clipboard ---------
    std::optional<QImage> bestImage() const;
    // The first blob of the types (identifier order, then item order): data
    // as it is; a property-list blob only when it holds a string (as UTF-8).
    std::optional<QByteArray> textData(const QStringList& identifiers) const;
    // The data of the first blob of the types that is not a property-list blob.
    std::optional<QByteArray> rawData(const QStringList& identifiers) const;
    std::optional<QString> plainText() const;
    std::optional<QString> plainTextTrimmed() const;
    // For rich records with no item offering RTF, HTML or plain text: one
    // item in front holding the best text the record has.
    void addRichFallback(std::vector<std::unique_ptr<QMimeData>>& items) const;
    std::optional<QString> rtfPreviewText(int maxLength) const;
    std::optional<QString> htmlPreviewText(int maxLength) const;
    std::optional<QString> plainPreviewText(int maxLength) const;
};

// Encoding as the files hold them (binary property lists). Decoding is whole
// or nothing: a missing required key, a value of the wrong type or an unknown
// kind makes the value undecodable.
namespace codec {
platform::PlistValue encodeMeta(const ClipboardRecordMeta& meta);
std::optional<ClipboardRecordMeta> decodeMeta(const platform::PlistValue& value);
QByteArray encodeRecord(const ClipboardRecordFile& record);
std::optional<ClipboardRecordFile> decodeRecord(const QByteArray& bytes);
QByteArray encodeIndex(const std::vector<ClipboardRecordMeta>& metas);
std::optional<std::vector<ClipboardRecordMeta>> decodeIndex(const QByteArray& bytes);
}  // namespace codec

// Plain text of RTF data, for previews: control words and destinations that
// hold no body text are dropped. Nothing when the data is not RTF. With
// `enough` at 0 or more it stops once that many characters other than white
// space are out: a summary never holds a large document's whole text.
std::optional<QString> rtfToPlainText(const QByteArray& rtf, qsizetype enough = -1);
// Plain text of HTML (UTF-8) data.
std::optional<QString> htmlToPlainText(const QByteArray& html);

// Trimmed of white space and line breaks at both ends.
QString trimmedText(const QString& text);
// The first n user-perceived characters.
QString firstCharacters(const QString& text, int n);

}  // namespace clipboard
