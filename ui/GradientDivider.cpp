/*
 * Draws a thin line with a gradient running along its length, meant to sit between other content
 * without taking input. The constructor fixes the widget's size across the line and lets it
 * stretch along it; paintEvent() asks colors() for the stops at each paint, so a divider without
 * colours of its own follows a change of palette.
 */
#include "ui/GradientDivider.h"

#include "ui/KitTheme.h"

#include <QLinearGradient>
#include <QPainter>

GradientDivider::GradientDivider(Orientation orientation, qreal thickness, std::optional<QList<QColor>> colors,
                                 QWidget* parent)
    : QWidget(parent), orientation_(orientation), thickness_(thickness), colors_(std::move(colors)) {
    // Whole pixels are reserved for a fractional line: a thickness of 1.5 gives a widget 2 pixels
    // across, of which paintEvent() fills 1.5. The minimum of 1 keeps the widget from collapsing
    // at thickness 0.
    const int t = std::max(1, qCeil(thickness_));
    if (orientation_ == Orientation::horizontal) {
        setFixedHeight(t);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(t);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Decoration only.
    setAccessibleName(QString());
    setFocusPolicy(Qt::NoFocus);
}

QList<QColor> GradientDivider::defaultColors(bool dark) {
    const QColor base = dark ? ui::KitTheme::white() : ui::KitTheme::black();
    return {ui::withOpacity(base, 0), ui::withOpacity(base, dark ? 0.2 : 0.1), ui::withOpacity(base, 0)};
}

QList<QColor> GradientDivider::colors() const {
    return colors_ ? *colors_ : defaultColors(ui::KitTheme::isDark(palette()));
}

QSize GradientDivider::sizeHint() const {
    const int t = std::max(1, qCeil(thickness_));
    return orientation_ == Orientation::horizontal ? QSize(40, t) : QSize(t, 40);
}

void GradientDivider::paintEvent(QPaintEvent*) {
    const QList<QColor> stops = colors();
    if (stops.isEmpty())
        return;
    const QRectF r(rect());
    QLinearGradient g = orientation_ == Orientation::horizontal ? QLinearGradient(r.topLeft(), r.topRight())
                                                                : QLinearGradient(r.topLeft(), r.bottomLeft());
    // A single stop is handled apart because the even spacing below divides by size - 1, which
    // would be zero. Three stops land at 0, 0.5 and 1.
    if (stops.size() == 1) {
        g.setColorAt(0, stops.front());
        g.setColorAt(1, stops.front());
    } else {
        for (int i = 0; i < stops.size(); ++i)
            g.setColorAt(qreal(i) / (stops.size() - 1), stops[i]);
    }
    QPainter p(this);
    const QRectF line = orientation_ == Orientation::horizontal ? QRectF(r.left(), 0, r.width(), thickness_)
                                                                : QRectF(0, r.top(), thickness_, r.height());
    p.fillRect(line, g);
}
