#include "platform/FullDiskAccess.h"

#include "platform/Roots.h"

#include <QByteArray>
#include <QFile>
#include <QMutex>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
    if (fd < 0)
        return missingIsFine && errno == ENOENT;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    errno = 0;
    const bool ok = ::readdir(dir) != nullptr || errno == 0;
    ::closedir(dir);
    return ok;
}

}  // namespace

bool FullDiskAccess::granted() {
    {
        QMutexLocker lock(&probeMutex);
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

void FullDiskAccess::setProbeForTesting(std::function<bool()> probe) {
    QMutexLocker lock(&probeMutex);
    probeOverride() = std::move(probe);
}

}  // namespace platform
