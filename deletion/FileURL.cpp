#include "deletion/FileURL.h"

#include <QFile>

namespace {
// The path characters that a file URL keeps as they are, beside the
// unreserved ones (letters, digits, "-", ".", "_", "~").
const QByteArray kKeptInPath = QByteArrayLiteral("/!$&'()*+,;=:@");

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isPathCharacter(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return c == '-' || c == '.' || c == '_' || c == '~' || kKeptInPath.contains(static_cast<char>(c));
}
}  // namespace

FileURL FileURL::fromPath(const QByteArray& nativePath) { return FileURL(nativePath); }

FileURL FileURL::fromLocalFile(const QString& path) { return FileURL(QFile::encodeName(path)); }

std::optional<FileURL> FileURL::fromString(const QString& absoluteString) {
    QByteArray text = absoluteString.toUtf8();
    if (!text.startsWith("file://"))
        return std::nullopt;
    text.remove(0, 7);
    // Drops nine characters, not ten, so the slash that begins the path stays: "localhost/a"
    // becomes "/a".
    if (text.startsWith("localhost/"))
        text.remove(0, 9);
    if (!text.startsWith('/'))
        return std::nullopt;
    QByteArray path;
    path.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c == '%') {
            // Both hex digits must lie inside the text, so a trailing "%" or "%4" is refused.
            if (i + 2 >= text.size() || !isHex(text.at(i + 1)) || !isHex(text.at(i + 2)))
                return std::nullopt;
            path.append(static_cast<char>(QByteArray(text.constData() + i + 1, 2).toInt(nullptr, 16)));
            i += 2;
            continue;
        }
        const auto u = static_cast<unsigned char>(c);
        // Raw UTF-8 beyond ASCII is accepted as written; spaces, controls,
        // "?", "#" and the other characters a URL cannot hold raw are not.
        if (u < 0x80 && !isPathCharacter(u))
            return std::nullopt;
        path.append(c);
    }
    // Checked after decoding, since "%00" passes the escape test above.
    if (path.contains('\0'))
        return std::nullopt;
    return FileURL(path);
}

QString FileURL::absoluteString() const {
    return QStringLiteral("file://") + QString::fromLatin1(path_.toPercentEncoding(kKeptInPath));
}

QString FileURL::displayPath() const { return QFile::decodeName(path_); }

// "/a/b//" gives "b"; "/" gives an empty name; a path without a slash is returned whole.
QByteArray FileURL::lastPathComponent() const {
    QByteArray p = path_;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    return p.mid(p.lastIndexOf('/') + 1);
}

// "/a/b/" gives "/a", "/a" gives "/", and "/" gives itself.
FileURL FileURL::deletingLastPathComponent() const {
    QByteArray p = path_;
    while (p.size() > 1 && p.endsWith('/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf('/');
    if (slash < 0)
        return FileURL(QByteArrayLiteral("."));
    return FileURL(slash == 0 ? QByteArrayLiteral("/") : p.left(slash));
}
