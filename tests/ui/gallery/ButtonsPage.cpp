// Button styles: every preset in its four states, chips, tiles and row highlights.
#include "tests/ui/gallery/Gallery.h"
#include "tests/ui/gallery/KitPages.h"

#include "ui/HoverButton.h"

using namespace gallery::kit;
using P = HoverButtonVisualPreset;

namespace {

// Registers three pages: button presets against four states, a mix of chips, tiles and highlight
// rows, and a long checkable list drawn by a delegate. The first two force a state while building,
// with a synthetic enter event, the down flag or by disabling the widget, and then hand the page
// to still. The list page keeps its states in the model and the selection instead, and calls
// composite with no popups.
QWidget* presetsPage(bool) {
    noAnimations();
    QVBoxLayout* column;
    QWidget* w = page(QStringLiteral("Button presets"), column);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(10);
    const char* states[] = {"normal", "hover", "pressed", "disabled"};
    // Column 0 is kept for the preset names, so state c sits in column c + 1, and the presets
    // start at row 1 below these headings.
    for (int c = 0; c < 4; ++c)
        grid->addWidget(caption(QString::fromLatin1(states[c]), w), 0, c + 1, Qt::AlignHCenter);
    const std::pair<P, const char*> presets[] = {{P::standard, "standard"}, {P::ok, "ok"},         {P::compact, "compact"},
                                                 {P::danger, "danger"},     {P::trash, "trash"},   {P::accent, "accent"},
                                                 {P::filledGray, "filledGray"}, {P::none, "none"}, {P::x, "x"}};
    int row = 1;
    for (const auto& [preset, name] : presets) {
        grid->addWidget(caption(QString::fromLatin1(name), w), row, 0);
        for (int c = 0; c < 4; ++c) {
            auto* b = new ui::HoverButton(preset, preset == P::x ? QString() : QStringLiteral("Button"), w);
            // The x preset has no text and shows only its symbol. Accent gets the magnifying
            // glass, danger and trash the trash symbol; the other presets match neither branch and
            // stay text only.
            if (preset == P::x)
                b->setSymbol(QStringLiteral("xmark"), ui::HoverButton::SymbolTint::secondary, 0.8);
            else if (preset == P::danger || preset == P::trash || preset == P::accent)
                b->setSymbol(preset == P::accent ? QStringLiteral("magnifyingglass") : QStringLiteral("trash"));
            if (c == 1)
                hover(b);
            // A real pointer has to be over a button to press it, so the pressed sample gets the
            // enter event as well as the down flag.
            if (c == 2) {
                hover(b);
                b->setDown(true);
            }
            if (c == 3)
                b->setEnabled(false);
            grid->addWidget(b, row, c + 1, Qt::AlignHCenter);
        }
        ++row;
    }
    column->addLayout(grid);
    return still(w);
}

// Fills one column from top to bottom with the chip grid, the tiles and the highlight rows. In
// each group the loop index stands for a state, so the order of the captions has to match the
// conditions inside the loop.
QWidget* chipsPage(bool) {
    noAnimations();
    QVBoxLayout* column;
    QWidget* w = page(QStringLiteral("Chips, tiles and row highlights"), column);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    const char* states[] = {"normal", "hover", "pressed", "disabled"};
    for (int c = 0; c < 4; ++c)
        grid->addWidget(caption(QString::fromLatin1(states[c]), w), 0, c + 1, Qt::AlignHCenter);
    const std::pair<ChipButtonStyle, const char*> sets[] = {{ChipButtonStyle::hubCard(), "hub card"},
                                                            {ChipButtonStyle::visualEffectsCard(), "visual effects"}};
    int row = 1;
    for (const auto& [style, name] : sets) {
        grid->addWidget(caption(QString::fromLatin1(name), w), row, 0);
        for (int c = 0; c < 4; ++c) {
            auto* b = new ui::ChipButton(style, QStringLiteral("Free Up"), w);
            // Index 1 is hovered only, index 2 hovered and held down, index 3 disabled without
            // hover, and index 0 is left at rest.
            if (c == 1 || c == 2)
                hover(b);
            if (c == 2)
                b->setDown(true);
            if (c == 3)
                b->setEnabled(false);
            grid->addWidget(b, row, c + 1, Qt::AlignHCenter);
        }
        ++row;
    }
    column->addLayout(grid);

    column->addWidget(caption(QStringLiteral("Overview tiles: normal, hover, pressed"), w));
    auto* tiles = new QHBoxLayout;
    tiles->setSpacing(12);
    // The same scheme without a disabled sample: tile 0 rests, tile 1 is hovered, tile 2 is
    // hovered and pressed.
    for (int c = 0; c < 3; ++c) {
        auto* t = new ui::OverviewTileButton(OverviewTileButtonStyle{10}, w);
        auto* title = new QLabel(QStringLiteral("Applications"), t);
        QFont f = title->font();
        f.setWeight(QFont::DemiBold);
        title->setFont(f);
        t->contentLayout()->addWidget(title);
        t->contentLayout()->addWidget(caption(QStringLiteral("24.6 GB"), t));
        t->setFixedSize(150, 64);
        if (c >= 1)
            hover(t);
        if (c == 2)
            t->setDown(true);
        tiles->addWidget(t);
    }
    tiles->addStretch();
    column->addLayout(tiles);

    column->addWidget(caption(QStringLiteral("Row highlight: rest, hover, active, active and hovered"), w));
    auto* rows = new QVBoxLayout;
    rows->setSpacing(2);
    for (int c = 0; c < 4; ++c) {
        // The first flag marks the row active from c = 2 on, while the enter event goes to odd c.
        // Row 2 is therefore hovered only, row 3 active only, and row 4 both.
        auto* r = new ui::HoverHighlightRow(HoverHighlight{c >= 2, false, 6}, w);
        auto* l = new QHBoxLayout(r);
        l->setContentsMargins(10, 6, 10, 6);
        l->addWidget(new QLabel(QStringLiteral("Row %1").arg(c + 1), r));
        l->addStretch();
        l->addWidget(caption(QStringLiteral("1.2 MB"), r));
        r->setFixedWidth(420);
        if (c == 1 || c == 3)
            hover(r);
        rows->addWidget(r);
    }
    column->addLayout(rows);
    column->addStretch();
    return still(w);
}

TW_GALLERY_PAGE("buttons-presets", presetsPage);
TW_GALLERY_PAGE("buttons-chips", chipsPage);

}  // namespace

#include <QListView>
#include <QStandardItemModel>

#include "ui/HoverHighlightDelegate.h"

namespace {

// A long list painted by the row delegate: thousands of rows, no widget each.
QWidget* rowList(bool dark) {
    noAnimations();
    QVBoxLayout* column;
    QWidget* w = page(QStringLiteral("Row delegate (2,000 rows)"), column);
    // Parented to the page, so the model lives as long as the view needs it and is deleted with
    // the page after the picture is taken.
    auto* model = new QStandardItemModel(w);
    for (int i = 0; i < 2000; ++i) {
        auto* item = new QStandardItem(QStringLiteral("Cache file %1.tmp").arg(i + 1));
        item->setCheckable(true);
        // The three check states repeat by i % 3: index 0 is checked, 1 unchecked, 2 partial, and
        // 3 is checked again.
        item->setCheckState(i % 3 == 0 ? Qt::Checked : i % 3 == 1 ? Qt::Unchecked : Qt::PartiallyChecked);
        // Index 4 gives 4 % 3 = 1, so the disabled sample is an unchecked row.
        if (i == 4)
            item->setEnabled(false);
        model->appendRow(item);
    }
    auto* view = new QListView(w);
    view->setModel(model);
    view->setItemDelegate(new HoverHighlightDelegate(view));
    view->setFrameShape(QFrame::NoFrame);
    view->setMouseTracking(true);
    // With uniform sizes the view can reuse one row's size instead of asking the delegate for all
    // 2,000.
    view->setUniformItemSizes(true);
    view->viewport()->setAutoFillBackground(false);
    // The picture shows just the part of the list that fits this height, so the selected and
    // disabled samples sit near the top.
    view->setFixedSize(420, 230);
    // Has to follow setModel, which gives the view a new selection model for that model.
    view->selectionModel()->select(model->index(1, 0), QItemSelectionModel::Select);
    column->addWidget(view);
    return composite(w, [](QWidget*) { return QList<QWidget*>{}; }, dark);
}

TW_GALLERY_PAGE("row-delegate", rowList);

}  // namespace
