// Hub cards, card surfaces, the favourite heart and the hover container.
#include "tests/ui/gallery/Gallery.h"
#include "tests/ui/gallery/KitPages.h"

#include "modules/BarShortcutStore.h"
#include "platform/Defaults.h"
#include "ui/Cards.h"

using namespace gallery::kit;

namespace {

// Builds one page with section cards, card surfaces, favourite hearts and hover containers, and
// renders it with still. Section cards and containers are hovered by a synthetic enter event,
// while surfaces are switched through setExternalHover. Before the hearts are created, the shared
// defaults are pointed at an in-memory store and one module is pinned there, so those steps must
// keep their order.
QWidget* cards(bool) {
    noAnimations();
    QVBoxLayout* column;
    QWidget* w = page(QStringLiteral("Cards"), column);
    column->addWidget(caption(QStringLiteral("Section cards: normal, hover, pressed"), w));
    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    const char* icons[] = {"trash", "doc", "externaldrive"};
    const char* titles[] = {"Junk Files", "Large & Old Files Finder", "Space Analyzer"};
    const char* subtitles[] = {"Caches, logs and leftovers that are safe to remove",
                               "Find big files you no longer need, sorted by size and age",
                               "See what takes up your disk"};
    for (int c = 0; c < 3; ++c) {
        auto* card = new ui::SectionCardButton(QString::fromUtf8(icons[c]), QString::fromUtf8(titles[c]),
                                               QString::fromUtf8(subtitles[c]), SectionCardButtonStyle{80, CardTheme{14}}, w);
        card->setFixedWidth(250);
        // The pressed card is hovered too: index 1 gets the enter event alone, index 2 the event
        // and the down flag.
        if (c >= 1)
            hover(card);
        if (c == 2)
            card->setDown(true);
        row->addWidget(card);
    }
    column->addLayout(row);

    column->addWidget(caption(QStringLiteral("Card surfaces: resting; hovered with scale 1.01; hover disabled"), w));
    auto* surfaces = new QHBoxLayout;
    surfaces->setSpacing(4);
    for (int c = 0; c < 3; ++c) {
        CardSurface::Options o;
        o.cornerRadius = 12;
        o.theme = CardTheme{12};
        o.fixedHeight = 86;
        // Only the middle surface has a scale other than 1.0. At 1.01 its 250 pixel width would be
        // drawn as 252.5.
        o.hoverScale = c == 1 ? 1.01 : 1.0;
        o.enableHover = c != 2;
        auto* s = new CardSurface(o, w);
        s->contentLayout()->addWidget(new QLabel(QStringLiteral("Clipboard History"), s));
        s->contentLayout()->addWidget(caption(QStringLiteral("128 items · 3.4 MB"), s));
        s->setFixedWidth(250);
        if (c == 1)
            s->setExternalHover(true);
        if (c == 2)
            s->setExternalHover(true);  // ignored: hover is off
        surfaces->addWidget(s);
    }
    column->addLayout(surfaces);

    column->addWidget(caption(QStringLiteral("Favourite: not pinned, pinned; hover container: rest, hovered"), w));
    auto* hearts = new QHBoxLayout;
    hearts->setSpacing(14);
    // Static because its address is handed to Defaults, and this function does not reset the suite
    // when it returns.
    static platform::MemoryDefaults galleryDefaults(QStringLiteral("group.com.quelvo.Tarnwick"));
    platform::Defaults::setGroupSuiteForTesting(&galleryDefaults);
    // Toggle flips the current state, so the check is needed: when the page is built again in one
    // run, an unconditional toggle would unpin the module that the first build had pinned.
    if (!BarShortcutStore::shared().contains(BarModule::updater))
        BarShortcutStore::shared().toggle(BarModule::updater);
    hearts->addWidget(new FavoriteButton(BarModule::junkFiles, w));
    hearts->addWidget(new FavoriteButton(BarModule::updater, w));
    hearts->addSpacing(30);
    for (int c = 0; c < 2; ++c) {
        // The container takes a builder instead of a finished widget. Each call makes a new label
        // whose text depends on the hover flag, so the two states can differ in width.
        auto* h = new HoverStateContainer([](bool hovered) {
            auto* l = new QLabel(hovered ? QStringLiteral("Hovered") : QStringLiteral("Point at me"));
            l->setContentsMargins(8, 4, 8, 4);
            return l;
        }, w);
        if (c == 1)
            hover(h);
        hearts->addWidget(h);
    }
    hearts->addStretch();
    column->addLayout(hearts);
    column->addStretch();
    return still(w);
}

TW_GALLERY_PAGE("cards", cards);

}  // namespace
