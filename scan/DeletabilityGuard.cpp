/*
 * Decides whether one file-system item may be deleted, and answers the narrower questions whether
 * a path is on one of the protected lists. The list tests take a path and a Frame, the homes and
 * the system root to compare with. The public helpers pass a frame and a path handled as text;
 * judge passes the kernel's view, with links resolved up to the last name. judge then tries every
 * other place the mount table shows for the item, asks for the facts of the item and its folder,
 * and stops at the first refusal.
 */
#include "scan/DeletabilityGuard.h"

#include "platform/Mounts.h"
#include "platform/Roots.h"
#include "platform/UserFolders.h"

#include <QFile>
#include <QList>
#include <QMutex>

#include <atomic>
#include <cstdlib>
#include <vector>

#include <sys/stat.h>

namespace {

using Bytes = QByteArray;

// Facts that tests put in place of the real system; null means the real one. Only the pointer is
// kept, so the source has to live until another is set.
std::atomic<const DeletabilityGuard::FactsSource*> gFacts{nullptr};

// The pointer is loaded once, so the check and the call use the same source. Each member is looked
// at on its own: a source that sets only some of them leaves the rest to the real system.
std::optional<platform::ItemFacts> itemFacts(const Bytes& path) {
    if (const auto* f = gFacts.load(); f && f->item)
        return f->item(path);
    return platform::VolumeFacts::item(path);
}

std::optional<platform::FolderFacts> folderFacts(const Bytes& path) {
    if (const auto* f = gFacts.load(); f && f->folder)
        return f->folder(path);
    return platform::VolumeFacts::folder(path);
}

bool isDeletable(const Bytes& path) {
    if (const auto* f = gFacts.load(); f && f->isDeletable)
        return f->isDeletable(path);
    return platform::VolumeFacts::isDeletable(path);
}

// Read anew on each call. judge takes one table and passes it on, so the homes and the item's
// other places come from the same state of the mounts.
platform::MountTable mountTable() {
    if (const auto* f = gFacts.load(); f && f->mountInfo)
        return platform::MountTable::fromText(f->mountInfo());
    return platform::MountTable::read();
}

Bytes fromStd(const std::string& s) { return Bytes(s.data(), static_cast<qsizetype>(s.size())); }

// Strictly below: the folder itself does not count. The slash after the prefix keeps "/usrdata"
// from passing as part of "/usr". "/" needs its own case because it already ends in the slash: in
// "/usr" the byte after it is "u".
bool isUnder(const Bytes& path, const Bytes& folder) {
    if (folder == "/")
        return path.startsWith('/') && path.size() > 1;
    return path.size() > folder.size() && path.startsWith(folder) && path.at(folder.size()) == '/';
}

bool isSameOrUnder(const Bytes& path, const Bytes& folder) { return path == folder || isUnder(path, folder); }

// A path directly in the root has its only slash at 0, where left(0) would give an empty path
// instead of "/".
Bytes parentPath(const Bytes& path) {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash <= 0)
        return QByteArrayLiteral("/");
    return path.left(slash);
}

Bytes lastComponent(const Bytes& path) { return path.mid(path.lastIndexOf('/') + 1); }

// base + rel, where rel is empty or starts with "/".
Bytes joinRelative(const Bytes& base, const Bytes& rel) {
    if (rel.isEmpty())
        return base;
    // Appending to "/" would double the slash: "/" and "/lib" make "/lib", not "//lib".
    return base == "/" ? rel : base + rel;
}

// None when a part of the path does not exist, a dangling link included. A zero byte is turned
// away first, since realpath would stop reading there and resolve a shorter path.
std::optional<Bytes> realPath(const Bytes& path) {
    if (path.isEmpty() || path.contains('\0'))
        return std::nullopt;
    // With a null buffer realpath allocates the result itself, so it is copied and then freed
    // here.
    char* resolved = ::realpath(path.constData(), nullptr);
    if (!resolved)
        return std::nullopt;
    Bytes out(resolved);
    std::free(resolved);
    return out;
}

// "." and ".." folded as text, repeated and trailing "/" dropped. Only for
// the list helpers, which test a path as written.
Bytes cleanText(const Bytes& path) {
    const bool absolute = path.startsWith('/');
    QList<Bytes> parts;
    for (const Bytes& part : path.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            // A ".." takes back the part before it. With none to take back, an absolute path stays
            // at "/" and a relative one keeps the "..": "a/../../b" becomes "../b".
            if (!parts.isEmpty() && parts.constLast() != "..")
                parts.removeLast();
            else if (!absolute)
                parts.append(part);
            continue;
        }
        parts.append(part);
    }
    const Bytes joined = parts.join('/');
    if (absolute)
        return '/' + joined;
    return joined.isEmpty() ? QByteArrayLiteral(".") : joined;
}

// "~" expanded, "." and ".." folded, no trailing "/"; links are not resolved.
Bytes standardized(const Bytes& path, const Bytes& home) {
    // An empty path stays empty, as cleanText would turn it into ".". Only "~" and "~/…" are
    // expanded; "~name" is left as an ordinary name.
    Bytes p = path;
    if (p == "~")
        p = home;
    else if (p.startsWith("~/"))
        p = home + p.mid(1);
    return p.isEmpty() ? p : cleanText(p);
}

// The path as the system sees it: "R/usr" is "/usr" under the system root R.
std::optional<Bytes> systemRelative(const Bytes& path, const Bytes& root) {
    // Under the root "/mnt/sys", "/mnt/sys/usr" gives "/usr" and the root itself gives "/". A path
    // outside the root gives none, which the list tests take as not a system path.
    if (root == "/")
        return path;
    if (path == root)
        return QByteArrayLiteral("/");
    if (isUnder(path, root))
        return path.mid(root.size());
    return std::nullopt;
}

// The home (in every spelling that names it) and the system root that the
// list tests compare against.
struct Frame {
    // No duplicates and no empty entries, as addHome drops both. Both frame builders add the home
    // as given first, and the text helpers expand "~" with that first entry.
    std::vector<Bytes> homes;
    Bytes root;

    bool isHome(const Bytes& p) const {
        for (const Bytes& h : homes) {
            if (p == h)
                return true;
        }
        return false;
    }
    // A home at the system's root (HOME=/ of a service) holds the whole
    // system: it exempts nothing.
    bool inHome(const Bytes& p) const {
        for (const Bytes& h : homes) {
            const std::optional<Bytes> rel = systemRelative(h, root);
            if (h == "/" || (rel && *rel == "/"))
                continue;
            if (isUnder(p, h))
                return true;
        }
        return false;
    }
    void addHome(const Bytes& h) {
        if (!h.isEmpty() && !isHome(h))
            homes.push_back(h);
    }
};

Bytes givenHome() {
    const Bytes home = QFile::encodeName(platform::Roots::home());
    return standardized(home, home);
}

// The frame of the text helpers: the home as given and as resolved.
Frame textFrame() {
    Frame f;
    const Bytes home = givenHome();
    f.addHome(home);
    f.addHome(realPath(home).value_or(home));
    // Only folded as text, like the paths the text helpers compare with it; kernelFrame resolves
    // its root instead.
    f.root = cleanText(QFile::encodeName(platform::Roots::systemRoot()));
    return f;
}

// The other places at which the mount table shows the item: the same folder
// of the same file system mounted elsewhere too. A bind mount of "/usr" at
// "~/b" makes "~/b/lib" also "/usr/lib". When the file system's own root is
// mounted nowhere, the mount's root field is read as a system path.
std::vector<Bytes> otherPlaces(const Bytes& real, const platform::MountTable& table) {
    std::vector<Bytes> out;
    const platform::MountTable::Mount* m = table.containing(real);
    if (!m)
        return out;
    const Bytes point = fromStd(m->mountPoint);
    // Empty when the item is the mount point itself. At "/" the whole path is kept, so that it
    // still starts with a slash.
    const Bytes rel = point == "/" ? real : real.mid(point.size());
    const Bytes root = fromStd(m->root);
    // The item's path inside its file system. With "/usr" bound at "/home/u/b", the item
    // "/home/u/b/lib" has the rest "/lib" and the mount root "/usr", so it is "/usr/lib" here. The
    // mount at "/" with root "/" then shows it as "/usr/lib".
    const Bytes inFileSystem = joinRelative(root, rel);
    bool mapped = false;
    for (const auto& [mountPoint, n] : table.mounts()) {
        if (n.device != m->device || n.mountPoint == m->mountPoint)
            continue;
        const Bytes nRoot = fromStd(n.root);
        // A mount of the same device may show only another subtree, in which this item does not
        // appear.
        if (!isSameOrUnder(inFileSystem, nRoot))
            continue;
        // Set before the place is compared with the item, so the fallback below runs only when no
        // other mount covers the item at all.
        mapped = true;
        // Cutting the one byte of an "/" root would take the leading slash away, so the path is
        // then used whole.
        const Bytes place = joinRelative(fromStd(n.mountPoint), nRoot == "/" ? inFileSystem : inFileSystem.mid(nRoot.size()));
        if (place != real)
            out.push_back(place);
    }
    if (!mapped && root != "/") {
        const Bytes place = joinRelative(cleanText(QFile::encodeName(platform::Roots::systemRoot())), inFileSystem);
        if (place != real)
            out.push_back(place);
    }
    return out;
}

// The frame of the kernel's view: the real home and every other place the
// mount table shows it at, under the real system root.
Frame kernelFrame(const platform::MountTable& table) {
    Frame f;
    const Bytes home = givenHome();
    const Bytes realHome = realPath(home).value_or(home);
    f.addHome(home);
    f.addHome(realHome);
    // Without these, a home that is also mounted elsewhere would not be known as the home when an
    // item is judged by that other path.
    for (const Bytes& place : otherPlaces(realHome, table))
        f.addHome(place);
    const Bytes root = cleanText(QFile::encodeName(platform::Roots::systemRoot()));
    // judge compares paths whose folders are resolved, so a root that is spelled through a link
    // would match none of them. A root that cannot be resolved is used as written.
    f.root = realPath(root).value_or(root);
    return f;
}

// Fills the caller's storage and returns a reference to it, so the storage has to outlive the
// result. The callers keep both as function statics: C++ runs the initialiser once, even with
// several threads, and the set is only read afterwards.
const QSet<Bytes>& utf8Set(const QSet<QString>& strings, QSet<Bytes>& storage) {
    for (const QString& s : strings)
        storage.insert(s.toUtf8());
    return storage;
}

const QSet<Bytes>& volumeRootNames() {
    static QSet<Bytes> storage;
    static const QSet<Bytes>& set = utf8Set(DeletabilityGuard::protectedVolumeRootNames(), storage);
    return set;
}

const QSet<Bytes>& exactPaths() {
    static QSet<Bytes> storage;
    static const QSet<Bytes>& set = utf8Set(DeletabilityGuard::protectedExactPaths(), storage);
    return set;
}

const QSet<Bytes>& systemFiles() {
    static QSet<Bytes> storage;
    static const QSet<Bytes>& set = utf8Set(DeletabilityGuard::protectedSystemFiles(), storage);
    return set;
}

// The home subpaths with every leading and trailing "/" stripped.
const QList<Bytes>& homeSubpaths() {
    // Stripped so that systemPathIn can join home and entry with exactly one slash.
    static const QList<Bytes> list = [] {
        QList<Bytes> out;
        for (const QString& e : DeletabilityGuard::protectedHomeSubpaths()) {
            Bytes sub = e.toUtf8();
            while (sub.startsWith('/'))
                sub.remove(0, 1);
            while (sub.endsWith('/'))
                sub.chop(1);
            out.append(sub);
        }
        return out;
    }();
    return list;
}

const QList<Bytes>& linuxFolders() {
    static const QList<Bytes> list = [] {
        QList<Bytes> out;
        for (const QString& e : DeletabilityGuard::linuxSystemFolders())
            out.append(e.toUtf8());
        return out;
    }();
    return list;
}

// Only dot items directly in a home or directly in the system root count. "~/.config" is refused
// here, "~/.config/app" is not.
bool hiddenItemIn(const Bytes& std, const Frame& f) {
    const Bytes name = lastComponent(std);
    if (!name.startsWith('.') || std == "/")
        return false;
    const Bytes parent = parentPath(std);
    if (f.isHome(parent))
        return true;
    const std::optional<Bytes> rel = systemRelative(parent, f.root);
    if (!rel || *rel != "/")
        return false;
    // Directly in "/": on the start-up volume always; on a volume mounted
    // there, only its housekeeping items.
    const std::optional<platform::ItemFacts> facts = itemFacts(std);
    // Missing facts count as protected: an item that cannot be looked at is not let through.
    if (!facts || !facts->isVolumeRoot)
        return true;
    return volumeRootNames().contains(name) || name.startsWith(".Spotlight-");
}

// The person's standard folders as "<config home>/user-dirs.dirs" names
// them (videos, music, templates… under whatever names the desktop gave
// them), as written and as resolved. Read again only when the file or the
// roots change.
QList<Bytes> namedUserFolders() {
    struct Read {
        QString home;
        QString file;
        struct stat st {};
        QList<Bytes> folders;
    };
    static QMutex mutex;
    static Read last;
    const QString home = platform::Roots::home();
    const QString configHome = platform::Roots::configHome();
    const QString file = configHome + QStringLiteral("/user-dirs.dirs");
    struct stat st {};
    // Taken before the file is read: if the file changes in between, the older stamp is stored,
    // the next call sees a difference and reads again. Without the file there are no named
    // folders, and the fixed names in protectedHomeSubpaths still hold.
    if (home.isEmpty() || ::stat(QFile::encodeName(file).constData(), &st) != 0)
        return {};
    // Held while the file is read as well, so a second thread waits and then finds the finished
    // list.
    QMutexLocker lock(&mutex);
    // A rewritten file can keep its size, and a replaced one its time, so device, inode, size and
    // the time down to nanoseconds must all match.
    if (last.home == home && last.file == file && last.st.st_dev == st.st_dev && last.st.st_ino == st.st_ino &&
        last.st.st_size == st.st_size && last.st.st_mtim.tv_sec == st.st_mtim.tv_sec &&
        last.st.st_mtim.tv_nsec == st.st_mtim.tv_nsec)
        return last.folders;
    QList<Bytes> folders;
    for (const QString& folder : platform::UserFolders::all(home, configHome)) {
        const Bytes written = cleanText(QFile::encodeName(folder));
        folders.append(written);
        if (const std::optional<Bytes> real = realPath(written); real && *real != written)
            folders.append(*real);
    }
    last = Read{home, file, st, folders};
    return folders;
}

bool systemPathIn(const Bytes& std, const Frame& f) {
    if (const std::optional<Bytes> rel = systemRelative(std, f.root)) {
        // Whole paths only: this refuses "/Library" but says nothing of "/Library/x".
        if (exactPaths().contains(*rel) || systemFiles().contains(*rel))
            return true;
    }
    for (const Bytes& home : f.homes) {
        // Just a cheap filter, since "/home/u" is also a prefix of "/home/u2"; the full comparison
        // below decides.
        if (!std.startsWith(home))
            continue;
        for (const Bytes& sub : homeSubpaths()) {
            if (home + '/' + sub == std)
                return true;
        }
    }
    // The same folders under the names the desktop gives them, in the home
    // as written or resolved, or wherever the file puts them.
    const QList<Bytes> named = namedUserFolders();
    if (named.isEmpty())
        return false;
    const Bytes given = givenHome();
    for (const Bytes& folder : named) {
        if (std == folder)
            return true;
        if (!isUnder(folder, given))
            continue;
        // Moves the folder to each spelling of the home. With the home given as "/home/u" and
        // resolved to "/data/u", "/home/u/Filme" leaves "/Filme", and "/data/u/Filme" is refused
        // too.
        const Bytes below = folder.mid(given.size());
        for (const Bytes& home : f.homes)
            if (home + below == std)
                return true;
    }
    return false;
}

bool underSystemPrefix(const Bytes& rel) {
    if (rel == "/" || rel.startsWith("/System/"))
        return true;
    if (rel == "/bin" || rel.startsWith("/bin/"))
        return true;
    if (rel == "/sbin" || rel.startsWith("/sbin/"))
        return true;
    // "/usr" itself does not pass this test; protectedExactPaths holds it. "/usr/local" and its
    // contents are exempt, as they are in linuxPathIn.
    if (!rel.startsWith("/usr/"))
        return false;
    if (rel == "/usr/local" || rel.startsWith("/usr/local/"))
        return false;
    return true;
}

bool underSystemPrefixIn(const Bytes& path, const Frame& f) {
    const std::optional<Bytes> rel = systemRelative(path, f.root);
    return rel && underSystemPrefix(*rel);
}

bool linuxPathIn(const Bytes& std, const Frame& f) {
    // The order of the tests matters. Homes and top-level entries are refused before any
    // exemption, and the exemptions come before the folder list, which would otherwise catch what
    // they let through.
    if (f.isHome(std))
        return true;
    const std::optional<Bytes> rel = systemRelative(std, f.root);
    if (!rel)
        return false;
    // "/run/media/<user>" and Debian's "/media/<user>" hold a user's mounted
    // volumes: never an item of their own.
    const Bytes parent = parentPath(*rel);
    if (*rel == "/" || parent == "/" || parent == "/home" || parent == "/run/media" || parent == "/media")
        return true;
    // A service's home may lie in a listed folder: with the home "/var/lib/app", its contents
    // would otherwise be refused as part of "/var".
    if (f.inHome(std))
        return false;
    // "/run" is a listed folder, so without this "/run/media/u/disk/file" would be refused along
    // with it.
    for (const char* userVolumes : {"/media", "/run/media", "/mnt"}) {
        if (isUnder(*rel, Bytes(userVolumes)))
            return false;
    }
    if (isSameOrUnder(*rel, QByteArrayLiteral("/usr/local")))
        return false;
    for (const Bytes& folder : linuxFolders()) {
        if (isSameOrUnder(*rel, folder))
            return true;
    }
    return false;
}

// One refusal is enough. The path must be folded already, as the tests compare text and do not
// look through "..".
bool listsRefuse(const Bytes& std, const Frame& f) {
    return hiddenItemIn(std, f) || systemPathIn(std, f) || linuxPathIn(std, f) || underSystemPrefixIn(std, f);
}

DeletabilityGuard::Kind kindOf(const platform::ItemFacts& facts) {
    // Asked first, so that a link is reported as a link whatever the other flags say.
    if (facts.isLink)
        return DeletabilityGuard::Kind::link;
    if (facts.isDirectory)
        return DeletabilityGuard::Kind::folder;
    if (facts.isRegular)
        return DeletabilityGuard::Kind::file;
    return DeletabilityGuard::Kind::other;
}

// The folder is resolved; the name is a single part and may itself be a link, which then stands
// for the link and not its target.
struct KernelName {
    Bytes parent;
    Bytes name;
};

// Splits an absolute path as the kernel resolves it: the real folder that
// holds the last name, and that name. "x/", "x/." and a last ".." make the
// kernel follow the last name too, so those name the real folder itself.
std::optional<KernelName> kernelName(const Bytes& given) {
    // A relative path would depend on the working directory, so it names nothing here.
    if (!given.startsWith('/') || given.contains('\0'))
        return std::nullopt;
    Bytes p = given;
    bool followLast = false;
    // Endings can be stacked, so they come off one at a time: "/a/b/./" becomes "/a/b/.", then
    // "/a/b/", then "/a/b".
    for (;;) {
        if (p.size() > 1 && p.endsWith('/')) {
            p.chop(1);
            followLast = true;
        } else if (p.endsWith("/.")) {
            p.chop(1);
            followLast = true;
        } else {
            break;
        }
    }
    // The root has no folder that holds it and no name, so it cannot be split, and judge refuses
    // it.
    if (p == "/")
        return std::nullopt;
    const qsizetype slash = p.lastIndexOf('/');
    const Bytes name = p.mid(slash + 1);
    if (name == "..")
        followLast = true;
    // "/home/u/l/" with "l" linking to "/data/x" gives the folder "/data" and the name "x".
    if (followLast) {
        const std::optional<Bytes> real = realPath(p);
        if (!real || *real == "/")
            return std::nullopt;
        return KernelName{parentPath(*real), lastComponent(*real)};
    }
    // Only the folder is resolved, so "/home/u/l" keeps the name "l". A ".." in the middle is
    // followed through links here, which cleanText cannot do.
    const std::optional<Bytes> parent = realPath(slash == 0 ? QByteArrayLiteral("/") : p.left(slash));
    if (!parent)
        return std::nullopt;
    return KernelName{*parent, name};
}

}  // namespace

// Compared whole, after the system root is cut off; what lies below these folders is left to the
// other tests.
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

// Each entry protects the folder itself, not its contents: "~/Library/Caches" is refused by this
// list, "~/Library/Caches/x" is not.
const QStringList& DeletabilityGuard::protectedHomeSubpaths() {
    static const QStringList list{
        QStringLiteral("/Desktop"), QStringLiteral("/Documents"), QStringLiteral("/Downloads"),
        QStringLiteral("/Movies"), QStringLiteral("/Music"), QStringLiteral("/Pictures"),
        // The desktop's videos folder where user-dirs.dirs names none.
        QStringLiteral("/Videos"),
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

// Unlike the exact paths, these are refused with everything below them, apart from what
// linuxPathIn exempts first.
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
    const Frame f = textFrame();
    return hiddenItemIn(standardized(QFile::encodeName(path), f.homes.front()), f);
}

bool DeletabilityGuard::isProtectedSystemPath(const QString& path) {
    const Frame f = textFrame();
    return systemPathIn(standardized(QFile::encodeName(path), f.homes.front()), f);
}

bool DeletabilityGuard::isUnderSystemPrefix(const QString& path) {
    // The path is tested as written, with no "~" expanded and no ".." folded: "/usr/../x" counts
    // as under "/usr/".
    return underSystemPrefixIn(QFile::encodeName(path), textFrame());
}

bool DeletabilityGuard::isProtectedLinuxPath(const QString& path) {
    const Frame f = textFrame();
    return linuxPathIn(standardized(QFile::encodeName(path), f.homes.front()), f);
}

bool DeletabilityGuard::canDeleteItem(const QString& path) { return canDeleteItem(QFile::encodeName(path)); }

bool DeletabilityGuard::canDeleteItem(const QByteArray& nativePath) { return judge(nativePath).deletable; }

// Empty when the path cannot be split. The last name need not exist unless the path's ending makes
// it be followed.
QByteArray DeletabilityGuard::realParent(const QByteArray& nativePath) {
    const std::optional<KernelName> named = kernelName(nativePath);
    return named ? named->parent : QByteArray();
}

// Each refusal returns what is known so far, so folder, name and path can be filled in although
// the item may not be deleted. Only the last step sets deletable.
DeletabilityGuard::Judgement DeletabilityGuard::judge(const QByteArray& nativePath) {
    Judgement j;
    const std::optional<KernelName> named = kernelName(nativePath);
    if (!named)
        return j;
    j.parent = named->parent;
    j.name = named->name;
    j.path = named->parent == "/" ? '/' + named->name : named->parent + '/' + named->name;

    // lstat: a link is an item of its own, and a dangling one still exists.
    const std::optional<platform::ItemFacts> facts = itemFacts(j.path);
    if (!facts)
        return j;
    // Set before the refusals, so a refused item still carries its kind and identity.
    j.kind = kindOf(*facts);
    j.device = facts->device;
    j.inode = facts->inode;

    const platform::MountTable table = mountTable();
    const Frame f = kernelFrame(table);
    if (listsRefuse(j.path, f))
        return j;
    // The system prefix test is also made on the path as given.
    if (underSystemPrefixIn(nativePath, textFrame()))
        return j;
    // A bind mount must not be a way round the lists: "~/b/lib" is refused when it is also
    // "/usr/lib".
    for (const Bytes& place : otherPlaces(j.path, table)) {
        if (listsRefuse(place, f))
            return j;
    }

    if (!isDeletable(j.path))
        return j;
    // A mount point cannot be removed while a volume is mounted on it.
    if (facts->volumeReadOnly || facts->isVolumeRoot)
        return j;
    // Linux refuses to unlink an item with either flag, even for its owner.
    if (facts->immutable || facts->appendOnly)
        return j;

    // Deleting removes a name from the folder, so the folder has to be writable, whatever the
    // item's own permissions are.
    const std::optional<platform::FolderFacts> parent = folderFacts(j.parent);
    if (!parent || parent->volumeReadOnly || !parent->writable)
        return j;
    // Filled in only for an item that may be deleted; after a refusal these two keep their
    // defaults.
    j.parentDevice = parent->device;
    j.parentInode = parent->inode;
    j.deletable = true;
    return j;
}
