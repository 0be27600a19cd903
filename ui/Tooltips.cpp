/*
 * Two hover hints that work separately. TipPopover funnels pointer enter, leave and hide through
 * setHovering(), which opens or closes a popover built afresh for each hover. TooltipBubble paints
 * itself, and one animated value, visible_, drives both its opacity and its vertical slide.
 * Showing the bubble runs that value up to 1, while dismiss() runs it down to 0 before hiding.
 * sizeHint(), tipPoint() and paintEvent() share the same margins and heights, so a change to one
 * must be carried to the others.
 */
#include "ui/Tooltips.h"

#include "ui/KitTheme.h"
#include "ui/Popover.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>

QPainterPath TriangleDown::path(const QRectF& r) {
    QPainterPath p;
    p.moveTo(r.center().x(), r.bottom());
    p.lineTo(r.left(), r.top());
    p.lineTo(r.right(), r.top());
    p.closeSubpath();
    return p;
}

TipPopover::TipPopover(const QString& message, qreal width, QWidget* label, QWidget* parent)
    : QWidget(parent), message_(message), width_(width), label_(label) {
    auto* l = new QHBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    if (label_)
        l->addWidget(label_);
    setAttribute(Qt::WA_Hover);
}

void TipPopover::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovering(true);
}

void TipPopover::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

// Hiding ends the hover too, so the popover does not depend on a leave event to close.
void TipPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    setHovering(false);
}

void TipPopover::setHovering(bool hovering) {
    // A leave followed by a hide closes once, and a repeated enter opens no second popover.
    if (hovering == isHovering_)
        return;
    isHovering_ = hovering;
    if (!hovering) {
        if (popover_)
            popover_->close();
        return;
    }
    auto* box = new QWidget;
    auto* l = new QHBoxLayout(box);
    l->setContentsMargins(10, 10, 10, 10);
    auto* text = new QLabel(message_, box);
    text->setWordWrap(true);
    text->setFont(ui::kitFont(this, -1));
    // Markup in the message shows as typed.
    text->setTextFormat(Qt::PlainText);
    l->addWidget(text);
    // The width includes the padding: 240 leaves 220 for the text.
    box->setFixedWidth(qRound(width_));
    auto* pop = new ui::Popover(box, ui::Popover::ArrowEdge::Bottom, this);
    pop->setBehavior(ui::Popover::Behavior::Transient);
    popover_ = pop;
    // The popover may close while the pointer is still here, so the flag is reset to let the next
    // enter open a new one. The comparison keeps a late close of an older popover from resetting
    // the hover of a newer one.
    connect(pop, &ui::Popover::closed, this, [this, pop] {
        pop->deleteLater();
        if (popover_ == pop)
            isHovering_ = false;
    });
    pop->showFor(this);
}

TooltipBubble::TooltipBubble(const QString& text, QWidget* parent)
    : QWidget(parent), text_(text), animation_(new QVariantAnimation(this)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    animation_->setDuration(180);
    animation_->setEasingCurve(QEasingCurve::OutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        visible_ = v.toReal();
        update();
    });
}

void TooltipBubble::setText(const QString& text) {
    text_ = text;
    updateGeometry();
    adjustSize();
    update();
}

namespace {
constexpr int kMargin = 6;  // room for the shadow and the 4-point slide
}

QSize TooltipBubble::sizeHint() const {
    const QFontMetrics fm(ui::scaledFont(this, 11));
    // With a font height of 14 the bubble is 24 high, and 6 for the pointer, 12 of margins and 4
    // of slide make 46.
    return QSize(fm.horizontalAdvance(text_) + 16 + 2 * kMargin, fm.height() + 10 + 6 + 2 * kMargin + 4);
}

// For that height of 46 the tip is at 36, where the pointer painted at full visibility ends. It
// moves with the text's width, so ask again after setText().
QPoint TooltipBubble::tipPoint() const { return QPoint(width() / 2, height() - kMargin - 4); }

void TooltipBubble::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    animation_->stop();
    if (!ui::animationsEnabled()) {
        visible_ = 1.0;
        update();
        return;
    }
    animation_->setStartValue(visible_);
    animation_->setEndValue(1.0);
    animation_->start();
}

void TooltipBubble::dismiss() {
    animation_->stop();
    animation_->setStartValue(visible_);
    animation_->setEndValue(0.0);
    QPointer<TooltipBubble> self(this);
    // An interrupted fade-out leaves this connection waiting for the end of a later run. If that
    // run was a fade-in, visible_ is 1 and the bubble stays.
    connect(animation_, &QVariantAnimation::finished, this, [self] {
        if (self && self->visible_ <= 0.0)
            self->hide();
    }, Qt::SingleShotConnection);
    animation_->start();
}

void TooltipBubble::paintEvent(QPaintEvent*) {
    const ui::KitTheme t = ui::KitTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(visible_);
    // At visible_ 0.25 everything is drawn 3 points lower.
    p.translate(0, 4 * (1 - visible_));
    const QFont font = ui::scaledFont(this, 11);
    const QFontMetricsF fm(font);
    const QRectF bubble(kMargin, kMargin, width() - 2 * kMargin, fm.height() + 10);
    const QColor fill = t.dark ? ui::withOpacity(ui::KitTheme::white(), 0.1) : ui::KitTheme::white();
    ui::paintSoftShadow(&p, bubble, 6, t.dark ? 0.35 : 0.18, t.dark ? 3 : 4, QPointF(0, 2));
    // The pointer starts half a point inside the bubble, so the two unite without a seam.
    const QRectF tri(bubble.center().x() - 6, bubble.bottom() - 0.5, 12, 6.5);
    QPainterPath shape = ui::roundedRect(bubble, 6).united(TriangleDown::path(tri));
    if (t.dark) {
        // A translucent fill over the shadow would look muddy; lay it on the
        // window colour first.
        p.fillPath(shape, t.windowBackground);
    }
    p.fillPath(shape, fill);
    p.setFont(font);
    p.setPen(t.dark ? ui::withOpacity(ui::KitTheme::white(), 0.92) : ui::withOpacity(ui::KitTheme::black(), 0.85));
    p.drawText(bubble, Qt::AlignCenter, text_);
}
