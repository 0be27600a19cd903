#pragma once

#include <QWidget>

class CardSurface;
class NetworkSectionView;
class OverviewViewModel;

// The Overview's network section on a card of its own, for pages outside the
// dashboard: the interface, upload and download rates and the status, kept
// current from the given model. A click anywhere opens the system monitor.
class NetworkStatusCard final : public QWidget {
    Q_OBJECT
public:
    // Null: the application's shared model.
    explicit NetworkStatusCard(qreal height, OverviewViewModel* vm = nullptr, QWidget* parent = nullptr);

    NetworkSectionView* section() const { return section_; }
    CardSurface* surface() const { return surface_; }

private:
    CardSurface* surface_;
    NetworkSectionView* section_;
};
