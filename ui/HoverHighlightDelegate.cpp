/*
 * Draws item view rows with the kit's hover highlight and checkbox, and toggles the box on a left
 * click or key press. Painting goes in layers: the highlight, then the box if the index has check
 * data, then text and icon through the widget's style. Painting and click handling both get the
 * box from checkboxRect(), so the drawn box is also the click target. The check state lives in the
 * model, which editorEvent() reads and writes.
 */
#include "ui/HoverHighlightDelegate.h"

#include "ui/Checkbox.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

namespace {
constexpr int kInset = 2;     // rows sit a little inside the view
constexpr int kLeading = 10;  // from the row's edge to the box or text
}

HoverHighlightDelegate::HoverHighlightDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// Expects the whole cell, not the inset row, since it adds the inset itself. QRect::center()
// rounds down to a whole pixel, so the 0.5 gives the exact middle for odd heights: top 0 and
// height 31 give 15 + 0.5 = 15.5.
QRectF HoverHighlightDelegate::checkboxRect(const QRect& cell) const {
    return QRectF(cell.left() + kInset + kLeading, cell.center().y() + 0.5 - boxSize_ / 2, boxSize_, boxSize_);
}

QSize HoverHighlightDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // The taller of text and box decides: a hint of 17 and a box of 16 give max(29, 28) = 29.
    s.setHeight(std::max(s.height() + 12, qCeil(boxSize_) + 12));
    return s;
}

void HoverHighlightDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    const ui::KitTheme theme = ui::KitTheme::of(option.palette);
    HoverHighlight look = highlight_;
    look.isActive = option.state & QStyle::State_Selected;
    const QVariant check = index.data(Qt::CheckStateRole);
    look.isChecked = check.isValid() && check.toInt() == Qt::Checked;
    const QRect row = option.rect.adjusted(kInset, 1, -kInset, -1);
    look.paint(painter, QRectF(row), theme, option.state & QStyle::State_MouseOver);

    QStyleOptionViewItem text = option;
    // Fills features, background and palette from the model, so the overrides below must come
    // after it.
    initStyleOption(&text, index);
    // The kit draws the highlight and the box; the style draws only the text and icon.
    text.state &= ~(QStyle::State_Selected | QStyle::State_MouseOver | QStyle::State_HasFocus);
    text.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    text.backgroundBrush = Qt::NoBrush;
    int left = row.left() + kLeading;
    if (check.isValid()) {
        const bool enabled = (index.flags() & Qt::ItemIsEnabled) && (option.state & QStyle::State_Enabled);
        const auto state = static_cast<Qt::CheckState>(check.toInt());
        CustomCheckbox::paint(painter, checkboxRect(option.rect), state == Qt::Checked,
                              state == Qt::PartiallyChecked, 4, !enabled, theme);
        // A box 16 wide in a cell at x 0 spans 12 to 28, so the text starts at 36.
        left = qCeil(checkboxRect(option.rect).right()) + 8;
    }
    text.rect = QRect(left, row.top(), row.right() - left - kLeading, row.height());
    const bool rowEnabled = (index.flags() & Qt::ItemIsEnabled) && (option.state & QStyle::State_Enabled);
    // Applies to all palette colour groups and replaces any foreground colour the model supplied.
    text.palette.setColor(QPalette::Text, rowEnabled ? theme.primary : ui::withOpacity(theme.secondary, 0.45));
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &text, painter, widget);
}

bool HoverHighlightDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) {
    const Qt::ItemFlags flags = index.flags();
    const QVariant check = index.data(Qt::CheckStateRole);
    if (!check.isValid() || !(flags & Qt::ItemIsUserCheckable) || !(flags & Qt::ItemIsEnabled))
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::MouseButtonDblClick ||
        event->type() == QEvent::MouseButtonPress) {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton || !checkboxRect(option.rect).contains(me->position()))
            return false;
        // Act on release; swallow the press and double-click so the row does not toggle twice.
        if (event->type() != QEvent::MouseButtonRelease)
            return true;
    } else if (event->type() == QEvent::KeyPress) {
        auto* ke = static_cast<QKeyEvent*>(event);
        if (ke->key() != Qt::Key_Space && ke->key() != Qt::Key_Select)
            return false;
    } else {
        return false;
    }
    const auto state = static_cast<Qt::CheckState>(check.toInt());
    const bool on = CustomCheckbox::nextValue(state == Qt::Checked, state == Qt::PartiallyChecked);
    // Writes only checked or unchecked, even from a partial state; a model that refuses the change
    // makes this return false.
    return model->setData(index, on ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
}
