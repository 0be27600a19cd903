#pragma once

#include <QIcon>
#include <QString>

#include <optional>

// Where a file tool scans: the home folder, the Photos library, a mounted
// volume, a folder picked through the folder dialog, or the "Choose Folder…"
// entry (never a root). The screen keeps one in its view model.
//
// URLs are absolute paths compared as strings: a trailing "/" makes another
// choice.
class TWRootChoice final {
public:
    enum class Kind { home, photosLibrary, volume, folder, chooseFolderPlaceholder };

    static TWRootChoice home() { return TWRootChoice(Kind::home); }
    static TWRootChoice photosLibrary() { return TWRootChoice(Kind::photosLibrary); }
    static TWRootChoice volume(const QString& mountPoint) { return TWRootChoice(Kind::volume, mountPoint); }
    static TWRootChoice folder(const QString& path) { return TWRootChoice(Kind::folder, path); }
    static TWRootChoice chooseFolderPlaceholder() { return TWRootChoice(Kind::chooseFolderPlaceholder); }

    Kind kind() const { return kind_; }
    // The volume's or folder's URL; empty for the other kinds.
    const QString& payload() const { return payload_; }

    bool operator==(const TWRootChoice& other) const = default;

    // The folder to scan, asked of the folder access manager: call it when a
    // scan starts, on the GUI thread (where a folder that is neither
    // bookmarked nor readable may bring up the folder dialog). Nothing for the
    // placeholder and for a folder with an empty path.
    std::optional<QString> url() const;
    // The same folder without asking for access: what drawing and validation use.
    std::optional<QString> folderPath() const;

    QString displayTitle() const;
    QIcon iconImage() const;

    // Absent or the placeholder: home. A volume or folder that is gone (a
    // volume whose disk is no longer mounted): home. No access is asked here.
    static TWRootChoice validatedChoice(const std::optional<TWRootChoice>& choice);

    // "<home>/Pictures/Photos Library.photoslibrary".
    static QString photosLibraryPath();

    // --- remembered per screen, in the standard defaults -------------------
    // "Tarnwick." + id + suffix (".lastChoice.type", ".lastChoice.urlPath",
    // ".lastChoice.bookmark", ".recentFolderBookmark").
    static QString defaultsKey(const QString& persistenceID, const char* suffix);
    static void saveLastChoice(const TWRootChoice& choice, const QString& persistenceID);
    static std::optional<TWRootChoice> loadLastChoice(const QString& persistenceID);
    static void saveRecentFolder(const QString& url, const QString& persistenceID);
    static std::optional<QString> loadRecentFolder(const QString& persistenceID);

private:
    explicit TWRootChoice(Kind kind, QString payload = QString()) : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    QString payload_;
};

size_t qHash(const TWRootChoice& choice, size_t seed = 0);
