#pragma once

#include "modules/clipboard/ClipboardRecord.h"

#include <QDateTime>
#include <QImage>
#include <QString>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace clipboard {

class Pasteboard;
class PasteboardReader;

// What the clipboard held when it was read: the owner's formats in its
// order with their bytes. Reading is bounded (see ClipboardCapture::read).
struct ClipboardSnapshot {
    std::vector<std::pair<QString, QByteArray>> formats;
    // Formats over the byte cap: not kept, described only.
    struct Omitted {
        QString format;
        std::optional<qint64> size;  // when the owner told it
        QByteArray head;             // the first bytes of a text
    };
    std::vector<Omitted> omitted;
    const QByteArray* find(const QString& mime) const;
    const QByteArray* findAny(const QStringList& mimes) const;
};

// A short summary of the clipboard: the card's live view and the summary
// fields of the record made from the same reading.
struct ClipboardPreview {
    ClipboardKind kind = ClipboardKind::empty;
    QString title;
    QString detail;
    std::optional<QImage> image;
    std::optional<QString> plainTextPreview;
    std::optional<QString> fileNamePreview;
    bool hasImage = false;
};

// The application in front when the clipboard changed.
struct SourceApp {
    QString bundleID;
    QString name;
};

class ClipboardCapture final {
public:
    ClipboardCapture() = delete;

    static constexpr int snippetLength = 360;
    static constexpr int typeListLength = 12;
    static constexpr int fingerprintTypes = 64;
    // A copy of files is summed up by its first names, at most this many and
    // this many characters of names (each cut to fileNameLength), then a
    // count of the rest: "and 19,990 more". The names and the count fit the
    // twelve lines of a history tile.
    static constexpr int fileNamesShown = 10;
    static constexpr int fileNamesLength = 2000;
    static constexpr int fileNameLength = 255;
    // A slow clipboard owner answers each format late; capture reads at most
    // this many formats and stops asking once this much time went by.
    static constexpr int maxFormats = 24;
    static constexpr double readBudgetSeconds = 1.5;
    // The bytes a record may keep: what the store reads back, less room for
    // the summary and the file's structure.
    static qint64 maxRecordDataBytes();

    // The first bytes of a text too large to keep: enough for the snippet.
    static constexpr qint64 textHeadBytes = 4096;

    // Content marked secret by password managers: the KDE hint is read
    // before anything else, and the concealed, transient and auto-generated
    // markers are checked by name. Such content is never read further. The
    // one test for every reader of the clipboard: the recorder's worker
    // asks it of its reader, the GUI thread of the clipboard itself.
    static bool isSecret(PasteboardReader& reader);
    static bool isSecret(const Pasteboard& pasteboard);

    // Reads the formats the owner offers, skipping Qt's synthetic formats
    // and the X11 targets, within the bounds above and `maxBytes` in all:
    // each format is read with the room left as its cap, so nothing read is
    // left out for size; one over it is described (size, a text's head),
    // and the other texts, its own encodings, are then not asked for.
    static ClipboardSnapshot read(PasteboardReader& reader, qint64 maxBytes = maxRecordDataBytes());

    static ClipboardPreview makePreview(const ClipboardSnapshot& snapshot);
    // The representations kept, up to maxBytes in all; one that does not
    // fit is left out (the summaries still describe it).
    static std::map<QString, ClipboardBlob> captureBlobs(const ClipboardSnapshot& snapshot,
                                                       qint64 maxBytes = maxRecordDataBytes());
    // Bookmarks of the distinct local files the clipboard names.
    static std::vector<QByteArray> captureBookmarks(const ClipboardSnapshot& snapshot);
    // Nothing when the clipboard offers no representation at all. Content
    // over the cap is recorded by its summary alone.
    static std::optional<ClipboardRecordFile> captureRecord(const ClipboardSnapshot& snapshot,
                                                            const ClipboardPreview& preview,
                                                            const std::optional<SourceApp>& source,
                                                            const QDateTime& now,
                                                            qint64 maxBytes = maxRecordDataBytes());
    // A copy of files adds a digest of all its addresses (the "text/uri-list"
    // of the first item) to its names.
    static QString fingerprint(const ClipboardPreview& preview, const std::map<QString, ClipboardBlob>& firstItem);

    // The snippet of a text: trimmed, then its first 360 characters.
    static QString snippet(const QString& text);
};

}  // namespace clipboard
