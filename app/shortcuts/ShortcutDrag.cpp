/*
 * Turns a drag's sideways travel into a provisional order, leaving the caller's list untouched.
 * The first changed() call fixes the start index that later steps count from; ended() turns the
 * steps into at most one move.
 */
#include "app/shortcuts/ShortcutDrag.h"

#include <algorithm>

void ShortcutDrag::changed(BarModule m, double t, const QList<BarModule>& storeModules) {
    if (!draggingModule) {
        draggingModule = m;
        const qsizetype at = storeModules.indexOf(m);
        dragStartIndex = at >= 0 ? std::optional<int>(static_cast<int>(at)) : std::nullopt;
        dragTranslation = 0;
        dragSteps = 0;
        tempOrder = storeModules;
        isReordering = true;
    }
    if (*draggingModule != m || !dragStartIndex || !tempOrder)
        return;
    const int start = *dragStartIndex;
    dragTranslation = t;
    if (tempOrder->size() < 2)
        return;
    const double r = t / step;
    const int s = dragSteps;
    int candidate = s;
    // From 0 steps, a travel of 60 passes 58 and gives 1; returning to 0 then needs a travel below
    // 0. One call shifts by one position at most, however far the pointer jumped.
    if (r > s + 1)
        candidate = s + 1;
    else if (r < s - 1)
        candidate = s - 1;
    // Start 1 in a list of 4 allows -1 to 2.
    candidate = std::clamp(candidate, -start, static_cast<int>(tempOrder->size()) - 1 - start);
    if (candidate == dragSteps)
        return;
    dragSteps = candidate;
    // Built afresh, not from tempOrder, because dragSteps counts from the start index.
    QList<BarModule> order = storeModules;
    if (start < order.size())
        order.removeAt(start);
    const int at = std::clamp(start + dragSteps, 0, static_cast<int>(order.size()));
    order.insert(at, m);
    tempOrder = order;
}

std::optional<std::pair<BarModule, int>> ShortcutDrag::ended(BarModule m, const QList<BarModule>& storeModules) {
    std::optional<std::pair<BarModule, int>> move;
    if (dragStartIndex && storeModules.size() >= 2) {
        const int target = std::clamp(*dragStartIndex + dragSteps, 0, static_cast<int>(storeModules.size()) - 1);
        const qsizetype current = storeModules.indexOf(m);
        // A module no longer listed gives no move.
        if (current >= 0 && target != current)
            move = std::make_pair(m, target);
    }
    // Must follow the target calculation, which reads these fields.
    reset();
    return move;
}

void ShortcutDrag::reset() {
    isReordering = false;
    draggingModule.reset();
    dragTranslation = 0;
    dragStartIndex.reset();
    dragSteps = 0;
    tempOrder.reset();
}
