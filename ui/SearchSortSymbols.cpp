/*
 * Paints a fixed set of symbols from strokes and paths placed by fractions of the target box, and
 * supplies the colours and font that go with them. icon() uses draw() to render one symbol into a
 * pixmap, while draw() also works directly on a caller's painter. Nothing is kept between calls: a
 * caller finds the appearance with isDark() and passes it to the colour functions that take a dark
 * flag.
 */
#include "ui/SearchSortSymbols.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

#include <cmath>

namespace ui::symbols {

namespace {

QPen strokePen(const QColor& color, qreal width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

}  // namespace

void draw(QPainter& p, Symbol symbol, const QRectF& box, const QColor& color, qreal weight) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // Scaling by the shorter side keeps a symbol undistorted and centred in an oblong box.
    const qreal s = std::min(box.width(), box.height());
    const QPointF c = box.center();
    // The floor applies before weight: side 16 gives 1.76, side 8 gives 1, and weight 1.35 then
    // makes that 1.35.
    const qreal line = std::max(1.0, s * 0.11) * weight;
    // With the caller's brush left set, the open check, arrow and chevron paths would be filled.
    p.setBrush(Qt::NoBrush);
    switch (symbol) {
    case Symbol::MagnifyingGlass: {
        const qreal r = s * 0.30;
        const QPointF lens(c.x() - s * 0.08, c.y() - s * 0.08);
        p.setPen(strokePen(color, line));
        p.drawEllipse(lens, r, r);
        // The ring's point at 45 degrees, so the handle starts on the ring and not inside the
        // lens.
        const qreal d = r / std::sqrt(2.0);
        p.drawLine(QPointF(lens.x() + d, lens.y() + d), QPointF(c.x() + s * 0.40, c.y() + s * 0.40));
        break;
    }
    case Symbol::XmarkCircleFill: {
        // The filled disc with the cross cut out, so it sits on any background.
        QPainterPath disc;
        disc.addEllipse(c, s * 0.46, s * 0.46);
        QPainterPath cross;
        const qreal a = s * 0.16;
        QPainterPathStroker stroker;
        stroker.setWidth(std::max(1.2, s * 0.12));
        stroker.setCapStyle(Qt::RoundCap);
        QPainterPath lines;
        lines.moveTo(c.x() - a, c.y() - a);
        lines.lineTo(c.x() + a, c.y() + a);
        lines.moveTo(c.x() + a, c.y() - a);
        lines.lineTo(c.x() - a, c.y() + a);
        // Bare lines enclose no area to subtract, so the stroker first turns them into outlines.
        // weight has no effect on this symbol.
        cross = stroker.createStroke(lines);
        p.setPen(Qt::NoPen);
        p.setBrush(color);
        p.drawPath(disc.subtracted(cross));
        break;
    }
    case Symbol::Checkmark: {
        QPainterPath path;
        path.moveTo(c.x() - s * 0.34, c.y() + s * 0.02);
        path.lineTo(c.x() - s * 0.10, c.y() + s * 0.28);
        path.lineTo(c.x() + s * 0.36, c.y() - s * 0.30);
        p.setPen(strokePen(color, line));
        p.drawPath(path);
        break;
    }
    case Symbol::ArrowUp:
    case Symbol::ArrowDown: {
        // y grows downward, so -1 points up: with side 20 and centre y 10, the tip is at 2, the
        // tail at 18 and the head's ends at 8.
        const qreal dir = symbol == Symbol::ArrowUp ? -1 : 1;
        const QPointF tip(c.x(), c.y() + dir * s * 0.40);
        const QPointF tail(c.x(), c.y() - dir * s * 0.40);
        p.setPen(strokePen(color, line));
        p.drawLine(tail, tip);
        QPainterPath head;
        head.moveTo(c.x() - s * 0.30, tip.y() - dir * s * 0.30);
        head.lineTo(tip);
        head.lineTo(c.x() + s * 0.30, tip.y() - dir * s * 0.30);
        p.drawPath(head);
        break;
    }
    case Symbol::ChevronRight:
    case Symbol::ChevronDown: {
        QPainterPath path;
        if (symbol == Symbol::ChevronRight) {
            path.moveTo(c.x() - s * 0.14, c.y() - s * 0.32);
            path.lineTo(c.x() + s * 0.18, c.y());
            path.lineTo(c.x() - s * 0.14, c.y() + s * 0.32);
        } else {
            path.moveTo(c.x() - s * 0.32, c.y() - s * 0.14);
            path.lineTo(c.x(), c.y() + s * 0.18);
            path.lineTo(c.x() + s * 0.32, c.y() - s * 0.14);
        }
        p.setPen(strokePen(color, line));
        p.drawPath(path);
        break;
    }
    }
    p.restore();
}

QIcon icon(Symbol symbol, int size, const QColor& color, qreal weight) {
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    // Size 16 at ratio 2 allocates 32 by 32 pixels, while the ratio set below lets draw() still
    // work in a 16 by 16 box.
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    draw(p, symbol, QRectF(0, 0, size, size), color, weight);
    // Painting must end before the pixmap is handed to the icon.
    p.end();
    return QIcon(pm);
}

bool isDark(const QWidget* w) {
    const QPalette pal = w ? w->palette() : QApplication::palette();
    return pal.color(QPalette::Window).lightness() < 128;
}

QColor primary(bool dark) {
    return dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217);
}

QColor secondary(bool dark) {
    return dark ? QColor(235, 235, 245, 153) : QColor(60, 60, 67, 153);
}

QColor accent(const QWidget* w) {
    const QPalette pal = w ? w->palette() : QApplication::palette();
    // Naming the Active group keeps the accent the same when the window loses focus.
    return pal.color(QPalette::Active, QPalette::Highlight);
}

QColor systemBlue(bool dark) {
    return dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
}

QColor withOpacity(QColor c, qreal opacity) {
    // Multiplies the alpha already there: 0.6 at opacity 0.5 becomes 0.3.
    c.setAlphaF(c.alphaF() * opacity);
    return c;
}

QFont systemFont(qreal pixels, QFont::Weight weight) {
    QFont f = QApplication::font();
    // Qt rejects pixel sizes of zero or less, hence the floor of 1.
    f.setPixelSize(std::max(1, qRound(pixels)));
    f.setWeight(weight);
    return f;
}

}  // namespace ui::symbols
