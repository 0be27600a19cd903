#pragma once

// The orders of the junk lists. Every sort is stable: elements a rule does
// not separate keep their earlier order.

#include "features/junk/JunkModel.h"
#include "ui/SortKey.h"

#include <QCollator>

#include <vector>

// The localized, case-insensitive comparison of names (the kit's collator).
QCollator junkCollator();

namespace junk {

// The plain order: case-sensitive, by Unicode scalar value after canonical
// normalization ("Banana" before "apple"). -1, 0 or 1.
int plainCompare(const QString& a, const QString& b);

}  // namespace junk

// The visible list's order by key and direction (sizes missing from `sizes`
// count 0): names localized; equal sizes by plain name order; items without
// a date last in both directions.
void sortJunkItems(std::vector<JunkItem>& items, SortKey key, bool ascending, const QHash<QUuid, qint64>& sizes);
// The same order, of the items pointed at (nothing copied).
void sortJunkRows(std::vector<const JunkItem*>& rows, SortKey key, bool ascending, const QHash<QUuid, qint64>& sizes);

// The item that sortJunkItems would put first (the earliest of equals), found
// without sorting; none for an empty list.
const JunkItem* firstJunkItem(const std::vector<JunkItem>& items, SortKey key, bool ascending,
                              const QHash<QUuid, qint64>& sizes);
const JunkItem* firstJunkItem(const std::vector<const JunkItem*>& items, SortKey key, bool ascending,
                              const QHash<QUuid, qint64>& sizes);

// URLs made unique, then by path in localized order (popover targets).
QList<QByteArray> uniqueLocalizedPathOrder(const QList<QByteArray>& urls);
