// The "Select:" control in its states, and its open menu.
#include "tests/ui/gallery/Gallery.h"
#include "tests/ui/gallery/KitPages.h"

#include "ui/BulkSelectMenu.h"
#include "ui/Popover.h"

using namespace gallery::kit;
using VS = SelectMenuCheckbox::VisualState;

namespace {

// Shows the control unhovered in three check states and once hovered, then a fifth instance with
// its menu open. The widgets are built first; hovering and clicking wait for the callback that
// composite runs once the page is shown. The callback returns the popover so that its window is
// painted into the same picture as the page.
QWidget* bulkSelect(bool dark) {
    noAnimations();
    QVBoxLayout* column;
    QWidget* w = page(QStringLiteral("Bulk-select menu"), column);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->addWidget(caption(QStringLiteral("none"), w), 0, 0);
    grid->addWidget(caption(QStringLiteral("partial"), w), 0, 1);
    grid->addWidget(caption(QStringLiteral("all"), w), 0, 2);
    grid->addWidget(caption(QStringLiteral("hover"), w), 0, 3);
    grid->addWidget(new SelectMenuCheckbox(QStringLiteral("Selection"), VS::none, [](BulkSelectMode) {}), 1, 0);
    grid->addWidget(new SelectMenuCheckbox(QStringLiteral("Selection"), VS::partial, [](BulkSelectMode) {}), 1, 1);
    grid->addWidget(new SelectMenuCheckbox(QStringLiteral("Selection"), VS::all, [](BulkSelectMode) {}), 1, 2);
    auto* hovered = new SelectMenuCheckbox(QStringLiteral("Selection"), VS::partial, [](BulkSelectMode) {});
    grid->addWidget(hovered, 1, 3);
    column->addLayout(grid);
    column->addWidget(caption(QStringLiteral("Open, with the standard entries (one hovered)"), w));
    auto* open = new SelectMenuCheckbox(QStringLiteral("Selection"), VS::partial, [](BulkSelectMode) {});
    column->addWidget(open);
    column->addSpacing(130);
    column->addStretch();
    return composite(w, [hovered, open](QWidget*) -> QList<QWidget*> {
        hover(hovered);
        open->click();
        // Lets events queued by the click run before the popover is searched for its rows.
        QApplication::processEvents();
        // Index 1 is the second row found. With fewer than two rows nothing is hovered, and the
        // popover is still returned for the picture.
        auto rows = open->popover()->findChildren<ui::MenuRowButton*>();
        if (rows.size() > 1)
            hover(rows[1]);
        return {open->popover()};
    }, dark);
}

TW_GALLERY_PAGE("bulk-select", bulkSelect);

}  // namespace
