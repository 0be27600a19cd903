/*
 * Builds a fixed-height card by nesting a network section in a padded holder inside a clickable
 * surface, then has the model's change signal refresh the section directly.
 */
#include "features/overview/NetworkStatusCard.h"

#include "features/overview/DashboardSections.h"
#include "features/overview/OverviewViewModel.h"
#include "ui/Cards.h"

#include <QVBoxLayout>

NetworkStatusCard::NetworkStatusCard(qreal height, OverviewViewModel* vm, QWidget* parent) : QWidget(parent) {
    OverviewViewModel& model = vm ? *vm : OverviewViewModel::shared();
    setFixedHeight(int(height));
    CardSurface::Options options;
    options.fixedHeight = height;
    options.hoverHeight = height;
    options.hoverScale = 1.01;
    options.enableHover = false;
    // The section opens the monitor from its own clicks; the surface answers
    // the ones on its padding, so a click anywhere does the same.
    options.onTap = [this] {
        // Read at tap time, not when the lambda is made: section_ is assigned only after the
        // surface has taken these options. An unavailable section opens nothing.
        if (!section_->isUnavailable())
            dashboard::openActivityMonitor(section_);
    };
    surface_ = new CardSurface(options, this);
    section_ = new NetworkSectionView(model, surface_);
    section_->setCompact(true);
    // The cast drops any fraction, as for the card itself: a height of 120.6 caps the section at
    // 120.
    section_->setMaximumHeight(int(height));
    auto* padded = new QWidget(surface_);
    auto* row = new QVBoxLayout(padded);
    row->setContentsMargins(10, 0, 10, 0);
    row->addWidget(section_);
    surface_->contentLayout()->addWidget(padded);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(surface_);
    // With the section as receiver, Qt drops this connection when the section is destroyed, even
    // if the model lives on.
    connect(&model, &OverviewViewModel::changed, section_, &NetworkSectionView::refresh);
}
