// Popovers with their arrow on each edge of the anchor.
#include "tests/ui/gallery/Gallery.h"
#include "tests/ui/gallery/KitPages.h"

#include "ui/Popover.h"
#include "ui/StandardButtons.h"

using namespace gallery::kit;
using Edge = ui::Popover::ArrowEdge;

namespace {

// Places four anchor buttons at fixed points and opens one popover from each, with a different
// edge every time. Anchors and texts are parallel lists built from the same spots, so an index
// means the same sample in both. The popovers are created in composite's callback, when the
// anchors are already on screen, and are returned so that composite paints and closes them.
QWidget* popovers(bool dark) {
    noAnimations();
    auto* w = new QWidget;
    // Children are placed by hand, so there is no layout to supply a size hint and composite
    // relies on this fixed size.
    w->setFixedSize(760, 420);
    auto* title = caption(QStringLiteral("Popover arrows: top (default), bottom, leading, trailing"), w, true);
    title->move(24, 20);
    struct Spot {
        Edge edge;
        QPoint at;
        const char* text;
    };
    const Spot spots[] = {{Edge::None, {120, 190}, "No edge given: above"},
                          {Edge::Bottom, {440, 120}, "Bottom edge: below"},
                          {Edge::Leading, {300, 330}, "Leading edge"},
                          {Edge::Trailing, {430, 330}, "Trailing edge"}};
    QList<std::pair<QWidget*, Edge>> anchors;
    for (const Spot& s : spots) {
        auto* b = new DoneButton(QStringLiteral("Anchor"), {}, w);
        // No layout sizes the button either, so it takes its own size hint before it is moved.
        b->adjustSize();
        b->move(s.at);
        anchors.append({b, s.edge});
    }
    QStringList texts;
    for (const Spot& s : spots)
        texts << QString::fromLatin1(s.text);
    return composite(w, [anchors, texts](QWidget*) -> QList<QWidget*> {
        QList<QWidget*> out;
        for (int i = 0; i < anchors.size(); ++i) {
            auto* content = new QLabel(texts[i]);
            content->setContentsMargins(10, 8, 10, 8);
            auto* pop = new ui::Popover(content, anchors[i].second, anchors[i].first);
            pop->setBehavior(ui::Popover::Behavior::Transient);
            pop->showFor(anchors[i].first);
            out << pop;
        }
        return out;
    }, dark);
}

TW_GALLERY_PAGE("popover", popovers);

}  // namespace
