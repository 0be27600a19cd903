/*
 * Answers whether folders can be read by trying to open them, not by interpreting permission bits.
 * granted() asks the test probe first, if one is set, and otherwise lists the home and three
 * folders in its Library. unreadableInHome() makes its own pass over two levels of the home and
 * collects the folders whose opening is refused. The probe is the only shared state, and one mutex
 * guards it.
 */
#include "platform/FullDiskAccess.h"

#include "platform/Roots.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

namespace platform {
namespace {

QMutex probeMutex;
std::function<bool()>& probeOverride() {
    static std::function<bool()> probe;
    return probe;
}

// Listing means opening the folder and reading its first entry; a link is
// never followed.
bool canList(const QString& path, bool missingIsFine) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // Only a missing folder is forgiven, and only where the caller allows it; a file or a link in
    // its place still counts as unreadable.
    if (fd < 0)
        return missingIsFine && errno == ENOENT;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    // readdir() returns null both at the end and on failure; errno, cleared first, tells the two
    // apart.
    errno = 0;
    const bool ok = ::readdir(dir) != nullptr || errno == 0;
    ::closedir(dir);
    return ok;
}

}  // namespace

bool FullDiskAccess::granted() {
    {
        QMutexLocker lock(&probeMutex);
        // The probe runs with the lock held, so it must not call granted() or
        // setProbeForTesting(), which would wait for the same lock forever.
        if (probeOverride())
            return probeOverride()();
    }
    if (!canList(Roots::home(), false))
        return false;
    for (const char* folder : {"Library/Messages", "Library/Mail", "Library/Safari"})
        if (!canList(Roots::homePath(QString::fromLatin1(folder)), true))
            return false;
    return true;
}

QStringList FullDiskAccess::unreadableInHome(int limit) {
    QStringList out;
    const QByteArray home = QFile::encodeName(Roots::home());
    const int top = ::open(home.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0)
        return out;
    struct stat homeStat {};
    ::fstat(top, &homeStat);
    int looked = 0;
    // Lists the folder open at fd (taken over), checks each sub-folder
    // opens, and goes one level further while `depth` allows.
    std::function<void(int, const QByteArray&, int)> visit = [&](int fd, const QByteArray& path, int depth) {
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        QList<QByteArray> names;
        while (dirent* e = ::readdir(dir)) {
            const QByteArray name(e->d_name);
            if (name == "." || name == "..")
                continue;
            if (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN)
                names << name;
        }
        for (const QByteArray& name : std::as_const(names)) {
            if (looked >= limit)
                break;
            struct stat st {};
            if (::fstatat(::dirfd(dir), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
                st.st_dev != homeStat.st_dev)
                continue;
            // The count runs across both levels in the order visited: a limit of 3 may be spent on
            // the first folder and two inside it.
            ++looked;
            const QByteArray child = path + '/' + name;
            const int sub = ::openat(::dirfd(dir), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0) {
                // Only a refusal is reported; a folder that vanished since the listing is passed
                // over.
                if (errno == EACCES || errno == EPERM)
                    out << QFile::decodeName(child);
                continue;
            }
            if (depth > 1)
                visit(sub, child, depth - 1);
            else
                ::close(sub);
        }
        ::closedir(dir);
    };
    visit(top, home, 2);
    // Compares the encoded names byte by byte, not by language rules.
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        return QFile::encodeName(a) < QFile::encodeName(b);
    });
    return out;
}

void FullDiskAccess::setProbeForTesting(std::function<bool()> probe) {
    QMutexLocker lock(&probeMutex);
    probeOverride() = std::move(probe);
}

}  // namespace platform
