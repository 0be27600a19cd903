/*
 * Provides the panel window and the views used in it, and turns mouse input into moving and
 * resizing. KeyPanel filters its native window's events before the widgets get them: it handles
 * edge resizes and the cursor, and lets other presses through to the drag handle, the blank-space
 * overlay or the content. Both drag views forward press, move and release to the panel, which asks
 * the window system to move it and follows the pointer itself if that is refused. The overlay's
 * mask comes from blankDragProtectedRects() and is rebuilt when the probe view, the protection or
 * either size changes.
 */
#include "app/panels/PanelViews.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include <algorithm>

namespace panels {

// --- KeyPanel ----------------------------------------------------------------

KeyPanel::KeyPanel(bool utilityStyle)
    : QWidget(nullptr, (utilityStyle ? Qt::Tool : Qt::Window) | Qt::FramelessWindowHint) {
    setObjectName(QStringLiteral("keyPanel"));
    setAttribute(Qt::WA_TranslucentBackground);
    // The native window exists from the start, so its level, parent and
    // input flags can be set before it is first shown.
    winId();
    windowHandle()->installEventFilter(this);
}

// The override cursor belongs to the whole application and would outlast the panel.
KeyPanel::~KeyPanel() { showEdgeCursor(std::nullopt); }

void KeyPanel::setParentWindow(QWidget* parent) {
    QWidget* top = parent ? parent->window() : nullptr;
    parentWindow_ = top;
    if (QWindow* own = windowHandle())
        own->setTransientParent(top ? top->windowHandle() : nullptr);
}

void KeyPanel::setLevel(Level level) { setWindowLevel(this, level); }

KeyPanel::Level KeyPanel::level() const { return windowLevel(this); }

void KeyPanel::setIgnoresMouseEvents(bool ignore) {
    if (QWindow* w = windowHandle())
        w->setFlag(Qt::WindowTransparentForInput, ignore);
    // A drag or resize in progress is dropped here without moveEnded, as its release will no
    // longer get past the event filter.
    if (ignore) {
        dragging_ = false;
        resizing_ = {};
        showEdgeCursor(std::nullopt);
    }
}

bool KeyPanel::ignoresMouseEvents() const {
    const QWindow* w = windowHandle();
    return w && w->flags().testFlag(Qt::WindowTransparentForInput);
}

Rect KeyPanel::frame() const { return screenRectFromQt(QRectF(geometry())); }

void KeyPanel::setFrame(const Rect& frame) { setGeometry(screenRectToQt(frame)); }

Qt::Edges KeyPanel::resizeEdgesAt(QPointF p) const {
    Qt::Edges edges;
    if (!rect().contains(p.toPoint()))
        return edges;
    // The point is in Qt's y-down coordinates, so a small y is the top. A horizontal and a
    // vertical edge can both be set: with s = 5 in a window of 400 by 300, (2, 297) gives left and
    // bottom.
    const double s = resizeEdge_;
    if (p.x() < s)
        edges |= Qt::LeftEdge;
    else if (p.x() >= width() - s)
        edges |= Qt::RightEdge;
    if (p.y() < s)
        edges |= Qt::TopEdge;
    else if (p.y() >= height() - s)
        edges |= Qt::BottomEdge;
    return edges;
}

void KeyPanel::performWindowDrag(QMouseEvent* press) {
    if (!press || !windowHandle() || ignoresMouseEvents())
        return;
    // When the window system takes the move, dragging_ stays false, so continueWindowDrag() and
    // endWindowDrag() do nothing.
    if (windowHandle()->startSystemMove())
        return;
    dragging_ = true;
    dragStart_ = press->globalPosition();
    dragOrigin_ = pos();
}

void KeyPanel::continueWindowDrag(QMouseEvent* move) {
    // The position comes from the total distance since the press, so rounding does not add up over
    // many moves.
    if (dragging_ && move)
        this->move(dragOrigin_ + (move->globalPosition() - dragStart_).toPoint());
}

void KeyPanel::endWindowDrag() {
    if (!dragging_)
        return;
    dragging_ = false;
    emit moveEnded();
}

void KeyPanel::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    emit moved();
}

void KeyPanel::closeEvent(QCloseEvent* event) {
    event->accept();
    emit willClose();
}

void KeyPanel::showEdgeCursor(std::optional<Qt::CursorShape> shape) {
    // Qt keeps override cursors on a stack. cursorShown_ holds the panel to one entry, pushed
    // once, changed while present and popped once.
    if (!shape) {
        if (cursorShown_)
            QGuiApplication::restoreOverrideCursor();
        cursorShown_ = false;
        return;
    }
    if (cursorShown_)
        QGuiApplication::changeOverrideCursor(QCursor(*shape));
    else
        QGuiApplication::setOverrideCursor(QCursor(*shape));
    cursorShown_ = true;
}

namespace {
Qt::CursorShape cursorForEdges(Qt::Edges e) {
    const bool h = e & (Qt::LeftEdge | Qt::RightEdge);
    const bool v = e & (Qt::TopEdge | Qt::BottomEdge);
    if (h && v) {
        // Top-left and bottom-right lie on the falling diagonal, the other two corners on the
        // rising one. For top and right there is no left edge, so the bottom edge is tested; it is
        // absent and falling is false.
        const bool falling = (e & Qt::LeftEdge) ? bool(e & Qt::TopEdge) : bool(e & Qt::BottomEdge);
        return falling ? Qt::SizeFDiagCursor : Qt::SizeBDiagCursor;
    }
    return h ? Qt::SizeHorCursor : Qt::SizeVerCursor;
}
}  // namespace

bool KeyPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched != windowHandle())
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::Wheel:
        // Synthesised input reaches the window even when the window system
        // would let it through.
        if (ignoresMouseEvents())
            return true;
        break;
    case QEvent::Leave:
        if (!resizing_)
            showEdgeCursor(std::nullopt);
        return false;
    default:
        return false;
    }
    if (event->type() == QEvent::Wheel)
        return false;
    // Wheel and Leave have returned by now and other types took the default case, so this is a
    // mouse event and the cast holds.
    auto* me = static_cast<QMouseEvent*>(event);
    if (event->type() == QEvent::MouseButtonPress && me->button() == Qt::LeftButton) {
        const Qt::Edges edges = resizeEdgesAt(me->position());
        if (!edges)
            return false;
        // resizing_ is set only when the window system refuses the resize; the moves handled below
        // then do the work. Returning true in both cases keeps the press from the content.
        if (!windowHandle()->startSystemResize(edges)) {
            resizing_ = edges;
            dragStart_ = me->globalPosition();
            resizeOrigin_ = geometry();
        }
        return true;
    }
    if (event->type() == QEvent::MouseMove) {
        if (resizing_) {
            const QPoint d = (me->globalPosition() - dragStart_).toPoint();
            QRect g = resizeOrigin_;
            const QSize least = minimumSize().expandedTo(QSize(1, 1));
            // QRect's right() is left plus width minus 1. From left 100 and width 400, right is
            // 499; with a minimum width of 300 the left edge stops at 499 + 1 - 300 = 200.
            if (resizing_ & Qt::LeftEdge)
                g.setLeft(std::min(g.left() + d.x(), g.right() + 1 - least.width()));
            if (resizing_ & Qt::RightEdge)
                g.setRight(std::max(g.right() + d.x(), g.left() + least.width() - 1));
            if (resizing_ & Qt::TopEdge)
                g.setTop(std::min(g.top() + d.y(), g.bottom() + 1 - least.height()));
            if (resizing_ & Qt::BottomEdge)
                g.setBottom(std::max(g.bottom() + d.y(), g.top() + least.height() - 1));
            setGeometry(g);
            return true;
        }
        if (me->buttons() == Qt::NoButton) {
            std::optional<Qt::CursorShape> shape;
            // The overlay's strips are asked first, and the panel's own edges only when those give
            // no shape. cursorAt() expects y up, hence the conversion.
            if (cursorRects_) {
                const QPointF inOverlay = cursorRects_->mapFromGlobal(mapToGlobal(me->position()));
                shape = cursorRects_->cursorAt(viewPointFromQt(inOverlay, cursorRects_->height()));
            }
            if (!shape) {
                if (const Qt::Edges edges = resizeEdgesAt(me->position()))
                    shape = cursorForEdges(edges);
            }
            showEdgeCursor(shape);
        }
        return false;
    }
    if (event->type() == QEvent::MouseButtonRelease && resizing_) {
        resizing_ = {};
        emit moveEnded();
        return true;
    }
    return false;
}

// --- FirstMouseVisualEffectView ---------------------------------------------

FirstMouseVisualEffectView::FirstMouseVisualEffectView(double cornerRadius, QWidget* parent)
    : QWidget(parent), cornerRadius_(cornerRadius) {
    setObjectName(QStringLiteral("panelMaterial"));
}

void FirstMouseVisualEffectView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A shade between the window and the field colour sets the panel off
    // from the window below it, which has the window colour.
    const QColor window = palette().color(QPalette::Window);
    const QColor base = palette().color(QPalette::Base);
    // Each channel is 0.4 of the window colour plus 0.6 of the field colour: 0.9 and 1.0 give
    // 0.96.
    QColor fill = QColor::fromRgbF(0.4 * window.redF() + 0.6 * base.redF(), 0.4 * window.greenF() + 0.6 * base.greenF(),
                                   0.4 * window.blueF() + 0.6 * base.blueF(), 0.97);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.24);
    p.setPen(QPen(edge, 1));
    p.setBrush(fill);
    const double r = std::max(cornerRadius_, 0.0);
    // Moved in by half a pixel on each side, the outline of width 1 falls on whole pixels and is
    // not cut off at the widget's border.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
}

// --- NonDraggableContainerView, DragHandleView -------------------------------

NonDraggableContainerView::NonDraggableContainerView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("panelContainer"));
}

namespace {
// Null when the widget is not inside a KeyPanel; the mouse handlers then skip the drag.
KeyPanel* panelOf(QWidget* w) { return qobject_cast<KeyPanel*>(w->window()); }
}  // namespace

DragHandleView::DragHandleView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("panelDragHandle"));
    setAttribute(Qt::WA_NoSystemBackground);
}

void DragHandleView::mousePressEvent(QMouseEvent* event) {
    if (KeyPanel* panel = panelOf(this))
        panel->performWindowDrag(event);
    // Accepting the press makes this widget the receiver of the moves and the release that follow.
    event->accept();
}

void DragHandleView::mouseMoveEvent(QMouseEvent* event) {
    if (KeyPanel* panel = panelOf(this))
        panel->continueWindowDrag(event);
}

void DragHandleView::mouseReleaseEvent(QMouseEvent*) {
    if (KeyPanel* panel = panelOf(this))
        panel->endWindowDrag();
}

// --- BlankDragOverlay -----------------------------------------------------------

std::vector<Rect> blankDragProtectedRects(const BlankDragProtection& pr, double W, double H) {
    // The rectangles are in the probe view's y-up coordinates, W by H, and may overlap. Unit
    // rectangles are scaled: with W = 760, x = 0.5 and width 0.25 become 380 and 190.
    std::vector<Rect> rects = pr.protectedRectsMaterial;
    for (const Rect& u : pr.protectedUnitRects)
        rects.push_back({u.x * W, u.y * H, u.width * W, u.height * H});
    const QSizeF TL = pr.defaultTopLeftSize;
    const QSizeF TR = pr.defaultTopRightSize;
    if (pr.enableDefaultTopEdgeProtection) {
        // A corner larger than the view is cut to it: a right corner 400 wide in a view 300 wide
        // starts at 0 and is 300 wide.
        rects.push_back({0, std::max(0.0, H - TL.height()), std::min(W, TL.width()), std::min(H, TL.height())});
        rects.push_back({std::max(0.0, W - TR.width()), std::max(0.0, H - TR.height()), std::min(W, TR.width()),
                         std::min(H, TR.height())});
    }
    if (pr.enableDefaultMiddleAndBottomProtection) {
        // T and B are the heights of the strips above and below the middle zone. With both 48 and
        // a view of 760 by 520, the zone covers the full width from y = 48 to 472, so dragging is
        // left to the strips outside their corners.
        const double T = pr.enableDefaultTopEdgeProtection ? std::max(TL.height(), TR.height()) : 0.0;
        const double B = std::max(0.0, pr.bottomProtectedHeight);
        if (H > B + T && H - T - B > 0)
            rects.push_back({0, B, W, H - T - B});
        if (B > 0 && W > 0) {
            // A negative width counts as 0 and adds no rectangle, which leaves the whole bottom
            // strip unprotected by this zone.
            const double w = std::min(W, std::max(0.0, pr.bottomRightProtectedWidth));
            const double h = std::min(H, B);
            if (w > 0 && h > 0)
                rects.push_back({std::max(0.0, W - w), 0, w, h});
        }
    }
    return rects;
}

BlankDragOverlay::BlankDragOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("blankDragOverlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);  // until it has a probe view
}

void BlankDragOverlay::setProbeView(QWidget* probe) {
    if (probeView_)
        probeView_->removeEventFilter(this);
    probeView_ = probe;
    if (probe)
        probe->installEventFilter(this);
    updateMask();
}

void BlankDragOverlay::setProtection(BlankDragProtection protection) {
    protection_ = std::move(protection);
    updateMask();
}

QWidget* BlankDragOverlay::hitTest(Point point) const {
    QWidget* probe = probeView_;
    if (!probe)
        return nullptr;
    // The point is y up in the overlay. Qt's mapping needs y down, and the result is turned y up
    // again with the probe's own height, which may differ.
    const QPointF inProbe = probe->mapFromGlobal(mapToGlobal(QPointF(point.x, height() - point.y)));
    const Point p = viewPointFromQt(inProbe, probe->height());
    for (const Rect& r : blankDragProtectedRects(protection_, probe->width(), probe->height()))
        if (r.contains(p))
            return nullptr;
    return const_cast<BlankDragOverlay*>(this);
}

bool BlankDragOverlay::eventFilter(QObject* watched, QEvent* event) {
    // The zones depend on the probe's size, which can change without the overlay being resized.
    if (watched == probeView_ && event->type() == QEvent::Resize)
        updateMask();
    return false;
}

void BlankDragOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateMask();
}

// Qt routes a press by widget masks, so the mask is the draggable area;
// protected rectangles are rounded outwards, never giving the content's
// pixels to the overlay.
void BlankDragOverlay::updateMask() {
    QWidget* probe = probeView_;
    QRegion region;
    if (probe) {
        region = QRegion(rect());
        // Where the probe's top-left corner lies in the overlay, as the two need not coincide.
        const QPointF offset = mapFromGlobal(probe->mapToGlobal(QPointF(0, 0)));
        for (const Rect& r : blankDragProtectedRects(protection_, probe->width(), probe->height()))
            region -= viewRectToQt(r, probe->height()).translated(offset).toAlignedRect();
    }
    // An empty mask would mean no mask at all: with nothing draggable the
    // overlay lets every event through instead.
    setAttribute(Qt::WA_TransparentForMouseEvents, region.isEmpty());
    if (region.isEmpty())
        clearMask();
    else
        setMask(region);
}

void BlankDragOverlay::mousePressEvent(QMouseEvent* event) {
    event->accept();  // anything but a left press is dropped
    if (event->type() != QEvent::MouseButtonPress || event->button() != Qt::LeftButton)
        return;
    if (KeyPanel* panel = panelOf(this))
        panel->performWindowDrag(event);
}

void BlankDragOverlay::mouseMoveEvent(QMouseEvent* event) {
    if (KeyPanel* panel = panelOf(this))
        panel->continueWindowDrag(event);
}

void BlankDragOverlay::mouseReleaseEvent(QMouseEvent*) {
    if (KeyPanel* panel = panelOf(this))
        panel->endWindowDrag();
}

// Qt sends this in place of the second press, so a double click does not start a second drag or
// pass on to the parent.
void BlankDragOverlay::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

// --- ResizeCursorOverlay ----------------------------------------------------------

ResizeCursorOverlay::ResizeCursorOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("resizeCursorOverlay"));
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

std::vector<ResizeCursorOverlay::CursorRect> ResizeCursorOverlay::cursorRects() const {
    QSizeF size;
    if (auto* panel = qobject_cast<KeyPanel*>(window()))
        size = panel->size();
    else if (parentWidget())
        size = parentWidget()->size();
    else
        return {};
    const double w = size.width(), h = size.height(), e = edge;
    return {
        {{0, 0, e, h}, Qt::SizeHorCursor},
        {{w - e, 0, e, h}, Qt::SizeHorCursor},
        {{0, 0, w, e}, Qt::SizeVerCursor},
        {{0, h - e, w, e}, Qt::SizeVerCursor},
    };
}

std::optional<Qt::CursorShape> ResizeCursorOverlay::cursorAt(Point point) const {
    std::optional<Qt::CursorShape> shape;
    // The last match wins, so where strips overlap in a corner the top and bottom ones decide: (0,
    // 0) lies in the first and third strips and gives the vertical cursor.
    for (const CursorRect& r : cursorRects())
        if (r.rect.contains(point))
            shape = r.shape;
    return shape;
}

}  // namespace panels
