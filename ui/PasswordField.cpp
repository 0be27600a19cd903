#include "ui/PasswordField.h"

#include <QAccessible>
#include <QFocusEvent>

// The bridge is reached as Qt itself reaches it when no handler is set:
// there is no public way to hand it an event past an update handler.
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace ui {

namespace {

constexpr char kSecretProperty[] = "twSecretField";
constexpr char16_t kBullet = 0x25CF;

QAccessible::UpdateHandler& passedOn() {
    static QAccessible::UpdateHandler next = nullptr;
    return next;
}

void toBridge(QAccessibleEvent* event) {
    if (QAccessible::UpdateHandler next = passedOn()) {
        next(event);
        return;
    }
    if (QPlatformIntegration* integration = QGuiApplicationPrivate::platformIntegration())
        if (QPlatformAccessibility* bridge = integration->accessibility())
            bridge->notifyAccessibilityUpdate(event);
}

QString bullets(const QString& text) { return QString(text.size(), QChar(kBullet)); }

void guard(QAccessibleEvent* event) {
    QAccessibleInterface* iface = event->accessibleInterface();
    QObject* source = event->object() ? event->object() : iface ? iface->object() : nullptr;
    if (!iface || !isSecretField(source)) {
        toBridge(event);
        return;
    }
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
        QAccessibleTextInsertEvent masked(iface, e->changePosition(), bullets(e->textInserted()));
        masked.setCursorPosition(e->cursorPosition());
        toBridge(&masked);
        return;
    }
    case QAccessible::TextRemoved: {
        const auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
        QAccessibleTextRemoveEvent masked(iface, e->changePosition(), bullets(e->textRemoved()));
        masked.setCursorPosition(e->cursorPosition());
        toBridge(&masked);
        return;
    }
    case QAccessible::TextUpdated: {
        const auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
        QAccessibleTextUpdateEvent masked(iface, e->changePosition(), bullets(e->textRemoved()),
                                          bullets(e->textInserted()));
        masked.setCursorPosition(e->cursorPosition());
        toBridge(&masked);
        return;
    }
    // What carries no text of the field: where it is, what it is called,
    // that it has the focus, where the caret and the selection are.
    case QAccessible::Focus:
    case QAccessible::StateChanged:
    case QAccessible::ObjectCreated:
    case QAccessible::ObjectDestroyed:
    case QAccessible::ObjectShow:
    case QAccessible::ObjectHide:
    case QAccessible::ObjectReorder:
    case QAccessible::LocationChanged:
    case QAccessible::ParentChanged:
    case QAccessible::NameChanged:
    case QAccessible::DescriptionChanged:
    case QAccessible::TextCaretMoved:
    case QAccessible::TextSelectionChanged:
        toBridge(event);
        return;
    default:
        // Anything else (a value, attributes, columns) might carry the text.
        return;
    }
}

}  // namespace

PasswordField::PasswordField(const QString& name, QWidget* parent) : QLineEdit(parent) {
    guardSecretFields();
    setProperty(kSecretProperty, true);
    setEchoMode(QLineEdit::Password);
    setPlaceholderText(name);
    setAccessibleName(name);
}

void PasswordField::focusInEvent(QFocusEvent* event) {
    // Reached empty by Tab, it selects nothing: selecting its empty text
    // tells a screen reader of a caret and a selection in it before its
    // focus, and orca then takes the field as focused without saying it.
    const Qt::FocusReason reason = event->reason();
    if (text().isEmpty() && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)) {
        QFocusEvent quiet(event->type(), Qt::OtherFocusReason);
        QLineEdit::focusInEvent(&quiet);
        return;
    }
    QLineEdit::focusInEvent(event);
}

bool isSecretField(const QObject* object) {
    const auto* field = qobject_cast<const QLineEdit*>(object);
    return field && (field->property(kSecretProperty).toBool() || field->echoMode() != QLineEdit::Normal);
}

void guardSecretFields() {
    // Once: a handler installed later over it passes events on to it or
    // replaces it, and installing it again would make the two call each
    // other.
    static const bool installed = [] {
        passedOn() = QAccessible::installUpdateHandler(guard);
        return true;
    }();
    (void)installed;
}

}  // namespace ui
