#pragma once

#include <QWidget>

#include <functional>

class QPushButton;

// Explains, before the root helper is installed for the first time, why
// switching system-wide launch agents and daemons needs it. The page that
// presents it owns its presentation state and dismisses it in either closure.
class SystemControlInstallSheet final : public QWidget {
    Q_OBJECT
public:
    SystemControlInstallSheet(std::function<void()> onContinue, std::function<void()> onCancel,
                              QWidget* parent = nullptr);

    QPushButton* continueButton() const { return continue_; }
    QPushButton* cancelButton() const { return cancel_; }

    QSize sizeHint() const override;

private:
    QPushButton* continue_;
    QPushButton* cancel_;
};
