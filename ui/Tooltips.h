#pragma once

#include <QPainterPath>
#include <QPointer>
#include <QWidget>

class QVariantAnimation;
namespace ui {
class Popover;
}

// The downward pointer of the tooltip bubble: tip at the middle of the bottom.
struct TriangleDown {
    static QPainterPath path(const QRectF& rect);
};

// Wraps a label: while the pointer is over it, a popover with a short help
// text opens below it (wrapping inside `width`); it closes when the pointer
// leaves. The popover never takes focus or clicks.
class TipPopover final : public QWidget {
    Q_OBJECT
public:
    TipPopover(const QString& message, qreal width, QWidget* label, QWidget* parent = nullptr);
    bool isHovering() const { return isHovering_; }
    ui::Popover* popover() const { return popover_; }
    QWidget* label() const { return label_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void setHovering(bool hovering);

    QString message_;
    qreal width_;
    QWidget* label_;
    bool isHovering_ = false;
    QPointer<ui::Popover> popover_;
};

// A small text bubble with a downward pointer that fades in while rising 4
// points when shown. The owner places it above the hovered item; it never
// takes clicks. The text never wraps.
class TooltipBubble final : public QWidget {
    Q_OBJECT
public:
    explicit TooltipBubble(const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    // Fades out, then hides.
    void dismiss();
    // The point the pointer's tip touches, in this widget's coordinates.
    QPoint tipPoint() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString text_;
    qreal visible_ = 0;  // 0 hidden (4 points lower, transparent), 1 shown
    QVariantAnimation* animation_;
};
