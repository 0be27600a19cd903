#pragma once

#include "features/cleanup/PurgeableVM.h"
#include "ui/Popover.h"
#include "ui/Tooltips.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class CardSurface;
namespace ui {
class ChipButton;
}
class QGraphicsBlurEffect;
class QLabel;


// Byte counts in the system's decimal style: "Zero KB", "512 bytes",
// "340 KB", "12.3 MB", "45.67 GB".
QString formatDecimalBytes(qint64 bytes);

// The fractions of the usage bar (used, purgeable, free), each at least 0;
// the whole bar is free when there is nothing to split.
struct PurgeBarFractions {
    double used = 0, purgeable = 0, free = 1;
};
PurgeBarFractions purgeBarFractions(const PurgeSegments& segments);

// The purgeable-space card of the Cleanup hub. At rest it is a card like the
// others; under the pointer, or while a purge runs, its content blurs and the
// card becomes a bar of the start-up volume (used, purgeable, free, each
// with a tooltip), a line about purgeable space or the last cleanup, and the
// Free Up button; the keyboard's focus on the card or its button shows the
// same, so Tab reaches the button. A thin progress bar runs along the bottom
// during a run; afterwards the segments fade back in one after another.
class PurgeableOptimizeCard final : public QWidget {
    Q_OBJECT
public:
    PurgeableOptimizeCard(const QString& icon, const QString& title, const QString& subtitle, qreal height,
                          PurgeableServices services = PurgeableServices::standard(), QWidget* parent = nullptr);
    ~PurgeableOptimizeCard() override;

    PurgeableVM* vm() const { return vm_; }
    bool isOverlayShown() const;
    bool isHovering() const { return isHovering_; }
    // The keyboard's focus is on the card or its button.
    bool hasFocusInside() const { return focusInside_; }
    int segmentStep() const { return segmentStep_; }
    std::optional<int> hoverSegmentIndex() const { return hoverSegment_; }
    QString messageText() const;
    QLabel* statusLabel() const { return message_; }
    QLabel* titleLabel() const { return overlayTitle_; }
    ui::ChipButton* freeUpButton() const { return freeUp_; }
    TooltipBubble* tooltip() const { return bubble_; }
    // The segment under a point of the card (none over a segment 4 points
    // wide or less, or outside the bar).
    std::optional<int> segmentAt(QPointF cardPoint) const;
    // Moves the pointer over a segment (tests, pictures): what the card does
    // when the pointer enters it.
    void hoverSegment(std::optional<int> index);
    void setHovering(bool inside);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Overlay;
    friend class Overlay;
    // The card's one action is its Free Up button's: pressing the card takes
    // the focus there, its overlay shown.
    void pressCard(bool byKeyboard);
    QRectF cardRect() const;
    void updateOverlay();
    void updateMessage();
    void updateFreeUp();
    void updateTooltip();
    void revealSegments();
    void followFocus();

    PurgeableVM* vm_;
    QString subtitle_;
    qreal height_;
    CardSurface* surface_;
    QWidget* content_;
    QGraphicsBlurEffect* blur_;
    Overlay* overlay_;
    QLabel* overlayTitle_;
    QLabel* message_;
    ui::ChipButton* freeUp_ = nullptr;
    QPointer<TooltipBubble> bubble_;
    bool isHovering_ = false;
    bool focusInside_ = false;
    int segmentStep_ = 3;
    std::optional<int> hoverSegment_;
    quint64 revealGeneration_ = 0;
};
