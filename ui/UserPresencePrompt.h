#pragma once

#include "platform/UserPresence.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace ui {

class WrappingLabel;

// The confirmation step of a protected secret: the reason ("Unlock “Taxes”"),
// a line asking for the account password, the password field and
// Cancel / Allow. Return allows, Escape cancels. Knows nothing of PAM.
class UserPresenceSheet final : public QWidget {
    Q_OBJECT
public:
    UserPresenceSheet(const QString& reason, const QString& prompt, const QString& problem, bool echo,
                      std::function<void(std::optional<QByteArray>)> done, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    QWidget* allowButton() const { return allow_; }
    QWidget* cancelButton() const { return cancel_; }

private:
    void finish(bool allowed);

    std::function<void(std::optional<QByteArray>)> done_;
    QLineEdit* field_;
    QWidget* allow_;
    QWidget* cancel_;
    bool finished_ = false;
};

// Shows the sheet for each question of the PAM gate, modal over the active
// window, and hands the answer back. install() makes it the prompter of
// every PAM gate; both applications call it at start-up.
class UserPresencePrompt final : public platform::PresencePrompter {
public:
    std::optional<QByteArray> askSecret(const QString& reason, const QString& message, bool echo) override;
    void showMessage(const QString& reason, const QString& message, bool isError) override;

    static void install();

private:
    QString pendingProblem_;
};

}  // namespace ui
