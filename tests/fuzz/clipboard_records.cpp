// The clipboard history's files: a record and the index, binary property
// lists in a folder another process also writes. Reading must refuse or
// accept whole; a record that reads gives its previews and clipboard items
// without crashing and survives a rewrite unchanged. The same bytes also go
// to the RTF reader behind the previews.
#include "modules/clipboard/ClipboardRecord.h"

#include <QGuiApplication>
#include <QMimeData>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace clipboard;

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The HTML previews go through a text document, which needs the GUI.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)rtfToPlainText(bytes);

    if (const auto index = codec::decodeIndex(bytes)) {
        for (const ClipboardRecordMeta& meta : *index)
            (void)meta.createdDate();
        const auto again = codec::decodeIndex(codec::encodeIndex(*index));
        if (!again || *again != *index)
            std::abort();
    }

    const auto record = codec::decodeRecord(bytes);
    if (!record)
        return 0;
    (void)record->textData({types::utf8PlainText, types::html, types::rtf, types::fileURL});
    (void)record->rawData({types::png, types::tiff, types::url});
    (void)record->meta.createdDate();
    (void)record->plainText();
    (void)record->plainTextTrimmed();
    (void)record->rtfPreviewText(200);
    (void)record->htmlPreviewText(200);
    (void)record->plainPreviewText(200);
    std::vector<std::unique_ptr<QMimeData>> items;
    for (const ClipboardPBItem& item : record->items)
        items.push_back(item.makePasteboardItem());
    record->addRichFallback(items);

    const auto again = codec::decodeRecord(codec::encodeRecord(*record));
    if (!again || *again != *record)
        std::abort();
    return 0;
}
