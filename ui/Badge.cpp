/*
 * Draws a count in an accent capsule that can pulse. One animation moves phase_ between 0 and 1,
 * and painting turns that into a scale about the centre, so the widget's own size stays put during
 * a pulse. Showing starts or resumes the animation and hiding pauses it, while the finished
 * handler keeps it going by turning it round.
 */
#include "ui/Badge.h"

#include "ui/KitTheme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

BadgeView::BadgeView(int count, bool pulse, int maxDisplay, QWidget* parent)
    : QWidget(parent), count_(count), pulse_(pulse), maxDisplay_(maxDisplay), animation_(new QVariantAnimation(this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(1000);
    animation_->setEasingCurve(QEasingCurve::InOutSine);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        phase_ = v.toReal();
        update();
    });
    // Repeat forever, reversing each time.
    connect(animation_, &QVariantAnimation::finished, this, [this] {
        if (!pulse_ || !isVisible())
            return;
        // A backward run starts at the end value, so phase_ goes 0 to 1, then 1 to 0, without a
        // jump.
        animation_->setDirection(animation_->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                         : QAbstractAnimation::Forward);
        animation_->start();
    });
}

QString BadgeView::text(int count, int maxDisplay) {
    // With maxDisplay 99, a count of 99 reads "99" and 100 reads "99+".
    if (maxDisplay < count)
        return QString::number(maxDisplay) + QLatin1Char('+');
    return QString::number(count);
}

void BadgeView::setCount(int count) {
    count_ = count;
    // Another digit can widen the capsule, so the layout has to ask for sizeHint() again.
    updateGeometry();
    update();
}

qreal BadgeView::currentScale() const {
    if (!pulse_)
        return 1.0;
    return ui::lerp(0.9, 1.08, phase_);
}

QSizeF BadgeView::badgeSize() const {
    const QFontMetricsF fm(ui::scaledFont(this, 10, QFont::Bold));
    const qreal h = fm.height() + 6;
    // A capsule for wide numbers, so "99+" stays inside the accent fill.
    return QSizeF(std::max(h, fm.horizontalAdvance(text()) + 12), h);
}

QSize BadgeView::sizeHint() const {
    // Room is kept for the largest scale, so the pulse is not cut off at its peak: a 20 by 20
    // badge asks for 21.6, rounded up to 22, plus 1, which is 23.
    const QSizeF s = badgeSize() * (pulse_ ? 1.08 : 1.0);
    return QSize(qCeil(s.width()) + 1, qCeil(s.height()) + 1);
}

void BadgeView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Without animations the badge rests at its full scale, and animate_ is set so that a later
    // show does not take the starting branch.
    if (pulse_ && !ui::animationsEnabled()) {
        animate_ = true;
        phase_ = 1.0;
    } else if (pulse_ && !animate_) {
        animate_ = true;
        animation_->setDirection(QAbstractAnimation::Forward);
        animation_->start();
    } else if (pulse_ && animation_->state() == QAbstractAnimation::Paused) {
        animation_->resume();
    }
}

void BadgeView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Only a running pulse pauses: a badge that never pulsed has nothing to
    // hold, and Qt warns when asked to pause a stopped animation.
    if (animation_->state() == QAbstractAnimation::Running)
        animation_->pause();
}

void BadgeView::paintEvent(QPaintEvent*) {
    const ui::KitTheme t = ui::KitTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QSizeF s = badgeSize();
    const QPointF c = QRectF(rect()).center();
    const qreal k = currentScale();
    // With the origin at the centre, scaling grows the badge evenly on all sides; the rectangle
    // below is therefore built around zero.
    p.translate(c);
    p.scale(k, k);
    const QRectF r(-s.width() / 2, -s.height() / 2, s.width(), s.height());
    p.fillPath(ui::circularRoundedRect(r, s.height() / 2), t.accent);
    p.setFont(ui::scaledFont(this, 10, QFont::Bold));
    p.setPen(Qt::white);
    p.drawText(r, Qt::AlignCenter, text());
}
