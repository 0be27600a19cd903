#include "ui/Popover.h"

#include <QScreen>
#include <QVBoxLayout>

namespace ui {

Popover::Popover(QWidget* content, ArrowEdge arrowEdge, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint), content_(content), edge_(arrowEdge) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(content_);
    setFrameShape(QFrame::StyledPanel);
}

void Popover::showFor(QWidget* anchor, const QRect& anchorRect) {
    const QRect r = anchorRect.isEmpty() ? anchor->rect() : anchorRect;
    adjustSize();
    const QPoint below = anchor->mapToGlobal(QPoint(r.center().x() - width() / 2, r.bottom() + 4));
    move(below);
    show();
}

void Popover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    emit closed();
}

}  // namespace ui
