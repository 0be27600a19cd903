#pragma once

class QWidget;

namespace ui {
// For the start-up benchmark: when TW_FIRST_FRAME_FILE names a file, the
// wall-clock time (CLOCK_REALTIME, nanoseconds) at which the window's first
// paint has been handed to the window system is written there, once, with
// the window's width and height and the processor time the GUI thread has
// used since exec (nanoseconds); with TW_FIRST_FRAME_EXIT=1 the process then
// ends at once, so a profiler counts a start up to its first frame and no
// further. Without TW_FIRST_FRAME_FILE nothing is installed.
void reportFirstFrame(QWidget* window);
}  // namespace ui
