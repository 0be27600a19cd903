#pragma once

#include "app/panels/PanelGeometry.h"
#include "system/PollingControl.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class StatusItemButton;
class QPropertyAnimation;
class QScrollArea;
namespace platform {
class PressWatch;
}

// The side of the status item the panel is aligned to.
enum class PopoverAlign { left = 0, right = 1 };

// Published at every placement; the panel's content reads it.
class MenubarPopoverLayoutState final : public QObject {
    Q_OBJECT
public:
    static MenubarPopoverLayoutState& shared();
    explicit MenubarPopoverLayoutState(QObject* parent = nullptr) : QObject(parent) {}

    PopoverAlign align() const { return align_; }
    void setAlign(PopoverAlign align) {
        align_ = align;
        emit alignChanged(align);  // sent at every placement, even unchanged
    }

signals:
    void alignChanged(PopoverAlign align);

private:
    PopoverAlign align_ = PopoverAlign::left;
};

namespace menubarpanel {

constexpr double fixedWidth = 466;
constexpr double minHeight = 300;  // lower bound of the animated resize
constexpr double maxHeight = 560;
constexpr double placementMinHeight = 140;
constexpr double resizeAnimationSeconds = 0.15;

// "com.quelvo.Tarnwick.menubarPanelNeedsResize", on the default centre.
inline const QString needsResizeNotification = QStringLiteral("com.quelvo.Tarnwick.menubarPanelNeedsResize");

struct Placement {
    panels::Rect frame;
    PopoverAlign align = PopoverAlign::left;
    friend bool operator==(const Placement&, const Placement&) = default;
};

// Where the panel goes for an anchor (the status item, y-up screen
// coordinates) and the content's fitting height, inside the visible frame.
// Under the anchor as a rule; above it when the anchor sits in the lower half
// of its screen (a tray at the bottom), so the panel never covers the tray.
// leastHeight is the content's minimum: the panel is never shorter, as far
// as the visible frame allows, so a large desktop font never squeezes it;
// nor taller than the visible frame (less its margins) holds.
Placement place(const panels::Rect& anchor, double fittingHeight, const panels::Rect& visibleFrame,
                double leastHeight = 0);

// The visible frame that holds the anchor: the first screen whose visible
// frame holds its centre, else the first whose frame does, else the main
// screen's, else the zero rectangle.
panels::Rect visibleFrameFor(const panels::Rect& anchor, const std::vector<panels::ScreenFrames>& screens,
                             const std::optional<panels::ScreenFrames>& mainScreen);

}  // namespace menubarpanel

// The floating panel window: frameless, above other windows, rounded, with
// the arrow as its cursor. It takes the keyboard but is never a main window.
// Content that needs more height than the screen leaves the panel scrolls
// in it, never squeezed below its minimum.
class MenubarPopoverPanel final : public QWidget {
    Q_OBJECT
public:
    explicit MenubarPopoverPanel(QWidget* content);
    QWidget* content() const { return content_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeContent();

    QWidget* content_;
    QScrollArea* scroll_;
    QWidget* sheet_;  // the scrolled surface that holds the content
    bool wideContent_ = false;
    bool placing_ = false;
};

// Builds the panel anew at every show from `makeView`, places it under the
// status item, and closes it on Escape, on a press outside every window of
// this application (a tray bar or the desktop, which take no activation,
// included) or when the application loses the activation to another one.
// Presses are watched, never taken: the panel never holds the pointer, so a
// press on it reaches the control under it, and one on a menu, popover or
// dialog of its content reaches that, the panel staying open. A press on the
// status item is the item's own: its click opens and closes the panel.
// Closing hides the panel at once; its content is released later, once no
// menu or dialog of this application runs its own event loop, so nothing is
// ever deleted under a nested dialog.
class MenubarPanelController final : public QObject {
    Q_OBJECT
public:
    using MakeView = std::function<QWidget*(std::function<void()> onClose)>;

    // polling: null means the process-wide sampler; presses: null means the
    // application's watch.
    explicit MenubarPanelController(MakeView makeView, PollingControl* polling = nullptr,
                                    platform::PressWatch* presses = nullptr, QObject* parent = nullptr);
    ~MenubarPanelController() override;
    MenubarPanelController(const MenubarPanelController&) = delete;
    MenubarPanelController& operator=(const MenubarPanelController&) = delete;

    void show(StatusItemButton* button);
    void close();
    void resizeToFit(bool animate);

    // The panel while shown; null while closed.
    MenubarPopoverPanel* panel() const { return panel_; }
    bool isShown() const { return panel_ != nullptr; }
    // Panels closed whose content waits for the nested loops to end.
    int pendingReleases() const { return int(releasing_.size()); }

    // What the application's activation and the key presses do; the
    // application object's signals and events are routed here.
    void applicationStateChanged(Qt::ApplicationState state);
    // A press anywhere on the screen (global coordinates), as the watch
    // reports it, before a window of ours at that point has handled it.
    void pressedAt(QPoint globalPosition, bool onOwnWindow);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void position();
    double fittingHeight() const;
    void releaseWhenSafe();
    PollingControl& polling() const;
    platform::PressWatch& presses() const;

    MenubarPopoverLayoutState& layoutState_;
    MakeView makeView_;
    PollingControl* polling_;
    platform::PressWatch* presses_;
    QPointer<MenubarPopoverPanel> panel_;
    QPointer<StatusItemButton> anchorButton_;
    QPointer<QPropertyAnimation> animation_;
    std::vector<QPointer<MenubarPopoverPanel>> releasing_;
    bool releaseScheduled_ = false;
    int shownLoopLevel_ = 0;
    bool monitoring_ = false;
    bool panelWasActive_ = false;
};
