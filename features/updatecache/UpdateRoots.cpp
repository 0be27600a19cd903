/*
 * Resolves the folders the scan looks in and reads their entries as byte paths. One helper opens
 * folders both for the access check and for the listing, so the two apply the same rule about
 * links. Fixed absolute locations go through the platform's system root before they are encoded,
 * while home locations are appended to whatever home the caller passes. Failures become empty or
 * absent results, so a caller that must tell an unreadable folder from an empty one has to ask
 * canOpenFolder first.
 */
#include "features/updatecache/UpdateRoots.h"

#include "platform/FileFacts.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"

#include <QFile>

#include <chrono>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int openFolderNoFollow(const QByteArray& folder) {
    // O_NOFOLLOW refuses a link only in the last component; links higher up the path are still
    // followed. O_DIRECTORY makes the open fail for anything that is not a folder, and O_CLOEXEC
    // keeps the descriptor out of programs the process starts.
    return ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
}

QByteArray systemPath(const char* absolute) { return QFile::encodeName(platform::Roots::system(QString::fromUtf8(absolute))); }

bool existsNoFollow(const QByteArray& path) { return platform::FileFacts::read(path, false).has_value(); }

}  // namespace

QList<QByteArray> listChildren(const QByteArray& folder, bool skipHidden, int limit, double budgetSeconds,
                               const ListingHooks& hooks) {
    QList<QByteArray> out;
    // Capped at 256 so that a large limit, such as 4000, does not allocate for entries that may
    // not exist.
    out.reserve(limit > 0 ? std::min(limit, 256) : 0);
    const auto now = hooks.now ? hooks.now : steadySeconds;
    const double start = now();
    const int fd = openFolderNoFollow(folder);
    if (fd < 0)
        return out;
    // On success the stream owns fd and closedir releases it; on failure fd is still ours and has
    // to be closed here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return out;
    }
    const QByteArray prefix = folder.endsWith('/') ? folder : folder + '/';
    // readdir returns null both at the end and on an error, so a read that fails midway yields the
    // names gathered so far.
    while (const dirent* entry = ::readdir(dir)) {
        if (out.size() >= limit)
            break;
        // Checked before the name filters, so skipped entries use up the time budget too, though
        // they never count towards the limit.
        if (now() - start > budgetSeconds)
            break;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (skipHidden && name[0] == '.')
            continue;
        // A name that text cannot hold would reach a deletion mangled.
        if (!platform::Paths::survivesText(QByteArray(name)))
            continue;
        out.append(prefix + name);
        // Reached only after an append, so the size is never 0 here and a run of skipped names
        // cannot repeat the pause. A listing of 1000 names pauses five times.
        if (out.size() % 200 == 0) {
            if (hooks.sleep)
                hooks.sleep(1000);
            else
                ::usleep(1000);
        }
    }
    ::closedir(dir);
    return out;
}

bool canOpenFolder(const QByteArray& folder) {
    const int fd = openFolderNoFollow(folder);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

QByteArray scanHomeDirectory(const std::function<std::optional<QString>(const QString& folder)>& ensureAccess) {
    const QString home = platform::Roots::home();
    if (ensureAccess)
        if (const std::optional<QString> granted = ensureAccess(home))
            return QFile::encodeName(*granted);
    return QFile::encodeName(home);
}

std::array<QList<QByteArray>, 4> systemUpdateRoots(const QByteArray& home) {
    const QByteArray base = home.endsWith('/') ? home : home + '/';
    // The position in this array is the kind's number: scanUpdateTargets indexes the result with
    // size_t(kind), so reordering the entries would file items under the wrong kind.
    const std::array<QList<QByteArray>, 4> candidates{
        QList<QByteArray>{systemPath("/Library/Updates"), base + "Library/Caches/com.apple.SoftwareUpdate"},
        QList<QByteArray>{base + "Library/Caches/com.apple.appstore"},
        QList<QByteArray>{systemPath("/macOS Install Data")},
        QList<QByteArray>{systemPath("/Library/Logs/SoftwareUpdate")},
    };
    std::array<QList<QByteArray>, 4> roots;
    for (size_t i = 0; i < candidates.size(); ++i)
        for (const QByteArray& c : candidates[i])
            if (existsNoFollow(c))
                roots[i].append(c);
    return roots;
}

std::optional<QByteArray> perUserTemporaryRoot(const QString& temporaryDirectory) {
    const QStringList parts = temporaryDirectory.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const qsizetype at = parts.indexOf(QStringLiteral("folders"));
    // Two components must follow "folders". "/var/folders/ab/xyz/T" has 5 parts with "folders" at
    // 1, leaving 3, and gives "/private/var/folders/ab/xyz"; "/var/folders/ab" leaves 1 and gives
    // none.
    if (at < 0 || parts.size() - at - 1 < 2)
        return std::nullopt;
    const QString root = QStringLiteral("/private/var/folders/") + parts.at(at + 1) + QLatin1Char('/') + parts.at(at + 2);
    return QFile::encodeName(platform::Roots::system(root));
}

QByteArray systemLogFolder() { return systemPath("/var/log"); }
