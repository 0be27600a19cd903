// The hover tip popover and tooltip bubbles.
#include "tests/ui/gallery/Gallery.h"
#include "tests/ui/gallery/KitPages.h"

#include "ui/Popover.h"
#include "ui/Symbols.h"
#include "ui/Tooltips.h"

using namespace gallery::kit;

namespace {

// Builds a page with two tooltip bubbles and a tip popover opened over a label with an info icon.
// The icon is a small widget that paints a symbol in the theme's secondary colour. The page goes
// to composite() together with a callback that hovers the tip and then hands over its popover.
class InfoIcon final : public QWidget {
public:
    InfoIcon() { setFixedSize(18, 18); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        ui::Symbols::paint(&p, QStringLiteral("info.circle"), QRectF(rect()), ui::KitTheme::of(this).secondary);
    }
};

QWidget* tooltips(bool dark) {
    noAnimations();
    QVBoxLayout* column;
    QWidget* w = page(QStringLiteral("Tooltips"), column);
    column->addWidget(caption(QStringLiteral("Tooltip bubbles: short, long (widens, never wraps)"), w));
    auto* bubbles = new QHBoxLayout;
    bubbles->setSpacing(20);
    bubbles->addWidget(new TooltipBubble(QStringLiteral("Junk Files"), w), 0, Qt::AlignBottom);
    bubbles->addWidget(new TooltipBubble(QStringLiteral("Remove purgeable space from the startup disk"), w), 0,
                       Qt::AlignBottom);
    bubbles->addStretch();
    column->addLayout(bubbles);
    column->addWidget(caption(QStringLiteral("Tip popover (220 wide) under a hovered label"), w));
    auto* tipRow = new QHBoxLayout;
    auto* label = new QWidget;
    auto* ll = new QHBoxLayout(label);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(6);
    ll->addWidget(new QLabel(QStringLiteral("/System/Library")));
    ll->addWidget(new InfoIcon);
    // The label is made first because the tip takes it, along with its text and a width of 220.
    auto* tip = new TipPopover(QStringLiteral("This item is protected by the system and cannot be removed. Its size "
                                              "still counts towards the total."),
                               220, label, w);
    tipRow->addSpacing(40);
    tipRow->addWidget(tip);
    tipRow->addStretch();
    column->addLayout(tipRow);
    // Keeps room below the label for the open popover, which takes no space in this layout.
    column->addSpacing(110);
    column->addStretch();
    // The tip is captured by value because the callback gets its own copy of the pointer and
    // depends on no local variable. Hovering comes first, since it is what opens the popover that
    // is returned.
    return composite(w, [tip](QWidget*) -> QList<QWidget*> {
        hover(tip);
        return {tip->popover()};
    }, dark);
}

TW_GALLERY_PAGE("tooltips", tooltips);

}  // namespace
