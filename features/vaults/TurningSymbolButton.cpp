/*
 * Draws one symbol as a button and spins it for as long as its owner says something is running. An
 * endless animation feeds the angle that painting reads. The opacity multiplies the owner's value,
 * the look's ink and, while disabled, the look's disabled ink.
 */
#include "features/vaults/TurningSymbolButton.h"

#include "ui/KitTheme.h"
#include "ui/Symbols.h"

#include <QPainter>
#include <QVariantAnimation>

namespace vaults {

TurningSymbolButton::TurningSymbolButton(const QString& symbol, Look look, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), look_(look), turn_(new QVariantAnimation(this)) {
    setCursor(Qt::PointingHandCursor);
    turn_->setStartValue(0.0);
    turn_->setEndValue(360.0);
    turn_->setDuration(800);
    turn_->setLoopCount(-1);
    connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        angle_ = v.toDouble();
        update();
    });
}

void TurningSymbolButton::setTurning(bool turning) {
    if (turning && ui::animationsEnabled()) {
        turn_->start();
    } else {
        // Stopping leaves the last angle in place, so one is set here: 0 at rest, or the look's
        // still angle when turning is wanted but animations are off.
        turn_->stop();
        angle_ = turning ? look_.stillAngle : 0;
        update();
    }
}

void TurningSymbolButton::setDrawnOpacity(qreal opacity) {
    opacity_ = opacity;
    update();
}

void TurningSymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_ * look_.ink * (isEnabled() ? 1.0 : look_.disabledInk));
    const QRectF r = QRectF(rect()).adjusted(look_.inset, look_.inset, -look_.inset, -look_.inset);
    // Rotation works about the origin, so the centre is moved there and back; otherwise the symbol
    // would swing round the button's corner.
    p.translate(r.center());
    p.rotate(angle_);
    p.translate(-r.center());
    ui::Symbols::paint(&p, symbol_, r, ui::KitTheme::of(this).primary);
}

}  // namespace vaults
