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
    options.fixedHeight = height;
    options.hoverHeight = 160;
    options.hoverScale = 1.01;
    options.theme = CardTheme{12};
    options.enableHover = false;
    auto* surface = new CardSurface(options, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(surface);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    surface->contentLayout()->addLayout(row);

    auto column = [&](const QString& advice, const QString& symbol, const QString& label, QLabel** text) {
        auto* box = new QWidget(surface);
        auto* col = new QVBoxLayout(box);
        // Less room above and below than at the sides, so that the advice
        // fits the card's fixed height in wider fonts too.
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
        *text = l;
        row->addWidget(box, 1);
        return button;
    };
    left_ = column(accessibilityAdvice(newSystem), QStringLiteral("gearshape.fill"), QStringLiteral("Open Accessibility"),
                   &leftText_);
    auto* divider = new QFrame(surface);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedWidth(1);
    divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,31);"));
    row->addWidget(divider);
    right_ = column(dockAdvice(newSystem), QStringLiteral("rectangle.and.hand.point.up.left.fill"),
                    dockButtonLabel(newSystem), &rightText_);
    left_->setObjectName(QStringLiteral("openAccessibilityButton"));
    right_->setObjectName(QStringLiteral("openDockButton"));
    // A desktop without the panel gets the button disabled, saying why.
    ui::offerSettingsPanel(left_, platform::SettingsPanel::accessibility);
    ui::offerSettingsPanel(right_, platform::SettingsPanel::desktopAndDock);
    connect(left_, &QAbstractButton::clicked, vm_, [this] { vm_->openAccessibilitySettings(left_); });
    connect(right_, &QAbstractButton::clicked, vm_, [this] { vm_->openDesktopAndDockSettings(right_); });
}
