#include "features/startup/VisualEffectsSettingsCard.h"

#include "platform/HostFacts.h"
#include "ui/Cards.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/SettingsLinks.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

QString bold(const char* text) { return QStringLiteral("<b>") + QString::fromUtf8(text) + QStringLiteral("</b>"); }

}  // namespace

bool VisualEffectsVM::isNewSystem() { return platform::HostFacts::osRelease().major >= 13; }

bool VisualEffectsVM::openAccessibilitySettings(QWidget* control) {
    return ui::openSettingsPanel(control, platform::SettingsPanel::accessibility);
}

bool VisualEffectsVM::openDesktopAndDockSettings(QWidget* control) {
    return ui::openSettingsPanel(control, platform::SettingsPanel::desktopAndDock);
}

QString VisualEffectsSettingsCard::accessibilityAdvice(bool newSystem) {
    QString text = QStringLiteral("Turn on ") + bold("Reduce Motion") + QStringLiteral(" and ") +
                   bold("Reduce Transparency") + QStringLiteral(" to cut parallax and blur. ");
    if (newSystem)
        text += QStringLiteral("Find them under ") + bold("Motion") + QStringLiteral(" and ") + bold("Display") +
                QStringLiteral(" in Accessibility.");
    else
        text += QStringLiteral("Fewer visuals mean smoother scrolling and window updates.");
    return text;
}

QString VisualEffectsSettingsCard::dockAdvice(bool newSystem) {
    QString text = QStringLiteral("Use ") + bold("Minimize: Scale");
    if (newSystem)
        text += QStringLiteral(", disable unused ") + bold("Desktop Widgets") + QStringLiteral(", and keep ") +
                bold("Dock auto-hide off") + QStringLiteral(" for fewer redraws and snappier drag-and-drop.");
    else
        text += QStringLiteral(" and keep ") + bold("Dock auto-hide off") +
                QStringLiteral(" for fewer redraws and snappier drag-and-drop.");
    return text;
}

QString VisualEffectsSettingsCard::dockButtonLabel(bool newSystem) {
    return newSystem ? QStringLiteral("Open Desktop & Dock") : QStringLiteral("Open Dock & Menu Bar");
}

VisualEffectsSettingsCard::VisualEffectsSettingsCard(qreal height, QWidget* parent)
    : QWidget(parent), vm_(new VisualEffectsVM(this)) {
    setObjectName(QStringLiteral("visualEffectsCard"));
    const bool newSystem = VisualEffectsVM::isNewSystem();

    CardSurface::Options options;
    options.cornerRadius = 12;
    options.padding = QMargins(14, 14, 14, 14);
    options.hoverScale = 1.01;
    options.theme = CardTheme{12};
    options.enableHover = false;
    auto* surface = new CardSurface(options, this);
    // The design height is the least the card takes: the advice is never cut,
    // so in a larger desktop font the card grows to hold it.
    surface->setMinimumHeight(qRound(height) + 2 * kCardShadowMargin);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(surface);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    surface->contentLayout()->addLayout(row);

    auto column = [&](const QString& advice, const QString& symbol, const QString& label,
                      platform::SettingsPanel panel, QLabel** text, QLabel** note) {
        auto* box = new QWidget(surface);
        auto* col = new QVBoxLayout(box);
        // Less room above and below than at the sides, so that the advice
        // fits the design height in the usual fonts.
        col->setContentsMargins(12, 6, 12, 0);
        col->setSpacing(6);
        auto* l = new QLabel(advice, box);
        l->setTextFormat(Qt::RichText);
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        l->setFont(ui::scaledFont(this, 12));
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, ui::withOpacity(ui::KitTheme::of(this).primary, 0.75));
        l->setPalette(pal);
        col->addWidget(l);
        col->addStretch(1);
        auto* button = new ui::ChipButton(ChipButtonStyle::visualEffectsCard(), label, box);
        button->setLeadingSymbol(symbol);
        col->addWidget(button, 0, Qt::AlignHCenter);
        // A desktop without the panel gets no button that does nothing: the
        // advice stands, and the button's place says why there is none.
        auto* why = new QLabel(ui::missingSettingsPanelReason(panel), box);
        why->setWordWrap(true);
        why->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        why->setFont(ui::scaledFont(this, 11));
        QPalette whyPal = why->palette();
        whyPal.setColor(QPalette::WindowText, ui::KitTheme::of(this).secondary);
        why->setPalette(whyPal);
        col->addWidget(why);
        const bool offered = why->text().isEmpty();
        button->setVisible(offered);
        why->setVisible(!offered);
        *text = l;
        *note = why;
        row->addWidget(box, 1);
        return button;
    };
    left_ = column(accessibilityAdvice(newSystem), QStringLiteral("gearshape.fill"), QStringLiteral("Open Accessibility"),
                   platform::SettingsPanel::accessibility, &leftText_, &leftNote_);
    auto* divider = new QFrame(surface);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(1);
    divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,31);"));
    row->addWidget(divider);
    right_ = column(dockAdvice(newSystem), QStringLiteral("rectangle.and.hand.point.up.left.fill"),
                    dockButtonLabel(newSystem), platform::SettingsPanel::desktopAndDock, &rightText_, &rightNote_);
    left_->setObjectName(QStringLiteral("openAccessibilityButton"));
    right_->setObjectName(QStringLiteral("openDockButton"));
    leftNote_->setObjectName(QStringLiteral("noAccessibilitySettings"));
    rightNote_->setObjectName(QStringLiteral("noDockSettings"));
    connect(left_, &QAbstractButton::clicked, vm_, [this] { vm_->openAccessibilitySettings(left_); });
    connect(right_, &QAbstractButton::clicked, vm_, [this] { vm_->openDesktopAndDockSettings(right_); });
}

QSize VisualEffectsSettingsCard::sizeHint() const {
    // Wrapped advice would ask for the width of a long line.
    return {minimumSizeHint().width(), QWidget::sizeHint().height()};
}
