#pragma once

#include "features/downloads/DownloadSource.h"
#include "platform/FilesInUse.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <utility>

// The kind of a download; `all` is only the filter that admits every item.
enum class FileCategory : quint8 { all, images, videos, audio, archives, diskImages, documents, applications, others };

inline constexpr std::array<FileCategory, 9> allFileCategories{
    FileCategory::all,       FileCategory::images,    FileCategory::videos,
    FileCategory::audio,     FileCategory::archives,  FileCategory::diskImages,
    FileCategory::documents, FileCategory::applications, FileCategory::others};

inline size_t qHash(FileCategory c, size_t seed = 0) noexcept { return ::qHash(static_cast<int>(c), seed); }

// The case name ("diskImages"); a category from exactly one of the nine names.
QString rawValue(FileCategory category);
std::optional<FileCategory> fileCategoryFromRawValue(const QString& raw);
// The chip title ("All Types", "Disk Images", "Other").
QString chipTitle(FileCategory category);

// The fixed extension lists, lower case.
const QList<QByteArray>& downloadDocumentExtensions();
const QList<QByteArray>& downloadPreviewTextExtensions();
const QList<QByteArray>& downloadPreviewExtensions();

// The category of a download from its path and content type (none: the type
// of its extension, else plain data). Never `all`.
FileCategory classifyDownload(QByteArrayView path, const std::optional<QString>& contentType);

// One file or package of the Downloads folder.
struct DownloadItem {
    QUuid id;
    QByteArray url;  // the path as found, bytes
    QString name;
    qint64 size = -1;  // allocated bytes; -1 when unknown (always for a package)
    std::optional<QDateTime> modifiedAt;
    std::optional<QDateTime> createdAt;
    DownloadSource source;
    QString sourceDisplay;
    QString dirPath;  // the folder that holds it
    FileCategory category = FileCategory::others;
    // Device and inode of a regular file: hard links share them, and totals
    // count their data once.
    std::optional<std::pair<quint64, quint64>> identity;
    // Device and inode of anything else the walk listed (a package, a link):
    // the review sheet removes that very object or nothing.
    std::optional<std::pair<quint64, quint64>> listedObject;
    // url with links resolved, worked out by the worker that described it
    // (empty: not known), so lists compare items without touching the disk
    // on the GUI thread.
    QByteArray resolvedPath;
    // A download still in progress, or a file another program writes to, as
    // the scan found it: never selected, and the row says why.
    platform::FilesInUse::Use inUse = platform::FilesInUse::Use::none;

    // The path as text (names that are not text never become items).
    QString path() const { return QString::fromUtf8(url); }
    // The modification date, else the creation date.
    std::optional<QDateTime> date() const { return modifiedAt ? modifiedAt : createdAt; }
    // Whether the preview may show it: by its extension only.
    bool isPreviewable() const;

    friend bool operator==(const DownloadItem&, const DownloadItem&) = default;
};
// Every member moves with its bytes: lists move items by copying memory,
// and a scan relocates its items into their order so.
Q_DECLARE_TYPEINFO(DownloadItem, Q_RELOCATABLE_TYPE);

// A node of the sources sidebar.
struct DownloadLeftNode {
    enum class Kind : quint8 { all, chromeAll, chromeProfile, safari, browser, slack, messenger, otherApps, otherAppName, unknown };

    Kind kind = Kind::all;
    QString payload;  // the profile folder or the name of the named kinds

    static DownloadLeftNode all() { return {Kind::all, {}}; }
    static DownloadLeftNode chromeAll() { return {Kind::chromeAll, {}}; }
    static DownloadLeftNode chromeProfile(const QString& dir) { return {Kind::chromeProfile, dir}; }
    static DownloadLeftNode safari() { return {Kind::safari, {}}; }
    static DownloadLeftNode browser(const QString& name) { return {Kind::browser, name}; }
    static DownloadLeftNode slack() { return {Kind::slack, {}}; }
    static DownloadLeftNode messenger(const QString& name) { return {Kind::messenger, name}; }
    static DownloadLeftNode otherApps() { return {Kind::otherApps, {}}; }
    static DownloadLeftNode otherAppName(const QString& name) { return {Kind::otherAppName, name}; }
    static DownloadLeftNode unknown() { return {Kind::unknown, {}}; }

    // "all", "chrome-all", "chrome-<folder>", "safari", "browser-<name>",
    // "slack", "messenger-<name>", "otherApps", "otherApp-<name>", "unknown".
    QString id() const;
    // Whether a download of this source shows under the node.
    bool contains(const DownloadSource& source) const;

    friend bool operator==(const DownloadLeftNode&, const DownloadLeftNode&) = default;
};

size_t qHash(const DownloadLeftNode& node, size_t seed = 0);
