/*
 * Stacks a page's pieces in one column, with the content absorbing the spare height. The
 * constructor taking Options does the building; the shorter overloads feed it defaults, and fill()
 * also lays the result into a page. Reading order is set last, once the pieces sit under the
 * scaffold.
 */
#include "ui/PageScaffold.h"

#include "ui/GradientDivider.h"
#include "ui/ReadingOrder.h"

#include <QVBoxLayout>

namespace {
QWidget* padded(QWidget* inner, int left, int top, int right, int bottom, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(left, top, right, bottom);
    l->setSpacing(0);
    // addWidget reparents inner to box, so its parent is this box, not the scaffold. A null inner
    // still leaves a box with its margins.
    if (inner)
        l->addWidget(inner);
    return box;
}
}  // namespace

PageScaffold::PageScaffold(QWidget* top, QWidget* content, QWidget* bottom, Options o, QWidget* parent)
    : QWidget(parent), top_(top), content_(content), bottom_(bottom) {
    const int hp = qRound(o.horizontalPadding), vp = qRound(o.verticalPadding);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // With the default padding of 12 and 10, the margins are 12, 20, 12, 10.
    column->addWidget(padded(top, hp, vp + 10, hp, vp, this));
    if (o.showTopDivider)
        column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, this));
    if (content) {
        // Replaces whatever size policy the caller gave the content.
        content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        column->addWidget(content, 1);
    } else {
        // Without content, the stretch keeps the bottom area at the lower edge.
        column->addStretch(1);
    }
    if (o.showBottomDivider)
        column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, this));
    column->addWidget(padded(bottom, hp, vp, hp, vp, this));
    setMinimumWidth(qRound(o.minWidth));
    // Pages often build their content before their top bar: Tab reads them
    // from the top all the same.
    ui::setReadingParts(this, QWidgetList{top, content, bottom});
}

PageScaffold::PageScaffold(QWidget* top, QWidget* content, QWidget* bottom, QWidget* parent)
    : PageScaffold(top, content, bottom, Options(), parent) {}

PageScaffold* PageScaffold::fill(QWidget* page, QWidget* top, QWidget* content, QWidget* bottom) {
    return fill(page, top, content, bottom, Options());
}

PageScaffold* PageScaffold::fill(QWidget* page, QWidget* top, QWidget* content, QWidget* bottom, Options options) {
    auto* scaffold = new PageScaffold(top, content, bottom, options, page);
    // The page must not have a layout yet: Qt refuses a second one.
    auto* l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(scaffold);
    return scaffold;
}
