/*
 * Keeps the hovered row and the buttons laid over it in step with the pointer, scrolling and
 * resizing. Leaving and scrolling report a row, or -1, through hoverRow, while scrolling and
 * resizing call placeRowButtons; the subclass supplies both. Keys arrive through ListKeys and end
 * in keyToggle or keyActivate.
 */
#include "ui/HoverRowListView.h"

#include "ui/ListKeys.h"

#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>

namespace ui {

HoverRowListView::HoverRowListView(QWidget* parent) : QListView(parent) {
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    // The lambdas look the virtuals up when a key is pressed, so a subclass's overrides are
    // reached although they are registered in the base constructor.
    ListKeys::forItemView(this, [this](int row) { keyToggle(row); }, [this](int row) { keyActivate(row); });
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
}

void HoverRowListView::keyToggle(int) {}

void HoverRowListView::keyActivate(int row) {
    const QRect r = visualRect(model() ? model()->index(row, 0) : QModelIndex());
    // No model, or a row outside it, gives an invalid index and an empty rectangle, so no click is
    // sent.
    if (r.isEmpty())
        return;
    const QPointF at = QPointF(r.center());
    const QPointF global = viewport()->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport(), &press);
    QCoreApplication::sendEvent(viewport(), &release);
}

void HoverRowListView::leaveEvent(QEvent* event) {
    if (!pointerOnRowButtons())
        hoverRow(-1);
    QListView::leaveEvent(event);
}

void HoverRowListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    placeRowButtons();
}

void HoverRowListView::scrollContentsBy(int dx, int dy) {
    // The base moves the contents first, so indexAt answers for the new position. A still pointer
    // sends no mouse move when rows slide under it.
    QListView::scrollContentsBy(dx, dy);
    const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos());
    hoverRow(viewport()->rect().contains(pointer) ? indexAt(pointer).row() : -1);
    placeRowButtons();
}

}  // namespace ui
