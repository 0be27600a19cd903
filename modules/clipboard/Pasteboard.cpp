/*
 * Puts the system clipboard and an in-memory one behind the same interface, and turns file paths
 * into bookmarks and back. Writes pass through merged(), which folds several items into one set of
 * formats. For reads, reader() makes a separate object that a worker can query format by format,
 * with a cap on the bytes returned. A change count lets the recorder notice new content by
 * polling. FileBookmark stands apart and shares no state with the pasteboards.
 */
#include "modules/clipboard/Pasteboard.h"

#include "modules/clipboard/ClipboardRecord.h"
#include "modules/clipboard/X11SelectionReader.h"
#include "platform/PropertyList.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>

#include <algorithm>

#include <sys/stat.h>

namespace clipboard {

namespace {
// Not owned: a test must set it back to null before its pasteboard goes away, or general() hands
// out a dangling reference.
Pasteboard* testGeneral = nullptr;

// Raises the peak without a lock. A failed exchange reloads seen: with a peak of 10 and held at
// 20, another thread storing 30 first makes seen 30, and the loop ends without lowering it.
void notePeak(std::atomic<qint64>& peak, qint64 held) {
    qint64 seen = peak.load();
    while (held > seen && !peak.compare_exchange_weak(seen, held)) {
    }
}

// A reading of content already in memory, within the cap.
FormatRead readHeld(const QByteArray& bytes, qint64 maxBytes, qint64 headBytes) {
    // Content of exactly maxBytes is still returned whole. With a cap of 10 and a head of 4, 11
    // bytes give tooLarge, size 11 and the first 4 bytes.
    FormatRead r;
    if (bytes.size() > maxBytes) {
        r.status = FormatRead::Status::tooLarge;
        r.size = bytes.size();
        r.data = bytes.left(headBytes);
        return r;
    }
    r.status = FormatRead::Status::data;
    r.data = bytes;
    return r;
}

// Qt's reading where Qt does not run on X11: taken on the GUI thread when
// the reader is made, the owner's formats up to the number capture reads.
class QtClipboardReader final : public PasteboardReader {
public:
    explicit QtClipboardReader(const QMimeData* mime) {
        if (!mime)
            return;
        int taken = 0;
        for (const QString& f : mime->formats()) {
            formats_.append(f);
            // Synthetic formats are listed but their bytes are not fetched; the password manager
            // hint is the exception, so read() can answer for it.
            if (types::isSyntheticFormat(f) && f != QLatin1String("x-kde-passwordManagerHint"))
                continue;
            // Skipped formats use up no place, since the count moves only here. A 33rd fetchable
            // format still appears in formats(), but read() returns an empty FormatRead for it.
            if (taken++ < 32)
                content_.emplace_back(f, mime->data(f));
        }
    }
    QStringList formats() override { return formats_; }
    FormatRead read(const QString& format, qint64 maxBytes, qint64 headBytes) override {
        for (const auto& [f, d] : content_)
            if (f == format)
                return readHeld(d, maxBytes, headBytes);
        return {};
    }

private:
    QStringList formats_;
    std::vector<std::pair<QString, QByteArray>> content_;
};

}  // namespace

// Copies the content when made, so later writes to the pasteboard do not change a reading under
// way. The peak counter is shared instead, so what the reader measures reaches the pasteboard.
class MemoryReader final : public PasteboardReader {
public:
    explicit MemoryReader(const MemoryPasteboard& pb)
        : content_(pb.content_), streamed_(pb.streamed_), gate_(pb.readGate), peak_(pb.peakHeld_) {}
    QStringList formats() override {
        QStringList out;
        for (const auto& [f, d] : content_)
            out.append(f);
        for (const auto& s : streamed_)
            out.append(s.format);
        return out;
    }
    FormatRead read(const QString& format, qint64 maxBytes, qint64 headBytes) override {
        // Runs on the reading thread before the lookup, so a gate that blocks keeps this read, and
        // the capture waiting on it, under way.
        if (gate_)
            gate_();
        for (const auto& [f, d] : content_)
            if (f == format) {
                // Counted as at most cap + 1, the same bound the streamed branch keeps to,
                // although the whole value is already in memory.
                notePeak(*peak_, std::min<qint64>(d.size(), maxBytes + 1));
                return readHeld(d, maxBytes, headBytes);
            }
        for (const auto& s : streamed_) {
            if (s.format != format)
                continue;
            // Like a transfer in pieces of unknown total: taken until it
            // ends or passes the cap, never holding more than cap + 1.
            QByteArray held;
            qint64 sent = 0;
            while (sent < s.size) {
                // At least 1 on each pass: chunk is raised to 1 when the format is added, bytes
                // remain to be sent, and held is still within the cap. For size 10, chunk 4 and
                // cap 5, the pieces are 4 and then 2; held reaches 6 and the read ends as
                // tooLarge.
                const qint64 n = std::min({s.chunk, s.size - sent, maxBytes + 1 - held.size()});
                QByteArray piece(n, s.fill);
                // Lays the head over the fill bytes, across pieces if needed: a 5-byte head with
                // chunks of 4 covers the first piece and one byte of the second. The replaced
                // length equals the inserted one, so the piece keeps its size.
                if (sent < s.head.size())
                    piece.replace(0, std::min<qint64>(n, s.head.size() - sent), s.head.mid(sent, n));
                appendPiece(held, piece, maxBytes);
                sent += n;
                notePeak(*peak_, held.size());
                if (held.size() > maxBytes) {
                    // The size is left unset, unlike in readHeld, because a transfer in pieces
                    // does not reveal its total.
                    FormatRead r;
                    r.status = FormatRead::Status::tooLarge;
                    r.data = held.left(headBytes);
                    return r;
                }
            }
            FormatRead r;
            r.status = FormatRead::Status::data;
            r.data = std::move(held);
            return r;
        }
        return {};
    }

private:
    std::vector<std::pair<QString, QByteArray>> content_;
    std::vector<MemoryPasteboard::Streamed> streamed_;
    std::function<void()> gate_;
    std::shared_ptr<std::atomic<qint64>> peak_;
};

// Doubles the capacity to keep reallocations few, but requests no more than cap + 1 unless the
// data itself needs it. With maxBytes 99, capacity 64, 60 bytes held and a piece of 10, doubling
// would give 128, so 100 is reserved.
void appendPiece(QByteArray& data, QByteArrayView piece, qint64 maxBytes) {
    const qint64 need = qint64(data.size()) + piece.size();
    if (need > data.capacity()) {
        const qint64 limit = std::max(need, maxBytes + 1);
        data.reserve(qsizetype(std::min(std::max(need, qint64(data.capacity()) * 2), limit)));
    }
    data.append(piece);
}

bool Pasteboard::writeText(const QString& text) {
    auto item = std::make_unique<QMimeData>();
    item->setText(text);
    std::vector<std::unique_ptr<QMimeData>> items;
    items.push_back(std::move(item));
    return write(std::move(items));
}

Pasteboard& Pasteboard::general() {
    if (testGeneral)
        return *testGeneral;
    // Made on first use, which must come after the QGuiApplication exists, because the constructor
    // takes its clipboard. A test pasteboard set beforehand keeps it from being made.
    static SystemPasteboard* system = new SystemPasteboard();  // lives as long as the application
    return *system;
}

void Pasteboard::setGeneralForTesting(Pasteboard* pasteboard) { testGeneral = pasteboard; }

// The first item to offer a format wins: if two items carry text/plain, the second one's text is
// dropped. Null items are skipped, and the result may be empty but is never null.
std::unique_ptr<QMimeData> Pasteboard::merged(std::vector<std::unique_ptr<QMimeData>> items) {
    auto out = std::make_unique<QMimeData>();
    for (const auto& item : items) {
        if (!item)
            continue;
        for (const QString& f : item->formats())
            if (!out->hasFormat(f))
                out->setData(f, item->data(f));
    }
    return out;
}

// ---- system ------------------------------------------------------------

SystemPasteboard::SystemPasteboard() : clipboard_(QGuiApplication::clipboard()) {
    // The count follows Qt's signal, for our own writes as well as those of others; write() and
    // clear() do not touch it themselves.
    connect(clipboard_, &QClipboard::dataChanged, this, [this] {
        ++changeCount_;
        emit changed();
    });
}

QStringList SystemPasteboard::formats() const {
    const QMimeData* mime = clipboard_->mimeData(QClipboard::Clipboard);
    return mime ? mime->formats() : QStringList();
}

std::optional<QByteArray> SystemPasteboard::data(const QString& format) const {
    const QMimeData* mime = clipboard_->mimeData(QClipboard::Clipboard);
    // Tells a missing format, which gives nullopt, from one that is present with no bytes, which
    // gives an empty array.
    if (!mime || !mime->hasFormat(format))
        return std::nullopt;
    return mime->data(format);
}

void SystemPasteboard::clear() { clipboard_->clear(QClipboard::Clipboard); }

// Call on the GUI thread, as the Qt fallback copies the clipboard's content right here. The
// fallback also serves under X11 when the selection reader cannot be made.
std::unique_ptr<PasteboardReader> SystemPasteboard::reader() const {
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        if (auto x11 = X11SelectionReader::make())
            return x11;
    return std::make_unique<QtClipboardReader>(clipboard_->mimeData(QClipboard::Clipboard));
}

bool SystemPasteboard::write(std::vector<std::unique_ptr<QMimeData>> items) {
    auto mime = merged(std::move(items));
    // An empty set is refused before the clipboard is touched, so its present content stays.
    if (mime->formats().isEmpty())
        return false;
    // QClipboard takes ownership of the data, hence the release.
    clipboard_->setMimeData(mime.release(), QClipboard::Clipboard);
    return true;
}

// ---- memory ------------------------------------------------------------

QStringList MemoryPasteboard::formats() const {
    QStringList out;
    for (const auto& [f, d] : content_)
        out.append(f);
    for (const auto& s : streamed_)
        out.append(s.format);  // readers only: data() gives nothing for them
    return out;
}

std::optional<QByteArray> MemoryPasteboard::data(const QString& format) const {
    // Noted before the lookup, so requests for absent formats are logged too. Reads through a
    // reader do not appear here.
    reads.append(format);
    for (const auto& [f, d] : content_)
        if (f == format)
            return d;
    return std::nullopt;
}

std::unique_ptr<PasteboardReader> MemoryPasteboard::reader() const { return std::make_unique<MemoryReader>(*this); }

void MemoryPasteboard::addStreamedFormat(const QString& format, qint64 size, char fill, qint64 chunk,
                                         const QByteArray& head) {
    streamed_.push_back({format, size, fill, std::max<qint64>(chunk, 1), head});
    ++changeCount_;
    emit changed();
}

void MemoryPasteboard::clear() {
    content_.clear();
    streamed_.clear();
    ++changeCount_;
}

bool MemoryPasteboard::write(std::vector<std::unique_ptr<QMimeData>> items) {
    // Counts attempts, including those failWrites turns down; these leave the content and the
    // change count as they were.
    ++writes;
    if (failWrites)
        return false;
    auto mime = merged(std::move(items));
    content_.clear();
    streamed_.clear();
    for (const QString& f : mime->formats())
        content_.emplace_back(f, mime->data(f));
    ++changeCount_;
    emit changed();
    return !content_.empty();
}

void MemoryPasteboard::setContent(const std::vector<std::pair<QString, QByteArray>>& formats) {
    content_ = formats;
    streamed_.clear();
    ++changeCount_;
    emit changed();
}

void MemoryPasteboard::setText(const QString& text) {
    setContent({{QStringLiteral("text/plain"), text.toUtf8()}});
}

// ---- bookmarks ---------------------------------------------------------

std::optional<QByteArray> FileBookmark::make(const QString& path) {
    struct stat st {};
    const QByteArray p = QFile::encodeName(path);
    if (p.isEmpty() || !p.startsWith('/') || ::lstat(p.constData(), &st) != 0)
        return std::nullopt;
    QVariantMap m;
    m.insert(QStringLiteral("path"), p);
    m.insert(QStringLiteral("device"), static_cast<qint64>(st.st_dev));
    m.insert(QStringLiteral("inode"), static_cast<qint64>(st.st_ino));
    QByteArray out = platform::PropertyList::toBinary(m);
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

// Looks only at the stored path, so a file that was moved is not followed and gives nullopt.
std::optional<FileBookmark::Resolved> FileBookmark::resolve(const QByteArray& data) {
    auto v = platform::PropertyList::parse(data);
    if (!v || v->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap m = v->toMap();
    const QVariant p = m.value(QStringLiteral("path"));
    if (p.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    const QByteArray path = p.toByteArray();
    struct stat st {};
    if (!path.startsWith('/') || ::lstat(path.constData(), &st) != 0)
        return std::nullopt;
    Resolved r;
    r.path = QFile::decodeName(path);
    // Stale means the path exists but is now a different file: a bookmark holding inode 50 still
    // resolves after a replacement with inode 71, with the flag set. The caller decides whether to
    // accept it.
    r.stale = m.value(QStringLiteral("device")).toLongLong() != static_cast<qint64>(st.st_dev) ||
              m.value(QStringLiteral("inode")).toLongLong() != static_cast<qint64>(st.st_ino);
    return r;
}

}  // namespace clipboard
