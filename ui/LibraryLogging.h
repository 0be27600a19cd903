#pragma once

namespace ui {
// Sends what Poppler, libav (errors only), libpng (its errors and the
// warnings Qt's PNG reader passes on) and the Qt Multimedia back ends say to the tarnwick.libraries category
// instead of standard error. Both apps call
// it once, right after the QApplication exists; calling it again is harmless.
// Uncategorized notices of that kind ("No audio device detected", the sound
// server's lines) and Qt's image readers' notices (qt.gui.imageio.*) are
// taken out of the message stream too, as are the notices of Qt's painting
// of a drawing ("Polygon too complex for filling.", "QTextLayout: text too
// long, truncated."); libtiff's messages are sent there by
// platform::readBoundedImage once a TIFF is read.
void routeLibraryMessages();
}  // namespace ui
