/*
 * Turns clicks and the Return and Enter keys into the actions given to the ready-made buttons. A
 * click reaches the virtual trigger, which runs the stored action, or in IgnoreButton may ask
 * first. The keys take two routes to the same click: the application-wide filter gives them to a
 * focused button, and the shortcuts of clickOnReturn serve a scope whose focus is elsewhere. The
 * prompts here answer through callbacks that check whether the asking widget still exists, so a
 * late answer does not run an action for a page or button that has gone.
 */
#include "ui/StandardButtons.h"
#include "ui/WindowSheets.h"

#include "ui/Alerts.h"
#include "ui/KeyCatcher.h"
#include "ui/SheetChrome.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

using ui::ActionButton;
using P = HoverButtonVisualPreset;

namespace ui {
ActionButton::ActionButton(HoverButtonVisualPreset preset, const QString& title, ButtonAction action, QWidget* parent)
    : HoverButton(preset, title, parent), action_(std::move(action)) {
    // The call is virtual and made at click time, so an override of trigger decides what the click
    // does. Keyboard paths go through click() and end here too.
    connect(this, &QAbstractButton::clicked, this, [this] { trigger(); });
}

// An empty action makes the click do nothing; calling an empty std::function would throw.
void ActionButton::trigger() {
    if (action_)
        action_();
}
void clickOnReturn(QWidget* scope, QAbstractButton* button, bool keypadEnterToo) {
    for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
        if (key == Qt::Key_Enter && !keypadEnterToo)
            continue;
        // The scope owns the shortcut, while the button is the context of the connection below. If
        // the button is deleted before the scope, the shortcut stays but no longer calls anything.
        auto* shortcut = new QShortcut(QKeySequence(key), scope);
        // Limits the key to focus inside the scope. The default context covers the whole window,
        // where two scopes with their own default button would make the key ambiguous.
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        // What destroys acts only from its own focus, never as a default.
        QObject::connect(shortcut, &QShortcut::activated, button, [button] {
            // Asked at each key press, so a button marked destructive after this call is left
            // alone as well. click() itself ignores a disabled button.
            if (!isDestructive(button))
                button->click();
        });
    }
}

namespace {
bool isActivationKey(const QKeyEvent* event) {
    // The keypad's Enter arrives with KeypadModifier set, so that flag is masked out. Another
    // modifier, as in Ctrl+Return, leaves the key to whoever else handles it.
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
           (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// The focused button, when the event is addressed to it.
QAbstractButton* focusedButton(QObject* receiver) {
    // An application filter sees events on their way to objects of all kinds, so the receiver
    // itself must be the focused button. Otherwise one press could count at several stops.
    auto* button = qobject_cast<QAbstractButton*>(receiver);
    return button && button->hasFocus() && button->isEnabled() && button->isVisible() ? button : nullptr;
}

// Handles one press in two steps. Qt first sends ShortcutOverride to ask whether the focused
// widget wants the key, and once that is accepted it delivers KeyPress, on which the button is
// clicked. Dropping the first step would let a window's Return shortcut win over the focused
// button.
class ButtonKeys final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (!isActivationKey(key))
            return false;
        QAbstractButton* button = focusedButton(watched);
        if (!button)
            return false;
        // This comes before the kOwnActivationKeys test on purpose of order: buttons with that
        // property also need the key kept from shortcuts, or their own keyPressEvent would not
        // receive it.
        if (event->type() == QEvent::ShortcutOverride) {
            // The key is the button's, not a shortcut's of its window.
            key->accept();
            return true;
        }
        // A button that decides itself what the key does gets it.
        if (button->property(kOwnActivationKeys).toBool())
            return false;
        // The button is looked up again when the click is due, so one deleted by then is skipped.
        const QPointer<QAbstractButton> alive(button);
        ui::activateOnKey(key, [alive] {
            if (alive)
                alive->click();
        });
        // The press ends here whether or not activateOnKey ran the click, so the button does not
        // handle the same key a second time.
        return true;
    }
};
}  // namespace

QString revealInFileManagerText() { return QObject::tr("Show in File Manager"); }

void watchButtonKeys() {
    QCoreApplication* app = QCoreApplication::instance();
    // Needs the application object to exist already. The application owns the filter, which
    // therefore lasts as long as it does.
    app->installEventFilter(new ButtonKeys(app));
}

}  // namespace ui

RevealButton::RevealButton(ButtonAction action, QWidget* parent)
    : ActionButton(P::compact, QString(), std::move(action), parent) {
    // The title is empty, so the tooltip and the accessible name are what tell people and screen
    // readers what the button does.
    setSymbol(QStringLiteral("magnifyingglass"), SymbolTint::secondary, 1.0);
    setToolTip(ui::revealInFileManagerText());
    setAccessibleName(ui::revealInFileManagerText());
}

IgnoreButton::IgnoreButton(bool confirm, ButtonAction action, QWidget* parent)
    : ActionButton(P::compact, QString(), std::move(action), parent), confirm_(confirm) {
    setSymbol(QStringLiteral("nosign"), SymbolTint::secondary, 1.0, 0.3);
    setToolTip(tr("Ignore this item"));
    setAccessibleName(tr("Ignore this item"));
}

void IgnoreButton::trigger() {
    if (!confirm_) {
        ActionButton::trigger();
        return;
    }
    // A further click while the alert exists does not stack a second one. The QPointer clears
    // itself when the alert is deleted, and the button can ask again.
    if (alert_)
        return;
    // The base version is named explicitly, since a plain trigger() would ask again instead of
    // acting. Capturing this is covered by passing the button as the parent: askToIgnore drops the
    // answer once that parent has gone.
    alert_ = askToIgnore(this, [this] { ActionButton::trigger(); });
}

QMessageBox* IgnoreButton::askToIgnore(QWidget* parent, ButtonAction onIgnore) {
    // Ignoring hides an item from later scans; the Ignore List gives it back.
    ui::AlertChoice choice{tr("Ignore this item?"), tr("Ignored items will not appear in future scans."), tr("Ignore"),
                           false};
    choice.icon = QMessageBox::NoIcon;
    // Not for an asker that has gone meanwhile.
    const QPointer<QWidget> asker(parent);
    // A null asker can mean that no parent was given or that it has been deleted, so asked records
    // which at the time of the call. With no parent, asked is false and a confirmation runs
    // onIgnore; with a parent since deleted, asked is true and asker null, and nothing runs.
    return ui::askInAlert(parent, choice, [asker, asked = parent != nullptr, onIgnore = std::move(onIgnore)](bool chosen) {
        if (chosen && (asker || !asked) && onIgnore)
            onIgnore();
    });
}

// Writes the default title and both constructors of one button class; the one without a title
// delegates to the other. Title and Symbol must be string literals because QStringLiteral needs
// them. An empty Symbol, as for "Done", starts with the terminating zero and so sets no symbol.
// Exit marks the button as its sheet's cancel exit.
#define TW_TITLED_BUTTON_IMPL(Name, Preset, Title, Symbol, Exit)                                          \
    QString Name::defaultTitle() { return QStringLiteral(Title); }                                   \
    Name::Name(ButtonAction action, QWidget* parent) : Name(defaultTitle(), std::move(action), parent) {} \
    Name::Name(const QString& title, ButtonAction action, QWidget* parent)                            \
        : ActionButton(Preset, title, std::move(action), parent) {                                    \
        if (*Symbol)                                                                                   \
            setSymbol(QStringLiteral(Symbol));                                                         \
        if (Exit)                                                                                      \
            ui::markSheetExit(this, ui::SheetExit::cancel);                                            \
    }

TW_TITLED_BUTTON_IMPL(DeleteButton, P::danger, "Delete", "trash.slash", false)
TW_TITLED_BUTTON_IMPL(RemoveButton, P::trash, "Move to Trash", "trash", false)
TW_TITLED_BUTTON_IMPL(BackButton, P::standard, "Back", "chevron.left", false)
TW_TITLED_BUTTON_IMPL(StartoverButton, P::standard, "Start Over", "arrow.counterclockwise", false)
TW_TITLED_BUTTON_IMPL(CancelButton, P::filledGray, "Cancel", "", true)
TW_TITLED_BUTTON_IMPL(DoneButton, P::ok, "Done", "", false)
TW_TITLED_BUTTON_IMPL(ConfirmButton, P::ok, "   OK    ", "", false)
TW_TITLED_BUTTON_IMPL(ScanButton, P::accent, "Scan", "magnifyingglass", false)

QString xButton::defaultTitle() { return QString(); }
xButton::xButton(ButtonAction action, QWidget* parent) : xButton(defaultTitle(), std::move(action), parent) {}
// Written out rather than made by the macro because it hides its title and marks a close exit, not
// a cancel one. A title passed in is not shown, and the accessible name is "Close" whatever it
// says.
xButton::xButton(const QString& title, ButtonAction action, QWidget* parent)
    : ActionButton(P::x, title, std::move(action), parent) {
    setTitleShown(false);
    setSymbol(QStringLiteral("xmark"), SymbolTint::secondary, 0.9);
    setAccessibleName(tr("Close"));
    ui::markSheetExit(this, ui::SheetExit::close);
}

QString AddFileButton::defaultTitle() { return QStringLiteral("Add Files"); }
AddFileButton::AddFileButton(ButtonAction action, QWidget* parent)
    : AddFileButton(defaultTitle(), std::move(action), parent) {}
AddFileButton::AddFileButton(const QString& title, ButtonAction action, QWidget* parent)
    : ActionButton(P::standard, title, std::move(action), parent) {
    setSymbol(QStringLiteral("doc.badge.plus"));
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_O), this);
    // Ctrl+O works wherever the focus is in the button's window, not just on the button.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this] {
        // click() refuses a disabled button but not a hidden one, so visibility is tested here.
        if (isEnabled() && isVisible())
            click();
    });
}

// Both answers are left to the callbacks, so the caller's onCancel and onConfirm have to close
// whatever holds the sheet.
StartOverConfirmSheet::StartOverConfirmSheet(ButtonAction onCancel, ButtonAction onConfirm, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    auto* title = new QLabel(tr("Start Over?"), this);
    title->setFont(ui::kitFont(this, 0, QFont::DemiBold));
    title->setAlignment(Qt::AlignHCenter);
    auto* message = new ui::WrappingLabel(tr("This will discard current results and return to the scan selection page."), this);
    message->setAlignment(Qt::AlignHCenter);
    QPalette pal = message->palette();
    pal.setColor(QPalette::WindowText, ui::KitTheme::of(this).secondary);
    message->setPalette(pal);
    message->setContentsMargins(16, 0, 16, 0);
    // 380 less the column's 20 on each side leaves 340 for the message. Changing the margins or
    // the fixed width below means changing this too.
    message->fixToWidth(380 - 2 * 20);  // the sheet's width is fixed
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // This stretch and the one after the buttons share the spare width, which keeps the pair
    // centred.
    row->addStretch();
    row->addWidget(new CancelButton(tr("Cancel"), onCancel, this));
    auto* ok = new ConfirmButton(QStringLiteral("   OK   "), onConfirm, this);
    row->addWidget(ok);
    row->addStretch();
    column->addWidget(title);
    column->addWidget(message);
    column->addLayout(row);
    setFixedWidth(380);
    // Return is the default action; the cancel button has no key of its own.
    ui::clickOnReturn(this, ok, /*keypadEnterToo=*/true);
}

void ui::askToStartOver(QWidget* page, QPointer<QDialog>& open, ButtonAction onConfirm) {
    if (open)
        return;
    const QPointer<QWidget> alive(page);
    // The address is kept, not the value, because the dialog does not exist until presentSheet
    // returns. The QPointer must live as long as the page, as a member of it does: close checks
    // the page before it follows this address.
    QPointer<QDialog>* slot = &open;
    auto close = [alive, slot] {
        if (alive && *slot)
            (*slot)->close();
    };
    // Cancel gets close alone. Confirming closes the sheet first and then tests the page again, so
    // onConfirm starts with the sheet dismissed and is skipped if the page has gone by then.
    open = presentSheet(page, new StartOverConfirmSheet(close, [alive, close, onConfirm = std::move(onConfirm)] {
                            close();
                            if (alive && onConfirm)
                                onConfirm();
                        }));
}
