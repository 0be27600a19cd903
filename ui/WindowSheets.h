#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QDialog;

namespace ui {

// How a sheet is left from the keyboard. Escape, wherever the focus is inside
// a sheet, clicks the sheet's shown and enabled button marked as its way out,
// a Cancel before a close button. While that button is hidden or disabled (a
// run that cannot be left) the sheet keeps Escape to itself.
enum class SheetExit { close = 1, cancel = 2 };
void markSheetExit(QAbstractButton* button, SheetExit kind);
QAbstractButton* sheetExitButton(const QWidget* sheet);
// Clicks sheetExitButton(sheet); false when there is none.
bool leaveSheetByKeyboard(QWidget* sheet);

// A control that removes, erases, overwrites or ends something (a sheet's
// Delete, an alert's Erase). No sheet or popover opens with the focus on it,
// and no Return shortcut of a sheet clicks it: it acts only when the person
// has moved to it. A sheet that shows one opens on its safe choice, the
// button marked as its Cancel, else on its first other control, else on its
// close button. A push button marked so is never its dialog's default. A
// button that changes what it does is marked again (`on` false) as it does.
void markDestructive(QAbstractButton* control, bool on = true);
bool isDestructive(const QWidget* control);

// Shows `dialog` as a sheet inside the window of `opener`: a child of that
// window, never a window of its own, over a dimmed layer that takes every
// click and keeps the keyboard focus inside the sheet. It is centred on
// `opener` (the page or card that asked), kept inside the window, and follows
// the window's resizes. Only that window is blocked; other windows of the
// application stay usable. When the dialog finishes or goes away the layer
// goes too and the focus returns to where it was. Without an opener (or when
// the opener has no window yet) the dialog opens as an ordinary window-modal
// dialog.
void presentInWindow(QWidget* opener, QDialog* dialog);

// What a screen reader hears a sheet as: its title and, when given, what it
// acts on ("Unlock Vault: Reisepässe"). presentInWindow names a sheet not
// named yet by its title: the dialog's window title, else the title of the
// kit's sheet frame in it.
void nameSheet(QDialog* dialog, const QString& title, const QString& subject = {});
QString sheetTitle(const QDialog* dialog);

// As presentInWindow, for callers that wait for the answer: runs until the
// dialog finishes and returns its result (QDialog::Rejected when the dialog
// or its window goes away first).
int execInWindow(QWidget* opener, QDialog* dialog);

// The sheets open over `window`, the newest last.
QList<QDialog*> openSheets(const QWidget* window);
bool hasOpenSheet(const QWidget* window);

// The dimmed layer under one sheet. Exposed for tests and the gallery.
class SheetScrim final : public QWidget {
    Q_OBJECT
public:
    SheetScrim(QWidget* window, QWidget* opener, QDialog* dialog);
    ~SheetScrim() override;
    QDialog* dialog() const;
    QWidget* frame() const { return frame_; }
    // Places the sheet again (the window or the sheet changed size).
    void place();
    bool isFinished() const { return finished_; }
    // The dialog is its caller's (one waited for, often on the caller's
    // stack): it outlives the sheet rather than going with its children.
    void leaveDialogToItsOwner() { ownsDialog_ = false; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void keepFocusInside(QWidget* target);
    void finish();

    QPointer<QWidget> window_;
    QPointer<QWidget> opener_;
    QPointer<QDialog> dialog_;
    QPointer<QWidget> previousFocus_;
    bool previousFocusByKeyboard_ = false;  // it gets the focus back with its ring
    QWidget* frame_ = nullptr;
    bool placing_ = false;
    bool finished_ = false;
    bool ownsDialog_ = true;
};

}  // namespace ui
