// Checkboxes in every state and size, and count badges.
#include "tests/ui/gallery/Gallery.h"
#include "tests/ui/gallery/KitPages.h"

#include "ui/Badge.h"
#include "ui/Checkbox.h"

using namespace gallery::kit;

namespace {

// Draws a grid of checkboxes, one row per size and one column per state, above a row of count
// badges. Each size comes with its own corner radius. No events are sent: the states go in through
// the constructors, and still renders the finished page.
QWidget* checkboxes(bool) {
    noAnimations();
    QVBoxLayout* column;
    QWidget* w = page(QStringLiteral("Checkbox and badge"), column);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(22);
    grid->setVerticalSpacing(10);
    const char* heads[] = {"off", "on", "mixed", "off, disabled", "on, disabled", "mixed, disabled"};
    for (int c = 0; c < 6; ++c)
        grid->addWidget(caption(QString::fromLatin1(heads[c]), w), 0, c + 1, Qt::AlignHCenter);
    const std::pair<qreal, qreal> sizes[] = {{14, 3}, {16, 4}, {20, 5}, {28, 7}};
    int row = 1;
    for (const auto& [size, radius] : sizes) {
        grid->addWidget(caption(QStringLiteral("%1 pt").arg(size), w), row, 0);
        for (int c = 0; c < 6; ++c) {
            // Columns 0 to 2 are off, on and mixed, and 3 to 5 repeat them disabled. Column 4
            // gives kind 1 with c >= 3, so on and disabled; on and mixed are not set together.
            const int kind = c % 3;
            auto* box = new CustomCheckbox(kind == 1, kind == 2, size, radius, c >= 3, w);
            grid->addWidget(box, row, c + 1, Qt::AlignHCenter | Qt::AlignVCenter);
        }
        ++row;
    }
    column->addLayout(grid);

    column->addWidget(caption(QStringLiteral("Badges: 0, 7, 42, 99 of 99, 120 of 99, pulsing 3"), w));
    auto* badges = new QHBoxLayout;
    badges->setSpacing(16);
    // Naming std::tuple in the first entry fixes the element type for the plain braces after it.
    // The tuple holds count, max, pulse, while BadgeView takes pulse before max.
    for (auto [count, max, pulse] : {std::tuple{0, 99, false}, {7, 99, false}, {42, 99, false}, {99, 99, false},
                                     {120, 99, false}, {3, 99, true}})
        badges->addWidget(new BadgeView(count, pulse, max, w));
    badges->addStretch();
    column->addLayout(badges);
    column->addStretch();
    return still(w);
}

TW_GALLERY_PAGE("checkbox-badge", checkboxes);

}  // namespace
