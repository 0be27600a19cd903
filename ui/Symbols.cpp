/*
 * Draws symbols by name, in one colour, from vector paths on a 24 by 24 grid. All drawing goes
 * through paint, which tries the installed provider, then the shapes built by glyph, then a
 * bundled image, and at last a rounded square. The functions that return a pixmap or an icon run
 * paint on a transparent pixmap, so they follow the same order. The provider is the one piece of
 * shared state: replacing it changes later drawing, not pixmaps already made.
 */
#include "ui/Symbols.h"

#include "assets/icons/Icons.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QImage>
#include <QPixmap>
#include <QTransform>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace ui::Symbols {

namespace {

// Created on first use, so it is ready even for a call made during static initialisation. An empty
// function means that no provider is installed.
Provider& provider() {
    static Provider p;
    return p;
}

// Paths on a 24 x 24 grid. Strokes are drawn with round caps; filled parts
// come back in `fill`.
struct Glyph {
    // A glyph may have both parts; paint draws the fill first and the stroke over it.
    QPainterPath stroke;
    QPainterPath fill;
    // When set, the stroke is this fraction of the drawn side (at least a
    // pixel) instead of the weight's fixed width; the search and sort
    // controls' symbols keep their bolder line this way.
    qreal strokeFraction = 0;
    // Laid out in pixels (paths mapped to the target) rather than drawn
    // under a scaled painter; the symbols sized in pixels need it to keep
    // their exact edges.
    bool inPixels = false;
    // Lines cut out of `fill`, `cutWidth` wide with round caps.
    QPainterPath cut;
    // In grid units like the paths, so it has to be scaled along with them when the glyph is laid
    // out in pixels.
    qreal cutWidth = 0;
};

// Needs at least one point, as the first is read without a check. The path is left open; callers
// close it where they want an outline or a fill.
QPainterPath polyline(std::initializer_list<QPointF> pts) {
    QPainterPath p;
    auto it = pts.begin();
    p.moveTo(*it);
    for (++it; it != pts.end(); ++it)
        p.lineTo(*it);
    return p;
}

// Starts and ends at the bottom tip. The right half mirrors the left about x = 12, so matching x
// values add up to 24 (7.9 and 16.1); keep that when changing a point.
QPainterPath heartPath() {
    QPainterPath p;
    p.moveTo(12, 20.5);
    p.cubicTo(5.5, 15.8, 3, 12.6, 3, 9.2);
    p.cubicTo(3, 6.3, 5.2, 4.2, 7.9, 4.2);
    p.cubicTo(9.7, 4.2, 11.1, 5.2, 12, 6.6);
    p.cubicTo(12.9, 5.2, 14.3, 4.2, 16.1, 4.2);
    p.cubicTo(18.8, 4.2, 21, 6.3, 21, 9.2);
    p.cubicTo(21, 12.6, 18.5, 15.8, 12, 20.5);
    p.closeSubpath();
    return p;
}

// Closed, so it serves as the outline of "doc" and as the solid "doc.fill". The slanted edge from
// (14, 3) to (19, 8) is the cut corner.
QPainterPath docPath() {
    QPainterPath p = polyline({{6, 3}, {14, 3}, {19, 8}, {19, 21}, {6, 21}});
    p.closeSubpath();
    return p;
}

// Made of open lines for stroking: the lid, its handle, the tapering can and two ribs.
QPainterPath trashPath() {
    QPainterPath p = polyline({{4, 6.5}, {20, 6.5}});
    p.addPath(polyline({{9, 6.5}, {9.5, 3.8}, {14.5, 3.8}, {15, 6.5}}));
    p.addPath(polyline({{6, 6.5}, {7.1, 20.2}, {16.9, 20.2}, {18, 6.5}}));
    p.addPath(polyline({{10, 10}, {10, 16.8}}));
    p.addPath(polyline({{14, 10}, {14, 16.8}}));
    return p;
}

QPainterPath circle(QPointF c, qreal r) {
    QPainterPath p;
    p.addEllipse(c, r, r);
    return p;
}

// A 24-grid arrow whose tip points up (dir -1) or down (dir 1).
QPainterPath arrowPath(qreal dir) {
    // For dir -1 the tip is at y = 2.4 and the tail at 21.6, and the head's ends lie at y = 9.6,
    // 7.2 back from the tip. For dir 1 the same shape is mirrored about y = 12.
    const QPointF tip(12, 12 + dir * 9.6);
    QPainterPath p = polyline({{12, 12 - dir * 9.6}, tip});
    p.addPath(polyline({{4.8, tip.y() - dir * 7.2}, tip, {19.2, tip.y() - dir * 7.2}}));
    return p;
}

// `side` is the drawn size in pixels, for parts that keep a minimum pixel width.
bool glyph(const QString& name, Glyph& g, qreal side = 24) {
    // Names must match exactly. An unknown name returns false and leaves g as it was. Each branch
    // assigns a path before adding to it, which lets paint fill the same Glyph twice without
    // doubling its lines.
    if (name == QLatin1String("xmark")) {
        g.stroke = polyline({{5.5, 5.5}, {18.5, 18.5}});
        g.stroke.addPath(polyline({{18.5, 5.5}, {5.5, 18.5}}));
    } else if (name == QLatin1String("xmark.circle.fill")) {
        // The disc with the cross cut out, so it sits on any background.
        g.fill = circle({12, 12}, 11.04);
        g.cut = polyline({{8.16, 8.16}, {15.84, 15.84}});
        g.cut.addPath(polyline({{15.84, 8.16}, {8.16, 15.84}}));
        // Keeps the cross at least 1.2 pixels wide. At side 24 the result is 2.88 grid units; at
        // side 8 it is 1.2 * 24 / 8 = 3.6 units, which is 1.2 pixels again. The two meet at side
        // 10.
        g.cutWidth = std::max(1.2 * 24 / side, 2.88);
        g.inPixels = true;
    } else if (name == QLatin1String("arrow.up")) {
        g.stroke = arrowPath(-1);
        g.strokeFraction = 0.11;
        g.inPixels = true;
    } else if (name == QLatin1String("arrow.down")) {
        g.stroke = arrowPath(1);
        g.strokeFraction = 0.11;
        g.inPixels = true;
    } else if (name == QLatin1String("checkmark")) {
        g.stroke = polyline({{3.84, 12.48}, {9.6, 18.72}, {20.64, 4.8}});
        g.strokeFraction = 0.11;
        g.inPixels = true;
    } else if (name == QLatin1String("chevron.down")) {
        g.stroke = polyline({{6, 9}, {12, 15}, {18, 9}});
    } else if (name == QLatin1String("chevron.up")) {
        g.stroke = polyline({{6, 15}, {12, 9}, {18, 15}});
    } else if (name == QLatin1String("chevron.left")) {
        g.stroke = polyline({{15, 5}, {8, 12}, {15, 19}});
    } else if (name == QLatin1String("chevron.right")) {
        g.stroke = polyline({{9, 5}, {16, 12}, {9, 19}});
    } else if (name == QLatin1String("magnifyingglass")) {
        g.stroke = circle({10.5, 10.5}, 6.2);
        g.stroke.addPath(polyline({{15.2, 15.2}, {20.5, 20.5}}));
    } else if (name == QLatin1String("nosign")) {
        g.stroke = circle({12, 12}, 8.5);
        g.stroke.addPath(polyline({{6, 18}, {18, 6}}));
    } else if (name == QLatin1String("trash")) {
        g.stroke = trashPath();
    } else if (name == QLatin1String("trash.slash")) {
        g.stroke = trashPath();
        g.stroke.addPath(polyline({{3, 3}, {21, 21}}));
    } else if (name == QLatin1String("arrow.counterclockwise")) {
        QPainterPath arc;
        arc.arcMoveTo(QRectF(4.5, 5, 15, 15), 140);
        // Qt counts angles counterclockwise, so the arc runs clockwise from 140 degrees to 200,
        // leaving a gap of 60 on the left. The arrowhead added below sits at the starting end,
        // which makes the arrow point counterclockwise.
        arc.arcTo(QRectF(4.5, 5, 15, 15), 140, -300);
        g.stroke = arc;
        g.stroke.addPath(polyline({{4.2, 5.2}, {5.7, 9.5}, {10, 8.2}}));
    } else if (name == QLatin1String("doc")) {
        g.stroke = docPath();
        g.stroke.addPath(polyline({{14, 3}, {14, 8}, {19, 8}}));
    } else if (name == QLatin1String("doc.fill")) {
        g.fill = docPath();
    } else if (name == QLatin1String("doc.badge.plus")) {
        g.stroke = polyline({{12, 21}, {5, 21}, {5, 3}, {13, 3}, {18, 8}, {18, 12}});
        g.stroke.addPath(polyline({{13, 3}, {13, 8}, {18, 8}}));
        g.stroke.addPath(polyline({{18, 14.5}, {18, 21.5}}));
        g.stroke.addPath(polyline({{14.5, 18}, {21.5, 18}}));
    } else if (name == QLatin1String("heart")) {
        g.stroke = heartPath();
    } else if (name == QLatin1String("heart.fill")) {
        g.fill = heartPath();
    } else if (name == QLatin1String("info.circle")) {
        g.stroke = circle({12, 12}, 9);
        g.stroke.addPath(polyline({{12, 11}, {12, 16.5}}));
        g.fill = circle({12, 7.8}, 1.2);
    } else if (name == QLatin1String("externaldrive.badge.checkmark")) {
        QPainterPath body;
        body.addRoundedRect(QRectF(2.5, 9, 15, 9), 2.2, 2.2);
        g.stroke = body;
        g.stroke.addPath(polyline({{5.5, 15}, {9, 15}}));
        // The check's points are written out in paint, from x 15.6 to 20.4, so moving or resizing
        // this disc means moving them too.
        g.fill = circle({18, 7}, 5.2);
        // the check is cut out of the badge below
    } else if (name == QLatin1String("externaldrive")) {
        QPainterPath body;
        body.addRoundedRect(QRectF(3, 7, 18, 10), 2.5, 2.5);
        g.stroke = body;
        g.stroke.addPath(polyline({{6, 13.5}, {10, 13.5}}));
    } else if (name == QLatin1String("folder")) {
        QPainterPath p = polyline({{3, 6}, {9, 6}, {11, 8}, {21, 8}, {21, 19}, {3, 19}});
        p.closeSubpath();
        g.stroke = p;
    } else if (name == QLatin1String("sparkles")) {
        QPainterPath p;
        p.moveTo(10, 3);
        // The control points lie close to the star's centre at (10, 11), which pulls each side
        // inward and leaves four sharp points.
        p.quadTo(11, 10, 17, 11);
        p.quadTo(11, 12, 10, 19);
        p.quadTo(9, 12, 3, 11);
        p.quadTo(9, 10, 10, 3);
        g.fill = p;
        g.fill.addPath(circle({18.5, 5.5}, 1.6));
        g.fill.addPath(circle({18, 18.5}, 1.3));
    } else if (name == QLatin1String("macbook")) {
        // A laptop: the open screen over a base wider than it.
        QPainterPath screen;
        screen.addRoundedRect(QRectF(4.5, 4.5, 15, 11), 1.6, 1.6);
        g.stroke = screen;
        QPainterPath base;
        // The base starts at y = 17.2, below the screen's bottom edge at 15.5, so a gap stays
        // between the two. Only its lower corners are rounded.
        base.moveTo(1.5, 17.2);
        base.lineTo(22.5, 17.2);
        base.lineTo(22.5, 18.2);
        base.quadTo(22.5, 19.6, 21.1, 19.6);
        base.lineTo(2.9, 19.6);
        base.quadTo(1.5, 19.6, 1.5, 18.2);
        base.closeSubpath();
        g.fill = base;
    } else if (name == QLatin1String("desktopcomputer")) {
        // A desktop: a display with a chin, on a stand and a narrow foot.
        QPainterPath screen;
        screen.addRoundedRect(QRectF(2.5, 3.5, 19, 13), 2, 2);
        g.stroke = screen;
        g.stroke.addPath(polyline({{2.5, 13.3}, {21.5, 13.3}}));
        g.stroke.addPath(polyline({{8, 20.5}, {16, 20.5}}));
        // The neck starts at y = 16.5, the bottom edge of the screen, and ends just above the
        // foot's line at 20.5, so the strokes cover both joins.
        QPainterPath neck = polyline({{10.3, 16.5}, {13.7, 16.5}, {14.4, 20.2}, {9.6, 20.2}});
        neck.closeSubpath();
        g.fill = neck;
    } else if (name == QLatin1String("gearshape")) {
        g.stroke = circle({12, 12}, 3);
        QPainterPath teeth;
        for (int i = 0; i < 8; ++i) {
            // Eight teeth, 45 degrees apart; the first runs from (18, 12) to (21, 12). They start
            // at radius 6, inside the ring of radius 6.5 added below, so no gap shows between ring
            // and tooth.
            const qreal a = i * M_PI / 4;
            teeth.addPath(polyline({{12 + 6 * std::cos(a), 12 + 6 * std::sin(a)}, {12 + 9 * std::cos(a), 12 + 9 * std::sin(a)}}));
        }
        g.stroke.addPath(teeth);
        g.stroke.addPath(circle({12, 12}, 6.5));
    } else {
        return false;
    }
    return true;
}

// Widths in grid units: 1.7 at side 24 is 1.7 pixels, and at side 48 it is 3.4. The return after
// the switch treats a value outside the enumeration as Regular.
qreal strokeWidth(Weight w) {
    switch (w) {
    case Weight::Regular: return 1.7;
    case Weight::Medium: return 2.0;
    case Weight::Semibold: return 2.4;
    }
    return 1.7;
}

// How much bolder than regular a size-relative stroke is drawn.
qreal strokeFactor(Weight w) {
    switch (w) {
    case Weight::Regular: return 1.0;
    case Weight::Medium: return 1.175;
    case Weight::Semibold: return 1.35;
    }
    return 1.0;
}

}  // namespace

// An empty function removes the provider, and paint goes back to its own shapes.
void setProvider(Provider p) { provider() = std::move(p); }

// Builds the shape only to learn whether the name is known. False does not mean that paint has
// nothing better than the rounded square: a provider or a bundled image may still supply the
// symbol.
bool isDrawn(const QString& name) {
    Glyph g;
    return glyph(name, g);
}

void paint(QPainter* painter, const QString& name, const QRectF& rect, const QColor& color, Weight weight) {
    const qreal side = std::min(rect.width(), rect.height());
    // An empty rect draws nothing, which also keeps the divisions by side further down away from
    // zero.
    if (side <= 0)
        return;
    // The largest centred square: a rect 30 wide and 20 high at the origin gives side 20 and a box
    // starting at (5, 0).
    const QRectF box(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    if (provider()) {
        const QIcon ic = provider()(name);
        // A null icon means the provider lacks this symbol, and the search goes on below. An icon
        // that is found is drawn as it comes, without regard to weight.
        if (!ic.isNull()) {
            const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
            QPixmap pm = ic.pixmap(QSize(qCeil(side), qCeil(side)), dpr);
            QPainter tint(&pm);
            // SourceIn keeps the icon's opacity and replaces its colours, so an icon of several
            // colours comes out in one.
            tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
            tint.fillRect(pm.rect(), color);
            // Painting on the pixmap has to end before the pixmap itself is drawn.
            tint.end();
            painter->drawPixmap(box.toRect(), pm);
            return;
        }
    }
    Glyph g;
    // The kit's own shape wins over a bundled image of the same name. The image does not take the
    // weight either.
    if (!glyph(name, g, side) && tw::icons::hasSymbol(name)) {
        // Not drawn by the kit: the bundled image of that name, tinted.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(box.toRect(), tw::icons::symbolPixmap(name, QSize(qCeil(side), qCeil(side)), color, dpr));
        return;
    }
    // For a known name this fills g again with the same shape; only a name found nowhere gets the
    // rounded square.
    if (!glyph(name, g, side)) {
        QPainterPath p;
        p.addRoundedRect(QRectF(4, 4, 16, 16), 4, 4);
        g.stroke = p;
    }
    const bool cutOut = name == QLatin1String("externaldrive.badge.checkmark");
    // Draws g into target in one of two ways, and restores the painter's state afterwards. Target
    // is the box on the caller's painter, or the whole off-screen image for the badge.
    auto draw = [&](QPainter* pt, const QRectF& target) {
        pt->save();
        pt->setRenderHint(QPainter::Antialiasing);
        const qreal scale = target.width() / 24.0;
        // Points are scaled first and then moved: with a 16 pixel target at (100, 0), the grid's
        // centre (12, 12) lands on (108, 8).
        QTransform toTarget;
        toTarget.translate(target.left(), target.top());
        toTarget.scale(scale, target.height() / 24.0);
        // Either the painter takes on the grid's scale, added to the transform it already has, and
        // the mapping becomes the identity; or the painter stays as it is and the paths are mapped
        // instead. Doing both would scale twice. Pen widths follow the same choice through
        // penScale.
        if (!g.inPixels) {
            pt->setTransform(toTarget, true);
            toTarget = QTransform();
        }
        const qreal penScale = g.inPixels ? scale : 1.0;
        if (!g.fill.isEmpty()) {
            pt->setPen(Qt::NoPen);
            pt->setBrush(color);
            QPainterPath fill = toTarget.map(g.fill);
            if (!g.cut.isEmpty()) {
                QPainterPathStroker stroker;
                stroker.setWidth(g.cutWidth * penScale);
                stroker.setCapStyle(Qt::RoundCap);
                // The stroker turns the cut lines into an area, which is then taken out of the
                // fill. What lies behind shows through, with no erasing on the painter.
                fill = fill.subtracted(stroker.createStroke(toTarget.map(g.cut)));
            }
            pt->drawPath(fill);
        }
        // Widths are worked out in grid units. An arrow at side 16 gives 16 * 0.11 = 1.76 pixels,
        // or 2.64 units, and penScale turns that back into 1.76. A fixed regular stroke at 12
        // pixels becomes max(1.7, 2.2) = 2.2 units, which is 1.1 pixels.
        if (!g.stroke.isEmpty()) {
            // Thin strokes at small sizes vanish; keep them at least about a pixel.
            const qreal w = g.strokeFraction > 0
                                ? std::max(1.0, side * g.strokeFraction) * strokeFactor(weight) * 24.0 / side
                                : std::max(strokeWidth(weight), 1.1 * 24.0 / target.width());
            pt->setPen(QPen(color, w * penScale, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            pt->setBrush(Qt::NoBrush);
            pt->drawPath(toTarget.map(g.stroke));
        }
        if (cutOut) {
            // Clear erases whatever is under the stroke, so the pen's colour does not matter. It
            // must come after the fill, and on a separate image: on the caller's painter it would
            // erase the background too.
            pt->setCompositionMode(QPainter::CompositionMode_Clear);
            pt->setPen(QPen(Qt::black, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            pt->drawPath(polyline({{15.6, 7.1}, {17.3, 8.8}, {20.4, 5.2}}));
        }
        pt->restore();
    };
    if (!cutOut) {
        draw(painter, box);
        return;
    }
    // The badge's check is cut out of the glyph, so it is drawn off screen first.
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Sized in device pixels, so side 20 at ratio 1.5 gives a 30 by 30 image.
    QImage img(qCeil(side * dpr), qCeil(side * dpr), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        // The block ends this painter before the image is changed and drawn.
        QPainter ip(&img);
        draw(&ip, QRectF(0, 0, img.width(), img.height()));
    }
    // Set after drawing, because the target above is measured in the image's raw pixels. With the
    // ratio in place the image takes up about side units on the caller's painter.
    img.setDevicePixelRatio(dpr);
    painter->drawImage(box.topLeft(), img);
}

QPixmap pixmap(const QString& name, const QColor& color, int size, qreal dpr) {
    // The product is cut to whole pixels: size 15 at ratio 1.5 gives 22.
    QPixmap pm(static_cast<int>(size * dpr), static_cast<int>(size * dpr));
    // Must come before the painter is made, so that paint can work in points from 0 to size and
    // still fill every pixel.
    pm.setDevicePixelRatio(dpr);
    // A new pixmap's contents are undefined, and the symbol covers only part of it.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(&p, name, QRectF(0, 0, size, size), color);
    return pm;
}

QIcon icon(const QString& name, const QColor& color, int size) {
    QIcon result;
    // The icon holds both densities and Qt picks the fitting one when it draws.
    for (qreal dpr : {1.0, 2.0})
        result.addPixmap(pixmap(name, color, size, dpr));
    return result;
}

}  // namespace ui::Symbols
