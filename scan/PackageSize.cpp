#include "scan/PackageSize.h"

#include "platform/FileFacts.h"
#include "platform/MainThread.h"
#include "scan/ScanTables.h"

#include "platform/DirectoryWalk.h"

#include <sys/stat.h>

const QSet<QByteArray>& packageExtensions() {
    static const QSet<QByteArray> set = {
        "app",  "framework", "plugin", "bundle", "kext", "prefpane", "xcarchive", "xcodeproj", "xcworkspace",
        "playground", "photoslibrary", "aplibrary", "fcpbundle", "fcpxml", "imovielibrary", "vmwarevm", "pvm",
        "utm", "vbox", "vboxvm", "vboxbundle", "logicx", "audiounit", "aiffbank", "garageband", "band",
        "audioproject", "pages", "numbers", "key", "sketch", "drawio", "mindnode", "obsidian", "pkgproj",
        "inkbundle", "photoalbum", "book", "booktemplate"};
    return set;
}


qint64 packageSizeByEnumeration(const QByteArray& path, const TWScanService::Options& options,
                                const std::function<bool()>& isCancelled, const PackageSizeLimits& limits,
                                const platform::MountTable* mounts) {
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
    // Hidden items and their contents do not count; the walk stays on the
    // package's file system, so a mount inside it (a dead network share
    // among them) is never entered.
    const double start = platform::Clock::current().now();
    qint64 sum = 0;
    qint64 count = 0;
    platform::DirectoryWalk::Options walkOptions;
    walkOptions.followRoot = follow;
    walkOptions.mounts = mounts;
    using Step = platform::DirectoryWalk::Step;
    platform::DirectoryWalk::walk(path, walkOptions, [&](const platform::DirectoryWalk::Entry& e) {
        if (isCancelled && isCancelled())
            return Step::stop;
        if (limits.timeCheckEvery > 0 && count % limits.timeCheckEvery == 0 &&
            platform::Clock::current().now() - start > limits.timeLimitSeconds)
            return Step::stop;
        if (count == limits.itemLimit)
            return Step::stop;
        if (!e.facts.isDirectory())
            sum += e.facts.logicalSize.value_or(0);
        ++count;
        return Step::descend;
    });
    return sum;
}
