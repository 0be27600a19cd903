/*
 * Shows file thumbnails in two ways: as a widget for one path, and as a loader that holds images
 * for the rows of a painted list. Both ask the provider, which answers on a later turn of the main
 * loop, so each answer is checked against the path now wanted before it is kept. The widget goes
 * from load() through its callback to paintEvent, drawing a placeholder until an image arrives.
 * The row loader is called during painting, answers with what it has, sends its requests
 * afterwards and emits rowChanged when a row's image comes in.
 */
#include "ui/ThumbnailView.h"

#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <utility>

#include "ui/KitTheme.h"
#include "ui/ThumbnailProvider.h"

// Starts no load: the first one comes from showEvent or from setPath with a different path. A null
// provider means the shared one.
ThumbnailView::ThumbnailView(const QString& path, QSizeF size, QWidget* parent, ThumbnailProvider* provider)
    : QWidget(parent), provider_(provider ? provider : &ThumbnailProvider::shared()), path_(path), size_(size) {
    setFixedSize(size.toSize());
    setAccessibleName(QFileInfo(path).fileName());
    appearAnim_ = new QVariantAnimation(this);
    appearAnim_->setDuration(150);
    appearAnim_->setEasingCurve(QEasingCurve::OutCubic);
    appearAnim_->setStartValue(0.0);
    appearAnim_->setEndValue(1.0);
    // One value, 0 to 1, drives both the opacity and the growth of a new image in paintEvent.
    connect(appearAnim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        appear_ = v.toReal();
        update();
    });
    spinner_.setInterval(80);
    connect(&spinner_, &QTimer::timeout, this, [this] {
        spinnerStep_ = (spinnerStep_ + 1) % 12;
        update();
    });
}

// Loads at once, even while hidden. image_ is left alone, so the previous file's picture stays
// until the new one arrives.
void ThumbnailView::setPath(const QString& path) {
    if (path == path_)
        return;
    path_ = path;
    placeholder_ = QImage();
    setAccessibleName(QFileInfo(path).fileName());
    load();
}

void ThumbnailView::setMode(Mode mode) {
    mode_ = mode;
    update();
}

void ThumbnailView::setCornerRadius(qreal radius) {
    cornerRadius_ = radius;
    update();
}

void ThumbnailView::setShowsProgress(bool shows) {
    showsProgress_ = shows;
    update();
}

void ThumbnailView::setPlaceholderIcon(const QIcon& icon) {
    placeholderIcon_ = icon;
    // Dropping the rendered copy makes the next paintEvent build it again from the new icon.
    placeholder_ = QImage();
    update();
}

void ThumbnailView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    loadIfNeeded();
}

void ThumbnailView::loadIfNeeded() {
    if (lastLoadedPath_ == path_ && !image_.isNull())
        return;
    // A request for the current path is already on its way; showing the widget again must not send
    // a second.
    if (loading_)
        return;
    load();
}

void ThumbnailView::load() {
    loading_ = true;
    if (showsProgress_ && image_.isNull())
        spinner_.start();
    // The path is copied because setPath may change path_ before the answer comes. A late answer
    // for the old path returns early and leaves loading_ set, since the newer request is still
    // open.
    const QString requested = path_;
    provider_->thumbnail(path_, contentType_, size_, this, [this, requested](const QImage& image) {
        if (requested != path_)
            return;  // the view shows another file now
        lastLoadedPath_ = requested;
        image_ = image;
        loading_ = false;
        spinner_.stop();
        // start() does nothing on a running animation, so it is stopped first to begin again from
        // 0.
        appearAnim_->stop();
        appearAnim_->start();
        update();
    });
    update();
}

void ThumbnailView::paint(QPainter& p, const QRectF& rect, const QImage& image, Mode mode, qreal cornerRadius,
                          qreal opacity, qreal scale) {
    if (image.isNull())
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipPath(ui::circularRoundedRect(rect, cornerRadius), Qt::IntersectClip);
    const QSizeF logical = image.deviceIndependentSize();
    // In a 100x100 rect, a 200x100 image becomes 100x50 with fit; otherwise it stays 200x100 and
    // the clip cuts 50 off each side.
    QSizeF target = logical.scaled(rect.size(), mode == Mode::fit ? Qt::KeepAspectRatio : Qt::KeepAspectRatioByExpanding);
    target *= scale;
    const QRectF r(rect.center() - QPointF(target.width() / 2, target.height() / 2), target);
    p.setOpacity(p.opacity() * opacity);
    p.drawImage(r, image);
    p.restore();
}

void ThumbnailView::paintPlaceholder(QPainter& p, const QRectF& rect, const QImage& icon) {
    if (icon.isNull())
        return;
    p.save();
    p.setOpacity(p.opacity() * 0.7);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF inner = rect.adjusted(10, 10, -10, -10);
    const QSizeF s = icon.deviceIndependentSize().scaled(inner.size(), Qt::KeepAspectRatio);
    p.drawImage(QRectF(inner.center() - QPointF(s.width() / 2, s.height() / 2), s), icon);
    p.restore();
}

void ThumbnailView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF r = rect();
    if (image_.isNull()) {
        // Rendered once and kept across repaints until the path or the placeholder icon changes.
        if (placeholder_.isNull()) {
            placeholder_ = placeholderIcon_.isNull()
                               ? provider_->placeholderIcon(path_, size_)
                               : placeholderIcon_.pixmap(size_.toSize(), devicePixelRatioF()).toImage();
        }
        paintPlaceholder(p, r, placeholder_);
    } else {
        // Grows from 92% to full size as it fades in; halfway, at 0.5, the scale is 0.96.
        paint(p, r, image_, mode_, cornerRadius_, appear_, 0.92 + 0.08 * appear_);
    }
    if (showsProgress_ && loading_ && image_.isNull()) {
        // A small indeterminate spinner: twelve spokes, one bright, the rest fading.
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c = r.center();
        const qreal radius = std::min(r.width(), r.height()) * 0.08 * 0.9 + 4;
        const QColor base = ui::KitTheme::of(this).secondary;
        // A soft disc behind the spokes keeps them readable on any placeholder.
        p.setPen(Qt::NoPen);
        p.setBrush(ui::withOpacity(palette().color(QPalette::Window), 0.75));
        p.drawEllipse(c, radius + 6, radius + 6);
        for (int i = 0; i < 12; ++i) {
            // Steps since this spoke was the bright one; adding 12 keeps the remainder from going
            // negative. At step 3, spoke 3 has age 0 and full opacity, spoke 2 has age 1 (about
            // 0.93) and spoke 4 has age 11 (about 0.21).
            const int age = (spinnerStep_ - i + 12) % 12;
            QPen pen(ui::withOpacity(base, 1.0 - age / 14.0), std::max(1.5, radius * 0.22));
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            const qreal a = i * M_PI / 6;
            p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * radius * 0.5, c + QPointF(std::cos(a), std::sin(a)) * radius);
        }
    }
}

// ---------------------------------------------------------------------------

ThumbnailRowLoader::ThumbnailRowLoader(QSizeF size, ThumbnailProvider* provider, QObject* parent)
    : QObject(parent), provider_(provider ? provider : &ThumbnailProvider::shared()), size_(size) {}

// Forgets rows whose keys are not in the set. Answers still due for them find no row and are
// dropped.
void ThumbnailRowLoader::retainOnly(const QSet<QString>& rowKeys) {
    for (auto it = rows_.begin(); it != rows_.end();) {
        if (rowKeys.contains(it.key()))
            ++it;
        else
            it = rows_.erase(it);
    }
}

QImage ThumbnailRowLoader::imageFor(const QString& rowKey, const QString& path) {
    Row& row = rows_[rowKey];
    // Repaints of a row that is loading or has its image end here, so they queue nothing more.
    if (row.path == path && (row.loading || !row.image.isNull()))
        return row.image;
    row.path = path;
    // Lets a new path be requested even if the row's earlier path was already asked for.
    row.requested = false;
    // The provider's cache lookup touches no file, so it can run inside a paint.
    if (auto hit = provider_->cached(path, size_)) {
        row.image = *hit;
        row.loading = false;
        return row.image;
    }
    row.loading = true;
    // Asked for from a delegate's paint: the requests go out in a turn of
    // their own, after the paint (the provider's first requests start its
    // threads).
    pending_.append(rowKey);
    // One queued call serves the rows added before it runs.
    if (!flushQueued_) {
        flushQueued_ = true;
        QMetaObject::invokeMethod(this, &ThumbnailRowLoader::requestPending, Qt::QueuedConnection);
    }
    return row.image;  // the old image, if any, until the new one arrives
}

void ThumbnailRowLoader::requestPending() {
    flushQueued_ = false;
    // The list is emptied before the loop. A key can be in it twice, if its row changed path
    // before this turn; the first pass sends the current path and sets requested, and the second
    // skips it.
    const QStringList keys = std::exchange(pending_, {});
    for (const QString& rowKey : keys) {
        auto row = rows_.find(rowKey);
        if (row == rows_.end() || !row->loading || row->requested)
            continue;  // forgotten, answered from the cache, or already asked for
        row->requested = true;
        const QString path = row->path;
        provider_->thumbnail(path, size_, this, [this, rowKey, path](const QImage& image) {
            // Looked up again by key, because the row may have been erased or given another path
            // since the request.
            auto it = rows_.find(rowKey);
            if (it == rows_.end() || it->path != path)
                return;  // the row shows another file now
            it->image = image;
            it->loading = false;
            emit rowChanged(rowKey);
        });
    }
}
