#pragma once

#include <QObject>
#include <QStringList>
#include <QWidget>

class QLabel;
namespace ui {
class ChipButton;
}

// The two operations of the visual-effects card: each opens a panel of the
// desktop's settings, where the desktop has one.
class VisualEffectsVM final : public QObject {
    Q_OBJECT
public:
    explicit VisualEffectsVM(QObject* parent = nullptr) : QObject(parent) {}

    // Major version 13 and later counts as new, 12 and earlier as old; read
    // from the host's release file (under the injectable system root).
    static bool isNewSystem();

    // True when a program was started; the control shows any failure.
    bool openAccessibilitySettings(QWidget* control);
    bool openDesktopAndDockSettings(QWidget* control);
};

// Advice on fewer visual effects in two columns, each with a button into
// the desktop's settings where it has the panel, and otherwise a line that
// says there is none. Changes no setting itself.
class VisualEffectsSettingsCard final : public QWidget {
    Q_OBJECT
public:
    explicit VisualEffectsSettingsCard(qreal height, QWidget* parent = nullptr);

    // The advice texts (rich text, bold pieces marked) and the right button's label.
    static QString accessibilityAdvice(bool newSystem);
    static QString dockAdvice(bool newSystem);
    static QString dockButtonLabel(bool newSystem);

    // As wide as its buttons and columns need and no wider: the hub's row
    // then shares what is left equally with the memory card.
    QSize sizeHint() const override;

    VisualEffectsVM* vm() const { return vm_; }
    ui::ChipButton* accessibilityButton() const { return left_; }
    ui::ChipButton* dockButton() const { return right_; }
    QLabel* accessibilityText() const { return leftText_; }
    QLabel* dockText() const { return rightText_; }
    // In a button's place where the desktop has no such panel: why there is
    // none (hidden where the button is offered).
    QLabel* accessibilityNote() const { return leftNote_; }
    QLabel* dockNote() const { return rightNote_; }

private:
    VisualEffectsVM* vm_;
    ui::ChipButton* left_;
    ui::ChipButton* right_;
    QLabel* leftText_;
    QLabel* rightText_;
    QLabel* leftNote_;
    QLabel* rightNote_;
};
