#pragma once

#include "ui/HoverButton.h"

#include <QStyledItemDelegate>

// Rows of long lists, painted: the HoverHighlight look behind each row (hover
// from the pointer, active from the selection) and, for items that carry a
// check state, the kit's checkbox at the leading edge. A click on the box
// follows the checkbox rules: a partly checked row becomes checked, otherwise
// the state inverts; rows that are not enabled or not checkable ignore it.
class HoverHighlightDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit HoverHighlightDelegate(QObject* parent = nullptr);

    void setCornerRadius(qreal radius) { highlight_.cornerRadius = radius; }
    void setCheckboxSize(qreal size) { boxSize_ = size; }
    // Where the box of a row in `cell` is drawn and takes clicks.
    QRectF checkboxRect(const QRect& cell) const;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    HoverHighlight highlight_{false, false, 6};
    qreal boxSize_ = 16;
};
