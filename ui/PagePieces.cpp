#include "ui/PagePieces.h"

#include "ui/KitTheme.h"
#include "ui/Symbols.h"

#include <QHBoxLayout>
#include <QPainter>

namespace ui {

CentredHeaderRow::CentredHeaderRow(QWidget* leading, QWidget* trailing, QWidget* centre, QWidget* parent)
    : QWidget(parent), centre_(centre) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(leading);
    row->addSpacing(12);
    row->addStretch(1);
    row->addWidget(trailing);
    centre_->setParent(this);
    centre_->raise();
}

QSize CentredHeaderRow::sizeHint() const {
    QSize s = QWidget::sizeHint();
    s.setHeight(std::max(s.height(), centre_->sizeHint().height()));
    return s;
}

QSize CentredHeaderRow::minimumSizeHint() const {
    QSize s = QWidget::minimumSizeHint();
    s.setHeight(std::max(s.height(), centre_->sizeHint().height()));
    return s;
}

void CentredHeaderRow::resizeEvent(QResizeEvent*) {
    const QSize s = centre_->sizeHint();
    centre_->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

SymbolView::SymbolView(const QString& name, int side, QWidget* parent) : QWidget(parent), name_(name) {
    setFixedSize(side, side);
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    Symbols::paint(&p, name_, QRectF(rect()), KitTheme::of(this).secondary);
}

void MiddleElidedLabel::setFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    update();
}

void MiddleElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), Qt::AlignCenter, fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
}

void setSecondaryText(QWidget* w) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, KitTheme::of(w).secondary);
    w->setPalette(pal);
}

}  // namespace ui
