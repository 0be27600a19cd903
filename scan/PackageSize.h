#pragma once

#include "scan/TWScanService.h"

#include <QByteArray>
#include <QSet>

#include <functional>

// The well-known package kinds (39 lower-case extensions) whose contents a
// lazy measurement walks.
const QSet<QByteArray>& packageExtensions();

struct PackageSizeLimits {
    double timeLimitSeconds = 3.0;   // read from platform::Clock
    qint64 timeCheckEvery = 16384;   // entries between time checks (starting with 0)
    qint64 itemLimit = 500000;
};

namespace platform {
class MountTable;
}

// Content bytes of a package: the file system's own total when it has one,
// else the sum of the visible files inside within the budget, on the
// package's own file system (mount points inside are recognised by mounts,
// read afresh when absent). 0 when nothing was measured.
qint64 packageSizeByEnumeration(const QByteArray& path, const TWScanService::Options& options,
                                const std::function<bool()>& isCancelled,
                                const PackageSizeLimits& limits = PackageSizeLimits(),
                                const platform::MountTable* mounts = nullptr);
