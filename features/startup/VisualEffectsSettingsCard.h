#pragma once

#include <QWidget>

class QLabel;

// The visual-effects card of the Optimize hub. Its advice names settings of
// another system (Reduce Motion and Reduce Transparency, the minimize effect,
// the Dock's auto-hide) that this desktop does not have, so the advice is
// left out and the card says why in one line. Changes no setting itself.
class VisualEffectsSettingsCard final : public QWidget {
    Q_OBJECT
public:
    explicit VisualEffectsSettingsCard(qreal height, QWidget* parent = nullptr);

    // The line the card shows in place of the advice.
    static QString leftOutReason();
    QLabel* reasonLabel() const { return reason_; }

    // As wide as its line needs without wrapping it to a word a row and no
    // wider: the hub's row then shares what is left equally with the memory
    // card.
    QSize sizeHint() const override;

private:
    QLabel* reason_;
};
