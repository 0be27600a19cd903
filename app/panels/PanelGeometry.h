#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

// Geometry of floating panels. Panel placement, snapping, the drag overlay's
// protected rectangles and the resize-cursor strips are worked out in the
// coordinates the panel rules are written in: y grows upwards, a rectangle's
// origin is its bottom-left corner. Screen rectangles are measured from the
// bottom-left of the primary screen; view rectangles from the view's
// bottom-left. Qt's y-down coordinates are converted once, at the edge,
// by the functions at the end of this file.
namespace panels {

struct Point {
    double x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width * 0.5; }
    double midY() const { return y + height * 0.5; }
    QSizeF size() const { return {width, height}; }
    // The minimum edges belong to the rectangle, the maximum edges do not.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

// A screen's whole frame and the part left by panels and docks.
struct ScreenFrames {
    Rect frame;
    Rect visibleFrame;
};

// The frame of `size` centred on `reference`.
Rect centredFrame(QSizeF size, const Rect& reference);

// Shrinks the frame to the bounds, then moves it inside: left, right, bottom,
// top, in that order.
Rect fitFrame(Rect frame, const Rect& bounds);

// Snaps a moved frame to the target's edges (insets moved in): left then
// right (the right edge wins), top then bottom (the bottom edge wins).
Rect snapFrame(Rect frame, const Rect& target, double threshold, const EdgeInsets& insets);

// The content size of a first show: the remembered size, else `initial`,
// each side raised to `minimum`.
QSizeF firstShowContentSize(std::optional<QSizeF> remembered, QSizeF initial, QSizeF minimum);

// The visible frame of the first screen whose frame contains the point, else
// of the main screen, else nothing.
std::optional<Rect> visibleFrameAt(Point p, const std::vector<ScreenFrames>& screens,
                                   const std::optional<ScreenFrames>& mainScreen);

// A point of a view in fractions of its width and height (y up), each side
// divided by at least 0.0001; not limited to 0 ... 1. Without a point or
// without a window, the centre.
Point unitPoint(std::optional<Point> inView, QSizeF viewSize);

// A length in points as a whole number of Qt pixels: not a number becomes 0,
// and the value is limited to what a widget can be before it is converted.
int pixelLength(double points);

// --- the edge between these coordinates and Qt's ---------------------------

// Global screen coordinates: y up from the bottom of the primary screen.
Rect screenRectFromQt(const QRectF& qt);
QRect screenRectToQt(const Rect& r);
Point screenPointFromQt(QPointF qt);
QPointF screenPointToQt(Point p);

// A view's own coordinates: y up from the bottom of a view `viewHeight` high.
Point viewPointFromQt(QPointF qt, double viewHeight);
QRectF viewRectToQt(const Rect& r, double viewHeight);

}  // namespace panels
