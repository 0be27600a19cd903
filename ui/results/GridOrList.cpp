/*
 * Stacks the two result views under a divider and lets a page flip between them. The stack's page
 * order is the contract here: gridOrListColumn adds the grid first and the list second, and
 * showGridOrList picks by those positions. The switch button changes nothing by itself; its owner
 * gets the click and has to call showGridOrList and set the new symbol.
 */
#include "ui/results/GridOrList.h"

#include "ui/GradientDivider.h"
#include "ui/HoverButton.h"
#include "ui/Popover.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ThumbnailGrid.h"

#include <QHBoxLayout>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ui::results {

GridOrListColumn gridOrListColumn(ThumbnailGridView* grid, ResultsListView* list, QWidget* parent) {
    GridOrListColumn views;
    views.layouts = new QStackedWidget;
    views.layouts->addWidget(grid);
    views.layouts->addWidget(list);
    views.column = new QWidget(parent);
    auto* column = new QVBoxLayout(views.column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The column gets this wrapper and not the stack, so the empty text can stand where both views
    // would be.
    views.listOrEmpty = new ListOrEmpty(views.layouts, QStringLiteral("No matches"), views.column);
    column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, views.column));
    // Stretch 1 gives the results all the height the divider leaves.
    column->addWidget(views.listOrEmpty, 1);
    return views;
}

void showGridOrList(const GridOrListColumn& views, bool showsList) {
    views.layouts->setCurrentIndex(showsList ? 1 : 0);
}

QString gridOrListSymbol(bool showsList) {
    return showsList ? QStringLiteral("list.bullet") : QStringLiteral("square.grid.2x2");
}

HoverButton* addGridOrListSwitch(QWidget* trailing, bool showsList, std::function<void()> onToggle) {
    auto* button = new HoverButton(HoverButtonVisualPreset::standard);
    button->setTitleShown(false);
    button->setToolTip(QStringLiteral("Grid or list"));
    button->setSymbol(gridOrListSymbol(showsList));
    // With the button as context the connection ends when the button is destroyed, so whatever
    // onToggle captures must live at least that long.
    QObject::connect(button, &QAbstractButton::clicked, button, std::move(onToggle));
    if (auto* row = qobject_cast<QHBoxLayout*>(trailing->layout()))
        row->insertWidget(1, button);
    return button;
}

QWidget* openPreviewContent(Popover* gridPopover, ResultsListView* list) {
    if (gridPopover)
        return gridPopover->content();
    if (list && list->previewPopover())
        return list->previewPopover()->content();
    return nullptr;
}

void closePreviews(ResultsListView* list, QPointer<Popover>& gridPopover) {
    if (list)
        list->setPreviewKey(std::nullopt);
    if (gridPopover) {
        // gridPopover refers to the caller's own pointer, so a copy is needed to reach the popover
        // after clearing it.
        Popover* old = gridPopover;
        gridPopover = nullptr;
        old->close();
    }
}

}  // namespace ui::results
