#pragma once

#include <QLineEdit>

namespace ui {

// The one field a secret is typed in (a vault's password, the account
// password). Its characters never leave it: it hides them on screen, and
// the guard below keeps them off the accessibility bus, where every client
// of the session (not only a screen reader) could read them. Named by what
// it asks for; the name stays once something is typed, where a placeholder
// goes.
class PasswordField final : public QLineEdit {
    Q_OBJECT
public:
    explicit PasswordField(const QString& name, QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
};

// Whether `object` holds a secret: a PasswordField, or any line edit that
// hides what is typed (password, no echo, or echo only while editing).
bool isSecretField(const QObject* object);

// Puts the guard between every accessibility event of the process and the
// bridge that sends it to the bus. Qt's line edit tells the bridge each
// character typed into it, hidden or not ("text inserted"), each one
// removed, and the whole text when it is set or cleared; the bridge sends
// them on as they are. For a secret field the guard sends the same change
// with as many bullets instead (one bullet a key, as GTK's entries do), and
// drops every other kind of event that could carry text; its focus, states,
// caret place and selection pass unchanged. Installed once; a PasswordField
// calls it as it is made, and both applications at start.
void guardSecretFields();

}  // namespace ui
