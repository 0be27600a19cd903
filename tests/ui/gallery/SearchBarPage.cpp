// Search bar states: collapsed, hovered, open (empty and with a query), and
// in a module toolbar beside the sort menu.
#include <QEnterEvent>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>

#include "tests/ui/gallery/Gallery.h"
#include "ui/SearchBar.h"
#include "ui/KitTheme.h"
#include "ui/SortMenu.h"

namespace {

using gallery::caption;

// Stacks search bars in a captioned grid, one state per row, and ends with a bar inside a module
// toolbar. The states are reached through the bar's own methods, setText, open and
// setHoveringCollapsedIcon, instead of synthetic events. The page is returned live, and the
// animation setting is left as it was found.
QWidget* buildPage(bool) {
    auto* page = new QWidget;
    page->setFixedWidth(700);
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(24, 20, 24, 20);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(14);
    int row = 0;
    auto add = [&](const QString& label, QWidget* w) {
        grid->addWidget(caption(label, page), row, 0);
        grid->addWidget(w, row, 1);
        ++row;
    };

    add("Collapsed", new SearchBar(page));

    auto* hovered = new SearchBar(page);
    hovered->setHoveringCollapsedIcon(true);
    add("Collapsed, hovered", hovered);

    auto* empty = new SearchBar(page);
    empty->open();
    add("Open, empty", empty);

    auto* query = new SearchBar(page);
    query->setText("invoice 2026");
    query->open();
    add("Open with a query", query);

    auto* spaces = new SearchBar(page);
    // Three spaces are not an empty string, so this row shows that a blank query is told apart
    // from a real one.
    spaces->setText("   ");
    spaces->open();
    add("Only spaces (no clear)", spaces);

    // A module toolbar: title on the leading side, search and sort trailing.
    auto* toolbar = new QFrame(page);
    auto* tl = new QHBoxLayout(toolbar);
    tl->setContentsMargins(12, 6, 12, 6);
    tl->setSpacing(8);
    auto* title = new QLabel("Downloads", toolbar);
    title->setFont(ui::systemFont(15, QFont::DemiBold));
    tl->addWidget(title);
    auto* bar = new SearchBar(toolbar);
    bar->setText("pdf");
    bar->open();
    // The bar takes the width left between the title and the sort button.
    tl->addWidget(bar, 1);
    tl->addWidget(new SortMenuButton(SortKey::size, false, SortMenuConfig(), toolbar));
    toolbar->setFrameShape(QFrame::NoFrame);
    // Placed by hand at the current row; it is the last one, so the counter need not advance.
    grid->addWidget(caption("In a toolbar", page), row, 0);
    grid->addWidget(toolbar, row, 1);
    // Column 1 takes all width the captions do not use, which gives the bars room to open.
    grid->setColumnStretch(1, 1);
    return page;
}

}  // namespace

TW_GALLERY_PAGE("search-bar", buildPage);
