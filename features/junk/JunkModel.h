#pragma once

// The vocabulary of the junk cleanup: categories, safety levels, items, the
// fixed roots, the rows of the detail lists, and the small lock-guarded state
// that background work shares with the view model.
//
// Paths are bytes (absolute, without a trailing "/"), exactly as the names
// are on disk: a Linux name need not survive a trip through QString, and a
// path that reaches the review sheet must be the very path that was found.

#include "platform/FileFacts.h"
#include "platform/FilesInUse.h"
#include "platform/Process.h"
#include "ui/FileIcons.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QUuid>

#include <array>
#include <atomic>
#include <functional>
#include <optional>

// ---- categories -------------------------------------------------------------

enum class JunkCategory { xcodeJunk, userCache, userLogs, systemCache, systemLogs, languages, browserCache, iosBackups };

inline constexpr std::array<JunkCategory, 8> allJunkCategories{
    JunkCategory::xcodeJunk,   JunkCategory::userCache,  JunkCategory::userLogs,     JunkCategory::systemCache,
    JunkCategory::systemLogs,  JunkCategory::languages,  JunkCategory::browserCache, JunkCategory::iosBackups,
};

QString rawValue(JunkCategory category);
// Exact, case-sensitive match of a raw value.
std::optional<JunkCategory> junkCategoryFromRawValue(const QString& raw);
QString title(JunkCategory category);
// The category's symbol in the sidebar and on rows without an icon.
QString symbolName(JunkCategory category);

inline size_t qHash(JunkCategory c, size_t seed = 0) noexcept { return ::qHash(rawValue(c), seed); }

// ---- safety -----------------------------------------------------------------

enum class JunkSafety : int { safe = 0, rebuildable = 1, sensitive = 2, systemOwned = 3, forbidden = 4 };
std::optional<JunkSafety> junkSafetyFromRawValue(int raw);

// ---- kinds ------------------------------------------------------------------

// `virtualGroup` is the "virtual" kind: a group that is no single object on disk.
enum class JunkItemKind { file, folder, virtualGroup };
QString rawValue(JunkItemKind kind);
std::optional<JunkItemKind> junkItemKindFromRawValue(const QString& raw);

// ---- items ------------------------------------------------------------------

// Which detail list an item has.
struct JunkPayload {
    enum class Kind { oneLevel, xcodeSimulators, languages };
    Kind kind = Kind::oneLevel;
    QByteArray url;    // root (oneLevel) or core root (xcodeSimulators)
    QString langCode;  // languages

    static JunkPayload oneLevel(QByteArray root) { return {Kind::oneLevel, std::move(root), {}}; }
    static JunkPayload xcodeSimulators(QByteArray coreRoot) { return {Kind::xcodeSimulators, std::move(coreRoot), {}}; }
    static JunkPayload languages(QString code) { return {Kind::languages, {}, std::move(code)}; }
    friend bool operator==(const JunkPayload&, const JunkPayload&) = default;
};

struct JunkItem {
    QUuid id;
    JunkCategory category = JunkCategory::userCache;
    JunkItemKind kind = JunkItemKind::file;
    std::optional<QByteArray> url;
    std::optional<QByteArray> iconURL;
    QList<QByteArray> targets;
    QString displayName;
    std::optional<QDateTime> modified;
    QString detailPath;
    JunkSafety safety = JunkSafety::safe;
    bool defaultChecked = false;
    std::optional<JunkPayload> payload;
    // The row icon's facts, read by the scan that found the item, so rows
    // paint without touching the disk; none for an icon-less row.
    std::optional<ui::WorkspaceIconFacts> iconFacts;
    // A file the person is still using (another process writes to it, or a
    // download in progress), as the scan's worker found it: never selected.
    // A folder or group that holds a file another process writes to
    // (writingInside) is not selected by the defaults, and may be chosen.
    platform::FilesInUse::Use inUse = platform::FilesInUse::Use::none;

    friend bool operator==(const JunkItem&, const JunkItem&) = default;
};

// The sidebar selection: one category, or every item.
struct JunkLeftNode {
    std::optional<JunkCategory> category;  // none: all items

    static JunkLeftNode all() { return {}; }
    static JunkLeftNode cat(JunkCategory c) { return {c}; }
    bool isAll() const { return !category; }
    // "All Items" or the category's title; also the node's identity.
    QString title() const;
    QString id() const { return title(); }
    friend bool operator==(const JunkLeftNode&, const JunkLeftNode&) = default;
};

// ---- fixed roots ------------------------------------------------------------

enum class JunkRootKey {
    xcodeDerivedData, xcodeArchives, xcodeDeviceSupportIOS, xcodeCaches, xcodeLogs, xcodeDocumentationCache,
    xcodeCoreSimulatorRoot, userCaches, userLogs, systemCaches, systemLogsLibrary, systemLogsVar, safariCache,
    chromeCache, firefoxCache, edgeCache, operaCache, iosBackup,
};
inline constexpr int junkRootKeyCount = 18;
const std::array<JunkRootKey, junkRootKeyCount>& allJunkRootKeys();

// The key's path as written: relative to the home, or absolute.
QString junkRootPath(JunkRootKey key);
bool junkRootIsAbsolute(JunkRootKey key);
// The folder: a relative path under `home`, an absolute one under the system
// root (platform::Roots), so fixture systems work.
QByteArray junkRootURL(JunkRootKey key, const QByteArray& home);

// ---- detail rows ------------------------------------------------------------

struct JunkDetailEntry {
    QUuid id;
    QByteArray url;
    JunkItemKind kind = JunkItemKind::file;
    QString name;
    std::optional<QDateTime> modified;
    std::optional<QByteArray> iconURL;
    // The row icon's facts, read by the listing's worker.
    std::optional<ui::WorkspaceIconFacts> iconFacts;
    // Device and inode as the listing read them; none: not read.
    std::optional<platform::FileIdentity> identity;
    friend bool operator==(const JunkDetailEntry&, const JunkDetailEntry&) = default;
};

struct SimDeviceEntry {
    QString uuid;
    QString name;
    QString runtime;
    QString deviceType;
    QByteArray deviceDir;
    std::optional<QDateTime> modified;
    std::optional<platform::FileIdentity> identity;  // of deviceDir, as listed
    // Runtime and device type without their common prefixes, joined by " | ".
    QString subtitle() const;
    friend bool operator==(const SimDeviceEntry&, const SimDeviceEntry&) = default;
};

struct LangAppEntry {
    QString appName;
    QByteArray appURL;
    QByteArray lprojURL;
    std::optional<platform::FileIdentity> identity;  // of lprojURL, as listed
    friend bool operator==(const LangAppEntry&, const LangAppEntry&) = default;
};

inline size_t qHash(const LangAppEntry& e, size_t seed = 0) noexcept { return ::qHash(e.lprojURL, seed); }

// ---- shared state of background work -----------------------------------------

// The cancel flag of one scan and of its listings and sizing. Raising it also
// cancels the token handed to child processes (the disk-usage tool), so a
// long measurement ends at once instead of at its deadline.
class AtomicBool final {
public:
    AtomicBool() = default;
    AtomicBool(const AtomicBool&) = delete;
    AtomicBool& operator=(const AtomicBool&) = delete;

    bool value() const { return value_.load(std::memory_order_acquire); }
    void set(bool value);
    platform::CancelToken token() const;

private:
    std::atomic<bool> value_{false};
    mutable QMutex lock_;
    platform::CancelToken token_;
};

// Byte sizes by path.
class SizeMemo final {
public:
    SizeMemo() = default;
    SizeMemo(const SizeMemo&) = delete;
    SizeMemo& operator=(const SizeMemo&) = delete;

    void set(const QByteArray& path, qint64 bytes);
    std::optional<qint64> get(const QByteArray& path) const;
    void clear();
    qsizetype count() const;

private:
    mutable QMutex lock_;
    QHash<QByteArray, qint64> map_;
};

// Sizes of detail rows and the rows being measured.
class URLSizeCache final {
public:
    URLSizeCache() = default;
    URLSizeCache(const URLSizeCache&) = delete;
    URLSizeCache& operator=(const URLSizeCache&) = delete;

    // True exactly when the caller is to measure the path now.
    bool beginSizing(const QByteArray& path);
    void finishSizing(const QByteArray& path, qint64 bytes);
    std::optional<qint64> get(const QByteArray& path) const;
    bool isInFlight(const QByteArray& path) const;
    void clear();

private:
    mutable QMutex lock_;
    QHash<QByteArray, qint64> map_;
    QSet<QByteArray> inflight_;
};

// ---- display functions ------------------------------------------------------

// The language's name in the given locale (ICU) with the code in brackets,
// "German (de)"; the code unchanged when the locale has no other name for it.
QString languageDisplayName(const QString& code, const QLocale& locale = QLocale());

// "<device name> - <product> - <version>" from the backup's Info.plist.
QString iosBackupTitle(const QByteArray& backupFolder);

// Where the application whose bundle identifier is the (trimmed) folder name
// is installed. A name without a dot asks nobody.
using ApplicationLookup = std::function<std::optional<QByteArray>(const QString& bundleIdentifier)>;
std::optional<QByteArray> applicationURLForBundleID(const QString& folderName, const ApplicationLookup& lookup);

// The applications of the system root's "/Applications" and the home's
// "Applications" by the CFBundleIdentifier of their Info.plist, read once.
class ApplicationIndex final {
public:
    static ApplicationIndex build(const QByteArray& home);
    std::optional<QByteArray> find(const QString& bundleIdentifier) const;
    ApplicationLookup lookup() const;

private:
    QHash<QString, QByteArray> byIdentifier_;
};

// ---- helpers on paths -------------------------------------------------------
// In a namespace of their own: other modules have helpers of these names.
namespace junk {

// The last component and the folder of a path.
QByteArray lastPathComponent(const QByteArray& path);
QByteArray deletingLastPathComponent(const QByteArray& path);
// The path as text, for showing (a name that is not UTF-8 shows replacement
// characters); never used to reach a file.
QString displayText(const QByteArray& path);
// Whether `path` is `folder` itself or lies below it.
bool isSameOrInside(const QByteArray& path, const QByteArray& folder);

}  // namespace junk
