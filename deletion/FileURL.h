#pragma once

#include <QByteArray>
#include <QHashFunctions>
#include <QMetaType>
#include <QString>

#include <optional>

// A file URL carried as its path's bytes on disk. Every path survives the
// trip to text and back: the text form ("file:///a%20b") percent-encodes every
// byte outside the characters a URL path may hold as they are, so a name that
// is not UTF-8 is never mangled into another name.
class FileURL final {
public:
    FileURL() = default;
    static FileURL fromPath(const QByteArray& nativePath);
    // For paths known to be text (QFile::encodeName).
    static FileURL fromLocalFile(const QString& path);
    // "file:///..." (or "file://localhost/..."), strictly: a bad escape, a
    // relative path, a query, a fragment or another scheme give nothing.
    static std::optional<FileURL> fromString(const QString& absoluteString);

    const QByteArray& path() const { return path_; }
    bool isEmpty() const { return path_.isEmpty(); }
    // Whether the URL names a file at all: an absolute path without NUL.
    bool isAbsolute() const { return path_.startsWith('/') && !path_.contains('\0'); }
    // "file://" followed by the percent-encoded path.
    QString absoluteString() const;
    // The path as text, for showing only (a name that is not UTF-8 shows
    // replacement characters); never used to reach the file.
    QString displayPath() const;
    QByteArray lastPathComponent() const;
    // The folder that holds the item ("/" for an item at the root).
    FileURL deletingLastPathComponent() const;

    friend bool operator==(const FileURL& a, const FileURL& b) { return a.path_ == b.path_; }
    friend bool operator!=(const FileURL& a, const FileURL& b) { return a.path_ != b.path_; }
    friend bool operator<(const FileURL& a, const FileURL& b) { return a.path_ < b.path_; }

private:
    explicit FileURL(QByteArray path) : path_(std::move(path)) {}
    QByteArray path_;
};

inline size_t qHash(const FileURL& url, size_t seed = 0) { return qHash(url.path(), seed); }

Q_DECLARE_METATYPE(FileURL)
