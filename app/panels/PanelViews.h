#pragma once

#include "app/panels/PanelGeometry.h"
#include "app/panels/PanelWindowSystem.h"

#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <optional>
#include <vector>

class QMouseEvent;

namespace panels {

class ResizeCursorOverlay;

// The window of a floating panel: a frameless, translucent top-level window
// (a tool window when made with the utility style) that can become the
// active window, so its content gets the keyboard. Its level, its parent
// window and whether it lets mouse events through are set on the native
// window (transient parent and flags), never by re-parenting the widget,
// which would hide a shown window. It resizes from strips along its edges.
class KeyPanel final : public QWidget {
    Q_OBJECT
public:
    using Level = WindowLevel;

    explicit KeyPanel(bool utilityStyle);
    ~KeyPanel() override;

    bool canBecomeKeyWindow() const { return true; }
    bool canBecomeMainWindow() const { return true; }

    // The window this one stays above; nullptr detaches it.
    void setParentWindow(QWidget* parent);
    QWidget* parentWindow() const { return parentWindow_; }

    void setLevel(Level level);
    Level level() const;
    void setIgnoresMouseEvents(bool ignore);
    bool ignoresMouseEvents() const;

    // Kept as the panel's settings; a frameless Qt window has no title-bar
    // buttons to hide, and blank areas drag through the drag overlay.
    void setMovableByWindowBackground(bool movable) { movableByBackground_ = movable; }
    bool isMovableByWindowBackground() const { return movableByBackground_; }
    void setTrafficButtonsHidden(bool hidden) { trafficButtonsHidden_ = hidden; }
    bool trafficButtonsHidden() const { return trafficButtonsHidden_; }

    // The frame in screen coordinates, y up.
    Rect frame() const;
    void setFrame(const Rect& frame);

    // Width of the edge strips that resize the panel.
    void setResizeEdge(double edge) { resizeEdge_ = edge; }
    double resizeEdge() const { return resizeEdge_; }
    // The overlay whose cursor rectangles show over the edges, if any.
    void setCursorRects(ResizeCursorOverlay* overlay) { cursorRects_ = overlay; }
    // The edges whose strips hold a point of the panel (Qt coordinates).
    Qt::Edges resizeEdgesAt(QPointF local) const;

    // Moves the window with the mouse from a press on one of its views: the
    // window system's move where it offers one, else by following the mouse
    // until the button is released.
    void performWindowDrag(QMouseEvent* press);
    void continueWindowDrag(QMouseEvent* move);
    void endWindowDrag();
    // A move or resize that follows the mouse is under way.
    bool isFollowingMouse() const { return dragging_ || resizing_; }

signals:
    void moved();
    // A move that followed the mouse has ended with the button's release.
    void moveEnded();
    void willClose();

protected:
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showEdgeCursor(std::optional<Qt::CursorShape> shape);

    QPointer<QWidget> parentWindow_;
    bool movableByBackground_ = false;
    bool trafficButtonsHidden_ = true;
    double resizeEdge_ = 5;
    QPointer<ResizeCursorOverlay> cursorRects_;
    bool cursorShown_ = false;
    // A move or resize that follows the mouse (no window-system move).
    bool dragging_ = false;
    QPointF dragStart_;
    QPoint dragOrigin_;
    Qt::Edges resizing_;
    QRect resizeOrigin_;
};

// The rounded material background; a press on it never moves the window.
class FirstMouseVisualEffectView final : public QWidget {
    Q_OBJECT
public:
    explicit FirstMouseVisualEffectView(double cornerRadius, QWidget* parent = nullptr);
    double cornerRadius() const { return cornerRadius_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double cornerRadius_;
};

// The root view of a panel's content.
class NonDraggableContainerView final : public QWidget {
    Q_OBJECT
public:
    explicit NonDraggableContainerView(QWidget* parent = nullptr);
};

// An invisible strip along the top of the material that drags the panel.
class DragHandleView final : public QWidget {
    Q_OBJECT
public:
    explicit DragHandleView(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// Where the blank-area drag overlay leaves presses to the content.
struct BlankDragProtection {
    std::vector<Rect> protectedRectsMaterial;
    std::vector<Rect> protectedUnitRects;
    bool enableDefaultTopEdgeProtection = true;
    QSizeF defaultTopLeftSize{150, 48};
    QSizeF defaultTopRightSize{400, 48};
    bool enableDefaultMiddleAndBottomProtection = true;
    double bottomProtectedHeight = 48;
    double bottomRightProtectedWidth = 200;
};

// The protected rectangles of a W x H material view, y up.
std::vector<Rect> blankDragProtectedRects(const BlankDragProtection& protection, double W, double H);

// Lies over the material background and drags the panel from its blank
// areas; presses at protected places go through to the content below (the
// overlay's mask leaves them out).
class BlankDragOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit BlankDragOverlay(QWidget* parent = nullptr);

    // The view the protected rectangles refer to (the material background).
    void setProbeView(QWidget* probe);
    QWidget* probeView() const { return probeView_; }
    void setProtection(BlankDragProtection protection);
    const BlankDragProtection& protection() const { return protection_; }

    // This overlay where a point (overlay coordinates, y up) drags the panel;
    // nullptr where it is protected, and everywhere without a probe view.
    QWidget* hitTest(Point point) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void updateMask();

    QPointer<QWidget> probeView_;
    BlankDragProtection protection_;
};

// Shows resize cursors along the panel's four edges; never takes a click.
class ResizeCursorOverlay final : public QWidget {
    Q_OBJECT
public:
    struct CursorRect {
        Rect rect;  // overlay coordinates, y up
        Qt::CursorShape shape;
    };
    static constexpr double edge = 10;

    explicit ResizeCursorOverlay(QWidget* parent = nullptr);
    // Left, right, bottom and top strips of the window's content (else of
    // the parent view); none when the overlay is in neither.
    std::vector<CursorRect> cursorRects() const;
    // The cursor at a point (y up): the last rectangle holding it wins.
    std::optional<Qt::CursorShape> cursorAt(Point point) const;
    QWidget* hitTest(Point) const { return nullptr; }
};

}  // namespace panels
