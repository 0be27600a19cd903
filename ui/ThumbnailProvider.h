#pragma once

#include <QImage>
#include <QMimeType>
#include <QObject>
#include <QSizeF>
#include <QString>
#include <QThreadPool>

#include <functional>
#include <optional>

#include "ui/ThumbnailCache.h"

class ThumbnailGate;

// The process's one thumbnail provider: answers from its cache, else has a
// generator make a thumbnail for images, videos and PDFs (at most six at once,
// through the gate), else gives the file-type icon. Lives on the GUI thread;
// generation runs on its own worker pool.
class ThumbnailProvider final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const QImage&)>;

    // Side of the icon given for a request whose size cannot form a cache key.
    static constexpr int defaultIconSide = 32;
    // Decoding is capped at this many pixels a side, whatever is asked.
    static constexpr int maxPixelSide = 4096;

    static ThumbnailProvider& shared();

    explicit ThumbnailProvider(ThumbnailGate& gate, QObject* parent = nullptr);
    ~ThumbnailProvider() override;

    // Delivers an image, never a null one, on the GUI thread on a later turn
    // of the main loop, unless context is gone by then (a null context always
    // gets the answer). contentType may be invalid: the type is then taken
    // from the file's name.
    void thumbnail(const QString& path, const QMimeType& contentType, QSizeF size, QObject* context, Done done);
    void thumbnail(const QString& path, QSizeF size, QObject* context, Done done) {
        thumbnail(path, QMimeType(), size, context, std::move(done));
    }

    // The cached thumbnail for a request, if any (for painted delegates).
    std::optional<QImage> cached(const QString& path, QSizeF size);

    // "<resolved path>|<w>x<h>@<scale>", each number truncated toward zero;
    // none when a number is not finite or does not fit a 64-bit integer.
    static std::optional<QString> cacheKey(const QString& path, double width, double height, double scale);

    // The file's icon as the desktop draws it, at size (in points).
    QImage icon(const QString& path, QSizeF size) const;

    // The main screen's scale; 2 without a screen.
    double scale() const;
    ThumbnailCache& cache() { return cache_; }
    ThumbnailGate& gate() { return gate_; }

signals:
    // A thumbnail was stored under key; views that show it can repaint.
    void thumbnailReady(const QString& key);

private:
    void store(const QString& key, const QImage& image, qint64 cost);

    ThumbnailGate& gate_;
    ThumbnailCache cache_;
    QThreadPool pool_;
};
