// Sort menu: the button at rest, hovered and open, with fewer keys, with no
// keys, and the popover's content for two states.
#include <QCoreApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "tests/ui/gallery/Gallery.h"
#include "ui/KitTheme.h"
#include "ui/SortMenu.h"

namespace {

using gallery::caption;

// Stands in for the popover window so its content can sit on the page.
class PopoverCard final : public QWidget {
public:
    // Reparents the content into this card through the layout, so deleting the card deletes the
    // content too. The 8 pixel margins keep it clear of the painted outline.
    explicit PopoverCard(QWidget* content, QWidget* parent) : QWidget(parent) {
        auto* l = new QVBoxLayout(this);
        l->setContentsMargins(8, 8, 8, 8);
        l->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const bool dark = ui::KitTheme::of(this).dark;
        // The half-pixel inset puts the middle of the one-pixel pen on pixel centres. A card 100
        // wide gets an outline from 0.5 to 99.5, whose stroke fills pixels 0 and 99 instead of
        // being cut off at the widget's edge.
        const QPainterPath path = ui::circularRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10);
        p.fillPath(path, dark ? QColor(0x2c, 0x2c, 0x2e) : QColor(0xf6, 0xf6, 0xf6));
        p.setPen(QPen(dark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 35), 1));
        p.drawPath(path);
    }
};

// Sends a made-up enter event straight to the widget, so it takes on its hover look before this
// returns and without a real pointer.
void hover(QWidget* w) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(w, &enter);
}

QWidget* buildPage(bool) {
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(24, 20, 24, 20);
    grid->setHorizontalSpacing(28);
    grid->setVerticalSpacing(14);
    int row = 0;
    // Each call fills the current grid row and moves on to the next, so the order of the calls is
    // the order on the page.
    auto add = [&](const QString& label, QWidget* w) {
        grid->addWidget(caption(label, page), row, 0);
        grid->addWidget(w, row, 1, Qt::AlignLeft);
        ++row;
    };

    add("At rest", new SortMenuButton(SortKey::name, true, SortMenuConfig(), page));
    auto* hovered = new SortMenuButton(SortKey::date, false, SortMenuConfig(), page);
    hover(hovered);
    add("Hovered", hovered);

    auto* open = new SortMenuButton(SortKey::size, false, SortMenuConfig(), page);
    add("Open", open);

    SortMenuConfig two;
    two.availableKeys = {SortKey::name, SortKey::size};
    add("Name and size only", new SortMenuButton(SortKey::size, false, two, page));
    SortMenuConfig none;
    // Whatever keys a default config lists are removed here. The same config serves the empty menu
    // further down.
    none.availableKeys.clear();
    add("No keys", new SortMenuButton(SortKey::name, true, none, page));
    SortMenuConfig fixed;
    fixed.fixedLabelWidth = 220;
    add("Fixed width 220", new SortMenuButton(SortKey::name, true, fixed, page));

    auto* menus = new QWidget(page);
    auto* ml = new QHBoxLayout(menus);
    ml->setContentsMargins(0, 0, 0, 0);
    ml->setSpacing(20);
    auto* source = new SortMenuButton(SortKey::size, false, SortMenuConfig(), menus);
    // This button only supplies the menu content, so it is hidden and takes no room in the layout.
    source->hide();
    auto* content = source->createMenuContent();
    auto* card = new PopoverCard(content, menus);
    // The pointer over "Date".
    const auto rows = content->findChildren<ui::sortmenu::MenuRowButton*>();
    // Index 2 needs at least three rows; with fewer, the menu is shown without a hovered row.
    if (rows.size() > 2)
        hover(rows[2]);
    ml->addWidget(card, 0, Qt::AlignTop);
    auto* noneSource = new SortMenuButton(SortKey::name, true, none, menus);
    noneSource->hide();
    ml->addWidget(new PopoverCard(noneSource->createMenuContent(), menus), 0, Qt::AlignTop);
    ml->addStretch(1);
    grid->addWidget(caption("Menu (size, descending)\nand with no keys", page), row, 0, Qt::AlignTop);
    grid->addWidget(menus, row, 1);
    grid->setColumnStretch(1, 1);
    page->show();
    // Opened last, once the page is shown and the layout has given the button its place.
    open->setOpen(true);
    return page;
}

}  // namespace

TW_GALLERY_PAGE("sort-menu", buildPage);
