#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QUuid>

#include <utility>

namespace ui {

// The rows of a list view: a copy of the items it shows, each with an `id`,
// replaced as a whole when the list changes.
template <class Item, class Rows = QList<Item>>
class ItemRowsModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : int(rows_.size());
    }
    // The item of a row, null outside the list.
    const Item* at(int row) const {
        return row >= 0 && row < int(rows_.size()) ? &rows_[typename Rows::size_type(row)] : nullptr;
    }
    // The row of the item with this id, -1 when it is not shown.
    int rowOf(const QUuid& id) const {
        for (typename Rows::size_type i = 0; i < rows_.size(); ++i)
            if (rows_[i].id == id)
                return int(i);
        return -1;
    }

protected:
    void resetRows(Rows rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }

    Rows rows_;
};

}  // namespace ui
