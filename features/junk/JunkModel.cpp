/*
 * Holds the fixed tables of junk categories and root folders, a cancel flag and size stores
 * guarded by locks, and the functions that turn paths, language codes and bundle identifiers into
 * names and locations. Both tables are indexed by enum value, so the texts for a category and the
 * path of a root come from one row each. A user of the size cache claims a path with beginSizing
 * and settles it with finishSizing. ApplicationIndex is filled by build and then answers through
 * find or a copied lookup.
 */
#include "features/junk/JunkModel.h"

#include "platform/BundleFacts.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"

#include <QFile>
#include <QMutexLocker>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

using namespace junk;

namespace {

struct CategoryRow {
    JunkCategory category;
    const char* raw;
    const char* title;
    const char* symbol;
};

// rowOf indexes this table with the enum value, so the rows must stand in the order of
// JunkCategory. The raw string also ends the key of the category's stored ignore list; with
// another one that list would no longer be found.
constexpr std::array<CategoryRow, 8> categoryRows{{
    {JunkCategory::xcodeJunk, "xcodeJunk", "Xcode Junk", "hammer"},
    {JunkCategory::userCache, "userCache", "User Cache", "tray.2"},
    {JunkCategory::userLogs, "userLogs", "User Logs", "doc.text"},
    {JunkCategory::systemCache, "systemCache", "System Cache", "gearshape.2"},
    {JunkCategory::systemLogs, "systemLogs", "System Logs", "doc.text.magnifyingglass"},
    {JunkCategory::languages, "languages", "Languages", "globe"},
    {JunkCategory::browserCache, "browserCache", "Browser Cache", "safari"},
    {JunkCategory::iosBackups, "iosBackups", "iOS Backups", "iphone"},
}};

const CategoryRow& rowOf(JunkCategory c) { return categoryRows[static_cast<size_t>(c)]; }

struct RootRow {
    JunkRootKey key;
    const char* path;
};

// Indexed by the value of JunkRootKey, so the order must follow the enum. A leading slash decides
// how junkRootURL reads a row: "/Library/Logs" is a system folder, "Library/Logs" lies below the
// home folder.
constexpr std::array<RootRow, junkRootKeyCount> rootRows{{
    {JunkRootKey::xcodeDerivedData, "Library/Developer/Xcode/DerivedData"},
    {JunkRootKey::xcodeArchives, "Library/Developer/Xcode/Archives"},
    {JunkRootKey::xcodeDeviceSupportIOS, "Library/Developer/Xcode/iOS DeviceSupport"},
    {JunkRootKey::xcodeCaches, "Library/Caches/com.apple.dt.Xcode"},
    {JunkRootKey::xcodeLogs, "Library/Logs/Xcode"},
    {JunkRootKey::xcodeDocumentationCache, "Library/Developer/Xcode/DocumentationCache"},
    {JunkRootKey::xcodeCoreSimulatorRoot, "Library/Developer/CoreSimulator"},
    {JunkRootKey::userCaches, "Library/Caches"},
    {JunkRootKey::userLogs, "Library/Logs"},
    {JunkRootKey::systemCaches, "/Library/Caches"},
    {JunkRootKey::systemLogsLibrary, "/Library/Logs"},
    {JunkRootKey::systemLogsVar, "/private/var/log"},
    {JunkRootKey::safariCache, "Library/Caches/com.apple.Safari"},
    {JunkRootKey::chromeCache, "Library/Caches/Google/Chrome/Default/Cache"},
    {JunkRootKey::firefoxCache, "Library/Caches/Firefox"},
    {JunkRootKey::edgeCache, "Library/Caches/Microsoft Edge/Default/Cache"},
    {JunkRootKey::operaCache, "Library/Caches/com.operasoftware.Opera"},
    {JunkRootKey::iosBackup, "Library/Application Support/MobileSync/Backup"},
}};

// "/a//" becomes "/a", while the root "/" stays, since the size test never removes the last
// character.
QByteArray withoutTrailingSlashes(QByteArray path) {
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

}  // namespace

QString rawValue(JunkCategory category) { return QString::fromLatin1(rowOf(category).raw); }

std::optional<JunkCategory> junkCategoryFromRawValue(const QString& raw) {
    for (const CategoryRow& row : categoryRows)
        if (raw == QLatin1String(row.raw))
            return row.category;
    return std::nullopt;
}

QString title(JunkCategory category) { return QString::fromLatin1(rowOf(category).title); }
QString symbolName(JunkCategory category) { return QString::fromLatin1(rowOf(category).symbol); }

// The cast itself checks nothing, so this range must match the enumerators of JunkSafety; -1 and 5
// give nothing.
std::optional<JunkSafety> junkSafetyFromRawValue(int raw) {
    if (raw < 0 || raw > 4)
        return std::nullopt;
    return static_cast<JunkSafety>(raw);
}

QString rawValue(JunkItemKind kind) {
    switch (kind) {
    case JunkItemKind::file: return QStringLiteral("file");
    case JunkItemKind::folder: return QStringLiteral("folder");
    case JunkItemKind::virtualGroup: return QStringLiteral("virtual");
    }
    return {};
}

std::optional<JunkItemKind> junkItemKindFromRawValue(const QString& raw) {
    for (JunkItemKind k : {JunkItemKind::file, JunkItemKind::folder, JunkItemKind::virtualGroup})
        if (rawValue(k) == raw)
            return k;
    return std::nullopt;
}

QString JunkLeftNode::title() const { return category ? ::title(*category) : QStringLiteral("All Items"); }

const std::array<JunkRootKey, junkRootKeyCount>& allJunkRootKeys() {
    static const std::array<JunkRootKey, junkRootKeyCount> keys = [] {
        std::array<JunkRootKey, junkRootKeyCount> k{};
        for (size_t i = 0; i < rootRows.size(); ++i)
            k[i] = rootRows[i].key;
        return k;
    }();
    return keys;
}

QString junkRootPath(JunkRootKey key) { return QString::fromLatin1(rootRows[static_cast<size_t>(key)].path); }

bool junkRootIsAbsolute(JunkRootKey key) { return rootRows[static_cast<size_t>(key)].path[0] == '/'; }

// System rows pass through platform::Roots::system, the others are joined to home: with
// "/Users/me/" the userLogs row gives "/Users/me/Library/Logs". Trailing slashes go in both cases,
// and isSameOrInside needs its folder without one.
QByteArray junkRootURL(JunkRootKey key, const QByteArray& home) {
    const QByteArray path(rootRows[static_cast<size_t>(key)].path);
    if (junkRootIsAbsolute(key))
        return withoutTrailingSlashes(QFile::encodeName(platform::Roots::system(QString::fromLatin1(path))));
    return platform::Paths::appending(withoutTrailingSlashes(home), path);
}

QString SimDeviceEntry::subtitle() const {
    QStringList parts;
    if (!runtime.isEmpty())
        parts << QString(runtime).remove(QStringLiteral("com.apple.CoreSimulator.SimRuntime."));
    if (!deviceType.isEmpty())
        parts << QString(deviceType).remove(QStringLiteral("com.apple.CoreSimulator.SimDeviceType."));
    return parts.join(QStringLiteral(" | "));
}

// ---- AtomicBool, SizeMemo, URLSizeCache -----------------------------------------

void AtomicBool::set(bool value) {
    QMutexLocker locker(&lock_);
    // True cancels the present token. False after true puts a fresh one in its place for work that
    // starts later. False while the flag is already false keeps the token, so a later true cancels
    // the same one that token() has been handing out.
    if (value) {
        token_.cancel();
    } else if (value_.load()) {
        token_ = platform::CancelToken();  // a cancelled token cannot be reset
    }
    value_.store(value, std::memory_order_release);
}

platform::CancelToken AtomicBool::token() const {
    QMutexLocker locker(&lock_);
    return token_;
}

void SizeMemo::set(const QByteArray& path, qint64 bytes) {
    QMutexLocker locker(&lock_);
    map_.insert(path, bytes);
}

// Returns a copy made under the lock, since another thread's insert could invalidate the iterator.
// Nothing means not measured; 0 is a known size.
std::optional<qint64> SizeMemo::get(const QByteArray& path) const {
    QMutexLocker locker(&lock_);
    const auto it = map_.constFind(path);
    if (it == map_.constEnd())
        return std::nullopt;
    return *it;
}

void SizeMemo::clear() {
    QMutexLocker locker(&lock_);
    map_.clear();
}

qsizetype SizeMemo::count() const {
    QMutexLocker locker(&lock_);
    return map_.size();
}

// The test and the claim happen under one lock, so when two threads ask for the same new path just
// one gets true. That one must call finishSizing; without it the path stays in flight, and
// refused, until clear.
bool URLSizeCache::beginSizing(const QByteArray& path) {
    QMutexLocker locker(&lock_);
    if (map_.contains(path) || inflight_.contains(path))
        return false;
    inflight_.insert(path);
    return true;
}

// Both changes share one lock, so no thread can find the path neither known nor in flight and
// start a second sizing.
void URLSizeCache::finishSizing(const QByteArray& path, qint64 bytes) {
    QMutexLocker locker(&lock_);
    map_.insert(path, bytes);
    inflight_.remove(path);
}

std::optional<qint64> URLSizeCache::get(const QByteArray& path) const {
    QMutexLocker locker(&lock_);
    const auto it = map_.constFind(path);
    if (it == map_.constEnd())
        return std::nullopt;
    return *it;
}

bool URLSizeCache::isInFlight(const QByteArray& path) const {
    QMutexLocker locker(&lock_);
    return inflight_.contains(path);
}

void URLSizeCache::clear() {
    QMutexLocker locker(&lock_);
    map_.clear();
    inflight_.clear();
}

// ---- display functions ------------------------------------------------------

QString languageDisplayName(const QString& code, const QLocale& locale) {
    const QByteArray codeBytes = code.toUtf8();
    const icu::Locale language(codeBytes.constData());
    const icu::Locale display(locale.name().toUtf8().constData());
    icu::UnicodeString out;
    // ICU names the language without its region, so "pt-br" and "pt-pt" both become "Portuguese"
    // in an English locale. The code added in brackets tells them apart: "Portuguese (pt-br)".
    language.getDisplayLanguage(display, out);
    QString name = out.isBogus() ? QString() : QString::fromUtf16(out.getBuffer(), out.length());
    if (name.isEmpty())
        name = code;
    // For a code it does not know ICU returns the code itself, which would otherwise show as "xx
    // (xx)"; the comparison ignores case.
    if (name.toLower() != code.toLower())
        return name + QStringLiteral(" (") + code + QLatin1Char(')');
    return code;
}

QString iosBackupTitle(const QByteArray& backupFolder) {
    const QString fallback = displayText(lastPathComponent(backupFolder));
    // A backup keeps its Info.plist at its top level, as a flat bundle does;
    // the bundle reader opens it as outside input.
    const std::optional<platform::BundleFacts> facts = platform::BundleFacts::read(backupFolder);
    // Without a property list the folder name stands alone; with one, missing values are filled in
    // singly. A list holding just the device name "Phone" gives "Phone - iOS Device - " and a dash
    // in place of the version.
    if (!facts || !facts->hasInfoPlist())
        return fallback;
    const QVariantMap& dict = facts->infoDictionary();
    auto text = [&](const char* key) {
        const QVariant v = dict.value(QString::fromLatin1(key));
        return v.typeId() == QMetaType::QString ? v.toString().trimmed() : QString();
    };
    const QString device = text("Device Name");
    const QString product = text("Product Name");
    const QString version = text("Product Version");
    return (device.isEmpty() ? fallback : device) + QStringLiteral(" - ") +
           (product.isEmpty() ? QStringLiteral("iOS Device") : product) + QStringLiteral(" - ") +
           (version.isEmpty() ? QStringLiteral("\u2014") : version);
}

// A bundle identifier is expected to have a dot, so a folder called "Temp" is not looked up while
// "org.example.tool" is. An empty lookup gives nothing instead of being called, which would throw.
std::optional<QByteArray> applicationURLForBundleID(const QString& folderName, const ApplicationLookup& lookup) {
    const QString trimmed = folderName.trimmed();
    if (!trimmed.contains(QLatin1Char('.')) || !lookup)
        return std::nullopt;
    return lookup(trimmed);
}

namespace {

// The CFBundleIdentifier of the bundle, through the one reader of bundles.
QString bundleIdentifierOf(const QByteArray& bundle) {
    const std::optional<platform::BundleFacts> facts = platform::BundleFacts::read(bundle);
    return facts ? facts->bundleIdentifier() : QString();
}

void indexApplicationsIn(const QByteArray& folder, QHash<QString, QByteArray>& out) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    QList<QByteArray> bundles;
    while (const dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name.startsWith('.') || !name.toLower().endsWith(".app"))
            continue;
        bundles << platform::Paths::appending(folder, name);
    }
    ::closedir(dir);
    // readdir gives no fixed order and the first bundle with an identifier wins, so sorting
    // settles which one: of "A.app" and "B.app" with the same identifier, "A.app" is kept.
    std::sort(bundles.begin(), bundles.end());
    for (const QByteArray& bundle : bundles) {
        const QString id = bundleIdentifierOf(bundle);
        if (!id.isEmpty() && !out.contains(id))
            out.insert(id, bundle);
    }
}

}  // namespace

ApplicationIndex ApplicationIndex::build(const QByteArray& home) {
    ApplicationIndex index;
    // The order sets the precedence: an application here hides one with the same identifier in the
    // home folder's Applications, because indexed identifiers are not replaced.
    indexApplicationsIn(withoutTrailingSlashes(QFile::encodeName(platform::Roots::system(QStringLiteral("/Applications")))),
                        index.byIdentifier_);
    indexApplicationsIn(platform::Paths::appending(withoutTrailingSlashes(home), "Applications"), index.byIdentifier_);
    return index;
}

std::optional<QByteArray> ApplicationIndex::find(const QString& bundleIdentifier) const {
    const auto it = byIdentifier_.constFind(bundleIdentifier);
    if (it == byIdentifier_.constEnd())
        return std::nullopt;
    return *it;
}

ApplicationLookup ApplicationIndex::lookup() const {
    // The lambda holds its own copy of the index, so the lookup stays valid after this object is
    // gone; QHash shares its data, which keeps the copy cheap.
    return [index = *this](const QString& id) { return index.find(id); };
}

// ---- paths ------------------------------------------------------------------

namespace junk {

QByteArray lastPathComponent(const QByteArray& path) {
    const QByteArray p = withoutTrailingSlashes(path);
    const qsizetype slash = p.lastIndexOf('/');
    return slash < 0 ? p : p.mid(slash + 1);
}

// "/a/b/" gives "/a", "/a" and "/" both give "/", and a name without a slash has no parent and
// gives an empty path.
QByteArray deletingLastPathComponent(const QByteArray& path) {
    const QByteArray p = withoutTrailingSlashes(path);
    const qsizetype slash = p.lastIndexOf('/');
    if (slash < 0)
        return QByteArray();
    if (slash == 0)
        return QByteArrayLiteral("/");
    return p.left(slash);
}

QString displayText(const QByteArray& path) { return QFile::decodeName(path); }

// A comparison of text that does not touch the disk. The slash test stops "/a/bc" from counting as
// inside "/a/b". Folder must come without a trailing slash: with "/a/b/" the character checked for
// "/a/b/c" is "c" and the answer is false.
bool isSameOrInside(const QByteArray& path, const QByteArray& folder) {
    if (path == folder)
        return true;
    if (folder == "/")
        return path.startsWith('/');
    return path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == '/';
}

}  // namespace junk
