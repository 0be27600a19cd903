#pragma once

#include "app/shortcuts/HorizontalScrollMetricsReader.h"
#include "app/shortcuts/ShortcutDrag.h"
#include "modules/BarModule.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>

class BarShortcutStore;
class DockedSidebarOverlayState;
class QScrollArea;
class QTimer;
class TooltipBubble;
namespace ui {
class HoverButton;
}

// The strip of pinned module buttons: one icon button per module of the
// shortcut store, in its order. A click opens the module, hovering shows its
// title, dragging a button sideways reorders the list (saved when the drag
// ends). Buttons that do not fit scroll, and the two edge zones scroll the
// strip while the pointer rests on them. While a docked card is shown the
// buttons are disabled and nothing scrolls by itself.
class ModuleShortcutBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr double edgeZoneW = 18;
    static constexpr int autoScrollIntervalMs = 100;
    static constexpr int autoScrollStepItems = 1;

    ModuleShortcutBar(BarShortcutStore& store, DockedSidebarOverlayState& overlayState,
                      std::function<void(BarModule)> onModuleTap, QWidget* parent = nullptr);
    ~ModuleShortcutBar() override;

    QList<BarModule> displayedModules() const;
    ui::HoverButton* button(BarModule module) const { return buttons_.value(module); }
    QScrollArea* scroller() const { return scroll_; }
    const HorizontalScrollMetricsReader::Result& metrics() const { return metrics_; }
    const ShortcutDrag& drag() const { return drag_; }
    std::optional<BarModule> hoverModule() const { return hoverModule_; }
    TooltipBubble* tooltip() const;
    int autoScrollDirection() const { return autoScrollDir_; }

    // The gesture and pointer handlers, public so tests can drive them.
    void handleDragChanged(BarModule module, double translation);
    void handleDragEnded(BarModule module);
    void handleItemHover(BarModule module, bool entered);
    // dir -1: the left zone, +1: the right zone.
    void handleEdgeHover(int dir, bool entered);
    void autoScrollTick();
    void applyMetrics(const HorizontalScrollMetricsReader::Result& result);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void rebuildButtons();
    void layoutStrip();
    void startAutoScroll(int dir);
    void stopAutoScroll();
    void autoScrollStep(int n);
    void setEnabledByOverlay();
    void updateTooltip();
    int rowHeight() const;

    BarShortcutStore& store_;
    DockedSidebarOverlayState& overlayState_;
    std::function<void(BarModule)> onModuleTap_;

    QScrollArea* scroll_ = nullptr;
    QWidget* strip_ = nullptr;
    QWidget* leftZone_ = nullptr;
    QWidget* rightZone_ = nullptr;
    HorizontalScrollMetricsReader* reader_ = nullptr;
    QHash<BarModule, ui::HoverButton*> buttons_;
    QPointer<QWidget> tooltip_;  // a TooltipBubble

    ShortcutDrag drag_;
    std::optional<BarModule> pressModule_;
    QPointF pressPoint_;
    bool dragMoved_ = false;
    std::optional<BarModule> hoverModule_;
    int buttonHeight_ = 0;
    HorizontalScrollMetricsReader::Result metrics_;
    bool hoveringLeftEdge_ = false, hoveringRightEdge_ = false;
    QTimer* autoScrollTimer_ = nullptr;
    int autoScrollDir_ = 0;

    friend class EdgeZone;
};
