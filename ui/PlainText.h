#pragma once

// Text from outside (an update feed, a web reply, an error's text, a file
// name, metadata) where a widget would guess rich text: a label, a message
// box or a tooltip that finds markup renders it, loads the pictures it names
// and opens its links through the desktop. These show it as the characters
// it is.

#include <QString>

class QMessageBox;

namespace ui {

// The message box's text and informative text (none: no informative text).
// Qt takes the box's text format for its main text only, and its labels
// open links.
void setPlainTexts(QMessageBox* box, const QString& text, const QString& informativeText = {});

// A tooltip's text: a tooltip has no format of its own and reads anything
// that looks like markup as rich text. Text that does not is returned as it
// is; text that does comes back escaped inside rich text that shows it.
QString plainToolTip(const QString& text);

}  // namespace ui
