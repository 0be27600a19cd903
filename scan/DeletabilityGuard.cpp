#include "scan/DeletabilityGuard.h"

#include "platform/Roots.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<const DeletabilityGuard::FactsSource*> gFacts{nullptr};

std::optional<platform::ItemFacts> itemFacts(const QByteArray& path) {
    if (const auto* f = gFacts.load(); f && f->item)
        return f->item(path);
    return platform::VolumeFacts::item(path);
}

std::optional<platform::FolderFacts> folderFacts(const QByteArray& path) {
    if (const auto* f = gFacts.load(); f && f->folder)
        return f->folder(path);
    return platform::VolumeFacts::folder(path);
}

bool isDeletable(const QByteArray& path) {
    if (const auto* f = gFacts.load(); f && f->isDeletable)
        return f->isDeletable(path);
    return platform::VolumeFacts::isDeletable(path);
}

bool isUnder(const QString& path, const QString& folder);

// The home and the system root the list tests compare against.
struct Frame {
    QString home;
    QString root;
    QString realHome;  // the home with its links resolved: the same folder
    bool isHome(const QString& p) const { return p == home || p == realHome; }
    bool inHome(const QString& p) const;
};

// "~" expanded, "." and ".." folded, no trailing "/"; links are not resolved.
QString standardized(const QString& path, const QString& home) {
    QString p = path;
    if (p == QLatin1String("~"))
        p = home;
    else if (p.startsWith(QLatin1String("~/")))
        p = home + p.mid(1);
    return p.isEmpty() ? p : QDir::cleanPath(p);
}

QString parentPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString lastComponent(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

bool isUnder(const QString& path, const QString& folder) {
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/')) && path.size() > 1;
    return path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == QLatin1Char('/');
}

// The path as the system sees it: "R/usr" is "/usr" under the system root R.
std::optional<QString> systemRelative(const QString& path, const QString& root) {
    if (root == QLatin1String("/"))
        return path;
    if (path == root)
        return QStringLiteral("/");
    if (isUnder(path, root))
        return path.mid(root.size());
    return std::nullopt;
}

// A home at the system's root (HOME=/ of a service) holds the whole system:
// it exempts nothing.
bool Frame::inHome(const QString& p) const {
    for (const QString& h : {home, realHome}) {
        const std::optional<QString> rel = systemRelative(h, root);
        if (h == QLatin1String("/") || (rel && *rel == QLatin1String("/")))
            continue;
        if (isUnder(p, h))
            return true;
    }
    return false;
}

QString canonicalOr(const QString& path) {
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return path;
    QString out = QFile::decodeName(resolved);
    std::free(resolved);
    return out;
}

Frame rootsFrame() {
    const QString home = standardized(platform::Roots::home(), platform::Roots::home());
    return {home, QDir::cleanPath(platform::Roots::systemRoot()), canonicalOr(home)};
}

// The same frame with its links resolved, for paths whose folders were
// resolved ("/home" can be a link to "/var/home").
Frame resolvedFrame(const Frame& f) { return {f.realHome, canonicalOr(f.root), f.realHome}; }

// The item as the kernel would remove it: its folder with links resolved,
// its own name kept (a link is judged as itself).
QString resolvedItemPath(const QString& std) {
    if (std == QLatin1String("/") || !std.startsWith(QLatin1Char('/')))
        return std;
    const QString parent = canonicalOr(parentPath(std));
    return (parent == QLatin1String("/") ? QString() : parent) + QLatin1Char('/') + lastComponent(std);
}

bool hiddenItemIn(const QString& std, const Frame& f) {
    const QString name = lastComponent(std);
    if (!name.startsWith(QLatin1Char('.')) || std == QLatin1String("/"))
        return false;
    const QString parent = parentPath(std);
    if (f.isHome(parent))
        return true;
    const std::optional<QString> rel = systemRelative(parent, f.root);
    if (!rel || *rel != QLatin1String("/"))
        return false;
    // Directly in "/": on the start-up volume always; on a volume mounted
    // there, only its housekeeping items.
    const std::optional<platform::ItemFacts> facts = itemFacts(QFile::encodeName(std));
    if (!facts || !facts->isVolumeRoot)
        return true;
    return DeletabilityGuard::protectedVolumeRootNames().contains(name) ||
           name.startsWith(QLatin1String(".Spotlight-"));
}

bool systemPathIn(const QString& std, const Frame& f) {
    if (const std::optional<QString> rel = systemRelative(std, f.root)) {
        if (DeletabilityGuard::protectedExactPaths().contains(*rel) ||
            DeletabilityGuard::protectedSystemFiles().contains(*rel))
            return true;
    }
    for (const QString& home : {f.home, f.realHome}) {
        if (!std.startsWith(home))
            continue;
        for (const QString& e : DeletabilityGuard::protectedHomeSubpaths()) {
            QString sub = e;
            while (sub.startsWith(QLatin1Char('/')))
                sub.remove(0, 1);
            while (sub.endsWith(QLatin1Char('/')))
                sub.chop(1);
            if (home + QLatin1Char('/') + sub == std)
                return true;
        }
    }
    return false;
}

bool underSystemPrefix(const QString& rel) {
    if (rel == QLatin1String("/") || rel.startsWith(QLatin1String("/System/")))
        return true;
    if (rel == QLatin1String("/bin") || rel.startsWith(QLatin1String("/bin/")))
        return true;
    if (rel == QLatin1String("/sbin") || rel.startsWith(QLatin1String("/sbin/")))
        return true;
    if (!rel.startsWith(QLatin1String("/usr/")))
        return false;
    if (rel == QLatin1String("/usr/local") || rel.startsWith(QLatin1String("/usr/local/")))
        return false;
    return true;
}

bool underSystemPrefixIn(const QString& path, const Frame& f) {
    const std::optional<QString> rel = systemRelative(path, f.root);
    return rel && underSystemPrefix(*rel);
}

bool linuxPathIn(const QString& std, const Frame& f) {
    if (f.isHome(std))
        return true;
    const std::optional<QString> rel = systemRelative(std, f.root);
    if (!rel)
        return false;
    // "/run/media/<user>" and Debian's "/media/<user>" hold a user's mounted
    // volumes: never an item of their own.
    const QString parent = parentPath(*rel);
    if (*rel == QLatin1String("/") || parent == QLatin1String("/") || parent == QLatin1String("/home") ||
        parent == QLatin1String("/run/media") || parent == QLatin1String("/media"))
        return true;
    if (f.inHome(std))
        return false;
    for (const char* userVolumes : {"/media", "/run/media", "/mnt"}) {
        if (isUnder(*rel, QLatin1String(userVolumes)))
            return false;
    }
    if (*rel == QLatin1String("/usr/local") || isUnder(*rel, QStringLiteral("/usr/local")))
        return false;
    for (const QString& folder : DeletabilityGuard::linuxSystemFolders()) {
        if (*rel == folder || isUnder(*rel, folder))
            return true;
    }
    return false;
}

bool listsRefuse(const QString& std, const Frame& f) {
    return hiddenItemIn(std, f) || systemPathIn(std, f) || linuxPathIn(std, f);
}

}  // namespace

const QSet<QString>& DeletabilityGuard::protectedExactPaths() {
    static const QSet<QString> set{
        QStringLiteral("/"),        QStringLiteral("/System"),          QStringLiteral("/bin"),
        QStringLiteral("/sbin"),    QStringLiteral("/usr"),             QStringLiteral("/Library"),
        QStringLiteral("/Applications"), QStringLiteral("/private"),    QStringLiteral("/dev"),
        QStringLiteral("/Network"), QStringLiteral("/cores"),           QStringLiteral("/System/Volumes"),
        QStringLiteral("/System/Library"), QStringLiteral("/System/Applications"),
    };
    return set;
}

const QSet<QString>& DeletabilityGuard::protectedSystemFiles() {
    static const QSet<QString> set{
        QStringLiteral("/System/Library/CoreServices/Finder.app"),
        QStringLiteral("/System/Library/CoreServices/Dock.app"),
        QStringLiteral("/System/Library/CoreServices/loginwindow.app"),
        QStringLiteral("/bin/ls"),
        QStringLiteral("/bin/cp"),
        QStringLiteral("/bin/mv"),
        QStringLiteral("/bin/rm"),
        QStringLiteral("/sbin/mount"),
        QStringLiteral("/sbin/umount"),
    };
    return set;
}

const QStringList& DeletabilityGuard::protectedHomeSubpaths() {
    static const QStringList list{
        QStringLiteral("/Desktop"), QStringLiteral("/Documents"), QStringLiteral("/Downloads"),
        QStringLiteral("/Movies"), QStringLiteral("/Music"), QStringLiteral("/Pictures"),
        QStringLiteral("/Library"), QStringLiteral("/Library/Developer"),
        QStringLiteral("/Library/Application Support"), QStringLiteral("/Library/Caches"),
        QStringLiteral("/Library/Keychains"), QStringLiteral("/Library/Preferences"),
        QStringLiteral("/Library/Logs"), QStringLiteral("/Library/LaunchAgents"),
        QStringLiteral("/Library/FontCollections"), QStringLiteral("/Library/Application Scripts"),
        QStringLiteral("/Library/Spotlight"), QStringLiteral("/Library/Spelling"),
        QStringLiteral("/Library/Autosave Information"), QStringLiteral("/Library/Calendars"),
        QStringLiteral("/Library/MobileDevice"), QStringLiteral("/Library/PDF Services"),
        QStringLiteral("/Library/ColorPickers"), QStringLiteral("/Library/Assistants"),
        QStringLiteral("/Library/Compositions"), QStringLiteral("/Library/Favorites"),
        QStringLiteral("/Library/Sounds"), QStringLiteral("/Library/Printers"),
        QStringLiteral("/Library/Audio"), QStringLiteral("/Library/Keyboard Layouts"),
        QStringLiteral("/Library/Internet Plug-Ins"), QStringLiteral("/Library/Colors"),
        QStringLiteral("/Library/PreferencePanes"), QStringLiteral("/Library/Fonts"),
        QStringLiteral("/Library/Screen Savers"), QStringLiteral("/Library/Input Methods"),
        QStringLiteral("/Library/Cookies"), QStringLiteral("/Library/Services"),
    };
    return list;
}

const QSet<QString>& DeletabilityGuard::protectedVolumeRootNames() {
    static const QSet<QString> set{
        QStringLiteral(".Trashes"), QStringLiteral(".Spotlight-V100"), QStringLiteral(".fseventsd"),
        QStringLiteral(".TemporaryItems"), QStringLiteral(".DocumentRevisions-V100"),
        QStringLiteral(".VolumeIcon.icns"), QStringLiteral(".disk_label"), QStringLiteral(".disk_label_2x"),
        QStringLiteral(".com.apple.timemachine.supported"),
        QStringLiteral(".com.apple.TimeMachine.localsnapshots"), QStringLiteral(".MobileBackups"),
        QStringLiteral(".DS_Store"),
    };
    return set;
}

const QStringList& DeletabilityGuard::linuxSystemFolders() {
    static const QStringList list{
        QStringLiteral("/etc"),  QStringLiteral("/boot"), QStringLiteral("/usr"),   QStringLiteral("/lib"),
        QStringLiteral("/lib32"), QStringLiteral("/lib64"), QStringLiteral("/bin"), QStringLiteral("/sbin"),
        QStringLiteral("/opt"),  QStringLiteral("/proc"), QStringLiteral("/sys"),   QStringLiteral("/dev"),
        QStringLiteral("/srv"),  QStringLiteral("/var"),  QStringLiteral("/run"),
    };
    return list;
}

void DeletabilityGuard::setFactsSourceForTesting(const FactsSource* source) { gFacts.store(source); }

bool DeletabilityGuard::isProtectedHiddenItem(const QString& path) {
    const Frame f = rootsFrame();
    return hiddenItemIn(standardized(path, f.home), f);
}

bool DeletabilityGuard::isProtectedSystemPath(const QString& path) {
    const Frame f = rootsFrame();
    return systemPathIn(standardized(path, f.home), f);
}

bool DeletabilityGuard::isUnderSystemPrefix(const QString& path) {
    return underSystemPrefixIn(path, rootsFrame());
}

bool DeletabilityGuard::isProtectedLinuxPath(const QString& path) {
    const Frame f = rootsFrame();
    return linuxPathIn(standardized(path, f.home), f);
}

bool DeletabilityGuard::canDeleteItem(const QString& path) { return canDeleteItem(QFile::encodeName(path)); }

bool DeletabilityGuard::canDeleteItem(const QByteArray& nativePath) {
    if (nativePath.isEmpty())
        return false;
    // lstat: a link is an item of its own, and a dangling one still exists.
    const std::optional<platform::ItemFacts> facts = itemFacts(nativePath);
    if (!facts)
        return false;

    const QString path = QFile::decodeName(nativePath);
    const Frame given = rootsFrame();
    const QString std = standardized(path, given.home);
    if (listsRefuse(std, given))
        return false;
    // The same lists on the item reached through its real folders, so that a
    // linked folder ("~/sys -> /usr") or a ".." cannot lead past them.
    const Frame real = resolvedFrame(given);
    const QString resolved = resolvedItemPath(std);
    if (listsRefuse(resolved, real))
        return false;

    if (!isDeletable(nativePath))
        return false;
    if (facts->volumeReadOnly || facts->isVolumeRoot)
        return false;
    if (facts->immutable || facts->appendOnly)
        return false;

    if (std == QLatin1String("/") || !std.contains(QLatin1Char('/')))
        return false;
    const std::optional<platform::FolderFacts> parent = folderFacts(QFile::encodeName(parentPath(std)));
    if (!parent || parent->volumeReadOnly || !parent->writable)
        return false;

    return !underSystemPrefixIn(path, given) && !underSystemPrefixIn(resolved, real);
}
