#include "ui/ThumbnailProvider.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIcon>
#include <QMimeDatabase>
#include <QPointer>
#include <QScreen>
#include <QStyle>

#include <cmath>

#include "platform/MainThread.h"
#include "platform/SafeFile.h"
#include "ui/ThumbnailGate.h"
#include "ui/ThumbnailGenerators.h"

#include <sys/stat.h>

namespace {

std::optional<qint64> wholeNumber(double v) {
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(v) || v >= limit || v < -limit)
        return std::nullopt;
    return static_cast<qint64>(std::trunc(v));
}

int pixelSide(double points, double scale) {
    const double px = std::ceil(points * scale);
    if (!(px >= 1))
        return 1;
    return static_cast<int>(std::min<double>(px, ThumbnailProvider::maxPixelSide));
}

}  // namespace

ThumbnailProvider& ThumbnailProvider::shared() {
    // Created on first use and kept for the life of the process.
    static auto* provider = new ThumbnailProvider(ThumbnailGate::shared());
    return *provider;
}

ThumbnailProvider::ThumbnailProvider(ThumbnailGate& gate, QObject* parent) : QObject(parent), gate_(gate) {
    pool_.setMaxThreadCount(ThumbnailGate::maxConcurrent);
    pool_.setExpiryTimeout(30000);
}

ThumbnailProvider::~ThumbnailProvider() {
    pool_.waitForDone();
}

std::optional<QString> ThumbnailProvider::cacheKey(const QString& path, double width, double height, double scale) {
    const auto w = wholeNumber(width), h = wholeNumber(height), s = wholeNumber(scale);
    if (!w || !h || !s)
        return std::nullopt;
    return platform::Paths::normalized(QDir::cleanPath(path)) + QStringLiteral("|%1x%2@%3").arg(*w).arg(*h).arg(*s);
}

double ThumbnailProvider::scale() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 2.0;
}

QImage ThumbnailProvider::icon(const QString& path, QSizeF size) const {
    static const QMimeDatabase db;
    struct stat st {};
    const bool exists = ::stat(QFile::encodeName(path).constData(), &st) == 0;
    QMimeType type;
    if (exists && S_ISDIR(st.st_mode))
        type = db.mimeTypeForName(QStringLiteral("inode/directory"));
    else if (exists && !S_ISREG(st.st_mode))
        type = db.mimeTypeForName(QStringLiteral("inode/fifo"));
    else
        type = db.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName()));
    if (icon.isNull()) {
        const bool folder = exists && S_ISDIR(st.st_mode);
        icon = QApplication::style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
    }
    const double s = scale();
    const QSize px(pixelSide(size.width(), s), pixelSide(size.height(), s));
    QImage image = icon.pixmap(px).toImage();
    if (image.size() != px && !image.isNull())
        image = image.scaled(px, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    image.setDevicePixelRatio(s);
    return image;
}

std::optional<QImage> ThumbnailProvider::cached(const QString& path, QSizeF size) {
    const auto key = cacheKey(path, size.width(), size.height(), scale());
    return key ? cache_.find(*key) : std::nullopt;
}

void ThumbnailProvider::store(const QString& key, const QImage& image, qint64 cost) {
    cache_.insert(key, image, cost);
    emit thumbnailReady(key);
}

void ThumbnailProvider::thumbnail(const QString& path, const QMimeType& contentType, QSizeF size, QObject* context,
                                  Done done) {
    QPointer<QObject> ctx(context);
    const bool hasContext = context != nullptr;
    auto deliver = [ctx, hasContext, done](const QImage& image) {
        if (done && (!hasContext || ctx))
            done(image);
    };

    const double s = scale();
    const auto key = cacheKey(path, size.width(), size.height(), s);
    if (!key) {
        // No key, no cache: the icon at a sensible size.
        const QImage image = icon(path, QSizeF(defaultIconSide, defaultIconSide));
        platform::MainThread::post(this, [deliver, image] { deliver(image); });
        return;
    }
    if (auto hit = cache_.find(*key)) {
        platform::MainThread::post(this, [deliver, image = *hit] { deliver(image); });
        return;
    }
    const auto kind = contentType.isValid() ? ui::thumbs::kindOf(contentType) : ui::thumbs::resolveKind(path);
    if (kind == ui::thumbs::ContentKind::none) {
        const QImage image = icon(path, size);
        store(*key, image, 0);
        platform::MainThread::post(this, [deliver, image] { deliver(image); });
        return;
    }

    const QSize maxPixels(pixelSide(size.width(), s), pixelSide(size.height(), s));
    QPointer<ThumbnailProvider> self(this);
    ThumbnailGate* gate = &gate_;
    QThreadPool* pool = &pool_;
    gate_.acquire([=, k = *key] {
        if (!self) {
            gate->release();
            return;
        }
        pool->start([=] {
            QImage image = ui::thumbs::generate(kind, path, maxPixels);
            // The result goes to the provider on the GUI thread; the slot goes
            // back on a later turn, after the store, even if the provider is gone.
            platform::MainThread::post(self.data(), [=]() mutable {
                if (!self)
                    return;
                qint64 cost = 0;
                if (image.isNull()) {
                    // A file the generator cannot read shows, and caches, its icon.
                    image = self->icon(path, size);
                } else {
                    image.setDevicePixelRatio(s);
                    cost = qint64(image.width()) * image.height() * 4;
                }
                self->store(k, image, cost);
                deliver(image);
            });
            platform::MainThread::post(nullptr, [gate] { gate->release(); });
        });
    });
}
