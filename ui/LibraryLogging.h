#pragma once

namespace ui {
// Sends what Poppler, libav (errors only) and the Qt Multimedia back ends say
// to the tarnwick.libraries category instead of standard error. Both apps call
// it once, right after the QApplication exists; calling it again is harmless.
void routeLibraryMessages();
}  // namespace ui
