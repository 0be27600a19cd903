#pragma once

#include <QFrame>
#include <QPainterPath>
#include <QPointer>

class QPropertyAnimation;
class QScrollArea;

namespace ui {

// A popover: a frame attached to a rectangle of an anchor widget, with its
// arrow on the given edge of that rectangle (Top when none is given), moved
// to another edge only when the screen's visible frame has no room there
// (placeBeside). Where no side holds it whole it is made smaller and its
// content scrolls; it never leaves the visible frame. A click outside or
// Escape closes it. Popovers are never detachable.
class Popover : public QFrame {
    Q_OBJECT
public:
    enum class ArrowEdge { None, Top, Leading, Bottom, Trailing };
    // Popup grabs the pointer and keyboard (menus); Transient shows without
    // taking focus or clicks (hover tips) and closes only when told to.
    enum class Behavior { Popup, Transient };

    // Takes ownership of content.
    explicit Popover(QWidget* content, ArrowEdge arrowEdge = ArrowEdge::None, QWidget* parent = nullptr);
    ~Popover() override;

    ArrowEdge arrowEdge() const { return edge_; }
    // The edge actually used: the given one, or Top when none was given.
    static ArrowEdge resolvedEdge(ArrowEdge edge) { return edge == ArrowEdge::None ? ArrowEdge::Top : edge; }
    // The anchor edge of the last placement (after any flip for lack of room).
    ArrowEdge placedEdge() const { return placed_; }
    QWidget* content() const { return content_; }
    // Where the focus goes as a popup opens on `content` (shown): its focus
    // proxy, else its first control in Tab order, else the content itself (a
    // read-only stop, heard as a group by the content's name).
    static QWidget* openingStop(QWidget* content);

    void setBehavior(Behavior behavior);
    Behavior behavior() const { return behavior_; }

    // Shows the popover beside anchorRect (in the anchor's coordinates; the
    // anchor's whole rectangle when empty). A popup opens with the focus on
    // openingStop(); it is heard by its content's name.
    void showFor(QWidget* anchor, const QRect& anchorRect = QRect());
    // Places it again, e.g. after the content changed size.
    void reposition();

    QSize sizeHint() const override;

signals:
    // Emitted once each time the popover closes, whatever closed it.
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyMargins();
    QPainterPath bubblePath() const;
    // The content's own size, which the popover shows whole where it can.
    QSize contentSize() const;

    QWidget* content_;
    QScrollArea* scroller_ = nullptr;
    ArrowEdge edge_;
    ArrowEdge placed_;
    Behavior behavior_ = Behavior::Popup;
    QPointer<QWidget> anchor_;
    QPointer<QWidget> opener_;
    QRect anchorRect_;
    qreal arrowOffset_ = 0;  // arrow centre along its edge, in popover coordinates
    bool open_ = false;
    bool placing_ = false;  // a placement asked for since the content changed size
    QPropertyAnimation* fade_;
};

}  // namespace ui
