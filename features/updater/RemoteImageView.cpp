/*
 * Fetches a picture away from the GUI thread and paints it fitted into a rounded frame. The view's
 * first show event starts the loader, which downloads and decodes on a shared pool of at most
 * three threads and posts the image back. The view then converts it to a pixmap and repaints. A
 * generation number, raised by each load that has an address, decides whether a posted image may
 * still be stored.
 */
#include "features/updater/RemoteImageView.h"

#include "features/updater/UpdateItem.h"
#include "platform/BoundedImage.h"
#include "platform/HttpClient.h"
#include "platform/MainThread.h"
#include "ui/KitTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QThreadPool>

namespace {
constexpr qint64 kImageCap = 16 * 1024 * 1024;
}

RemoteImageLoader::RemoteImageLoader(QObject* parent) : QObject(parent) {}

RemoteImageLoader::~RemoteImageLoader() { running_.cancel(); }

QThreadPool* RemoteImageLoader::pool() {
    // Never destroyed: a download still running at quit ends on its own.
    static QThreadPool* p = [] {
        auto* pool = new QThreadPool;
        pool->setMaxThreadCount(3);
        return pool;
    }();
    return p;
}

void RemoteImageLoader::load(const std::optional<QUrl>& url) {
    // Without an address the running download and the current image stay as they are. An address
    // that may not be opened still cancels the download and raises the generation before load()
    // returns.
    if (!url)
        return;
    running_.cancel();
    // The job needs a token of its own: with the cancelled one it would drop its result.
    running_ = platform::CancelToken();
    const quint64 generation = ++generation_;
    if (!isOpenableRemoteURL(*url))
        return;
    const QPointer<RemoteImageLoader> self(this);
    pool()->start([self, url = *url, cancel = running_, generation] {
        platform::HttpRequest request;
        request.url = url;
        request.deadlineSeconds = 15;
        request.bodyCap = kImageCap;
        request.cancel = cancel;
        const platform::HttpResponse response = platform::HttpClient::shared().get(request);
        if (!response.isFinished() || response.body.isEmpty() || cancel.isCancelled())
            return;
        // An error page does not decode as an image, and changes nothing.
        QImage image = platform::readBoundedImage(response.body).image;
        if (image.isNull())
            return;
        platform::MainThread::post(self, [self, generation, image = std::move(image)] {
            // Tested here and not in the worker, because the loader can go away or start another
            // load while the post is waiting. If load 1 finishes after load 2 has begun, its 1 no
            // longer equals generation_ and its image is dropped.
            if (!self || self->generation_ != generation)
                return;
            self->image_ = image;
            emit self->imageChanged();
        });
    });
}

RemoteImageView::RemoteImageView(std::optional<QUrl> url, QWidget* parent)
    : QWidget(parent), loader_(new RemoteImageLoader(this)), url_(std::move(url)) {
    setMinimumSize(80, 60);
    connect(loader_, &RemoteImageLoader::imageChanged, this, [this] {
        // The worker handles only QImage; a QPixmap belongs to the GUI thread, so the conversion
        // waits until here.
        pixmap_ = QPixmap::fromImage(loader_->image());
        update();
    });
}

void RemoteImageView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again each time the widget reappears; the flag keeps it to one download per
    // view.
    if (!started_) {
        started_ = true;
        loader_->load(url_);
    }
}

void RemoteImageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    p.setClipPath(clip);
    const ui::KitTheme theme = ui::KitTheme::of(this);
    if (pixmap_.isNull()) {
        QColor fill = theme.secondary;
        fill.setAlphaF(0.08);
        p.fillRect(rect(), fill);
        // A small, still busy mark: three dots.
        QColor dot = theme.secondary;
        p.setPen(Qt::NoPen);
        p.setBrush(dot);
        const QPointF c = QRectF(rect()).center();
        for (int i = -1; i <= 1; ++i)
            p.drawEllipse(c + QPointF(i * 7, 0), 2, 2);
        return;
    }
    // Fits the whole picture inside and centres it: 1600x900 in a 160x120 view becomes 160x90,
    // drawn 15 pixels from the top.
    const QSize fitted = pixmap_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
    p.drawPixmap(target, pixmap_);
}
