/*
 * Looks up folders in the lines of a user-dirs.dirs text. The functions that take a config folder
 * read the file, capped at 64 KiB, and hand the text to the parsers; a failed read gives nothing
 * or an empty list. The list of all folders first collects the keys, then resolves each with the
 * single-key parser, so both lookups agree on which line wins.
 */
#include "platform/UserFolders.h"

#include "platform/Roots.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>

namespace platform {

std::optional<QString> UserFolders::fromText(const QByteArray& text, QByteArrayView key, const QString& home) {
    const QString cleanHome = QDir::cleanPath(home);
    std::optional<QString> folder;
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        // The byte right after the key must be "=", so a key that only begins a longer one does
        // not match. The size test comes first to keep at() in range.
        if (line.startsWith('#') || !line.startsWith(key) || line.size() <= key.size() || line.at(key.size()) != '=')
            continue;
        QByteArray value = line.mid(key.size() + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        if (value.startsWith("$HOME"))
            value = QFile::encodeName(home) + value.mid(5);
        const QString path = QDir::cleanPath(QFile::decodeName(value));
        // An unusable line leaves an earlier result standing. "$HOME/" cleans to the home itself
        // and is passed over here.
        if (path.startsWith(QLatin1Char('/')) && path != cleanHome)
            folder = path;
    }
    return folder;
}

std::optional<QString> UserFolders::named(QByteArrayView key, const QString& home) {
    return named(key, home, Roots::configHome());
}

std::optional<QString> UserFolders::named(QByteArrayView key, const QString& home, const QString& configHome) {
    const auto text = SafeFile::read(QFile::encodeName(configHome + QStringLiteral("/user-dirs.dirs")), 64 * 1024);
    if (!text)
        return std::nullopt;
    return fromText(*text, key, home);
}

QStringList UserFolders::allFromText(const QByteArray& text, const QString& home) {
    QList<QByteArray> keys;
    for (const QByteArray& raw : text.split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0 || line.startsWith('#'))
            continue;
        const QByteArray key = line.first(equals).trimmed();
        // The prefix and suffix take 8 bytes, so more than 8 means a name between them; "XDG_DIR"
        // passes both tests by overlapping but has only 7.
        if (key.startsWith("XDG_") && key.endsWith("_DIR") && key.size() > 8 && !keys.contains(key))
            keys.append(key);
    }
    QStringList out;
    for (const QByteArray& key : keys)
        if (const std::optional<QString> folder = fromText(text, key, home); folder && !out.contains(*folder))
            out.append(*folder);
    return out;
}

QStringList UserFolders::all(const QString& home, const QString& configHome) {
    const auto text = SafeFile::read(QFile::encodeName(configHome + QStringLiteral("/user-dirs.dirs")), 64 * 1024);
    return text ? allFromText(*text, home) : QStringList();
}

}  // namespace platform
