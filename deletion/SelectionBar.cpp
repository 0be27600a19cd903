/*
 * Shows how much is selected beside a Delete button and fades both in and out as one. setSelection
 * is where new counts enter: it rewrites the labels, enables the button, then decides whether the
 * shared opacity has to move. The constructor starts the bar empty and transparent and sends its
 * first values through the same setters.
 */
#include "deletion/SelectionBar.h"

#include "ui/Cards.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>

SelectionBar::SelectionBar(BarModule module, bool permanentlyDelete, std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent), module_(module), onDelete_(std::move(onDelete)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    favorite_ = new FavoriteButton(module, this);
    row->addWidget(favorite_);

    // The counts and the button fade together; the stretches around them do not.
    fading_ = new QWidget(this);
    auto* inner = new QHBoxLayout(fading_);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addStretch();
    const QFont font = ui::scaledFont(this, 12, QFont::DemiBold);
    countLabel_ = new QLabel(fading_);
    countLabel_->setFont(font);
    inner->addWidget(countLabel_);
    bytesLabel_ = new QLabel(fading_);
    bytesLabel_->setFont(font);
    inner->setSpacing(0);
    inner->addWidget(bytesLabel_);
    inner->addStretch();
    delete_ = new ui::HoverButton(HoverButtonVisualPreset::danger, tr("Delete"), fading_);
    connect(delete_, &QAbstractButton::clicked, this, [this] {
        if (count_ != 0 && onDelete_)
            onDelete_();
    });
    inner->addWidget(delete_);
    row->addWidget(fading_, 1);

    opacity_ = new QGraphicsOpacityEffect(fading_);
    opacity_->setOpacity(0);
    fading_->setGraphicsEffect(opacity_);
    fade_ = new QPropertyAnimation(opacity_, "opacity", this);
    fade_->setDuration(200);
    fade_->setEasingCurve(QEasingCurve::InOutQuad);

    // The setters run last because they use the button, the labels, the effect and the animation
    // made above.
    setPermanentlyDelete(permanentlyDelete);
    setSelection(0, 0);
}

void SelectionBar::setPermanentlyDelete(bool permanently) {
    delete_->setSymbol(permanently ? QStringLiteral("trash.slash") : QStringLiteral("trash"));
}

QString SelectionBar::countText() const { return tr("%1 selected").arg(count_); }

QString SelectionBar::bytesText() const { return tr(" | %1").arg(formatByteCount(bytes_)); }

qreal SelectionBar::targetOpacity() const { return count_ != 0 ? 1.0 : 0.0; }

void SelectionBar::setSelection(qint64 selectedCount, qint64 selectedBytes) {
    const bool wasShown = count_ != 0;
    count_ = selectedCount;
    bytes_ = selectedBytes;
    countLabel_->setText(countText());
    bytesLabel_->setText(bytesText());
    delete_->setEnabled(count_ != 0);
    const bool shown = count_ != 0;
    // Going from 3 to 5 selected with the fade finished changes only the texts. While a fade is
    // still running, or the opacity is off its target, the code below heads for the target again.
    if (shown == wasShown && fade_->state() != QAbstractAnimation::Running && opacity_->opacity() == targetOpacity())
        return;
    // Stopped before either branch: a fade still running would overwrite an opacity set directly.
    fade_->stop();
    if (!ui::animationsEnabled()) {
        opacity_->setOpacity(targetOpacity());
        return;
    }
    // Starting from the present opacity avoids a jump: clearing the selection at 0.6 fades from
    // 0.6 to 0.
    fade_->setStartValue(opacity_->opacity());
    fade_->setEndValue(targetOpacity());
    fade_->start();
}
