#pragma once

#include "ui/HoverButton.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>

#include <QMessageBox>

// The kit's ready-made buttons: each calls its action once per click, on the
// GUI thread, and takes its look from a preset.
using ButtonAction = std::function<void()>;

namespace ui {
// Base of the ready-made buttons: a preset button that calls `action` on click.
class ActionButton : public HoverButton {
    Q_OBJECT
public:
    ActionButton(HoverButtonVisualPreset preset, const QString& title, ButtonAction action, QWidget* parent);
    void setAction(ButtonAction action) { action_ = std::move(action); }

protected:
    virtual void trigger();
    ButtonAction action_;
};

// Return (and the keypad's Enter when asked) clicks `button` while the focus
// is anywhere in `scope`: the default action of a prompt or a sheet. A
// disabled button ignores it. A focused button takes Return for itself first
// (see watchButtonKeys). A button marked destructive is never clicked so.
void clickOnReturn(QWidget* scope, QAbstractButton* button, bool keypadEnterToo = false);

// Installed once at the start of every application: Return and the keypad's
// Enter activate the focused button, whatever its kind, as Space does, before
// any default action of its window (a sheet's Return) could take them. A
// button whose kOwnActivationKeys property is true gets the keys in its own
// keyPressEvent instead (still before its window's default action).
void watchButtonKeys();
inline constexpr const char* kOwnActivationKeys = "twOwnActivationKeys";

// What every control that shows an item in the desktop's file manager says.
QString revealInFileManagerText();
}  // namespace ui

class RevealButton final : public ui::ActionButton {
    Q_OBJECT
public:
    explicit RevealButton(ButtonAction action, QWidget* parent = nullptr);
};

// Asks first when `confirm` is true ("Ignore this item?").
class IgnoreButton final : public ui::ActionButton {
    Q_OBJECT
public:
    IgnoreButton(bool confirm, ButtonAction action, QWidget* parent = nullptr);
    // The confirmation alert ("Ignore this item?"), window-modal over
    // parent's window; onIgnore runs only when the person confirms. Lists
    // that paint their own ignore buttons ask through it too.
    static QMessageBox* askToIgnore(QWidget* parent, ButtonAction onIgnore);
    // The confirmation alert while it is shown.
    QMessageBox* confirmation() const { return alert_; }

protected:
    void trigger() override;

private:
    bool confirm_;
    QPointer<QMessageBox> alert_;
};

#define TW_TITLED_BUTTON(Name)                                                              \
    class Name final : public ui::ActionButton {                                            \
        Q_OBJECT                                                                            \
    public:                                                                                 \
        static QString defaultTitle();                                                      \
        explicit Name(ButtonAction action, QWidget* parent = nullptr);                      \
        Name(const QString& title, ButtonAction action, QWidget* parent = nullptr);         \
    }

TW_TITLED_BUTTON(DeleteButton);
TW_TITLED_BUTTON(RemoveButton);
TW_TITLED_BUTTON(BackButton);
TW_TITLED_BUTTON(StartoverButton);
TW_TITLED_BUTTON(CancelButton);
TW_TITLED_BUTTON(DoneButton);
TW_TITLED_BUTTON(ConfirmButton);
TW_TITLED_BUTTON(xButton);
TW_TITLED_BUTTON(ScanButton);

#undef TW_TITLED_BUTTON

// Also triggered by Ctrl+O while it is shown and enabled.
class AddFileButton final : public ui::ActionButton {
    Q_OBJECT
public:
    static QString defaultTitle();
    explicit AddFileButton(ButtonAction action, QWidget* parent = nullptr);
    AddFileButton(const QString& title, ButtonAction action, QWidget* parent = nullptr);
};

// The confirmation shown before a results page is discarded. It does not close
// itself; Return confirms.
class StartOverConfirmSheet final : public QWidget {
    Q_OBJECT
public:
    StartOverConfirmSheet(ButtonAction onCancel, ButtonAction onConfirm, QWidget* parent = nullptr);
};

namespace ui {
// Shows the confirmation over `page` and keeps it in `open`; while `open`
// holds one, asking again does nothing. Either answer closes it; Start Over
// then runs onConfirm (not once the page is gone).
void askToStartOver(QWidget* page, QPointer<QDialog>& open, ButtonAction onConfirm);
// The same through the page's own confirmation when it has one (a stand-in
// in tests, given the page and the action that confirms). Confirming runs
// onConfirm with the page, and nothing once the page is gone.
template <class Page, class Confirmation, class OnConfirm>
void askToStartOver(Page* page, QPointer<QDialog>& open, const Confirmation& confirmWith, OnConfirm onConfirm) {
    const QPointer<Page> self(page);
    auto confirm = [self, onConfirm] {
        if (self)
            std::invoke(onConfirm, self.data());
    };
    if (confirmWith)
        confirmWith(page, confirm);
    else
        askToStartOver(page, open, confirm);
}
}  // namespace ui
