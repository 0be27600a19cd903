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
// shows `text` and is a status line (makeStatusLine), which says a new text
// once while it shows (the same text set again says nothing). `readBy`, when
// given, is the control the person acts with next (the field of a wrong
// password, the button that failed), which carries the line as its
// description while it shows, so reaching it by Tab reads the line too.
void setStatusText(QLabel* label, const QString& text, QWidget* readBy = nullptr);

// Makes `label` a status line (an error, an outcome, an empty result): what
// it says is announced each time it comes into sight, and while it says
// something it is a stop of the Tab order of its own, read-only, that shows
// the ring and is heard by its text (a widget that paints its line itself,
// by its accessible name). `detail`, when given, is the line below it that
// belongs to it ("No applications to check on this computer." / "This page
// looks only for..."): said with it and heard as its description, no stop of
// its own.
void makeStatusLine(QWidget* label, QLabel* detail = nullptr);

}  // namespace ui
