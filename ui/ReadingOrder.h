#pragma once

#include <QList>
#include <QWidget>

#include <functional>

namespace ui {

// Tab in reading order. Qt's focus chain follows the order in which widgets
// joined their window, so a page's top bar built after its content, or a row
// made by a later refresh, would come out of place. A container declares its
// parts in the order a person reads them; Tab then visits the stops inside
// parts[0] first, then those inside parts[1], and so on, and the container's
// other stops last. Inside a part, the focus chain gives the order. A part
// may be several widgets read as one (a page and the cards laid over it).
void setReadingParts(QWidget* container, const QList<QWidgetList>& parts);
void setReadingParts(QWidget* container, const QWidgetList& parts);

// Whether Tab may stop at `w`: it takes Tab, is shown and enabled, and has no
// focus proxy of its own.
bool isTabStop(const QWidget* w);

using StopFilter = std::function<bool(const QWidget*)>;

// The widgets of root's window inside root (root itself excluded) that `keep`
// accepts, in reading order.
QWidgetList readingOrder(const QWidget* root, const StopFilter& keep);

// Where Tab (forward) or Shift+Tab goes from `from` inside root: the next
// widget `keep` accepts in reading order, round the end. From a widget that
// is no stop itself (hidden, or Tab-less) the place it holds in the order
// counts. Null when root holds no such widget but `from`.
QWidget* nextInReadingOrder(const QWidget* root, const QWidget* from, bool forward, const StopFilter& keep);

}  // namespace ui
