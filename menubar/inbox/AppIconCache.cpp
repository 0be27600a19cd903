/*
 * Renders the icons of installed applications on a serial worker queue and answers lookups from
 * two tables, one by identifier and one by path. A pass lists the bundles, reads and draws their
 * icons without the lock, and takes it once at the end to insert the results, so a lookup waits
 * for the insertion but not for the drawing. A lookup that misses tries the disk, the workspace
 * and the applications folder, and ends with a drawn tile. The first start() queues a pass and
 * arms a timer that re-arms itself.
 */
#include "menubar/inbox/AppIconCache.h"

#include "menubar/inbox/SerialQueue.h"
#include "platform/BundleFacts.h"
#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "platform/Workspace.h"
#include "ui/FileIcons.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSet>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// The common form of path keys, used for storing and for looking up: "/Applications//Foo.app/"
// becomes "/Applications/Foo.app". Links are not resolved.
QString standardized(const QString& path) {
    return QDir::cleanPath(path);
}

// Entries of dir, hidden ones skipped, sorted by name; an unreadable folder
// gives none.
QList<QByteArray> entriesOf(const QString& dir) {
    QList<QByteArray> names;
    DIR* d = ::opendir(QFile::encodeName(dir).constData());
    if (!d)
        return names;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] != '.')
            names << QByteArray(e->d_name);
    }
    ::closedir(d);
    // readdir promises no order. Bytes are compared, so "Zed.app" comes before "alpha.app".
    std::sort(names.begin(), names.end());
    return names;
}

// Case does not matter, and something must stand before the extension: "a.app" and "Foo.APP" pass,
// ".app" does not.
bool isAppName(const QByteArray& name) {
    return name.size() > 4 && name.right(4).toLower() == ".app";
}

void appendBundles(const QString& dir, QStringList& out) {
    for (const QByteArray& name : entriesOf(dir)) {
        if (isAppName(name))
            out << dir + QLatin1Char('/') + QFile::decodeName(name);
    }
}

}  // namespace

AppIconCache& AppIconCache::shared() {
    // Created on first use and not deleted, so no destructor runs during static destruction;
    // aboutToQuit joins the worker instead. That needs the application object to exist at the
    // first call.
    static AppIconCache* cache = [] {
        auto* c = new AppIconCache;
        if (auto* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, c, [c] { c->shutdown(); });
        return c;
    }();
    return *cache;
}

AppIconCache::AppIconCache(QStringList roots, QObject* parent)
    : QObject(parent),
      roots_(std::move(roots)),
      queue_(std::make_unique<SerialQueue>(QStringLiteral("com.quelvo.Tarnwick.appIconCache"))) {}

AppIconCache::~AppIconCache() {
    // Must come first: a pass on the worker uses the lock and both tables, and these members are
    // destroyed before queue_ is.
    shutdown();
}

QStringList AppIconCache::standardRoots() {
    return {QDir::cleanPath(platform::Roots::system(QStringLiteral("/Applications"))),
            platform::Roots::homePath(QStringLiteral("Applications"))};
}

void AppIconCache::start() {
    // A second call would start a second chain of timers, each arming its own successor.
    if (started_)
        return;
    started_ = true;
    preload();
    scheduleRefresh();
}

void AppIconCache::scheduleRefresh() {
    platform::MainThread::after(refreshInterval, this, [this] {
        preload();
        scheduleRefresh();
    });
}

void AppIconCache::preload() {
    queue_->post([this] { runPreload(); });
}

void AppIconCache::shutdown() {
    queue_->shutdown();
}

void AppIconCache::runPreload() {
    const QStringList bundles = installedApplicationPaths(roots_);
    struct Rendered {
        QString path;
        QString id;
        QImage image;
    };
    QList<Rendered> rendered;
    for (const QString& path : bundles) {
        const auto facts = platform::BundleFacts::read(path);
        // Lower-cased to match cachedIcon(). A bundle without readable facts has no identifier and
        // is stored by path alone.
        const QString id = facts ? facts->bundleIdentifier().toLower() : QString();
        rendered << Rendered{standardized(path), id, renderIcon(bundleIcon(path), renderSize)};
    }
    {
        // When two bundles share an identifier, the one listed later supplies the icon for it,
        // while each keeps its own under its path.
        QMutexLocker lock(&lock_);
        for (const Rendered& r : std::as_const(rendered)) {
            byPath_.insert(r.path, r.image);
            if (!r.id.isEmpty())
                byBundleID_.insert(r.id, r.image);
        }
    }
    // Counted after the insertion, so whoever sees the new count also finds the icons of that
    // pass.
    ++preloads_;
}

QStringList AppIconCache::installedApplicationPaths(const QStringList& roots) {
    QStringList found;
    found.reserve(1024);
    for (const QString& root : roots) {
        // stat follows links, so a root may itself be a link to a folder, unlike the subfolders
        // below, which go through lstat.
        struct stat st {};
        if (::stat(QFile::encodeName(root).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        appendBundles(root, found);
        for (const QByteArray& name : entriesOf(root)) {
            if (isAppName(name))
                continue;  // a bundle is not entered
            const QString child = root + QLatin1Char('/') + QFile::decodeName(name);
            struct stat lst {};
            if (::lstat(QFile::encodeName(child).constData(), &lst) != 0 || !S_ISDIR(lst.st_mode))
                continue;  // links to folders are not followed
            // This is as deep as the search goes: "Tools/Foo.app" under a root is found,
            // "Tools/Old/Foo.app" is not.
            appendBundles(child, found);
        }
    }
    QStringList unique;
    QSet<QString> seen;
    for (const QString& path : std::as_const(found)) {
        // Compared in cleaned form, but the first spelling found is the one returned. A root given
        // twice therefore adds nothing.
        if (!seen.contains(standardized(path))) {
            seen.insert(standardized(path));
            unique << path;
        }
    }
    return unique;
}

QImage AppIconCache::renderIcon(const QImage& source, int size) {
    if (source.isNull())
        return source;
    QImage bitmap(size, size, QImage::Format_ARGB32_Premultiplied);
    // A bitmap is null when the size is not positive or memory is short; the source then serves as
    // it is.
    if (bitmap.isNull())
        return source.copy();
    bitmap.fill(Qt::transparent);
    {
        QPainter p(&bitmap);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setRenderHint(QPainter::Antialiasing);
        // The aspect ratio is not kept: a source of 256 by 128 is squeezed into the square.
        p.drawImage(QRect(0, 0, size, size), source);
    }
    if (isCenterPixelEmpty(bitmap))
        return source.copy();
    return bitmap;
}

bool AppIconCache::isCenterPixelEmpty(const QImage& image) {
    if (image.isNull())
        return true;
    const int x = std::max(0, image.width() / 2);
    const int y = std::max(0, image.height() / 2);
    // Nearly transparent counts as empty: an alpha of 5 out of 255 is 0.0196 and below the limit,
    // 6 is 0.0235 and above it.
    return image.pixelColor(x, y).alphaF() < 0.02;
}

QImage AppIconCache::bundleIcon(const QString& path) {
    const auto facts = platform::BundleFacts::read(path);
    if (!facts) {
        // A file named like a bundle still has a picture.
        return QFileInfo::exists(path) ? placeholderIcon(renderSize) : QImage();
    }
    // A missing icon file and one that cannot be decoded both end at the placeholder, so a bundle
    // with readable facts always gets a picture.
    if (const auto iconPath = facts->iconFilePath()) {
        const QImage decoded = platform::BundleFacts::decodeIcon(*iconPath, renderSize);
        if (!decoded.isNull())
            return decoded;
    }
    return placeholderIcon(renderSize);
}

QImage AppIconCache::placeholderIcon(int size) {
    // A neutral rounded tile with an empty window: safe to draw on any thread.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    QPainterPath tile;
    tile.addRoundedRect(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84), s * 0.2, s * 0.2);
    QLinearGradient fill(0, 0, 0, s);
    fill.setColorAt(0, QColor(0x9a, 0xa3, 0xb0));
    fill.setColorAt(1, QColor(0x6b, 0x74, 0x82));
    p.fillPath(tile, fill);
    const QRectF window(s * 0.26, s * 0.3, s * 0.48, s * 0.4);
    // The line is 4% of the size but at least one pixel: 5.12 at 128, while 0.64 at 16 is raised
    // to 1.
    p.setPen(QPen(QColor(255, 255, 255, 230), std::max<qreal>(1.0, s * 0.04)));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(window, s * 0.05, s * 0.05);
    p.drawLine(QPointF(window.left(), window.top() + s * 0.1), QPointF(window.right(), window.top() + s * 0.1));
    return image;
}

std::optional<QImage> AppIconCache::cachedIcon(const std::optional<QString>& bundleID,
                                               const std::optional<QString>& path) const {
    QMutexLocker lock(&lock_);
    // The identifier is tried before the path, so an application that was moved or renamed is
    // still found. Both tables are read under one lock, and the caller gets a deep copy.
    if (bundleID) {
        const auto it = byBundleID_.constFind(bundleID->toLower());
        if (it != byBundleID_.cend())
            return it->copy();
    }
    if (path) {
        const auto it = byPath_.constFind(standardized(*path));
        if (it != byPath_.cend())
            return it->copy();
    }
    return std::nullopt;
}

QImage AppIconCache::iconFor(const std::optional<QString>& bundleID, const std::optional<QString>& current,
                             const std::optional<QString>& reference) const {
    // The cache is asked with the reference path only; the current one is used below, on disk.
    if (auto cached = cachedIcon(bundleID, reference))
        return *cached;
    // Reads the bundle directly, first where it lies now and then where it was. The result is not
    // put into the cache.
    for (const auto& place : {current, reference}) {
        if (place && QFileInfo::exists(*place)) {
            const QImage image = bundleIcon(*place);
            if (!image.isNull())
                return image;
        }
    }
    if (bundleID && !bundleID->isEmpty()) {
        const QString path = platform::Workspace::shared().applicationPath(*bundleID);
        if (!path.isEmpty()) {
            const QImage image = ui::workspaceIcon(path).pixmap(QSize(renderSize, renderSize)).toImage();
            if (!image.isNull())
                return image;
        }
    }
    const QString applications = platform::Roots::system(QStringLiteral("/Applications"));
    if (QFileInfo::exists(applications)) {
        const QImage image = ui::workspaceIcon(applications).pixmap(QSize(renderSize, renderSize)).toImage();
        if (!image.isNull())
            return image;
    }
    return placeholderIcon(64);
}

QImage AppIconCache::icon(const std::optional<QString>& bundleID, const std::optional<QString>& current,
                          const QString& reference) {
    // An empty reference becomes "no path", which skips the lookup by path.
    return shared().iconFor(bundleID, current, reference.isEmpty() ? std::nullopt : std::optional(reference));
}
