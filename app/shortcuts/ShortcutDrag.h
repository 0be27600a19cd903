#pragma once

#include "modules/BarModule.h"

#include <QList>

#include <optional>
#include <utility>

// The arithmetic of reordering the shortcut bar by dragging a button: one
// position per `step` points of travel, with a hysteresis of one position in
// both directions, clamped to the list.
struct ShortcutDrag {
    static constexpr double step = 58;

    std::optional<BarModule> draggingModule;
    double dragTranslation = 0;
    std::optional<int> dragStartIndex;
    int dragSteps = 0;
    std::optional<QList<BarModule>> tempOrder;
    bool isReordering = false;

    // A change of module m's drag to horizontal translation t.
    void changed(BarModule m, double t, const QList<BarModule>& storeModules);
    // The drag of m ended: the move to make in the store (module, target),
    // if any. The drag is reset in every case.
    std::optional<std::pair<BarModule, int>> ended(BarModule m, const QList<BarModule>& storeModules);
    void reset();

    // How far the dragged button is drawn from its slot in tempOrder.
    double shift() const { return dragTranslation - dragSteps * step; }
    QList<BarModule> displayed(const QList<BarModule>& storeModules) const {
        return tempOrder ? *tempOrder : storeModules;
    }
};
