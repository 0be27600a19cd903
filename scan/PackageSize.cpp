#include "scan/PackageSize.h"

#include "platform/FileFacts.h"
#include "platform/MainThread.h"
#include "scan/ScanTables.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

const QSet<QByteArray>& packageExtensions() {
    static const QSet<QByteArray> set = {
        "app",  "framework", "plugin", "bundle", "kext", "prefpane", "xcarchive", "xcodeproj", "xcworkspace",
        "playground", "photoslibrary", "aplibrary", "fcpbundle", "fcpxml", "imovielibrary", "vmwarevm", "pvm",
        "utm", "vbox", "vboxvm", "vboxbundle", "logicx", "audiounit", "aiffbank", "garageband", "band",
        "audioproject", "pages", "numbers", "key", "sketch", "drawio", "mindnode", "obsidian", "pkgproj",
        "inkbundle", "photoalbum", "book", "booktemplate"};
    return set;
}

namespace {

struct Measure {
    const std::function<bool()>& isCancelled;
    const PackageSizeLimits& limits;
    double start;
    qint64 sum = 0;
    qint64 count = 0;
    bool stopped = false;

    // One entry seen; false when the walk must stop before it.
    bool admit() {
        if (isCancelled && isCancelled())
            return false;
        if (limits.timeCheckEvery > 0 && count % limits.timeCheckEvery == 0 &&
            platform::Clock::current().now() - start > limits.timeLimitSeconds)
            return false;
        if (count == limits.itemLimit)
            return false;
        return true;
    }

    // Depth first, like the enumerator: a folder's contents follow it.
    void walk(int dirFd) {
        DIR* dir = ::fdopendir(dirFd);
        if (!dir) {
            ::close(dirFd);
            return;
        }
        while (!stopped) {
            errno = 0;
            const dirent* e = ::readdir(dir);
            if (!e)
                break;
            const char* name = e->d_name;
            if (name[0] == '.')  // hidden items and their contents do not count
                continue;
            if (!admit()) {
                stopped = true;
                break;
            }
            struct stat st;
            const bool ok = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0;
            ++count;
            if (!ok)
                continue;
            if (S_ISDIR(st.st_mode)) {
                const int child = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (child >= 0)
                    walk(child);
            } else {
                sum += st.st_size;
            }
        }
        ::closedir(dir);
    }
};

}  // namespace

qint64 packageSizeByEnumeration(const QByteArray& path, const TWScanService::Options& options,
                                const std::function<bool()>& isCancelled, const PackageSizeLimits& limits) {
    // The file system's own total: a file has one; a folder answers absent.
    // A package reached through a followed link is its target, never the
    // link's own length.
    const bool follow = options.followSymlink;
    if (const std::optional<platform::FileFacts> facts = platform::FileFacts::read(path, follow)) {
        const std::optional<std::int64_t> total = facts->logicalSize ? facts->logicalSize : facts->allocatedSize;
        if (total && *total > 0)
            return *total;
    }
    if (path.startsWith(mobileDocumentsRootPath()) || path.startsWith(cloudStorageRootPath()))
        return 0;
    if (!options.recordPackageSize)
        return 0;
    const QByteArray ext = platform::FileFacts::lowerExtension(path.mid(path.lastIndexOf('/') + 1));
    if (!packageExtensions().contains(ext) && options.lazyPackageSize)
        return 0;
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0)
        return 0;
    Measure m{isCancelled, limits, platform::Clock::current().now()};
    m.walk(fd);
    return m.sum;
}
