#pragma once

#include <QFrame>
#include <QPointer>

namespace ui {

// A popover: a Qt::Popup frame attached to a rectangle of an anchor widget,
// with its arrow on one edge. A click outside closes it. Popovers are never
// detachable.
class Popover : public QFrame {
    Q_OBJECT
public:
    enum class ArrowEdge { None, Top, Leading, Bottom, Trailing };

    // Takes ownership of content.
    explicit Popover(QWidget* content, ArrowEdge arrowEdge = ArrowEdge::None, QWidget* parent = nullptr);

    ArrowEdge arrowEdge() const { return edge_; }
    QWidget* content() const { return content_; }

    // Shows the popover beside anchorRect (in the anchor's coordinates; the
    // anchor's whole rectangle when empty).
    void showFor(QWidget* anchor, const QRect& anchorRect = QRect());

signals:
    // Emitted once each time the popover closes, whatever closed it.
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* content_;
    ArrowEdge edge_;
};

}  // namespace ui
