#pragma once

// The results of a page that shows its items as a grid of thumbnails or as a
// list (photo metadata, screenshots): the two views stacked under a divider,
// "No matches" in their place when nothing shows, the header's switch
// between them, and the preview either view opens.

#include <QPointer>
#include <QString>

#include <functional>

class QStackedWidget;
class QWidget;

namespace ui {
class HoverButton;
class Popover;
}  // namespace ui

namespace ui::results {

class ListOrEmpty;
class ResultsListView;
class ThumbnailGridView;

struct GridOrListColumn {
    QWidget* column = nullptr;          // the page's side that holds them
    QStackedWidget* layouts = nullptr;  // the grid, then the list
    ListOrEmpty* listOrEmpty = nullptr;
};
GridOrListColumn gridOrListColumn(ThumbnailGridView* grid, ResultsListView* list, QWidget* parent);

// Shows the list, or the grid.
void showGridOrList(const GridOrListColumn& views, bool showsList);

// The switch's symbol, for the layout shown.
QString gridOrListSymbol(bool showsList);
// The switch (symbol only, "Grid or list" as its tip), put between the search
// field and the sort menu on the trailing side of a file tool's header.
HoverButton* addGridOrListSwitch(QWidget* trailing, bool showsList, std::function<void()> onToggle);

// The content of the open preview: the grid's popover's, else the list's;
// nothing when neither is open.
QWidget* openPreviewContent(Popover* gridPopover, ResultsListView* list);
// Closes the preview of either view (the grid's popover is let go first, so
// its closing finds it no longer the page's).
void closePreviews(ResultsListView* list, QPointer<Popover>& gridPopover);

}  // namespace ui::results
