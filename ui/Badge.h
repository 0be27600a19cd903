#pragma once

#include <QWidget>

class QVariantAnimation;

// A small round count badge in the accent colour. Numbers above maxDisplay
// read "<maxDisplay>+". A pulsing badge breathes between 0.9 and 1.08 once
// shown, for as long as it stays on screen.
class BadgeView final : public QWidget {
    Q_OBJECT
public:
    BadgeView(int count, bool pulse = false, int maxDisplay = 99, QWidget* parent = nullptr);

    static QString text(int count, int maxDisplay);
    QString text() const { return text(count_, maxDisplay_); }

    void setCount(int count);
    int count() const { return count_; }
    bool pulses() const { return pulse_; }
    // The scale drawn now: 1 without pulse, else between 0.9 and 1.08.
    qreal currentScale() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QSizeF badgeSize() const;

    int count_;
    bool pulse_;
    int maxDisplay_;
    bool animate_ = false;
    qreal phase_ = 0;  // 0 = 0.9, 1 = 1.08
    QVariantAnimation* animation_;
};
