#pragma once

#include <QAccessible>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

class QAccessibleInterface;
class QWidget;

namespace ui {

// What a screen reader reads of the kit's widgets, through Qt's accessible
// interfaces: every widget's interface is Qt's own with the kit's few
// corrections on top, decided when asked (a widget is often asked for while
// it is being made, before it is placed):
// - a widget of a page drawn at a scale (ScaledPage) reports where it is
//   drawn, and the page hangs in its window's tree under the view that
//   shows it, not beside the window;
// - the kit's check box is a check box named by its label, with its state;
// - a role given with setAccessibleRole replaces the one Qt would read off
//   the widget's class.
// Called by the kit's widgets as they are made (cheap).
void installAccessibility();

// Tells a screen reader that `iface` (a control, or a row of a list that
// holds the focus) is where the focus is now.
void announceFocus(QAccessibleInterface* iface);

// The role a screen reader hears for `widget` (a sidebar's section is a page
// tab, its checked state its selection), set before the widget is shown.
void setAccessibleRole(QWidget* widget, QAccessible::Role role);

// What a screen reader hears as `widget`'s value: the text the screen shows
// ("Keep 100 items", "Load: 12%"), read when asked, as its description. A
// control that has a number behind that text (a slider's index) keeps the
// number to itself: the text is its value. Reading it when asked sends no
// event as a live figure changes; a control whose value the keys change says
// so with valueTextChanged.
void setAccessibleValueText(QWidget* widget, std::function<QString()> text);
void valueTextChanged(QWidget* widget);

// Whether a row of a list (a widget of its own heard as a list item or a
// tab) is the one chosen, for a widget that keeps no checked state.
void setAccessibleSelected(QWidget* widget, bool selected);

// How a screen reader hears a row of a list: its name and the figures the
// row shows ("holiday-2023.mp4, 150 MB, 3 Mar 2024"), then, for a row that
// ticks, whether it is ticked. The bridge of Qt 6.4 drops "checkable", so
// orca says "checked" of a ticked row (from its state) and nothing of the
// others: a row that is not ticked, or ticked in part, says so itself.
enum class RowTick { none, checked, unchecked, partly };
QString spokenRow(const QString& name, const QStringList& figures, RowTick tick);
// The tick of a row by its check state role (none when it has none).
RowTick rowTickOf(const QVariant& checkState);
// The word a screen reader is told when a row's tick changes.
QString tickWord(RowTick tick);

// Where `widget` is drawn on the screen, through every page drawn at a scale
// it lies in; empty while it is hidden.
QRect drawnRect(const QWidget* widget);
// As drawnRect, for a rectangle of the widget (in its coordinates).
QRect drawnRect(const QWidget* widget, const QRect& local);

// For ScaledPage: `view` shows `content` drawn at a scale.
void markScaledView(QWidget* view, QWidget* content);

}  // namespace ui
