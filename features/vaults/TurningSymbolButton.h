#pragma once

#include <QAbstractButton>

class QVariantAnimation;

namespace vaults {

// A symbol button whose symbol turns without end while something runs (a
// refresh, a read from the keychain).
class TurningSymbolButton final : public QAbstractButton {
public:
    struct Look {
        int side = 22;            // the button's square
        qreal inset = 3;          // room around the symbol
        qreal ink = 1.0;          // the symbol's opacity, times the drawn opacity
        qreal disabledInk = 1.0;  // and times this while disabled
        qreal stillAngle = 0;     // a running one where nothing animates
    };

    TurningSymbolButton(const QString& symbol, Look look, QWidget* parent);

    void setTurning(bool turning);
    void setDrawnOpacity(qreal opacity);
    QSize sizeHint() const override { return QSize(look_.side, look_.side); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    Look look_;
    QVariantAnimation* turn_;
    qreal angle_ = 0;
    qreal opacity_ = 1.0;
};

}  // namespace vaults
