#include "modules/clipboard/Pasteboard.h"

#include "platform/PropertyList.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>

#include <sys/stat.h>

namespace clipboard {

namespace {
Pasteboard* testGeneral = nullptr;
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
    static SystemPasteboard* system = new SystemPasteboard();  // lives as long as the application
    return *system;
}

void Pasteboard::setGeneralForTesting(Pasteboard* pasteboard) { testGeneral = pasteboard; }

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
    if (!mime || !mime->hasFormat(format))
        return std::nullopt;
    return mime->data(format);
}

void SystemPasteboard::clear() { clipboard_->clear(QClipboard::Clipboard); }

bool SystemPasteboard::write(std::vector<std::unique_ptr<QMimeData>> items) {
    auto mime = merged(std::move(items));
    if (mime->formats().isEmpty())
        return false;
    clipboard_->setMimeData(mime.release(), QClipboard::Clipboard);
    return true;
}

// ---- memory ------------------------------------------------------------

QStringList MemoryPasteboard::formats() const {
    QStringList out;
    for (const auto& [f, d] : content_)
        out.append(f);
    return out;
}

std::optional<QByteArray> MemoryPasteboard::data(const QString& format) const {
    reads.append(format);
    for (const auto& [f, d] : content_)
        if (f == format)
            return d;
    return std::nullopt;
}

void MemoryPasteboard::clear() {
    content_.clear();
    ++changeCount_;
}

bool MemoryPasteboard::write(std::vector<std::unique_ptr<QMimeData>> items) {
    ++writes;
    if (failWrites)
        return false;
    auto mime = merged(std::move(items));
    content_.clear();
    for (const QString& f : mime->formats())
        content_.emplace_back(f, mime->data(f));
    ++changeCount_;
    emit changed();
    return !content_.empty();
}

void MemoryPasteboard::setContent(const std::vector<std::pair<QString, QByteArray>>& formats) {
    content_ = formats;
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
    r.stale = m.value(QStringLiteral("device")).toLongLong() != static_cast<qint64>(st.st_dev) ||
              m.value(QStringLiteral("inode")).toLongLong() != static_cast<qint64>(st.st_ino);
    return r;
}

}  // namespace clipboard
