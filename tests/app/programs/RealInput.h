#pragma once

// Real input for the keyboard walk: key presses and clicks made by the X
// server itself (XTest), so they travel the way a person's do, through the
// window manager's focus, to whichever window and widget hold it. Kept apart
// from Qt's headers: Xlib's macros (None, Bool, KeyPress...) clash with them.

#include <functional>
#include <string>

namespace walkinput {

// Opens the display named by DISPLAY for sending; false when there is none
// or it lacks the XTest extension (why says which).
bool open(std::string* why);
// Presses and releases one key by its keysym name ("Tab", "Return",
// "KP_Enter", "space", "Escape", "Up", "Down"), with Shift held when asked.
// The step set by setKeyStep runs once the key is down and again once it
// is up.
void key(const char* keysymName, bool shift = false);
void setKeyStep(std::function<void(bool released)> step);

// Puts a mark in line behind every event sent so far: a property of the
// root window changes, and a client that watches the root's properties is
// told of the change after every event the server sent it before. Returns
// the mark's number (1, 2, ...); markAtom() names the property.
unsigned long placeMark();
unsigned long markAtom();
// Moves the pointer to a point of the screen, and clicks there.
void move(int x, int y);
void click(int x, int y);
// Two clicks at a point, as fast as a person's double click.
void doubleClick(int x, int y);

// Waits, up to timeoutMs, until a window manager has announced itself on
// `display` (the root's _NET_SUPPORTING_WM_CHECK names a window that names
// itself back), woken by the root's property changes rather than by a clock.
bool waitForWindowManager(const char* display, int timeoutMs, std::string* why);

}  // namespace walkinput
