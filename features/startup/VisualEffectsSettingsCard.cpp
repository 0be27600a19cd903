#include "features/startup/VisualEffectsSettingsCard.h"

#include "ui/Cards.h"
#include "ui/KitTheme.h"

#include <QLabel>
#include <QVBoxLayout>

QString VisualEffectsSettingsCard::leftOutReason() {
    return QStringLiteral("Advice on reducing visual effects is left out: the settings it names belong to another "
                          "system, not to this desktop.");
}

VisualEffectsSettingsCard::VisualEffectsSettingsCard(qreal height, QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("visualEffectsCard"));

    CardSurface::Options options;
    options.cornerRadius = 12;
    options.padding = QMargins(14, 14, 14, 14);
    options.hoverScale = 1.01;
    options.theme = CardTheme{12};
    options.enableHover = false;
    auto* surface = new CardSurface(options, this);
    // The design height is the least the card takes: the line is never cut,
    // so in a larger desktop font the card grows to hold it.
    surface->setMinimumHeight(qRound(height) + 2 * kCardShadowMargin);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(surface);

    reason_ = new QLabel(leftOutReason(), surface);
    reason_->setObjectName(QStringLiteral("visualEffectsLeftOut"));
    reason_->setTextFormat(Qt::PlainText);
    reason_->setWordWrap(true);
    reason_->setAlignment(Qt::AlignCenter);
    reason_->setFont(ui::scaledFont(this, 12));
    QPalette pal = reason_->palette();
    pal.setColor(QPalette::WindowText, ui::KitTheme::of(this).secondary);
    reason_->setPalette(pal);
    surface->contentLayout()->addWidget(reason_, 1);
}

QSize VisualEffectsSettingsCard::sizeHint() const {
    // Wrapped text would ask for the width of its whole line.
    return {minimumSizeHint().width(), QWidget::sizeHint().height()};
}
