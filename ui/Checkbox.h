#pragma once

#include "ui/KitTheme.h"

#include <QAbstractButton>
#include <QPainterPath>

// The tick of the checkbox: an open path in the given rectangle.
struct CheckmarkShape {
    static QPainterPath path(const QRectF& rect);
};

// The square selection box of result lists, with a mixed state for partly
// selected groups. A screen reader hears a check box named by its accessible
// name, which its owner sets to the label beside it. A click on a mixed box selects; otherwise it inverts.
// paint() and nextValue() serve item delegates that draw many boxes.
class CustomCheckbox final : public QAbstractButton {
    Q_OBJECT
public:
    explicit CustomCheckbox(bool isOn = false, bool isMixed = false, qreal size = 16, qreal cornerRadius = 4,
                            bool disabled = false, QWidget* parent = nullptr);

    bool isOn() const { return isOn_; }
    void setOn(bool on);
    bool isMixed() const { return isMixed_; }
    void setMixed(bool mixed);
    bool isDisabledBox() const { return disabled_; }
    void setDisabledBox(bool disabled);

    // The value a click gives.
    static bool nextValue(bool isOn, bool isMixed) { return isMixed ? true : !isOn; }
    static QString accessibilityLabel(bool isOn, bool isMixed);
    // Draws a box of side rect.width() (the rectangle is taken as square).
    static void paint(QPainter* painter, const QRectF& rect, bool isOn, bool isMixed, qreal cornerRadius, bool disabled,
                      const ui::KitTheme& theme);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // The person changed the selection (not emitted by setOn).
    void isOnChanged(bool isOn);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    void refreshAccessibility();

    bool isOn_;
    bool isMixed_;
    qreal size_;
    qreal radius_;
    bool disabled_;
    bool heardChecked_ = false;
    bool heardMixed_ = false;
};
