#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

// The person's standard folders as the desktop names them in
// "<config home>/user-dirs.dirs" (XDG_DOCUMENTS_DIR="$HOME/Dokumente").
class UserFolders final {
public:
    UserFolders() = delete;

    // The folder a "user-dirs.dirs" text names for a key such as
    // "XDG_VIDEOS_DIR" (its last usable line), "$HOME" expanded and the path
    // cleaned; nothing when it names none, names a relative path, or names
    // the home itself (the folder switched off).
    static std::optional<QString> fromText(const QByteArray& text, QByteArrayView key, const QString& home);

    // The same from the person's file (under Roots::configHome()), read as a
    // file from outside: a regular file, size-capped.
    static std::optional<QString> named(QByteArrayView key, const QString& home);
    // The same from "<configHome>/user-dirs.dirs".
    static std::optional<QString> named(QByteArrayView key, const QString& home, const QString& configHome);

    // Every folder a "user-dirs.dirs" text names ("XDG_<NAME>_DIR", the
    // standard ones and any other), each once, in the order of their keys.
    static QStringList allFromText(const QByteArray& text, const QString& home);
    // The same from "<configHome>/user-dirs.dirs".
    static QStringList all(const QString& home, const QString& configHome);
};

}  // namespace platform
