#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

class SerialQueue;

// Icons of the installed applications, rendered ahead of time (128 pixels)
// and kept by lower-cased bundle identifier and by bundle path, so that an
// application removed since still shows its icon in the inbox. Applications
// are found at the top of each application folder and one folder below it,
// never through links to folders. Listing and rendering run on a worker
// thread, once at start and then every hour; entries are replaced, never
// removed. Lookups hand out copies and may come from any thread.
class AppIconCache final : public QObject {
    Q_OBJECT
public:
    static constexpr double refreshInterval = 3600.0;
    static constexpr int renderSize = 128;

    static AppIconCache& shared();

    // roots: the application folders; default "/Applications" (system root)
    // and "<home>/Applications".
    explicit AppIconCache(QStringList roots = standardRoots(), QObject* parent = nullptr);
    ~AppIconCache() override;  // joins the worker

    static QStringList standardRoots();

    // Preloads now, then every refreshInterval (timed by the process clock).
    void start();
    // Queues one preload on the worker.
    void preload();
    // Stops the refreshes and joins the worker (quit).
    void shutdown();

    std::optional<QImage> cachedIcon(const std::optional<QString>& bundleID, const std::optional<QString>& path) const;

    // Never null: the cached icon (by identifier, then by reference path),
    // the icon of the bundle where it lies now, where it was, where the
    // workspace finds its identifier, the icon of "/Applications", and the
    // application placeholder.
    QImage iconFor(const std::optional<QString>& bundleID, const std::optional<QString>& current,
                   const std::optional<QString>& reference) const;
    // The same on the shared cache.
    static QImage icon(const std::optional<QString>& bundleID, const std::optional<QString>& current,
                       const QString& reference);

    int completedPreloads() const { return preloads_.load(); }

    // The bundles the cache knows about, in discovery order, each path once.
    static QStringList installedApplicationPaths(const QStringList& roots);
    // 128-pixel bitmap of the source drawn over the whole square; the source
    // itself when the drawing leaves the centre transparent.
    static QImage renderIcon(const QImage& source, int size);
    static bool isCenterPixelEmpty(const QImage& image);
    // The bundle's own icon, or the application placeholder when it has none;
    // a null image when nothing is at path. Reads files: not for the GUI
    // thread of a busy app in bulk.
    static QImage bundleIcon(const QString& path);
    // The placeholder of an application without icon.
    static QImage placeholderIcon(int size = 64);

private:
    void runPreload();
    void scheduleRefresh();

    QStringList roots_;
    std::unique_ptr<SerialQueue> queue_;
    mutable QMutex lock_;
    QHash<QString, QImage> byBundleID_;
    QHash<QString, QImage> byPath_;
    std::atomic<int> preloads_{0};
    bool started_ = false;
};
