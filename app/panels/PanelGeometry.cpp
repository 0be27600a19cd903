/*
 * Works out where floating panels go and carries points and rectangles between their y-up
 * coordinates and Qt's y-down ones. The placement functions are pure: they take a frame by value
 * and return the result, so a caller can chain centring, fitting and snapping before
 * screenRectToQt() rounds to whole pixels. The global screen conversions depend on outside state,
 * because they read the primary screen afresh on each call.
 */
#include "app/panels/PanelGeometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace panels {

Rect centredFrame(QSizeF size, const Rect& reference) {
    return {reference.midX() - size.width() * 0.5, reference.midY() - size.height() * 0.5, size.width(),
            size.height()};
}

Rect fitFrame(Rect f, const Rect& b) {
    // Size comes first: once the frame is no larger than the bounds, the later moves cannot push
    // the opposite edge out. With bounds from 0 to 100, x = -20 and width 150 become x = 0 and
    // width 100.
    if (f.width > b.width)
        f.width = b.width;
    if (f.height > b.height)
        f.height = b.height;
    if (f.minX() < b.minX())
        f.x = b.minX();
    if (f.maxX() > b.maxX())
        f.x = b.maxX() - f.width;
    if (f.minY() < b.minY())
        f.y = b.minY();
    if (f.maxY() > b.maxY())
        f.y = b.maxY() - f.height;
    return f;
}

Rect snapFrame(Rect f, const Rect& target, double t, const EdgeInsets& insets) {
    const double left = target.minX() + insets.left;
    const double right = target.maxX() - insets.right;
    const double top = target.maxY() - insets.top;
    const double bottom = target.minY() + insets.bottom;
    if (std::abs(f.x - left) <= t)
        f.x = left;
    // Reads the x that the left snap may have just set. With a target from 0 to 1000, threshold 8,
    // no insets, width 995 and x = 3, x goes to 0 and then to 5.
    if (std::abs(f.x + f.width - right) <= t)
        f.x = right - f.width;
    if (std::abs(f.y + f.height - top) <= t)
        f.y = top - f.height;
    if (std::abs(f.y - bottom) <= t)
        f.y = bottom;
    return f;
}

QSizeF firstShowContentSize(std::optional<QSizeF> remembered, QSizeF initial, QSizeF minimum) {
    QSizeF s = remembered.value_or(initial);
    // Written as comparisons so a minimum that is not a number changes nothing.
    if (s.width() < minimum.width())
        s.setWidth(minimum.width());
    if (s.height() < minimum.height())
        s.setHeight(minimum.height());
    return s;
}

std::optional<Rect> visibleFrameAt(Point p, const std::vector<ScreenFrames>& screens,
                                   const std::optional<ScreenFrames>& mainScreen) {
    for (const ScreenFrames& s : screens)
        if (s.frame.contains(p))
            return s.visibleFrame;
    if (mainScreen)
        return mainScreen->visibleFrame;
    return std::nullopt;
}

Point unitPoint(std::optional<Point> inView, QSizeF viewSize) {
    if (!inView)
        return {0.5, 0.5};
    return {inView->x / std::max(viewSize.width(), 0.0001), inView->y / std::max(viewSize.height(), 0.0001)};
}

int pixelLength(double points) {
    if (std::isnan(points))
        return 0;
    const double limited = std::clamp(points, 0.0, double(QWIDGETSIZE_MAX));
    return static_cast<int>(std::lround(limited));
}

namespace {

// Where y = 0 of the upward screen coordinates lies in Qt's: the bottom of
// the primary screen.
double primaryBottom() {
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const QRect g = s->geometry();
        // Not QRect::bottom(), which is one less than y plus height.
        return g.y() + g.height();
    }
    return 0;
}

int coordinate(double v) {
    // std::clamp would hand a not-a-number on to lround, whose result is then unspecified.
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::lround(std::clamp(v, -double(QWIDGETSIZE_MAX), double(QWIDGETSIZE_MAX))));
}

}  // namespace

Rect screenRectFromQt(const QRectF& qt) {
    // With a primary screen 1080 high at y = 0, a Qt rectangle at y = 100 of height 300 has its
    // bottom edge at 680.
    return {qt.x(), primaryBottom() - qt.y() - qt.height(), qt.width(), qt.height()};
}

QRect screenRectToQt(const Rect& r) {
    return {coordinate(r.x), coordinate(primaryBottom() - r.y - r.height), pixelLength(r.width),
            pixelLength(r.height)};
}

Point screenPointFromQt(QPointF qt) { return {qt.x(), primaryBottom() - qt.y()}; }

QPointF screenPointToQt(Point p) { return {p.x, primaryBottom() - p.y}; }

Point viewPointFromQt(QPointF qt, double viewHeight) { return {qt.x(), viewHeight - qt.y()}; }

QRectF viewRectToQt(const Rect& r, double viewHeight) {
    return {r.x, viewHeight - r.y - r.height, r.width, r.height};
}

}  // namespace panels
