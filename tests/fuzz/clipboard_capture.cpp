// What other applications put on the clipboard, as capture reads it: a
// "text/uri-list" alone, then the same bytes cut at NULs into a URI list,
// HTML, RTF and plain text offered together; and the property list of a
// file bookmark, as the history resolves the ones it kept. Whatever the
// owner offers, capture ends, and the record it makes reads back unchanged.
#include "modules/clipboard/ClipboardCapture.h"
#include "modules/clipboard/Pasteboard.h"

#include <QDateTime>
#include <QGuiApplication>

#include <cstdint>
#include <cstdlib>

using namespace clipboard;

namespace {

void capture(const ClipboardSnapshot& snap) {
    const ClipboardPreview preview = ClipboardCapture::makePreview(snap);
    (void)ClipboardCapture::captureBookmarks(snap);
    const auto record = ClipboardCapture::captureRecord(snap, preview, SourceApp{QStringLiteral("org.quelvo.\u00e9diteur"), {}},
                                                        QDateTime::fromSecsSinceEpoch(1700000000), 1 << 20);
    if (!record)
        return;
    const auto again = codec::decodeRecord(codec::encodeRecord(*record));
    if (!again || *again != *record)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The HTML previews go through a text document, which needs the GUI.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    capture(ClipboardSnapshot{{{QStringLiteral("text/uri-list"), bytes}}});

    static const QString kinds[] = {QStringLiteral("text/uri-list"), QStringLiteral("text/html"),
                                    QStringLiteral("text/rtf"), QStringLiteral("text/plain")};
    const QList<QByteArray> parts = bytes.split('\0');
    if (parts.size() > 1) {
        ClipboardSnapshot mixed;
        for (qsizetype i = 0; i < parts.size() && i < 4; ++i)
            mixed.formats.emplace_back(kinds[i], parts[i]);
        capture(mixed);
    }

    if (const auto resolved = FileBookmark::resolve(bytes); resolved && !resolved->path.startsWith(u'/'))
        std::abort();
    return 0;
}
