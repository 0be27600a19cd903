#pragma once

#include <functional>

class QWidget;

namespace ui {
// Runs `work` once, one turn of the event loop after `widget` was first
// painted: by then that frame has been handed to the window system, so what
// the first screen does not need starts after it. Nothing runs when the
// widget goes away first; a widget never shown never runs it.
void afterFirstPaint(QWidget* widget, std::function<void()> work);

// Runs `work` once the window of `page` shows: one turn of the event loop
// from now if it shows already, else at its first showing. The window builds
// its pages before it is shown; what needs it on screen (a hub's first scan)
// waits for it, whichever page is selected then. Nothing runs when the page
// goes away first.
void whenWindowShown(QWidget* page, std::function<void()> work);
}  // namespace ui
