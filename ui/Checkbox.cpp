/*
 * Draws a check box with off, on and mixed states and reports its changes to assistive tools. A
 * click passes through nextValue(), then updates accessibility and the picture, and last emits
 * isOnChanged; the setters do the same without the signal. Painting works from arguments alone,
 * with paintEvent() supplying the widget's current state.
 */
#include "ui/Checkbox.h"
#include "ui/Accessibility.h"
#include "ui/FocusRing.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>

#include <algorithm>

// The points are fractions of the rectangle, so the mark scales with it: in a 20 by 20 square it
// runs from (3.2, 11) down to (9, 17) and up to (18, 4).
QPainterPath CheckmarkShape::path(const QRectF& r) {
    QPainterPath p;
    p.moveTo(r.left() + 0.16 * r.width(), r.top() + 0.55 * r.height());
    p.lineTo(r.left() + 0.45 * r.width(), r.top() + 0.85 * r.height());
    p.lineTo(r.left() + 0.9 * r.width(), r.top() + 0.2 * r.height());
    return p;
}

CustomCheckbox::CustomCheckbox(bool isOn, bool isMixed, qreal size, qreal cornerRadius, bool disabled, QWidget* parent)
    : QAbstractButton(parent), isOn_(isOn), isMixed_(isMixed), size_(size), radius_(cornerRadius), disabled_(false) {
    // A check box to a screen reader, named by what its owner labels it.
    ui::installAccessibility();
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // disabled_ starts as false and gets its real value here, so the flag and the widget's enabled
    // state are set together.
    setDisabledBox(disabled);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (disabled_ || !isEnabled())
            return;
        // The new value is stored before the signal goes out, so listeners that query the box see
        // the state they are told about.
        isOn_ = nextValue(isOn_, isMixed_);
        refreshAccessibility();
        update();
        emit isOnChanged(isOn_);
    });
    refreshAccessibility();
}

void CustomCheckbox::setOn(bool on) {
    isOn_ = on;
    refreshAccessibility();
    update();
}

void CustomCheckbox::setMixed(bool mixed) {
    isMixed_ = mixed;
    refreshAccessibility();
    update();
}

void CustomCheckbox::setDisabledBox(bool disabled) {
    disabled_ = disabled;
    // The box is disabled like any control; a disabled parent keeps it disabled.
    setEnabled(!disabled);
    update();
}

QString CustomCheckbox::accessibilityLabel(bool isOn, bool isMixed) {
    if (isMixed)
        return QStringLiteral("Partially selected");
    return isOn ? QStringLiteral("Selected") : QStringLiteral("Not selected");
}

// Mixed takes precedence, so a box that is both on and mixed counts as not checked. Going from on
// to mixed therefore flags both states as changed. The last reported values are stored before the
// event is sent, and calls that change neither send nothing.
void CustomCheckbox::refreshAccessibility() {
    // The name is the label's; the state is told as a state.
    const bool checked = isOn_ && !isMixed_;
    if (checked == heardChecked_ && isMixed_ == heardMixed_)
        return;
    QAccessible::State changed;
    changed.checked = checked != heardChecked_;
    changed.checkStateMixed = isMixed_ != heardMixed_;
    heardChecked_ = checked;
    heardMixed_ = isMixed_;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

QSize CustomCheckbox::sizeHint() const {
    const int s = qCeil(size_);
    return QSize(s, s);
}

void CustomCheckbox::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        update();
}

// Only the rectangle's width counts: the box is a square of that side from the top left corner.
// The disabled fade multiplies the painter's opacity, so any fade set by the caller is kept.
void CustomCheckbox::paint(QPainter* p, const QRectF& rect, bool isOn, bool isMixed, qreal r, bool disabled,
                           const ui::KitTheme& t) {
    const qreal s = rect.width();
    const QRectF box(rect.left(), rect.top(), s, s);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setOpacity(p->opacity() * (disabled ? 0.6 : 1.0));
    if (isOn || isMixed)
        p->fillPath(ui::roundedRect(box, r), ui::withOpacity(t.accent, disabled ? 0.1 : 0.18));
    // Stroked inside its edge.
    p->setPen(QPen(ui::withOpacity(t.secondary, disabled ? 0.35 : 0.55), 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p->setBrush(Qt::NoBrush);
    // The path is inset by 0.5 and its radius reduced by the same amount, never below 0, so the
    // stroke follows the fill's corners.
    p->drawPath(ui::roundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), std::max<qreal>(0, r - 0.5)));
    const QColor mark = disabled ? ui::withOpacity(t.accent, 0.6) : t.accent;
    const QPointF c = box.center();
    if (isMixed) {
        // The bar is at least 2 thick to stay visible in small boxes: at 16, 0.12 * 16 = 1.92
        // becomes 2, while at 20 it is 2.4.
        const qreal w = 0.58 * s, h = std::max<qreal>(0.12 * s, 2);
        p->fillPath(ui::circularRoundedRect(QRectF(c.x() - w / 2, c.y() - h / 2, w, h), h / 2), mark);
    } else if (isOn) {
        const qreal side = 0.62 * s;
        p->setPen(QPen(mark, std::max<qreal>(0.11 * s, 2), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p->drawPath(CheckmarkShape::path(QRectF(c.x() - side / 2, c.y() - side / 2, side, side)));
    }
    p->restore();
}

void CustomCheckbox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const ui::KitTheme t = ui::KitTheme::of(this);
    // If the layout gives less room than size_, the box shrinks to the shorter side and stays
    // centred.
    const qreal s = std::min<qreal>({size_, qreal(width()), qreal(height())});
    paint(&p, QRectF((width() - s) / 2, (height() - s) / 2, s, s), isOn_, isMixed_, radius_, disabled_ || !isEnabled(), t);
    if (ui::showsFocusRing(this))
        ui::paintFocusRing(&p, QRectF(rect()), radius_ + 1, t);
}
