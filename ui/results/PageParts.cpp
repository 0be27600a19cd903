/*
 * Draws and lays out small parts for pages: a symbol, a text cut in the middle, a row with a
 * centred widget, a column and a refresh button. The two painting widgets keep a string, and their
 * setters ask for a repaint that reads it back. The header row leaves its sides to a layout and
 * places the centre widget itself on a resize. The secondary colour is looked up in the theme of
 * the widget concerned.
 */
#include "ui/results/PageParts.h"

#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/Symbols.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace ui::results {

SymbolView::SymbolView(const QString& name, int side, QWidget* parent) : QWidget(parent), name_(name) {
    setFixedSize(side, side);
}

void SymbolView::setSymbol(const QString& name) {
    if (name_ == name)
        return;
    name_ = name;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ui::Symbols::paint(&p, name_, QRectF(rect()), ui::KitTheme::of(this).secondary);
}

void MiddleElidedLabel::setFullText(const QString& text) {
    // The label's own text() is not set here; paintEvent() cuts full_ to the current width.
    full_ = text;
    setToolTip(text);
    update();
}

void MiddleElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), int(alignment()), fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
}

CentredHeaderRow::CentredHeaderRow(QWidget* leading, QWidget* trailing, QWidget* centre, QWidget* parent)
    : QWidget(parent), centre_(centre) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(leading);
    row->addSpacing(12);
    row->addStretch(1);
    row->addWidget(trailing);
    // The centre is in no layout: resizeEvent() places it, and raise() puts it above the sides
    // where they overlap.
    centre_->setParent(this);
    centre_->raise();
}

QSize CentredHeaderRow::sizeHint() const {
    QSize s = QWidget::sizeHint();
    // The layout does not know the centre, so its height is counted here; otherwise a tall centre
    // would be cut.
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
    // In a row 400 wide, a centre 100 wide starts at 150, whatever the sides take.
    centre_->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
}

QWidget* centredColumn(int spacing, QVBoxLayout*& column, QWidget* parent) {
    auto* w = new QWidget(parent);
    column = new QVBoxLayout(w);
    column->setSpacing(spacing);
    column->setAlignment(Qt::AlignCenter);
    return w;
}

ui::HoverButton* makeRefreshButton(QWidget* parent) {
    auto* b = new ui::HoverButton(HoverButtonVisualPreset::standard, QString(), parent);
    b->setSymbol(QStringLiteral("arrow.clockwise"));
    b->setTitleShown(false);
    b->setToolTip(QStringLiteral("Refresh"));
    b->setAccessibleName(QStringLiteral("Refresh"));
    return b;
}

void setSecondaryText(QWidget* w) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, ui::KitTheme::of(w).secondary);
    w->setPalette(pal);
}

}  // namespace ui::results
