#pragma once

#include <functional>

class QWidget;

namespace ui {
// Runs `work` once, one turn of the event loop after `widget` was first
// painted: by then that frame has been handed to the window system, so what
// the first screen does not need starts after it. Nothing runs when the
// widget goes away first; a widget never shown never runs it.
void afterFirstPaint(QWidget* widget, std::function<void()> work);
}  // namespace ui
