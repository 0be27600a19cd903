#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace ui {

// The one way the application speaks to a screen reader without moving the
// focus: what an action came to ("Wrong password.", "5 permanently deleted |
// 34.4 MB", "checked"). Qt 6.4 has no announcement event, and orca takes
// neither a label's new text nor a control's new name or description from
// Qt's bridge (the event carries the object where orca expects the text, and
// it drops it). What orca does speak is a notification that shows: each
// announcement is a hidden object of its own with the notification role in
// the window of `near`, named by the text, told as showing once. The last few
// stay, so a screen reader that asks late still reads each by its own text.
// Nothing happens while no screen reader listens, or for an empty text.
void announce(const QWidget* near, const QString& text);

// A status or error line shown in `label` after a person's action: the label
// shows `text`, and a new text that is not empty is announced once while the
// label's page is on screen (the same text set again says nothing). The label
// stays in the window's accessible tree, named by the text, where a screen
// reader's review keys read it again; `readBy`, when given, is the control
// the person acts with next (the field of a wrong password, the button that
// failed), which carries the line as its description while it shows, so
// reaching it by Tab reads the line.
void setStatusText(QLabel* label, const QString& text, QWidget* readBy = nullptr);

}  // namespace ui
