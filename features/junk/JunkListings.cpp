/*
 * Reads folders through directory descriptors and turns their entries into detail rows, simulator
 * devices, language folders and byte totals; it also keeps the ignored keys of each category in
 * the defaults store. Listings start from listFolder, whose children carry their file facts with
 * them, and the callers filter, cap and sort them. Totals go through memoizedTotalSize, which asks
 * the memo first, then the sizer, then the bounded walk. Cancellation comes in as a flag or a stop
 * test and ends the work early.
 */
#include "features/junk/JunkListings.h"

#include "features/junk/JunkOrdering.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/PropertyList.h"
#include "platform/SafeFile.h"
#include "ui/Helpers.h"

#include <QLocale>

#include <algorithm>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace junk;

namespace {

std::optional<QDateTime> dateFromMs(const std::optional<std::int64_t>& ms) {
    if (!ms)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms);
}

// Folders deeper than this below a measured folder are counted but not
// entered, so a walk never holds more than this many descriptors.
constexpr size_t kMaxWalkDepth = 256;

}  // namespace

// ---- file attributes ----------------------------------------------------------

namespace junk {

std::optional<QDateTime> modificationDateOf(const QByteArray& path) {
    const std::optional<platform::FileFacts> facts = platform::FileFacts::read(path);
    return facts ? dateFromMs(facts->modifiedMs) : std::nullopt;
}

bool isDirectoryURL(const QByteArray& path) {
    const std::optional<platform::FileFacts> facts = platform::FileFacts::read(path);
    return facts && facts->isDirectory();
}

bool directoryExists(const QByteArray& path) { return isDirectoryURL(path); }

// Walks from base one component at a time, each opened relative to the descriptor before it, so a
// folder swapped for a link on the way makes the open fail instead of leading elsewhere. Base
// itself is opened without O_NOFOLLOW, so the no-link rule starts at the first component below it.
bool directoryExistsBelow(const QByteArray& base, const QByteArray& path) {
    if (!isSameOrInside(path, base))
        return false;
    int fd = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Base "/Apps/A.app" and path "/Apps/A.app/Contents/Resources" leave "Contents/Resources"; the
    // extra 1 drops the slash, which for "/" is already part of base. When both paths are equal
    // nothing is left, the loop opens no component and the answer is true.
    const QByteArray rest = path.mid(base == "/" ? 1 : base.size() + 1);
    for (const QByteArray& part : rest.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        // isSameOrInside compares text alone, so "/a/../b" passes it as lying inside "/a"; a
        // parent step is refused here, before it can climb out of base.
        if (part == "..") {
            ::close(fd);
            return false;
        }
        const int next = ::openat(fd, part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        if (next < 0)
            return false;
        fd = next;
    }
    ::close(fd);
    return true;
}

std::optional<QDateTime> ListedChild::modified() const { return facts ? dateFromMs(facts->modifiedMs) : std::nullopt; }

std::vector<ListedChild> listFolder(const QByteArray& folder) {
    std::vector<ListedChild> out;
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return out;
    // From here the stream owns the descriptor: closedir closes it, and a separate close belongs
    // only on the path where fdopendir failed.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return out;
    }
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        ListedChild child;
        child.name = QByteArray(e->d_name);
        child.path = platform::Paths::appending(folder, child.name);
        // Read relative to the open folder rather than through child.path, so the facts belong to
        // this folder's entry even if the path is renamed meanwhile.
        child.facts = platform::FileFacts::readAt(::dirfd(dir), e->d_name);
        out.push_back(std::move(child));
    }
    ::closedir(dir);
    return out;
}

QString preferredLanguage() {
    const QStringList languages = QLocale::system().uiLanguages();
    return languages.isEmpty() ? QString() : languages.first();
}

}  // namespace junk

// ---- bounded listings and walks -------------------------------------------------

std::vector<JunkDetailEntry> listChildrenBounded(const QByteArray& folder, int limit, bool preferDirectories,
                                                 const AtomicBool& cancel) {
    if (cancel.value() || !directoryExists(folder))
        return {};
    std::vector<ListedChild> children = listFolder(folder);
    if (cancel.value() || children.empty())
        return {};
    std::vector<const ListedChild*> chosen;
    // Folders get preference only when something has to be left out. With limit 2400, 3000
    // children with 40 folders among them give just the 40 folders, while 2000 children are all
    // taken. If none of the 3000 is a folder, chosen stays empty and the next step takes the first
    // 2400.
    if (static_cast<qsizetype>(children.size()) > limit && preferDirectories) {
        for (const ListedChild& c : children)
            if (c.isDirectory() && static_cast<int>(chosen.size()) < limit)
                chosen.push_back(&c);
    }
    if (chosen.empty())
        for (const ListedChild& c : children)
            if (static_cast<int>(chosen.size()) < limit)
                chosen.push_back(&c);

    std::vector<JunkDetailEntry> entries;
    entries.reserve(chosen.size());
    for (const ListedChild* c : chosen) {
        if (cancel.value())
            break;
        JunkDetailEntry e;
        e.id = QUuid::createUuid();
        e.url = c->path;
        e.iconURL = c->path;
        e.iconFacts = ui::workspaceIconFacts(displayText(c->path));
        // A package is a directory on disk but is shown as a single file.
        e.kind = c->isDirectory() && !c->isPackage() ? JunkItemKind::folder : JunkItemKind::file;
        e.name = displayText(c->name);
        e.modified = c->modified();
        e.identity = c->identity();
        entries.push_back(std::move(e));
    }
    const QCollator collator = junkCollator();
    // The cap was applied in listing order, so this sorts the chosen rows and does not pick the
    // alphabetically first names.
    std::stable_sort(entries.begin(), entries.end(), [&](const JunkDetailEntry& a, const JunkDetailEntry& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return entries;
}

// Walks depth first with a stack of open streams: a subfolder is pushed and read to its end, then
// its parent resumes where it was. An unreadable folder or entry adds nothing, so a result of 0
// may mean empty or unreadable.
qint64 boundedFolderSize(const QByteArray& folder, qint64 maxEntries, const StopTest& stop) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return 0;
    struct stat rootStat {};
    DIR* root = ::fstat(fd, &rootStat) == 0 ? ::fdopendir(fd) : nullptr;
    if (!root) {
        ::close(fd);
        return 0;
    }
    std::vector<DIR*> stack{root};
    qint64 count = 0;
    qint64 sum = 0;
    while (!stack.empty()) {
        DIR* dir = stack.back();
        const dirent* e = ::readdir(dir);
        if (!e) {
            ::closedir(dir);
            stack.pop_back();
            continue;
        }
        if (e->d_name[0] == '.')
            continue;
        if (stop && stop())
            break;
        // With maxEntries 3 the fourth visible entry raises count to 4 and ends the walk, leaving
        // the sizes of the first three in sum.
        if (++count > maxEntries)
            break;
        struct stat st {};
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            // st_blocks counts 512-byte units whatever the file system's block size: 8 blocks are
            // 4096 bytes. A sparse file thus adds the space it takes up, not its length.
            sum += static_cast<qint64>(st.st_blocks) * 512;
            continue;
        }
        // A folder on another device is a mount point and is not entered. The stack includes the
        // root, so once 256 streams are open a deeper folder is passed over too.
        if (st.st_dev != rootStat.st_dev || stack.size() >= kMaxWalkDepth)
            continue;
        const int child = ::openat(::dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0)
            continue;
        if (DIR* childDir = ::fdopendir(child))
            stack.push_back(childDir);
        else
            ::close(child);
    }
    // Empty after a full walk; after a break it holds the current folder and its ancestors, whose
    // descriptors would otherwise leak.
    for (DIR* dir : stack)
        ::closedir(dir);
    return sum;
}

// The caller supplies start, so walks given the same value share one budget. The test is strict:
// with start 100 and budget 2 the walk goes on at 102 and ends at the first entry checked after
// that.
qint64 boundedFolderSize(const QByteArray& folder, qint64 maxEntries, const AtomicBool& cancel, double start,
                         double budget) {
    const platform::Clock& clock = platform::Clock::current();
    return boundedFolderSize(folder, maxEntries,
                             [&] { return cancel.value() || clock.now() - start > budget; });
}

qint64 boundedFolderSize(const QByteArray& folder, qint64 maxEntries, const StopTest& stop, double start,
                         double budget) {
    const platform::Clock& clock = platform::Clock::current();
    return boundedFolderSize(folder, maxEntries,
                             [&] { return (stop && stop()) || clock.now() - start > budget; });
}

qint64 boundedFolderSize(const QByteArray& folder, qint64 maxEntries, const AtomicBool& cancel, const StopTest& stop) {
    return boundedFolderSize(folder, maxEntries, [&] { return cancel.value() || (stop && stop()); });
}

FolderSizer diskUsageFolderSizer() {
    return [](const QByteArray& folder, const platform::CancelToken& cancel) {
        return folderSizeWithDu(folder, kFolderSizeDuDeadlineSeconds, cancel);
    };
}

// Cancelling between items returns the total so far. A path listed twice is added twice but
// measured once: at 10 MB it contributes 20 MB, the second time from the memo.
qint64 memoizedTotalSize(const QList<QByteArray>& urls, SizeMemo& memo, const AtomicBool& cancel, double budget,
                         const FolderSizer& sizer) {
    qint64 total = 0;
    for (const QByteArray& url : urls) {
        if (cancel.value())
            return total;
        qint64 size = 0;
        if (const std::optional<qint64> known = memo.get(url)) {
            size = *known;
        } else {
            if (isDirectoryURL(url)) {
                std::optional<qint64> measured = sizer ? sizer(url, cancel.token()) : std::nullopt;
                // The sizer gets the token, the walk gets the flag. The walk's clock starts now,
                // so budget applies to each folder on its own and not to the list as a whole.
                size = measured ? *measured
                                : boundedFolderSize(url, kItemWalkEntryLimit, cancel, platform::Clock::current().now(),
                                                    budget);
            } else {
                size = platform::allocatedFileSize(url);
            }
            memo.set(url, size);
        }
        total += size;
    }
    return total;
}

// ---- simulators and languages ------------------------------------------------

std::vector<SimDeviceEntry> listSimulatorDevices(const QByteArray& coreRoot, const AtomicBool& cancel) {
    const QByteArray devices = platform::Paths::appending(coreRoot, "Devices");
    if (!directoryExists(devices))
        return {};
    std::vector<SimDeviceEntry> out;
    for (const ListedChild& child : listFolder(devices)) {
        if (cancel.value())
            break;
        if (!child.isDirectory())
            continue;
        SimDeviceEntry d;
        d.uuid = displayText(child.name);
        std::optional<QString> name;
        // device.plist is outside input: a regular file only, capped.
        if (const std::optional<QByteArray> data = platform::SafeFile::read(
                platform::Paths::appending(child.path, "device.plist"), 4 * 1024 * 1024, false, false)) {
            const std::optional<QVariant> parsed = platform::PropertyList::parse(*data);
            if (parsed && parsed->typeId() == QMetaType::QVariantMap) {
                const QVariantMap dict = parsed->toMap();
                auto text = [&](const char* key) -> std::optional<QString> {
                    const QVariant v = dict.value(QString::fromLatin1(key));
                    if (v.typeId() == QMetaType::QString)
                        return v.toString();
                    return std::nullopt;
                };
                name = text("name");
                d.runtime = text("runtime").value_or(QString());
                d.deviceType = text("deviceType").value_or(QString());
            }
        }
        // The fallback uses the first eight characters of the folder name: "1A2B3C4D-55" gives
        // "Simulator 1A2B3C4D". It also serves when the property list cannot be read or parsed.
        d.name = name ? *name : QStringLiteral("Simulator ") + d.uuid.left(8);
        d.modified = child.modified();
        d.deviceDir = child.path;
        d.identity = child.identity();
        out.push_back(std::move(d));
    }
    const QCollator collator = junkCollator();
    std::stable_sort(out.begin(), out.end(), [&](const SimDeviceEntry& a, const SimDeviceEntry& b) {
        const int r = collator.compare(a.name, b.name);
        if (r != 0)
            return r < 0;
        return plainCompare(a.uuid, b.uuid) < 0;
    });
    return out;
}

namespace {

QByteArray lowerExtension(const QByteArray& name) {
    const qsizetype dot = name.lastIndexOf('.');
    return dot <= 0 ? QByteArray() : name.mid(dot + 1).toLower();
}

QByteArray withoutExtension(const QByteArray& name) {
    const qsizetype dot = name.lastIndexOf('.');
    return dot <= 0 ? name : name.left(dot);
}

}  // namespace

QHash<QString, std::vector<LangAppEntry>> listLanguageApps(const AtomicBool& cancel, const QString& preferredLanguage,
                                                           const QByteArray& applicationsFolder) {
    QHash<QString, std::vector<LangAppEntry>> groups;
    if (!directoryExists(applicationsFolder))
        return groups;
    const QString preferred = preferredLanguage.toLower();
    QString prefLang = preferred;
    // Takes the language part: "pt-BR" was lowered to "pt-br" and gives "pt". An empty preference
    // leaves prefLang empty, which switches off the own-language test below.
    for (const QString& piece : preferred.split(QLatin1Char('-')))
        if (!piece.isEmpty()) {
            prefLang = piece;
            break;
        }
    for (const ListedChild& app : listFolder(applicationsFolder)) {
        if (cancel.value())
            break;
        // A link named like an application is not followed.
        if (lowerExtension(app.name) != "app" || !app.isDirectory())
            continue;
        const QByteArray resources = app.path + "/Contents/Resources";
        if (!directoryExistsBelow(app.path, resources))
            continue;
        for (const ListedChild& res : listFolder(resources)) {
            if (cancel.value())
                break;
            if (lowerExtension(res.name) != "lproj")
                continue;
            const QString code = displayText(withoutExtension(res.name)).toLower();
            if (code == QLatin1String("en") || code == QLatin1String("base"))
                continue;
            // For "pt" this drops "pt" and "pt-br". The hyphen in the prefix keeps unrelated codes
            // that start alike: "fi" does not drop "fil".
            if (!prefLang.isEmpty() && (code == prefLang || code.startsWith(prefLang + QLatin1Char('-'))))
                continue;
            groups[code].push_back({displayText(withoutExtension(app.name)), app.path, res.path, res.identity()});
        }
    }
    const QCollator collator = junkCollator();
    for (auto it = groups.begin(); it != groups.end(); ++it)
        std::stable_sort(it->begin(), it->end(), [&](const LangAppEntry& a, const LangAppEntry& b) {
            return collator.compare(a.appName, b.appName) < 0;
        });
    return groups;
}

// ---- ignore lists -------------------------------------------------------------

QString junkIgnoreListKey(JunkCategory category) { return QStringLiteral("settings.ignore.junk.") + rawValue(category); }

// The stored form of an item: its own URL if it has one, else a key made from its payload, else
// the name it shows. Saved lists hold these strings, so a change in how one is built stops earlier
// entries from matching.
QString junkIgnoreKey(const JunkItem& item) {
    if (item.url)
        return displayText(*item.url);
    if (!item.payload)
        return item.displayName;
    switch (item.payload->kind) {
    case JunkPayload::Kind::oneLevel: return displayText(item.payload->url);
    case JunkPayload::Kind::xcodeSimulators: return displayText(platform::Paths::appending(item.payload->url, "Devices"));
    case JunkPayload::Kind::languages: return item.payload->langCode.toLower();
    }
    return item.displayName;
}

QSet<QString> junkIgnoredPaths(JunkCategory category) {
    const QStringList list = platform::Defaults::group().stringArray(junkIgnoreListKey(category)).value_or(QStringList());
    return QSet<QString>(list.begin(), list.end());
}

// Reads the stored list, adds the key and writes the whole list back. The set absorbs a duplicate,
// and the sort is needed because QSet has no fixed order; without it the stored order could change
// from one write to the next.
void addJunkIgnoredPath(const QString& key, JunkCategory category) {
    QSet<QString> set = junkIgnoredPaths(category);
    set.insert(key);
    QStringList sorted(set.begin(), set.end());
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) { return plainCompare(a, b) < 0; });
    QVariantList stored;
    for (const QString& s : sorted)
        stored << s;
    platform::Defaults::group().set(junkIgnoreListKey(category), stored);
}

JunkIgnoreSets loadJunkIgnoreLists() {
    JunkIgnoreSets sets;
    for (JunkCategory c : allJunkCategories)
        sets.insert(c, junkIgnoredPaths(c));
    return sets;
}
