#include "ui/HoverRowListView.h"

#include <QCursor>

namespace ui {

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
    QListView::scrollContentsBy(dx, dy);
    const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos());
    hoverRow(viewport()->rect().contains(pointer) ? indexAt(pointer).row() : -1);
    placeRowButtons();
}

}  // namespace ui
