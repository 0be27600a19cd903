/*
 * Reads the desktop names from the environment on each call, unless a test override stands in.
 */
#include "platform/CurrentDesktop.h"

#include <QMutex>

namespace platform {

namespace {
QMutex gMutex;
std::optional<QStringList> gOverride;
}  // namespace

QStringList CurrentDesktop::names() {
    {
        QMutexLocker lock(&gMutex);
        // An override holding an empty list still counts: names() is then empty whatever the
        // environment says.
        if (gOverride)
            return *gOverride;
    }
    return qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

bool CurrentDesktop::is(const QString& name) { return names().contains(name); }

void CurrentDesktop::setNamesForTesting(std::optional<QStringList> names) {
    QMutexLocker lock(&gMutex);
    gOverride = std::move(names);
}

}  // namespace platform
