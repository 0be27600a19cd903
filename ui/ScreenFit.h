#pragma once

#include <QList>
#include <QMargins>
#include <QRect>

#include <functional>

class QApplication;
class QWidget;

namespace ui {

// Where popovers and windows go: every one of both applications is placed
// here, inside the visible frame of its screen (the screen less the panels
// and docks), so a small screen never cuts one off. One that cannot be shown
// whole is made smaller and scrolls.

// The visible frame of the screen that shows `widget` (its drawn place, also
// inside a page drawn at a scale), else of the primary screen.
QRect visibleFrame(const QWidget* widget);
// The visible frame of the screen that holds `point`, else `widget`'s.
QRect visibleFrameAt(QPoint point, const QWidget* widget = nullptr);

// A bubble beside an anchor: a side of the anchor rectangle.
enum class Side { above, below, left, right };

struct BesideRequest {
    QRect anchor;                          // on the screen
    QRect frame;                           // the visible frame
    std::function<QSize(Side)> wanted;     // the whole window's size on each side
    QList<Side> order;                     // the sides to try, the preferred first
    int gap = 0;                           // from the anchor's edge to the window's, along the side
};
struct BesidePlace {
    Side side = Side::below;
    QRect window;                          // on the screen, inside the frame
    bool whole = true;                     // false: made smaller than wanted, its content scrolls
};
// The first side in `order`, then its opposite, then the two across, that
// holds the whole window, centred on the anchor across the side and moved
// into the frame; where none does, the side that shows the most of it, with
// the window cut to the room there. The window never leaves the frame.
BesidePlace placeBeside(const BesideRequest& request);

// The frame a window manager draws round `window`: as drawn once it has been
// framed, until then as another framed window of the application has it,
// else a title bar of the window's style.
QMargins windowDecoration(const QWidget* window);
// `outer` (a window with its frame) made no larger than `frame` and moved
// into it, as little as it takes.
QRect fitInside(QRect outer, const QRect& frame);
// Fits a top-level window, frame and all, into the visible frame of its
// screen: made smaller where it is larger (never below the room's size) and
// moved in where it lies across an edge.
void keepWindowOnScreen(QWidget* window);
// Keeps every top-level window of the application on the screen, each time
// it is shown and once its frame is known: dialogs, alerts, file choosers and
// windows of their own. Popovers and menus place themselves.
void keepEveryWindowOnScreen(QApplication* app);

}  // namespace ui
