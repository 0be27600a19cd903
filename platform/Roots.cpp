/*
 * Answers where the home, system, configuration, data, cache, /proc and /sys folders are, from
 * replacements held in process-wide strings behind one mutex. An empty string means no
 * replacement; a lookup then falls back to a built-in default, for most folders after trying the
 * environment. Nothing is cached, so a setter or a changed variable shows in the next call. The
 * composed paths go through the public getters, which lock for themselves, so the mutex must not
 * be held when calling them.
 */
#include "platform/Roots.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

namespace platform {

namespace {
// Guards every string below. It is not recursive: a function that holds it and calls home() or
// systemRoot() would deadlock.
QMutex gMutex;
QString gHome;
QString gSystemRoot;
QString gConfigHome;
QString gProcRoot;
QString gSysRoot;
QString gDataHome;
QString gCacheHome;
QString gBundleIdentifier = QStringLiteral("com.quelvo.Tarnwick");

// Drops trailing slashes so that callers can append "/" and a name: "/srv/demo//" becomes
// "/srv/demo". A lone "/" stays, and so does an empty string, which keeps its meaning of no
// replacement.
QString trimmed(QString p) {
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}
}  // namespace

QString Roots::home() {
    QMutexLocker lock(&gMutex);
    if (!gHome.isEmpty())
        return gHome;
    const QByteArray env = qgetenv("HOME");
    return trimmed(env.isEmpty() ? QDir::homePath() : QString::fromLocal8Bit(env));
}

void Roots::setHome(const QString& path) {
    QMutexLocker lock(&gMutex);
    gHome = trimmed(path);
}

QString Roots::systemRoot() {
    QMutexLocker lock(&gMutex);
    if (!gSystemRoot.isEmpty())
        return gSystemRoot;
    // The sample system of scripts/demo.sh; only an absolute folder counts.
    const QByteArray env = qgetenv("TW_SYSTEM_ROOT");
    // An unset, relative or "/" value falls through to the default root below.
    if (env.startsWith('/') && env != "/")
        return trimmed(QString::fromLocal8Bit(env));
    return QStringLiteral("/");
}

void Roots::setSystemRoot(const QString& path) {
    QMutexLocker lock(&gMutex);
    gSystemRoot = trimmed(path);
}

QString Roots::system(const QString& absolutePath) {
    const QString root = systemRoot();
    // The default root needs its own branch, because prefixing "/" would turn "/Library" into
    // "//Library". With the root "/tmp/fx" the same path becomes "/tmp/fx/Library", and "/"
    // becomes "/tmp/fx" with no trailing slash.
    if (root == QLatin1String("/"))
        return absolutePath;
    if (absolutePath == QLatin1String("/"))
        return root;
    return root + (absolutePath.startsWith(QLatin1Char('/')) ? absolutePath : QLatin1Char('/') + absolutePath);
}

QString Roots::homePath(const QString& relative) {
    const QString h = home();
    if (relative.isEmpty())
        return h;
    return h + (relative.startsWith(QLatin1Char('/')) ? relative : QLatin1Char('/') + relative);
}

QString Roots::configHome() {
    {
        // The inner block releases the lock before homePath() at the end, which takes it again
        // through home().
        QMutexLocker lock(&gMutex);
        if (!gConfigHome.isEmpty())
            return gConfigHome;
        // As dataHome: a fixture's settings stay in the fixture.
        if (!gHome.isEmpty())
            return gHome + QStringLiteral("/.config");
    }
    // The XDG rule: a relative value is ignored.
    const QString env = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
    if (env.startsWith(QLatin1Char('/')))
        return trimmed(env);
    return homePath(QStringLiteral(".config"));
}

void Roots::setConfigHome(const QString& path) {
    QMutexLocker lock(&gMutex);
    gConfigHome = trimmed(path);
}

QString Roots::procRoot() {
    QMutexLocker lock(&gMutex);
    return gProcRoot.isEmpty() ? QStringLiteral("/proc") : gProcRoot;
}

void Roots::setProcRoot(const QString& path) {
    QMutexLocker lock(&gMutex);
    gProcRoot = trimmed(path);
}

QString Roots::sysRoot() {
    QMutexLocker lock(&gMutex);
    return gSysRoot.isEmpty() ? QStringLiteral("/sys") : gSysRoot;
}

void Roots::setSysRoot(const QString& path) {
    QMutexLocker lock(&gMutex);
    gSysRoot = trimmed(path);
}

// The slash is added unconditionally, so relative should come without a leading one: "stat" gives
// "/proc/stat".
QString Roots::proc(const QString& relative) { return procRoot() + QLatin1Char('/') + relative; }
QString Roots::sys(const QString& relative) { return sysRoot() + QLatin1Char('/') + relative; }

QString Roots::dataHome() {
    {
        QMutexLocker lock(&gMutex);
        if (!gDataHome.isEmpty())
            return gDataHome;
        // A replaced home (a fixture) takes its data folder with it: the
        // environment names the machine's own, whose Trash is no fixture's.
        if (!gHome.isEmpty())
            return gHome + QStringLiteral("/.local/share");
    }
    const QString env = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    // An unset variable decodes to an empty string, which fails this test just as a relative path
    // does.
    if (env.startsWith(QLatin1Char('/')))
        return trimmed(env);
    return homePath(QStringLiteral(".local/share"));
}

void Roots::setDataHome(const QString& path) {
    QMutexLocker lock(&gMutex);
    gDataHome = trimmed(path);
}

QString Roots::cacheHome() {
    {
        QMutexLocker lock(&gMutex);
        if (!gCacheHome.isEmpty())
            return gCacheHome;
        // Checked before the environment, so a replaced home is never mixed with the cache folder
        // of the real session.
        if (!gHome.isEmpty())
            return gHome + QStringLiteral("/.cache");
    }
    const QString env = QFile::decodeName(qgetenv("XDG_CACHE_HOME"));
    if (env.startsWith(QLatin1Char('/')))
        return trimmed(env);
    return homePath(QStringLiteral(".cache"));
}

void Roots::setCacheHome(const QString& path) {
    QMutexLocker lock(&gMutex);
    gCacheHome = trimmed(path);
}

QString Roots::groupIdentifier() { return QStringLiteral("group.com.quelvo.Tarnwick"); }

// A constant rather than bundleIdentifier(), so the folder stays the same when an application sets
// an identifier of its own.
QString Roots::ownFolderName() { return QStringLiteral("com.quelvo.Tarnwick"); }
QString Roots::ownConfigFolder() { return configHome() + QLatin1Char('/') + ownFolderName(); }
QString Roots::ownDataFolder() { return dataHome() + QLatin1Char('/') + ownFolderName(); }
QString Roots::ownCacheFolder() { return cacheHome() + QLatin1Char('/') + ownFolderName(); }
QString Roots::preferencesFolder() { return ownConfigFolder(); }
QString Roots::groupContainer() { return ownDataFolder(); }

// Clears only the replacements: afterwards the environment variables count again, and the bundle
// identifier keeps its last value.
void Roots::reset() {
    QMutexLocker lock(&gMutex);
    gHome.clear();
    gSystemRoot.clear();
    gConfigHome.clear();
    gProcRoot.clear();
    gSysRoot.clear();
    gDataHome.clear();
    gCacheHome.clear();
}

QString AppIdentity::bundleIdentifier() {
    QMutexLocker lock(&gMutex);
    return gBundleIdentifier;
}

void AppIdentity::setBundleIdentifier(const QString& identifier) {
    QMutexLocker lock(&gMutex);
    gBundleIdentifier = identifier;
}

}  // namespace platform
