// Breadcrumbs: a path that fits, the same path narrowed (middle titles fade),
// a hovered middle chip expanded, a row too narrow even narrowed (scrolls),
// and an empty row.
#include <QGridLayout>
#include <QLabel>

#include "tests/ui/gallery/Gallery.h"
#include "ui/Breadcrumbs.h"
#include "ui/KitTheme.h"

namespace {

using gallery::caption;

// Lays out breadcrumb rows in a two-column grid, caption on the left and view on the right, and
// registers that grid as a gallery page. The path rows share one list of seven titles and differ
// in their fixed width and in the chip reported as hovered. The two-chip and empty rows build
// their views directly in buildPage.
HoverExpandableBreadcrumbView* path(QWidget* parent, int width, int hoverIndex = -1) {
    const QStringList titles{"Macintosh HD", "Users", "renate", "Documents", "Steuererklärung 2026 – Belege",
                             "Scans from the office printer", "März"};
    auto* v = new HoverExpandableBreadcrumbView(BreadcrumbConfig(), parent);
    // The last lambda compares text, not position, so the titles must stay distinct: an earlier
    // "März" would match as well.
    v->setItems(
        QList<QString>(titles.begin(), titles.end()), [](const QString& t) { return t; },
        [](const QString& t) { return t; }, [&titles](const QString& t) { return t == titles.last(); });
    v->setFixedWidth(width);
    // The default of -1 leaves all chips unhovered. Index 4 picks "Steuererklärung 2026 – Belege";
    // an index must stay below the seven titles.
    if (hoverIndex >= 0)
        v->updateHover(v->items()[hoverIndex].id, true);
    return v;
}

QWidget* buildPage(bool) {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(24, 20, 24, 20);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(16);
    int row = 0;
    auto add = [&](const QString& label, QWidget* w) {
        grid->addWidget(caption(label, page), row, 0);
        grid->addWidget(w, row, 1, Qt::AlignLeft);
        // The counter is captured by reference, so each call moves the next one down a row.
        ++row;
    };
    add("Fits", path(page, 900));
    add("Narrowed", path(page, 560));
    add("Narrowed, hovering \u201cSteuererklärung\u201d", path(page, 560, 4));
    add("Too narrow: scrolls", path(page, 300));
    auto* two = new HoverExpandableBreadcrumbView(BreadcrumbConfig(), page);
    two->setItems({{HoverExpandableBreadcrumbView::crumbID(QString("a")), "Home", false},
                   {HoverExpandableBreadcrumbView::crumbID(QString("b")), "Pictures", true}});
    two->setFixedWidth(900);
    add("Two chips", two);
    auto* empty = new HoverExpandableBreadcrumbView(BreadcrumbConfig(), page);
    empty->setFixedWidth(900);
    add("Empty", empty);
    return page;
}

}  // namespace

TW_GALLERY_PAGE("breadcrumbs", buildPage);
