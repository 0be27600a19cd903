#include "ui/HoverRowListView.h"

#include <QCursor>

namespace ui {

HoverRowListView::HoverRowListView(QWidget* parent) : QListView(parent) {
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    setPalette(pal);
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
    QListView::scrollContentsBy(dx, dy);
    const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos());
    hoverRow(viewport()->rect().contains(pointer) ? indexAt(pointer).row() : -1);
    placeRowButtons();
}

}  // namespace ui
